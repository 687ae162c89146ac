// The loader on ELF systems: dlopen, after checking that the file can be mapped safely.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "elf_check.h"
#include "loader.h"

namespace loader {

namespace {

const char* fileKind(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "it is a FIFO, not a regular file";
    }
    if (S_ISCHR(mode)) {
        return "it is a character device, not a regular file";
    }
    if (S_ISBLK(mode)) {
        return "it is a block device, not a regular file";
    }
    if (S_ISSOCK(mode)) {
        return "it is a socket, not a regular file";
    }
    return "it is not a regular file";
}

// Why a library that needs `needed` was built for another kernel, or empty when it was not: the
// kernel's SONAME moves with each incompatible interface version, and a library that needs
// another kernel file would bring that kernel into the process and register into it, unseen.
std::string otherKernel(std::string_view needed) {
    constexpr std::string_view own = ORVEX_KERNEL_SONAME;
    const std::string_view stem = own.substr(0, own.rfind('.') + 1);  // "liborvex_kernel.so."
    if (!needed.starts_with(stem) || needed == own) {
        return {};
    }
    return "it was built for another kernel interface (it needs " + std::string(needed) +
           "), and this kernel, " + std::string(own) + ", runs " + interfacesRun();
}

// Why `file` must not be given to dlopen, or empty when it may; `fd` is left open on the file
// that was checked, and `origin` set when the library names its own folder. A FIFO or a device
// would be read from, and could block for ever; a library's own structure is the ELF check's,
// and the kernel it was built for, this file's.
std::string problemOf(const std::string& file, int& fd, bool& origin) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : fileKind(info.st_mode);
    }
    // O_NONBLOCK: should the file have become a FIFO since, opening it does not wait.
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return std::strerror(errno);
    }
    if (::fstat(fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fileKind(info.st_mode);
    }
    elf_check::Facts facts;
    std::string problem = elf_check::problemOf(fd, static_cast<std::uint64_t>(info.st_size), facts);
    origin = facts.origin;
    if (!problem.empty()) {
        return problem;
    }
    for (const std::string& needed : facts.needed) {
        if (std::string other = otherKernel(needed); !other.empty()) {
            return other;
        }
    }
    return {};
}

}  // namespace

Checked::~Checked() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

Checked check(const std::string& file) {
    int fd = -1;
    bool origin = false;
    const std::string problem = problemOf(file, fd, origin);
    // A library that names its own folder ($ORIGIN) must be loaded by its name: the loader takes
    // the folder from it. Any other is loaded from the descriptor that was checked, so that a file
    // put in its place since is not what is loaded.
    Checked checked(file, origin ? -1 : fd);
    if (origin && fd >= 0) {
        ::close(fd);
    }
    if (!problem.empty()) {
        throw Refusal(problem);
    }
    return checked;
}

std::string asFile(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

namespace {

// The name dlopen is given for a checked file: the descriptor's, where /proc has it.
std::string loaderName(const Checked& file) {
    if (file.descriptor() >= 0) {
        std::string name = "/proc/self/fd/" + std::to_string(file.descriptor());
        if (::access(name.c_str(), F_OK) == 0) {
            return name;
        }
    }
    return file.file();
}

}  // namespace

void* loadedHandle(const Checked& file) {
    // By its name: the loader then compares the file's identity with the libraries loaded.
    void* loaded = ::dlopen(file.file().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (loaded != nullptr) {
        ::dlclose(loaded);  // drops the reference RTLD_NOLOAD took; the library stays
    }
    return loaded;
}

namespace {

// The libraries of ours that an author links, by the classes they hold.
struct Provider {
    std::string_view prefix;
    std::string_view package;  // the CMake target
    std::string_view flag;     // the linker's
};
constexpr Provider providers[] = {
    {"KStrCvt::", "Orvex::tools", "-lorvex_tools"},
    {"KExecuteDocument::", "Orvex::tools", "-lorvex_tools"},
    {"UtilTest::", "Orvex::util", "-lqim_util"},
};

// dlopen's "undefined symbol: NAME" with NAME as C++ writes it, and for one of ours the library
// that has it: what a library's author needs to mend the link.
std::string withSymbolExplained(std::string reason) {
    constexpr std::string_view marker = "undefined symbol: ";
    const std::size_t at = reason.find(marker);
    if (at == std::string::npos) {
        return reason;
    }
    const std::size_t start = at + marker.size();
    const std::size_t end = std::min(reason.find_first_of(" ,\t", start), reason.size());
    const std::string mangled = reason.substr(start, end - start);
    int status = -1;
    char* const demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    const std::string readable = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    std::string explained = reason.substr(0, start) + readable + reason.substr(end);
    for (const Provider& p : providers) {
        if (readable.starts_with(p.prefix)) {
            explained += " (it is in ";
            explained += p.package;
            explained += ": link the library with it, ";
            explained += p.flag;
            explained += ")";
            break;
        }
    }
    return explained;
}

}  // namespace

void* open(Checked& file) {
    const std::string name = loaderName(file);
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle != nullptr && name != file.file()) {
        // The loader knows the library by this name from now on: the descriptor stays open, so
        // that its number, and the name, never stand for another file.
        file.keepOpen();
    }
    if (handle == nullptr) {
        std::string reason = ::dlerror();
        // dlerror() starts with the file name; the message names it once.
        if (reason.starts_with(name + ": ")) {
            reason.erase(0, name.size() + 2);
        }
        throw Refusal(withSymbolExplained(std::move(reason)));
    }
    return handle;
}

}  // namespace loader
