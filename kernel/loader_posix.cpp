// The loader on ELF systems: dlopen, after checking that the file can be mapped safely.

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "loader.h"
#include "orvex/KError.h"

namespace loader {

namespace {

using Ehdr = ElfW(Ehdr);
using Phdr = ElfW(Phdr);
#if __SIZEOF_POINTER__ == 8
constexpr unsigned char nativeClass = ELFCLASS64;
#else
constexpr unsigned char nativeClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char nativeData = ELFDATA2LSB;
#else
constexpr unsigned char nativeData = ELFDATA2MSB;
#endif

// Closes a descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool readAt(int fd, void* buffer, std::size_t size, off_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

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

// Why `file` must not be given to dlopen, or empty when it may (dlopen opens the file even to
// tell whether it is loaded already). dlopen maps a library's segments
// as the program headers describe them; a segment that reaches past the end of a truncated file
// is mapped all the same, and touching it kills the process with SIGBUS. A FIFO or a device
// would be read from, and could block for ever.
std::string problemOf(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : fileKind(info.st_mode);
    }
    // O_NONBLOCK: should the file have become a FIFO since, opening it does not wait.
    const Descriptor d{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (d.fd < 0) {
        return std::strerror(errno);
    }
    if (::fstat(d.fd, &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fileKind(info.st_mode);
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    Ehdr header{};
    if (size < sizeof header || !readAt(d.fd, &header, sizeof header, 0)) {
        return "file too short";
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        return "invalid ELF header";
    }
    if (header.e_ident[EI_CLASS] != nativeClass || header.e_ident[EI_DATA] != nativeData) {
        return "wrong ELF class or byte order for this host";
    }
    if (header.e_type != ET_DYN) {
        return "not a shared library (ELF type " + std::to_string(header.e_type) + ")";
    }
    if (header.e_phentsize != sizeof(Phdr) || header.e_phnum == 0) {
        return "invalid ELF program header table";
    }
    const std::uint64_t tableEnd =
        std::uint64_t{header.e_phoff} + std::uint64_t{header.e_phnum} * sizeof(Phdr);
    if (header.e_phoff > size || tableEnd > size) {
        return "file is truncated: its program headers end at byte " + std::to_string(tableEnd) +
               ", the file has " + std::to_string(size);
    }
    std::vector<Phdr> segments(header.e_phnum);
    if (!readAt(d.fd, segments.data(), segments.size() * sizeof(Phdr),
                static_cast<off_t>(header.e_phoff))) {
        return "file too short";
    }
    for (const Phdr& p : segments) {
        const std::uint64_t end = std::uint64_t{p.p_offset} + p.p_filesz;
        if (p.p_type != PT_NULL && (end < p.p_offset || end > size)) {
            return "file is truncated: a segment ends at byte " + std::to_string(end) +
                   ", the file has " + std::to_string(size);
        }
    }
    return {};
}

}  // namespace

void check(const std::string& file, const std::string& quoted) {
    if (const std::string problem = problemOf(file); !problem.empty()) {
        throw KLoadError("cannot load method library " + quoted + ": " + problem);
    }
}

std::string asFile(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

bool isLoaded(const std::string& file) {
    if (void* loaded = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(loaded);  // drops the reference RTLD_NOLOAD took
        return true;
    }
    return false;
}

void* open(const std::string& file, const std::string& quoted) {
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::string reason = ::dlerror();
        // dlerror() starts with the file name; the message names it once.
        if (reason.starts_with(file + ": ")) {
            reason.erase(0, file.size() + 2);
        }
        throw KLoadError("cannot load method library " + quoted + ": " + kPrintable(reason));
    }
    return handle;
}

}  // namespace loader
