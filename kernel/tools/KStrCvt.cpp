/*
 * Turns UTF-16 text into UTF-8 through kToUtf8, using the caller's string for output.
 */
#include "orvex/KStrCvt.h"

#include "orvex/KText.h"

void KStrCvt::toStr(const std::u16string& text, std::string& out) {
    kToUtf8(text, out);
}
