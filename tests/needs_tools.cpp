// A library that calls the tools library without being linked with it: what a method library's
// author who forgot Orvex::tools builds. Loading it fails on the undefined symbol.

#include <string>

#include "orvex/KStrCvt.h"

std::string orvexTestConvert(const std::u16string& text) {
    std::string out;
    KStrCvt::toStr(text, out);
    return out;
}
