#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loader {

// The names of the DLLs that the Windows DLL or program in `image` (its file's bytes) imports, in
// the order of its import table. Reads only what lies inside `image`: a truncated or malformed
// file gives the names that could be read, or none.
std::vector<std::string> importedDlls(std::string_view image);

}  // namespace loader
