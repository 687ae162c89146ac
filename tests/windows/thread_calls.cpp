// A DLL with the method library's entry point (registry/dllmain_windows.cpp, built with
// ORVEX_TEST_THREAD_CALLS), for the test that thread notifications are really off: it counts the
// notifications that reach it and says what DisableThreadLibraryCalls answered; and it shows that
// thread_local destructors and exceptions work in such a DLL.

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

std::atomic<int> notifications{0};
std::atomic<BOOL> disabled{FALSE};
std::atomic<int> destroyed{0};

struct Counted {
    ~Counted() { ++destroyed; }
};

}  // namespace

void orvexTestThreadNotification(DWORD reason, BOOL callsDisabled) {
    disabled = callsDisabled;
    if (reason == DLL_THREAD_ATTACH || reason == DLL_THREAD_DETACH) {
        ++notifications;
    }
}

extern "C" __declspec(dllexport) int threadNotifications() {
    return notifications;
}

extern "C" __declspec(dllexport) BOOL threadCallsDisabled() {
    return disabled;
}

// Runs a thread that makes a thread_local object; gives how many such objects were destroyed.
extern "C" __declspec(dllexport) int threadLocalDestructions() {
    std::thread([] {
        thread_local Counted counted;
        (void)counted;
    }).join();
    return destroyed;
}

extern "C" __declspec(dllexport) bool exceptionsWork() {
    try {
        throw std::runtime_error("thrown in the DLL");
    } catch (const std::exception&) {
        return true;
    }
}
