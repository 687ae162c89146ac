// A Windows program that records how it was started, as the Linux recorder does: its working
// directory, what its standard input, output and error are, and its arguments as
// CommandLineToArgvW reads them, each in UTF-8 and ended by a NUL, in the file named by
// ORVEX_RECORD (written, then renamed).

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace {

std::string narrow(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// "NUL" for the null device (a character device that is no console), "none" for no handle, else
// the kind of handle.
std::string describe(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return "none";
    }
    DWORD mode = 0;
    switch (::GetFileType(handle)) {
        case FILE_TYPE_CHAR:
            return ::GetConsoleMode(handle, &mode) ? "console" : "NUL";
        case FILE_TYPE_PIPE:
            return "pipe";
        case FILE_TYPE_DISK:
            return "file";
        default:
            return "unknown";
    }
}

}  // namespace

int main() {
    wchar_t target[MAX_PATH];
    if (::GetEnvironmentVariableW(L"ORVEX_RECORD", target, MAX_PATH) == 0) {
        return 2;
    }
    wchar_t folder[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, folder);
    std::string record = narrow(folder);
    record += '\0';
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        record += describe(which);
        record += '\0';
    }
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) {
        record += narrow(argv[i]);
        record += '\0';
    }
    ::LocalFree(argv);
    const std::wstring partial =
        std::wstring(target) + L".part." + std::to_wstring(::GetCurrentProcessId());
    const HANDLE file = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    ::WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    ::CloseHandle(file);
    return ::MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}
