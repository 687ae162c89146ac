#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loader {

// The names of the DLLs that the Windows DLL or program in `image` (its file's bytes) imports, in
// the order of its import table. Reads only what lies inside `image`: a truncated or malformed
// file gives the names that could be read, or none.
std::vector<std::string> importedDlls(std::string_view image);

// Why the bytes in `image` must not be given to the system's loader as a DLL for a process of
// `machine` (IMAGE_FILE_MACHINE_I386, ...), or empty when they may: not a PE image, not a DLL,
// built for another machine, or truncated, so that headers, a section's data or a table the
// loader reads (relocations, imports, exceptions, TLS, ...) lie past the end of the file. The
// loader maps such a file all the same, and faults where it reads what is missing.
std::string imageProblem(std::string_view image, unsigned machine);

}  // namespace loader
