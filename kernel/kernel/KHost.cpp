#include "orvex/host/KHost.h"

#include <string>
#include <utility>

#include "kernel_state.h"
#include "loader.h"
#include "orvex/KError.h"
#include "orvex/host/KPrintable.h"

std::string KLoadFailure::describe() const {
    const std::string what = kDescribe(error);
    return method.empty() ? what : "the constructor of " + method + " failed: " + what;
}

void KHost::destroyMethods() {
    kernel().methods.destroyMethods();
}

std::string KHost::methodLibrary(std::string_view name) {
    return kernel().methods.methodLibrary(name);
}

void KHost::setRegistrationHook(RegistrationHook hook) {
    kernel().methods.setRegistrationHook(std::move(hook));
}

bool KHost::loadFailed() noexcept {
    KernelState& k = kernel();
    const std::lock_guard lock(k.mutex);
    return k.loadFailure.has_value();
}

std::optional<KLoadFailure> KHost::takeLoadFailure() noexcept {
    KernelState& k = kernel();
    const std::lock_guard lock(k.mutex);
    return std::exchange(k.loadFailure, std::nullopt);
}

void KHost::setWindowProblem(std::string problem) {
    KernelState& k = kernel();
    const std::lock_guard lock(k.mutex);
    k.windowProblem = std::move(problem);
}

KInstancePtr KHost::createInstance() {
    KInstancePtr instance = KInstance::create();
    KernelState& k = kernel();
    {
        const std::lock_guard lock(k.mutex);
        k.kept.push_back(instance);  // reachable to the end, as the process keeps it
    }
    instance.get()->kept_.store(true, std::memory_order_relaxed);
    return instance;
}

namespace {

// Why the library at `path` cannot be loaded, as every load failure says it.
KLoadError cannotLoad(const std::string& path, std::string_view reason) {
    return KLoadError("cannot load method library " + kQuoted(path, kShownPath) + ": " +
                      kPrintable(reason, kShownPath));
}

// Loads the library at `path`; when the same file is loaded already, fails if `refuseLoaded`,
// and otherwise returns false.
bool load(const std::string& path, bool refuseLoaded) {
    KernelState& k = kernel();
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
        if (void* loaded = loader::loadedHandle(file)) {
            std::exception_ptr failed;
            {
                const std::lock_guard lock(k.mutex);
                for (const auto& [library, error] : k.failedLoads) {
                    if (library == loaded) {
                        failed = error;
                    }
                }
            }
            if (failed) {
                std::rethrow_exception(failed);  // as its first load failed
            }
            if (!refuseLoaded) {
                return false;
            }
            throw loader::Refusal("it is already loaded");
        }
        KHost::takeLoadFailure();  // a failure left by a library linked at build time is not
                                   // this load's
        // What registers while the library loads is the library's.
        struct Loading {
            std::string& library;
            ~Loading() { library.clear(); }
        } loading{k.loading = path};
        try {
            handle = loader::open(file);
        } catch (const loader::Refusal& refusal) {
            // The system may run the library's initialisers and then fail the load, unloading
            // it (Windows does when they fault): what it registered has no code any more.
            const std::size_t dropped = k.methods.dropLibrary(path);
            if (dropped == 0) {
                throw;
            }
            throw loader::Refusal(
                std::string(refusal.what()) + " (the " +
                (dropped == 1 ? "method it had registered is"
                              : std::to_string(dropped) + " methods it had registered are") +
                " dropped)");
        }
    } catch (const loader::Refusal& refusal) {
        throw cannotLoad(path, refusal.what());
    }
    {
        const std::lock_guard lock(k.mutex);
        k.libraries.push_back(handle);
    }
    if (std::optional<KLoadFailure> failure = KHost::takeLoadFailure()) {
        const KLoadError error("method library " + kQuoted(path, kShownPath) +
                               " failed while registering its methods: " + failure->describe());
        std::exception_ptr nested;
        try {
            std::rethrow_exception(failure->error);
        } catch (...) {
            try {
                std::throw_with_nested(error);  // the host can still tell what was thrown
            } catch (...) {
                nested = std::current_exception();
            }
        }
        {
            const std::lock_guard lock(k.mutex);
            k.failedLoads.emplace_back(handle, nested);
        }
        std::rethrow_exception(nested);
    }
    k.methods.finishLoading();
    return true;
}

}  // namespace

bool KHost::loadLibraryOnce(const std::string& path) {
    return load(path, false);
}

void KHost::loadLibrary(const std::string& path) {
    load(path, true);
}
