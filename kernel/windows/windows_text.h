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

// The system folder (C:\Windows\System32 and the like); empty when the system cannot tell.
inline std::wstring systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    const UINT n = ::GetSystemDirectoryW(folder.data(), MAX_PATH);
    folder.resize(n > 0 && n < MAX_PATH ? n : 0);
    return folder;
}

}  // namespace windows_text
