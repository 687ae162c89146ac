// The method library's entry point on Windows. The C runtime's start-up runs the registrars at
// process attach, before this is called; then the library asks for no thread attach and detach
// notifications. Nothing of the library's runs at process detach.

#include <windows.h>

// Windows refuses DisableThreadLibraryCalls for a DLL with a TLS directory, and MinGW-w64's
// DLL start-up (dllcrt2.o) brings one through tlssup.o whenever __dyn_tls_init_callback is
// taken from it. Defining the callback here, as none, leaves tlssup.o out, so the DLL has no
// TLS directory. That holds because GCC 12 emulates thread_local storage (through
// __emutls, not the TLS directory) and registers static destructors with atexit, not
// __cxa_atexit: thread_local variables, static destructors and exceptions work without it.
// tests/windows checks that the DLL has no TLS directory and that the call succeeds, so that a
// toolchain that changes this is caught there.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

// What DisableThreadLibraryCalls answered.
static BOOL threadCallsDisabled = FALSE;

#ifdef ORVEX_TEST_THREAD_CALLS
// The test's copy of this entry point tells it each notification that arrives.
void orvexTestThreadNotification(DWORD reason, BOOL callsDisabled);
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        threadCallsDisabled = ::DisableThreadLibraryCalls(module);
    }
#ifdef ORVEX_TEST_THREAD_CALLS
    orvexTestThreadNotification(reason, threadCallsDisabled);
#endif
    return TRUE;
}
