/* A host written in C: it loads a method library and asks the kernel how many methods were
 * registered, without ever setting up the C++ standard streams. */

#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: c_host LIBRARY\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 3;
    }
    /* KOrvex::methodCount(), found through the library's own dependencies. */
    size_t (*count)(void) = (size_t (*)(void))dlsym(library, "_ZN6KOrvex11methodCountEv");
    if (count == NULL) {
        fprintf(stderr, "c_host: %s\n", dlerror());
        return 1;
    }
    printf("c_host: %zu methods registered\n", count());
    return 0;
}
