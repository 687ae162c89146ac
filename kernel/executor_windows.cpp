// Starting programs on Windows: CreateProcessW with a command line quoted for
// CommandLineToArgvW, and ShellExecuteExW for the desktop's file associations.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "executor.h"
#include "orvex/KError.h"
#include "windows_text.h"

namespace executor {

namespace {

// One argument as CommandLineToArgvW reads it back: quoted when it has blanks or quotes or is
// empty; backslashes doubled only where they come before a quote.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

// The null device, inheritable, for a started program's standard streams.
class NullDevice {
public:
    NullDevice() {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        handle_ =
            ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr);
    }
    ~NullDevice() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

const char* defaultOpener() {
    return "";  // the desktop's file associations
}

std::string start(const std::string& program, const std::string* argument,
                  const std::string& directory) {
    std::wstring name;
    std::wstring value;
    std::wstring folder;
    if (!windows_text::widen(program, name) ||
        (argument != nullptr && !windows_text::widen(*argument, value)) ||
        !windows_text::widen(directory, folder)) {
        return "the text is not valid UTF-8";
    }
    if (name.find(L'"') != std::wstring::npos) {
        return "a program name cannot hold a double quote";
    }
    // The program's own name is read up to the next quote or blank, without escapes.
    std::wstring line = L"\"" + name + L"\"";
    if (argument != nullptr) {
        line += L' ';
        appendQuoted(line, value);
    }

    // Only the null device is inherited, as standard input, output and error.
    NullDevice null;
    if (null.get() == INVALID_HANDLE_VALUE) {
        return windows_text::message(::GetLastError());
    }
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::string storage(size, '\0');
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
        return windows_text::message(::GetLastError());
    }
    HANDLE inherited = null.get();
    ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &inherited,
                                sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null.get();
    startup.StartupInfo.hStdOutput = null.get();
    startup.StartupInfo.hStdError = null.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION process{};
    const BOOL started = ::CreateProcessW(
        nullptr, line.data(), nullptr, nullptr, TRUE,
        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | EXTENDED_STARTUPINFO_PRESENT, nullptr,
        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &process);
    const DWORD error = ::GetLastError();
    ::DeleteProcThreadAttributeList(attributes);
    if (!started) {
        return windows_text::message(error);
    }
    // Nothing to reap: the handles go at once and the program runs on by itself.
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

std::string openWithDesktop(const std::string& document, const std::string& directory) {
    std::wstring file;
    std::wstring folder;
    if (!windows_text::widen(document, file) || !windows_text::widen(directory, folder)) {
        return "the text is not valid UTF-8";
    }
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = file.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) {
        return windows_text::message(::GetLastError());
    }
    return {};
}

}  // namespace executor
