#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "windows_text.h"

namespace host::platform {

const char* const libraryExtension = ".dll";

const HelpWords helpWords = {
    .opener = "the desktop's file associations",
    .windowSystem = "the Windows desktop",
    .history = nullptr,  // no line editing, no history
    .warnsWritable = false,
};

std::string unsafeWriters(const std::string&) {
    return {};
}

bool hasLibraryName(const std::filesystem::path& file) {
    // File names on Windows do not tell case apart: METHODS.DLL is a DLL.
    return ::CompareStringOrdinal(file.extension().c_str(), -1, L".dll", -1, TRUE) == CSTR_EQUAL;
}

void reopenClosedStandardStreams() noexcept {
    // A closed input or error output is the null device. A closed standard output becomes a pipe
    // that nobody reads, the Windows form of a device that refuses writes: what would be written
    // there fails and is reported instead of being lost without a word.
    const auto closed = [](int fd) {
        const intptr_t handle = ::_get_osfhandle(fd);
        return handle == -1 || handle == -2 || handle == 0;
    };
    const auto replace = [](int fd, int replacement, DWORD which) {
        if (replacement >= 0 && replacement != fd) {
            ::_dup2(replacement, fd);
            ::_close(replacement);
        }
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    };
    if (closed(0)) {
        replace(0, ::_open("NUL", _O_RDONLY | _O_BINARY), STD_INPUT_HANDLE);
    }
    if (closed(1)) {
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        if (::CreatePipe(&reader, &writer, nullptr, 0)) {
            ::CloseHandle(reader);
            replace(1, ::_open_osfhandle(reinterpret_cast<intptr_t>(writer), _O_WRONLY | _O_BINARY),
                    STD_OUTPUT_HANDLE);
        }
    }
    if (closed(2)) {
        replace(2, ::_open("NUL", _O_WRONLY | _O_BINARY), STD_ERROR_HANDLE);
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) {
        result.push_back(windows_text::narrow(wide[i]));
    }
    ::LocalFree(wide);
    return result;
}

std::string programFolder() {
    const std::wstring path = windows_text::moduleFile(nullptr);
    return path.empty() ? std::string()
                        : windows_text::narrow(std::filesystem::path(path).parent_path().wstring());
}

std::filesystem::path pathOf(const std::string& utf8) {
    std::wstring wide;
    windows_text::widen(utf8, wide);  // the arguments and the environment are UTF-8 already
    return wide;
}

std::string utf8Of(const std::filesystem::path& path) {
    return windows_text::narrow(path.wstring());
}

std::optional<std::string> environment(const char* name) {
    std::wstring wideName;
    windows_text::widen(name, wideName);
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return windows_text::narrow(value);
}

}  // namespace host::platform
