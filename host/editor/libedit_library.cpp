/*
 * Fills one process-wide table of libedit's functions through dlopen and dlsym when get() is first
 * called.
 */
#include "libedit_library.h"

#include <dlfcn.h>

namespace host {

const Libedit* Libedit::get() {
    // A null result is kept too: after one failure, open() does not run again.
    static const Libedit* const library = open();
    return library;
}

const Libedit* Libedit::open() {
    void* handle = ::dlopen(ORVEX_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return nullptr;
    }
    static Libedit l;
    bool complete = true;
#define ORVEX_RESOLVE(name)                                              \
    l.name = reinterpret_cast<decltype(l.name)>(::dlsym(handle, #name)); \
    complete = complete && l.name != nullptr;
    ORVEX_LIBEDIT_SYMBOLS(ORVEX_RESOLVE)
#undef ORVEX_RESOLVE
    l.fileComplete = reinterpret_cast<decltype(l.fileComplete)>(::dlsym(handle, "_el_fn_complete"));
    // fileComplete does not count towards `complete`: without it the table is still returned.
    return complete ? &l : nullptr;  // the library stays loaded for the process's life
}

}  // namespace host
