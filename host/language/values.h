#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvex/KValue.h"
#include "result.h"

namespace host {

// A decimal integer in the range of long: an optional sign and at least one digit, nothing else
// (no spaces, no base prefix).
std::optional<long> parseInteger(std::string_view text) noexcept;

// A finite real number in decimal or scientific notation ("1.5", "-2e-3", "42"): an optional sign,
// digits with an optional point, an optional exponent; nothing else (no spaces, no hexadecimal,
// no "inf" or "nan").
std::optional<double> parseReal(std::string_view text) noexcept;

// A text as a double-quoted literal with JSON escapes; other characters as UTF-8. A lone
// surrogate, and a character a terminal would take for a control (C1, those of bidirectional
// text), is written as its \u escape, so the literal gives back the exact text and shows as it.
std::string quoteText(const std::u16string& text);

// Reads a literal written by quoteText (or by hand, with the same escapes).
Result<std::u16string> parseQuotedText(std::string_view literal);

// A value as the host prints it: an integer in decimal, a real number in the shortest form that
// reads back as the same double (with a point or an exponent, so that it does not read as an
// integer), a text quoted; the empty value as "empty".
std::string formatValue(const KValue& value);

// A name for an instance value: valid UTF-8, one or more characters, none of them a space, a
// control character or '='.
bool isValidValueName(std::string_view name) noexcept;

// A command's word, then a blank and its arguments' usage when it has any ("invoke METHOD").
std::string withUsage(std::string_view word, std::string_view usage);

// A word of the user's as a message quotes it: in single quotes, control characters escaped, and
// cut short when it is long.
std::string quoteWord(std::string_view word);

}  // namespace host
