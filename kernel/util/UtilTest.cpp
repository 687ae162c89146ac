/*
 * Keeps its own non-null text and lends it out as a C string.
 */
#include "orvex/UtilTest.h"

#include <stdexcept>

UtilTest::UtilTest(const char* text) {
    if (text == nullptr) {
        throw std::invalid_argument("UtilTest: the text is null");
    }
    text_ = text;
}

UtilTest::~UtilTest() = default;

const char* UtilTest::getString() const {
    return text_.c_str();
}
