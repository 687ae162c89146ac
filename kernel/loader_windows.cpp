// The loader on Windows: LoadLibraryExW on the UTF-8 path made wide, and the module pinned, so
// that it stays loaded for the life of the process.

#include <windows.h>

#include <cstdio>

#include "loader.h"
#include "orvex/KError.h"
#include "windows_text.h"

namespace loader {

namespace {

std::wstring wide(const std::string& file, const std::string& quoted) {
    std::wstring out;
    if (!windows_text::widen(file, out)) {
        throw KLoadError("cannot load method library " + quoted + ": the path is not valid UTF-8");
    }
    return out;
}

}  // namespace

std::string asFile(const std::string& path) {
    return path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
}

void check(const std::string& file, const std::string& quoted) {
    const std::wstring path = wide(file, quoted);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        throw KLoadError("cannot load method library " + quoted + ": " +
                         windows_text::message(::GetLastError()));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw KLoadError("cannot load method library " + quoted + ": it is a directory");
    }
    // A DLL starts with "MZ"; the system's loader checks the rest itself and fails cleanly.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        throw KLoadError("cannot load method library " + quoted + ": " +
                         windows_text::message(::GetLastError()));
    }
    char magic[2] = {};
    DWORD read = 0;
    const bool ok = ::ReadFile(handle, magic, sizeof magic, &read, nullptr) && read == 2 &&
                    magic[0] == 'M' && magic[1] == 'Z';
    ::CloseHandle(handle);
    if (!ok) {
        throw KLoadError("cannot load method library " + quoted + ": not a Windows DLL");
    }
}

bool isLoaded(const std::string& file) {
    std::wstring path;
    HMODULE module = nullptr;
    return windows_text::widen(file, path) &&
           ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(),
                                &module) != 0;
}

void* open(const std::string& file, const std::string& quoted) {
    const std::wstring given = wide(file, quoted);
    std::wstring path(MAX_PATH, L'\0');
    const DWORD n =
        ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(path.size()), path.data(), nullptr);
    path.resize(n > 0 && n < path.size() ? n : 0);
    if (path.empty()) {
        path = given;
    }
    // The DLLs it needs: those loaded already (the kernel's, Qt's), then its own folder, then the
    // program's and the system's. Not the current folder, and not PATH.
    HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) {
        throw KLoadError("cannot load method library " + quoted + ": " +
                         kPrintable(windows_text::message(::GetLastError())));
    }
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(module), &pinned);
    return module;
}

}  // namespace loader
