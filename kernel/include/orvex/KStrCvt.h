#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <string>

// Conversions between the kernel's 16-bit texts and the host's 8-bit texts.
class KStrCvt {
public:
    // Replaces `out` with the UTF-8 form of `text`, the native encoding of file names and program
    // arguments here. Every code unit is converted (an embedded NUL included); a lone surrogate
    // becomes U+FFFD.
    static void toStr(const std::u16string& text, std::string& out);
};
