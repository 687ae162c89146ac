#include "orvex/KOrvex.h"

#include <dlfcn.h>

#include <mutex>
#include <utility>

#include "orvex/KError.h"
#include "orvex/KRegistry.h"
#include "orvex/OrvexMethod.h"

namespace {

struct Kernel {
    KRegistry methods;

    std::mutex loadMutex;  // guards the members below
    std::exception_ptr loadFailure;
    std::vector<void*> libraries;  // never closed
};

// Never destroyed: method objects may still be registered when the process exits, and their code
// must not run after the host's own shutdown.
inline Kernel& kernel() {
    static Kernel* const instance = new Kernel;
    return *instance;
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void KOrvex::registerMethod(const std::string& name, OrvexMethod* method) {
    kernel().methods.registerMethod(name, method);
}

OrvexMethod* KOrvex::findMethod(std::string_view name) noexcept {
    return kernel().methods.find(name);
}

std::vector<std::string> KOrvex::methodNames() {
    return kernel().methods.names();
}

std::size_t KOrvex::methodCount() noexcept {
    return kernel().methods.size();
}

void KOrvex::destroyMethods() noexcept {
    kernel().methods.destroyAll();
}

void KOrvex::setRegistrationHook(RegistrationHook hook) {
    kernel().methods.setHook(std::move(hook));
}

void KOrvex::reportLoadFailure(std::exception_ptr failure) noexcept {
    Kernel& r = kernel();
    const std::lock_guard lock(r.loadMutex);
    if (!r.loadFailure) {
        r.loadFailure = std::move(failure);
    }
}

bool KOrvex::loadFailed() noexcept {
    Kernel& r = kernel();
    const std::lock_guard lock(r.loadMutex);
    return static_cast<bool>(r.loadFailure);
}

std::exception_ptr KOrvex::takeLoadFailure() noexcept {
    Kernel& r = kernel();
    const std::lock_guard lock(r.loadMutex);
    return std::exchange(r.loadFailure, nullptr);
}

void KOrvex::loadLibrary(const std::string& path) {
    if (path.empty()) {
        throw KLoadError("cannot load method library '': the path is empty");
    }
    std::string shown = path;  // as a message can show it
    for (std::size_t at = shown.find('\0'); at != std::string::npos; at = shown.find('\0', at)) {
        shown.replace(at, 1, "\\0");
    }
    const std::string quoted = "'" + shown + "'";
    if (path.find('\0') != std::string::npos) {
        // dlopen would stop at the NUL and load another file than the one named.
        throw KLoadError("cannot load method library " + quoted + ": the path contains a NUL");
    }
    // A name without a slash would be searched for in the system's library paths; the host means
    // a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;

    if (void* loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);  // drops the reference RTLD_NOLOAD took
        throw KLoadError("cannot load method library " + quoted + ": it is already loaded");
    }

    Kernel& r = kernel();
    takeLoadFailure();  // a failure left by a library linked at build time is not this load's
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::string reason = dlerror();
        // dlerror() starts with the file name; the message names it once.
        if (reason.starts_with(file + ": ")) {
            reason.erase(0, file.size() + 2);
        }
        throw KLoadError("cannot load method library " + quoted + ": " + reason);
    }
    {
        const std::lock_guard lock(r.loadMutex);
        r.libraries.push_back(handle);
    }
    if (std::exception_ptr failure = takeLoadFailure()) {
        throw KLoadError("method library " + quoted +
                         " failed while registering its methods: " + describe(failure));
    }
}
