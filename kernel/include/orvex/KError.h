#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// Base of the exceptions the host kernel and its libraries raise.
class KError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A method library that could not be loaded, or whose registration failed while it loaded.
class KLoadError : public KError {
public:
    using KError::KError;
};

// `text` as a message may show it on a terminal: control characters (C0, DEL, C1) and invalid
// UTF-8 are written as escapes (\n, \t, \r, \0, \xNN, \u00NN), everything else as it is (a
// backslash too: Windows paths are full of them). Texts longer than `limit` bytes are cut there and
// end in "...".
std::string kPrintable(std::string_view text, std::size_t limit = 256);

// The length of the valid UTF-8 sequence at the start of `text` and its code point in `c`, or 0
// when it is not valid UTF-8 (overlong forms and surrogates included).
std::size_t kDecodeUtf8(std::string_view text, char32_t& c) noexcept;

// What a failure says: the what() of a std::exception, or "unknown exception". Never throws but
// for std::bad_alloc.
std::string kDescribe(const std::exception_ptr& failure);

// kPrintable(text, limit) in single quotes, as messages quote a name, a path or a word.
std::string kQuoted(std::string_view text, std::size_t limit = 256);

// True for a method name the registry takes: valid UTF-8, at least one character, and no space
// or control character.
bool kIsValidMethodName(std::string_view name) noexcept;
