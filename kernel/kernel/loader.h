#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "orvex/KVersion.h"

// The platform's dynamic loader, as the kernel uses it: libraries are opened for good and never
// closed.
namespace loader {

// Why a library cannot be loaded, as a clause ("it is a directory", the system's reason); the
// kernel names the library around it.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The kernel interface versions this kernel runs, as a refusal names them: "2.0 to 2.3".
inline std::string interfacesRun() {
    return std::to_string(ORVEX_KERNEL_VERSION_MAJOR) + ".0 to " +
           std::to_string(ORVEX_KERNEL_VERSION_MAJOR) + "." +
           std::to_string(ORVEX_KERNEL_VERSION_MINOR);
}

// A file name as the platform loader must be given it to take it as a file, not as a name to
// search for in the system's library paths.
std::string asFile(const std::string& path);

// A file that check() has accepted, held open where the platform allows, so that what open()
// loads is what was checked.
class Checked {
public:
    Checked(std::string file, int descriptor) : file_(std::move(file)), descriptor_(descriptor) {}
    Checked(Checked&& other) noexcept
        : file_(std::move(other.file_)), descriptor_(std::exchange(other.descriptor_, -1)) {}
    Checked& operator=(Checked&&) = delete;
    ~Checked();
    const std::string& file() const { return file_; }
    int descriptor() const { return descriptor_; }
    // Leaves the descriptor open for the rest of the process.
    void keepOpen() { descriptor_ = -1; }

private:
    std::string file_;
    int descriptor_;  // -1: none
};

// Checks that `file` is a complete library for this platform, which the platform loader can open
// and map without blocking or faulting. Throws Refusal saying why not.
Checked check(const std::string& file);

// The handle of the library that check() has accepted when it is loaded already (the one open()
// gave), or null.
void* loadedHandle(const Checked& file);

// Loads the library that check() has accepted; its static initialisers run before this returns.
// Throws Refusal when it cannot be loaded.
void* open(Checked& file);

}  // namespace loader
