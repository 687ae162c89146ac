#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <string>
#include <string_view>

// Texts as a message may show them on a terminal:
//
//     kPrintable("a\nb");  // "a\\nb"
//     kQuoted("x y");      // "'x y'"

// How much of a text a message shows, by what the text is: enough for any real one, little
// enough that a text someone planted cannot flood a terminal.
inline constexpr std::size_t kShownWord = 64;   // a value, a setting, a word of a line
inline constexpr std::size_t kShownName = 128;  // a name given from outside: a display, a platform
inline constexpr std::size_t kShownText = 256;  // anything else
inline constexpr std::size_t kShownReason = 1024;  // what a method, a library or the system said
inline constexpr std::size_t kShownPath = 4096;    // a path, as long as Linux takes one
inline constexpr std::size_t kShownLine = 8192;    // a whole message made of the above

// `text` with control characters (C0, DEL, C1, and those of bidirectional text, such as U+202E)
// and invalid UTF-8 written as escapes (\n, \t, \r, \0, \xNN, \uNNNN), everything else as it
// is (a backslash too: Windows paths are full of them). Texts longer than `limit` bytes are cut
// there and end in "...".
std::string kPrintable(std::string_view text, std::size_t limit = kShownText);

// kPrintable(text, limit) in single quotes, as messages quote a name, a path or a word.
std::string kQuoted(std::string_view text, std::size_t limit = kShownText);
