// The method library's entry point on Windows. The C runtime's start-up runs the registrars at
// process attach, before this is called; then the library asks for no thread attach and detach
// notifications. Nothing of the library's runs at process detach.

#include <windows.h>

// What DisableThreadLibraryCalls answered. With MinGW-w64's runtime every DLL has a TLS
// directory, and the call fails for such a DLL: the notifications keep coming (to the runtime's
// own handler, which does nothing with them for this library).
static BOOL threadCallsDisabled = FALSE;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        threadCallsDisabled = ::DisableThreadLibraryCalls(module);
    }
    return TRUE;
}
