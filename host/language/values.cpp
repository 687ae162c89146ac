/*
 * Converts integers, real numbers and quoted texts between their written form and the values the
 * host works with. The parsing functions take the whole string or refuse it, so trailing
 * characters are an error and not ignored. quoteText() and parseQuotedText() are a pair: what the
 * first escapes, the second turns back into the same UTF-16 units, lone surrogates included.
 * formatValue() builds on quoteText() and keeps the number types apart in print. Nothing here
 * holds state between calls.
 */
#include "values.h"

#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace host {

// Null unless from_chars used up the text to its end without an error: "12x" stops at the 'x', and
// a number beyond long sets ec.
std::optional<long> parseInteger(std::string_view text) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);  // from_chars takes '-' but not '+'
        // Without this test "+-5" would lose its plus and then read as -5.
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    long value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, 10);
    if (ec != std::errc() || ptr != end || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

// Strips the plus as parseInteger() does, then filters the characters before from_chars sees them.
// A number too large for a double, such as "1e999", gives null and not infinity.
std::optional<double> parseReal(std::string_view text) noexcept {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    // Tests which characters occur, not their order: "1-2" and "1e" pass here, but from_chars
    // stops after the 1 in both, and the comparison of ptr with the end refuses them. A lone "+"
    // is empty by now and fails here.
    const bool plain =
        !digits.empty() && digits.find_first_not_of("+-.0123456789eE") == std::string_view::npos;
    if (!plain) {
        return std::nullopt;  // from_chars would take "inf", "nan" and hexadecimal digits
    }
    double value = 0;
    const char* const end = digits.data() + digits.size();
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

namespace {

void appendEscape(std::string& out, char16_t unit) {
    // Room for the backslash, the 'u', four digits and the closing zero: seven bytes for a 16-bit
    // unit.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit));
    out += buffer;
}

// Whether a terminal would take `c` for a control (C1, or one of bidirectional text, which would
// turn what follows it around), as kPrintable() tells it: such a character is written escaped.
bool isShownEscaped(char16_t c) {
    if (c < 0x80) {
        return false;  // C0 and DEL are written before this is asked
    }
    // Compares the character with what kPrintable() makes of it; a difference means it would not
    // be shown as it is. The limit passed is the character's own size, so that cutting is not the
    // cause of a difference. `c` must not be a surrogate, which quoteText() tests first.
    std::string utf8;
    kAppendUtf8(utf8, c);
    return kPrintable(utf8, utf8.size()) != utf8;
}

// The digit's value, 0 to 15, in either case of letter ('f' and 'F' both give 15); null for other
// characters.
std::optional<unsigned> hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return unsigned(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return unsigned(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return unsigned(c - 'A' + 10);
    }
    return std::nullopt;
}

}  // namespace

std::string quoteText(const std::u16string& text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'"':
                out += "\\\"";
                continue;
            case u'\\':
                out += "\\\\";
                continue;
            case u'\n':
                out += "\\n";
                continue;
            case u'\r':
                out += "\\r";
                continue;
            case u'\t':
                out += "\\t";
                continue;
            case u'\b':
                out += "\\b";
                continue;
            case u'\f':
                out += "\\f";
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            appendEscape(out, c);
        } else if (kIsHighSurrogate(c) && i + 1 < text.size() && kIsLowSurrogate(text[i + 1])) {
            // Joins a surrogate pair into one code point and skips its second half. For D83D DE00:
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            kAppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (kIsHighSurrogate(c) || kIsLowSurrogate(c) || isShownEscaped(c)) {
            // A surrogate without its partner has no UTF-8 form, so the escape is the one way to
            // keep it.
            appendEscape(out, c);
        } else {
            kAppendUtf8(out, c);
        }
    }
    out += '"';
    return out;
}

// Collects plain bytes in `utf8` and decodes them at each escape and at the end, while escapes add
// their units straight to `out`. The first mistake ends the parse with a Failure, and nothing of
// the text read so far is returned.
Result<std::u16string> parseQuotedText(std::string_view literal) {
    // The size is tested too because a single '"' is both the first and the last character.
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return Failure{"a quoted text must start and end with '\"'"};
    }
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string utf8;  // plain runs, decoded together so multi-byte characters stay whole
    std::u16string out;
    constexpr const char* notUtf8 = "the quoted text is not valid UTF-8";
    // Must run before an escape adds its unit, or the plain text in front of it would land behind
    // it.
    const auto flush = [&]() -> bool {
        const auto decoded = kToUtf16(utf8);
        if (!decoded) {
            return false;
        }
        out += *decoded;
        utf8.clear();
        return true;
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '"') {
            return Failure{"an unescaped '\"' inside a quoted text"};
        }
        if (c != '\\') {
            utf8 += c;
            continue;
        }
        if (!flush()) {
            return Failure{notUtf8};
        }
        // Moves on to the character after the backslash. There is none in "abc\", where the last
        // quote was already taken as the closing one.
        if (++i == body.size()) {
            return Failure{"a quoted text ends in the middle of an escape"};
        }
        switch (body[i]) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'u': {
                // Counts the characters after the 'u'; `i` is below the size, so the subtraction
                // cannot wrap.
                if (body.size() - i - 1 < 4) {
                    return Failure{"\\u needs four hexadecimal digits"};
                }
                unsigned unit = 0;
                for (std::size_t k = 1; k <= 4; ++k) {
                    const auto digit = hexValue(body[i + k]);
                    if (!digit) {
                        return Failure{"\\u needs four hexadecimal digits"};
                    }
                    // For 00e9 the unit goes 0, 0, 14, 14 * 16 + 9 = 233.
                    unit = unit * 16 + *digit;
                }
                // Added as it is, so two escapes in a row can form a surrogate pair, and a lone
                // surrogate is accepted.
                out += static_cast<char16_t>(unit);
                // Stops on the last digit; the loop's own step goes past it.
                i += 4;
                break;
            }
            default:
                return Failure{std::string("unknown escape '\\") + body[i] + "'"};
        }
    }
    if (!flush()) {
        return Failure{notUtf8};
    }
    return out;
}

std::string formatValue(const KValue& value) {
    switch (value.type()) {
        case KValue::Type::Empty:
            return "empty";
        case KValue::Type::Integer:
            return std::to_string(value.intVal());
        case KValue::Type::Real: {
            char buffer[64];
            // Without a format or precision, to_chars writes the shortest digits that read back as
            // the same double.
            const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.realVal());
            std::string text = ec == std::errc() ? std::string(buffer, ptr) : std::string("nan");
            // The 'n' keeps "inf" and "nan" from getting a ".0"; "1e+20" has its exponent and
            // stays too, while "42" becomes "42.0".
            if (text.find_first_of(".eEn") == std::string::npos) {
                text += ".0";  // 1.0, not 1, which would read back as an integer
            }
            return text;
        }
        case KValue::Type::Text:
            return quoteText(value.stringVal());
    }
    return "empty";
}

bool isValidValueName(std::string_view name) noexcept {
    // The '=' is barred because NAME=VALUE is split at its first '='.
    return kIsValidMethodName(name) && name.find('=') == std::string_view::npos;
}

std::string withUsage(std::string_view word, std::string_view usage) {
    // Built by appending: GCC 12 warns falsely, with -Wrestrict, on `" " + std::string(...)` in
    // optimised builds.
    std::string text(word);
    if (!usage.empty()) {
        text += ' ';
        text += usage;
    }
    return text;
}

std::string quoteWord(std::string_view word) {
    return kQuoted(word, kShownWord);
}

}  // namespace host
