#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <string>
#include <string_view>

// Texts as a message may show them on a terminal:
//
//     kPrintable("a\nb");  // "a\\nb"
//     kQuoted("x y");      // "'x y'"

// `text` with control characters (C0, DEL, C1, and those of bidirectional text, such as U+202E)
// and invalid UTF-8 written as escapes (\n, \t, \r, \0, \xNN, \uNNNN), everything else as it
// is (a backslash too: Windows paths are full of them). Texts longer than `limit` bytes are cut
// there and end in "...".
std::string kPrintable(std::string_view text, std::size_t limit = 256);

// kPrintable(text, limit) in single quotes, as messages quote a name, a path or a word.
std::string kQuoted(std::string_view text, std::size_t limit = 256);
