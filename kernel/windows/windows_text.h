#pragma once

// The Windows API as the kernel, its tools and the host use it: its wide (UTF-16) texts, its
// messages, the program's file and the system folder.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvex/KText.h"

namespace windows_text {

// The wide form of UTF-8 `text` (UTF-16, as wchar_t is here); invalid UTF-8 gives an empty
// result and false.
inline bool widen(std::string_view text, std::wstring& out) {
    out.clear();
    const std::optional<std::u16string> wide = kToUtf16(text);
    if (!wide) {
        return false;
    }
    out.assign(wide->begin(), wide->end());
    return true;
}

// The UTF-8 form of a wide text; a lone surrogate becomes U+FFFD.
inline std::string narrow(std::wstring_view text) {
    std::string out;
    kToUtf8(std::u16string(text.begin(), text.end()), out);
    return out;
}

// The system's message for `error`, without its line end.
inline std::string message(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
        text.pop_back();
    }
    // Some messages have a place for the file's name ("%1 is not a valid Win32 application"),
    // which the caller names already.
    for (std::size_t at = text.find(L'%'); at != std::wstring::npos; at = text.find(L'%', at)) {
        if (at + 1 < text.size() && text[at + 1] >= L'1' && text[at + 1] <= L'9') {
            text.replace(at, 2, L"it");
        } else {
            ++at;
        }
    }
    return text.empty() ? "error " + std::to_string(error) : narrow(text);
}

// The file of `module` (null: the program), in a buffer that grows as needed; empty when the
// system cannot tell.
inline std::wstring moduleFile(HMODULE module) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0) {
            return {};
        }
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(name.size() * 2);
    }
}

// The full form of `path`, in a buffer that grows as needed; with the "\\?\" prefix ("\\?\UNC\"
// for a share) when it is too long for the functions that stop at MAX_PATH (a folder stops 12
// characters short of it). `path` itself when it cannot be made full, or is prefixed already.
inline std::wstring fullPath(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
        return path;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) {
            return path;
        }
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    if (full.size() >= MAX_PATH - 12) {
        if (full.starts_with(L"\\\\")) {
            full.replace(0, 2, L"\\\\?\\UNC\\");
        } else if (full.size() >= 3 && full[1] == L':') {
            full.insert(0, L"\\\\?\\");
        }
    }
    return full;
}

// `path` as the file functions take it: as given (a device name such as COM1 has no full form
// to use), unless only the long form reaches it.
inline std::wstring reachable(const std::wstring& path) {
    std::wstring full = fullPath(path);
    return full.starts_with(L"\\\\?\\") && !path.starts_with(L"\\\\?\\") ? full : path;
}

// `path` as a user writes it: without the long form's prefix.
inline std::wstring userForm(const std::wstring& path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\\\" + path.substr(8);
    }
    if (path.starts_with(L"\\\\?\\") && path.size() >= 7 && path[5] == L':') {
        return path.substr(4);
    }
    return path;
}

// `program` as CreateProcessW can start it: a path as long as MAX_PATH or longer has its short
// (8.3) form, where the volume keeps one; `program` itself otherwise.
inline std::wstring startable(const std::wstring& program) {
    if (program.size() < MAX_PATH) {
        return program;
    }
    const std::wstring path = reachable(program);
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD n = ::GetShortPathNameW(path.c_str(), shortPath.data(), MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return program;
    }
    shortPath.resize(n);
    return userForm(shortPath);
}

// What a failure to start `program` adds when its path is too long to start by (a short name
// that startable() could not find): " (the program's path has N characters, ...)"; otherwise "".
inline std::string longProgramNote(const std::wstring& program) {
    if (program.size() < MAX_PATH) {
        return {};
    }
    return " (the program's path has " + std::to_string(program.size()) +
           " characters, and a program is started by a path of at most " +
           std::to_string(MAX_PATH - 1) + ", or by its short name)";
}

// The environment variable `name` in UTF-8, read in its wide form (getenv would read the ANSI
// code page); nothing when it is not set.
inline std::optional<std::string> environment(const char* name) {
    std::wstring wideName;
    if (!widen(name, wideName)) {
        return std::nullopt;
    }
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(wideName.c_str(), value.data(), size));
    return narrow(value);
}

// The system folder (C:\Windows\System32 and the like); empty when the system cannot tell.
inline std::wstring systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
    folder.resize(n > 0 && n < MAX_PATH ? n : 0);
    return folder;
}

}  // namespace windows_text
