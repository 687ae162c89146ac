// Preloaded into orvex-host by the test of what is loaded after a library was checked: the first
// dlopen that loads the library named by ORVEX_SWAP_FROM (by that name, or as a descriptor) and
// not only asks with RTLD_NOLOAD, first renames the file named by ORVEX_SWAP_WITH over it, as
// another process could between the check and the load.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int flags) {
    using Dlopen = void* (*)(const char*, int);
    static const auto next = reinterpret_cast<Dlopen>(::dlsym(RTLD_NEXT, "dlopen"));
    static bool swapped = false;
    const char* from = std::getenv("ORVEX_SWAP_FROM");
    const char* with = std::getenv("ORVEX_SWAP_WITH");
    const bool library =
        file != nullptr && from != nullptr &&
        (std::strcmp(file, from) == 0 || std::strncmp(file, "/proc/self/fd/", 14) == 0);
    if (!swapped && (flags & RTLD_NOLOAD) == 0 && library && with != nullptr) {
        swapped = true;
        std::rename(with, from);
    }
    return next(file, flags);
}
