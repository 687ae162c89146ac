#include "orvex/KOrvex.h"

#include <mutex>
#include <utility>

#include "KRegistry.h"
#include "loader.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/KVersion.h"
#include "orvex/OrvexMethod.h"

namespace {

struct Kernel {
    KRegistry methods;
    std::string loading;  // the library whose registrars run now; empty between loads
    std::string windowProblem;

    std::mutex loadMutex;  // guards the members below
    std::exception_ptr loadFailure;
    std::vector<void*> libraries;  // never closed
};

// Made when this library is loaded, before any library that registers methods with it (those
// depend on it, so their initialisers run later), and never destroyed: method objects may still
// be registered when the process exits, and their code must not run after the host's own
// shutdown. A plain pointer, not a function's static: a lookup then costs no guard check, and
// findMethod() no stack frame for the first call's set-up.
Kernel* const theKernel = new Kernel;

inline Kernel& kernel() {
    return *theKernel;
}

}  // namespace

void KOrvex::registerMethod(const std::string& name, OrvexMethod* method) {
    kernel().methods.registerMethod(name, method, kernel().loading);
}

OrvexMethod* KOrvex::findMethod(std::string_view name) noexcept {
    return kernel().methods.findMethod(name);
}

std::vector<std::string> KOrvex::methodNames() {
    return kernel().methods.methodNames();
}

std::size_t KOrvex::methodCount() noexcept {
    return kernel().methods.methodCount();
}

void KOrvex::destroyMethods() {
    kernel().methods.destroyMethods();
}

void KOrvex::setRegistrationHook(RegistrationHook hook) {
    kernel().methods.setRegistrationHook(std::move(hook));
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

void KOrvex::acceptInterfaceVersion(int major, int minor) {
    if (major != ORVEX_KERNEL_VERSION_MAJOR || minor > ORVEX_KERNEL_VERSION_MINOR) {
        throw KError("it was built for kernel interface " + std::to_string(major) + "." +
                     std::to_string(minor) + ", and this kernel runs " + loader::interfacesRun());
    }
}

void KOrvex::setWindowProblem(std::string problem) {
    kernel().windowProblem = std::move(problem);
}

std::string KOrvex::windowProblem() {
    return kernel().windowProblem;
}

std::string KOrvex::methodLibrary(std::string_view name) {
    return kernel().methods.methodLibrary(name);
}

namespace {

// Why the library at `path` cannot be loaded, as every load failure says it.
KLoadError cannotLoad(const std::string& path, std::string_view reason) {
    return KLoadError("cannot load method library " + kQuoted(path, 4096) + ": " +
                      kPrintable(reason, 4096));
}

// Loads the library at `path`; when the same file is loaded already, fails if `refuseLoaded`,
// and otherwise returns false.
bool load(const std::string& path, bool refuseLoaded) {
    Kernel& r = kernel();
    void* handle = nullptr;
    try {
        if (path.empty()) {
            throw loader::Refusal("the path is empty");
        }
        if (path.find('\0') != std::string::npos) {
            // The loader would stop at the NUL and load another file than the one named.
            throw loader::Refusal("the path contains a NUL");
        }
        loader::Checked file = loader::check(loader::asFile(path));
        if (loader::isLoaded(file)) {
            if (!refuseLoaded) {
                return false;
            }
            throw loader::Refusal("it is already loaded");
        }
        KOrvex::takeLoadFailure();  // a failure left by a library linked at build time is not
                                    // this load's
        // What registers while the library loads is the library's.
        struct Loading {
            std::string& library;
            ~Loading() { library.clear(); }
        } loading{r.loading = path};
        handle = loader::open(file);
    } catch (const loader::Refusal& refusal) {
        throw cannotLoad(path, refusal.what());
    }
    {
        const std::lock_guard lock(r.loadMutex);
        r.libraries.push_back(handle);
    }
    if (std::exception_ptr failure = KOrvex::takeLoadFailure()) {
        throw KLoadError("method library " + kQuoted(path, 4096) +
                         " failed while registering its methods: " + kDescribe(failure));
    }
    r.methods.finishLoading();
    return true;
}

}  // namespace

bool KOrvex::loadLibraryOnce(const std::string& path) {
    return load(path, false);
}

void KOrvex::loadLibrary(const std::string& path) {
    load(path, true);
}
