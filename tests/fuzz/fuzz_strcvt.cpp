// libFuzzer target: KStrCvt::toStr over arbitrary 16-bit text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "orvex/KStrCvt.h"
#include "orvex/KText.h"
#include "values.h"

namespace {

// The text with each lone surrogate replaced by U+FFFD: what the conversion must keep.
std::u16string expectedText(const std::u16string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out += c;
            out += text[++i];
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += u'\uFFFD';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);

    std::string utf8 = "left over";
    KStrCvt::toStr(text, utf8);

    // Valid UTF-8, at most three bytes a code unit, and every code unit accounted for.
    const auto back = kToUtf16(utf8);
    if (!back || utf8.size() > 3 * text.size() || *back != expectedText(text)) {
        std::abort();
    }
    return 0;
}
