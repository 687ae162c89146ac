#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KRegistry.h"
#include "orvex/KInstance.h"
#include "orvex/host/KHost.h"

// What the kernel holds for the process, behind KOrvex and KHost.
struct KernelState {
    KRegistry methods;
    std::string loading;  // the library whose registrars run now; empty between loads
    std::string windowProblem;

    std::mutex mutex;  // guards the members below
    std::optional<KLoadFailure> loadFailure;
    std::vector<void*> libraries;  // never closed
    // The libraries whose registrations failed, with their KLoadError: loading one again fails
    // again, alike.
    std::vector<std::pair<void*, std::exception_ptr>> failedLoads;
    std::vector<KInstancePtr> kept;  // the host's instances, kept for the process
};

// Made when the kernel is loaded, before any library that registers methods with it (those
// depend on it, so their initialisers run later), and never destroyed: method objects may still
// be registered when the process exits, and their code must not run after the host's own
// shutdown. A plain pointer, not a function's static: a lookup then costs no guard check, and
// findMethod() no stack frame for the first call's set-up. Not exported: on ELF, where symbols
// are exported unless hidden, a lookup then reads it directly instead of through the GOT.
#if defined(__ELF__)
[[gnu::visibility("hidden")]]
#endif
extern KernelState* const theKernel;

inline KernelState& kernel() {
    return *theKernel;
}
