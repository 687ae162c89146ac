/*
 * Converts between UTF-8 and UTF-16, makes text printable on one line and decides which method
 * names are acceptable. kDecodeUtf8() is the one strict decoder: kToUtf16(), kPrintable() and
 * kIsValidMethodName() walk a text by dropping from its front the bytes it reports, and each
 * decides for itself what a result of 0 means. In the other direction kToUtf8() joins surrogate
 * pairs and leaves the encoding to kAppendUtf8(). No state is kept between calls.
 */
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

#include <cstdint>
#include <cstdio>

// Returns the length in bytes of the first character of `s`, or 0 when it is not valid. `s` must
// not be empty, since byte 0 is read unchecked. After a 0, `c` may hold a partial value, so test
// the result first. For E2 82 AC, `c` goes from 2 to 0x82 to U+20AC, and 3 is returned.
std::size_t kDecodeUtf8(std::string_view s, char32_t& c) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned b0 = byte(0);
    std::size_t n = 0;
    char32_t min = 0;
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    if ((b0 & 0xE0) == 0xC0) {
        n = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        n = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        n = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        // A continuation byte (80 to BF), or F8 and above, cannot start a character.
        return 0;
    }
    if (s.size() < n) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        c = c << 6 | (byte(i) & 0x3F);
    }
    // `min` refuses overlong forms: C0 80 has the right shape but gives 0, which is below 0x80.
    // Refusing surrogates here keeps kToUtf16() from producing a lone one.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return n;
}

void kAppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::optional<std::u16string> kToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for the whole text: no character takes more UTF-16 units than it has UTF-8 bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            out += static_cast<char16_t>(text.front());
            text.remove_prefix(1);
            continue;
        }
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(text, c);
        if (n == 0) {
            return std::nullopt;
        }
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            // U+1F600 leaves 0xF600 once 0x10000 is subtracted: its upper bits give 0xD83D, its
            // low ten bits 0xDE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        text.remove_prefix(n);
    }
    return out;
}

void kToUtf8(std::u16string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (kIsHighSurrogate(c) && i + 1 < text.size() && kIsLowSurrogate(text[i + 1])) {
            kAppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (kIsHighSurrogate(c) || kIsLowSurrogate(c)) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in and the conversion goes on.
            kAppendUtf8(out, 0xFFFD);
        } else {
            kAppendUtf8(out, c);
        }
    }
}

namespace {

// C0, DEL and C1, and the controls of bidirectional text, which would turn what follows them
// around on a terminal (a name that shows as another).
bool isControl(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

// `limit` counts bytes of the input, not of the result, which can be longer: an invalid byte
// becomes four characters, and a cut adds three dots.
std::string kPrintable(std::string_view text, std::size_t limit) {
    const bool cut = text.size() > limit;
    if (cut) {
        text = text.substr(0, limit);
    }
    std::string out;
    out.reserve(text.size());
    char escape[16];
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(text, c);
        if (n == 0) {
            // A character has at most four bytes, so only the last three bytes of a cut text can
            // be the start of a split one.
            if (cut && text.size() < 4) {
                break;  // a character cut by the limit, not an invalid one
            }
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[0]));
            out += escape;
            text.remove_prefix(1);
            continue;
        }
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (!isControl(c)) {
                    out.append(text.substr(0, n));
                } else if (c < 0x80) {
                    std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    // The highest character isControl() accepts is U+2069, so four digits are
                    // enough and `escape` has room.
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                }
        }
        text.remove_prefix(n);
    }
    if (cut) {
        out += "...";
    }
    return out;
}

std::string kQuoted(std::string_view text, std::size_t limit) {
    std::string out(1, '\'');
    out += kPrintable(text, limit);
    out += '\'';
    return out;
}

bool kIsValidMethodName(std::string_view name) noexcept {
    if (name.empty()) {
        return false;
    }
    while (!name.empty()) {
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(name, c);
        if (n == 0 || c == ' ' || isControl(c)) {
            return false;
        }
        name.remove_prefix(n);
    }
    return true;
}
