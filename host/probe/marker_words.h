#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform.h"

// The words of a probe's marker lines: a path, or any other bytes, as one word without blanks,
// so that a line holds several and a reader splits them at their blanks. Each byte below '!',
// '%' and DEL is written %XX, the others as they are.
namespace host::marker {

// Byte `c` as a word of a marker line holds it, in `out` (1 or 3 characters, which it returns):
// each byte below '!', '%' and DEL as %XX, the others as they are.
inline std::size_t wordByte(char c, char* out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < '!' || byte == '%' || byte == 0x7F) {
        out[0] = '%';
        out[1] = "0123456789ABCDEF"[byte >> 4];
        out[2] = "0123456789ABCDEF"[byte & 0xF];
        return 3;
    }
    out[0] = c;
    return 1;
}
// Writes `text` to `fd` as one word of a line (readWord() gives it back); what a signal handler
// may do.
inline void writeWord(int fd, std::string_view text) {
    char buffer[256];
    std::size_t n = 0;
    for (const char c : text) {
        if (n + 3 > sizeof buffer) {
            platform::writeText(fd, std::string_view(buffer, n));
            n = 0;
        }
        n += wordByte(c, buffer + n);
    }
    platform::writeText(fd, std::string_view(buffer, n));
}
// `text` as writeWord() writes it.
inline std::string asWord(std::string_view text) {
    std::string word;
    char bytes[3];
    for (const char c : text) {
        word.append(bytes, wordByte(c, bytes));
    }
    return word;
}
// The text that writeWord() wrote as `word`; nothing when it is not such a word.
inline std::optional<std::string> readWord(std::string_view word) {
    std::string text;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const auto byte = static_cast<unsigned char>(word[i]);
        if (byte < '!' || byte == 0x7F) {
            return std::nullopt;
        }
        if (byte != '%') {
            text += word[i];
            continue;
        }
        const auto digit = [&](std::size_t at) {
            const char c = at < word.size() ? word[at] : ' ';
            return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        const int high = digit(i + 1);
        const int low = digit(i + 2);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        text += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return text;
}

}  // namespace host::marker
