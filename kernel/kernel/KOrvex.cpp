/*
 * Gives method libraries their way into the process's single kernel state. Registration and
 * lookups pass straight to its registry, while load failures and the window problem are guarded by
 * the state's own mutex. A reported failure waits there until KHost takes it.
 */
#include "orvex/KOrvex.h"

#include <utility>

#include "kernel_state.h"
#include "loader.h"
#include "orvex/KError.h"
#include "orvex/KVersion.h"
#include "orvex/OrvexMethod.h"

// Held by a plain pointer, so static destruction at exit does not destroy the state.
KernelState* const theKernel = new KernelState;

void KOrvex::registerMethod(const std::string& name, OrvexMethod* method) {
    // `loading` is the path KHost is loading at this moment, and empty outside such a load.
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

void KOrvex::acceptInterfaceVersion(int major, int minor) {
    // With the kernel at 3.0, a library built for 3.0 passes, while 2.0 and 3.1 are refused.
    if (major != ORVEX_KERNEL_VERSION_MAJOR || minor > ORVEX_KERNEL_VERSION_MINOR) {
        throw KError("it was built for kernel interface " + std::to_string(major) + "." +
                     std::to_string(minor) + ", and this kernel runs " + loader::interfacesRun());
    }
}

void KOrvex::reportLoadFailure(std::exception_ptr failure, const char* method) noexcept {
    if (!failure) {
        return;  // nothing to report
    }
    KLoadFailure report{std::move(failure), {}};
    try {
        report.method = method != nullptr ? method : "";
    } catch (...) {
        // Out of memory for the name: the failure itself still travels.
    }
    KernelState& k = kernel();
    const std::lock_guard lock(k.mutex);
    if (!k.loadFailure) {
        k.loadFailure = std::move(report);
    }
}

std::string KOrvex::windowProblem() {
    const std::lock_guard lock(kernel().mutex);
    return kernel().windowProblem;
}
