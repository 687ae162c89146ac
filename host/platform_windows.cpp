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

void reopenClosedStandardStreams() noexcept {
    // Windows has no device that refuses writes: a closed output is the null device here, and
    // what is written to it is lost without a word.
    const struct {
        int fd;
        int flags;
    } streams[] = {{0, _O_RDONLY}, {1, _O_WRONLY}, {2, _O_WRONLY}};
    for (const auto& s : streams) {
        if (::_get_osfhandle(s.fd) != -1) {
            continue;
        }
        const int fd = ::_open("NUL", s.flags | _O_BINARY);
        if (fd >= 0 && fd != s.fd) {
            ::_dup2(fd, s.fd);
            ::_close(fd);
        }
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
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return windows_text::narrow(std::filesystem::path(path).parent_path().wstring());
}

}  // namespace host::platform
