#pragma once

#include <string>

// The platform's dynamic loader, as the kernel uses it: libraries are opened for good and never
// closed. Messages are "cannot load method library " + `quoted` + ": " + the reason.
namespace loader {

// A file name as the platform loader must be given it to take it as a file, not as a name to
// search for in the system's library paths.
std::string asFile(const std::string& path);

// Checks that `file` is a complete library for this platform, which the platform loader can open
// and map without blocking or faulting. Throws KLoadError saying why not.
void check(const std::string& file, const std::string& quoted);

// True when the library at `file`, which check() has accepted, is loaded already.
bool isLoaded(const std::string& file);

// Loads the library at `file`, which check() has accepted; its static initialisers run before
// this returns. Throws KLoadError when it cannot be loaded.
void* open(const std::string& file, const std::string& quoted);

}  // namespace loader
