#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Texts: the kernel's values hold UTF-16, the host's paths, arguments and messages are UTF-8.
// Every conversion between the two, and every check of UTF-8, is one of these:
//
//     std::optional<std::u16string> wide = kToUtf16("caf\xc3\xa9");  // u"café"
//     std::string narrow;
//     kToUtf8(*wide, narrow);                                       // "café"

// The length of the valid UTF-8 sequence at the start of `text` and its code point in `c`, or 0
// when it is not valid UTF-8 (overlong forms and surrogates included).
std::size_t kDecodeUtf8(std::string_view text, char32_t& c) noexcept;

// Appends code point `c` (at most U+10FFFF, not a surrogate) to `out` as UTF-8.
void kAppendUtf8(std::string& out, char32_t c);

// The UTF-16 form of UTF-8 `text`; nothing when `text` is not valid UTF-8. A leading U+FEFF is
// a character like any other, not a byte-order mark.
std::optional<std::u16string> kToUtf16(std::string_view text);

// Replaces `out` with the UTF-8 form of `text`. Every code unit is converted (an embedded NUL
// included); a lone surrogate becomes U+FFFD.
void kToUtf8(std::u16string_view text, std::string& out);

constexpr bool kIsHighSurrogate(char16_t c) noexcept {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool kIsLowSurrogate(char16_t c) noexcept {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// True for a method name the registry takes: valid UTF-8, at least one character, and no space
// or control character.
bool kIsValidMethodName(std::string_view name) noexcept;
