// libFuzzer target: the ELF check of a library file, over arbitrary bytes (seeded with real
// libraries of the build). The check reads only what lies in the file, whatever the headers say;
// a file it refuses is refused with a reason.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "elf_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("library", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
        std::abort();
    }
    elf_check::Facts facts;
    (void)elf_check::problemOf(fd, size, facts);
    return 0;
}
