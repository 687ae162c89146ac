// A counting stand-in for the utility library, failing on cue.

#include "events.h"
#include "orvex/UtilTest.h"

UtilTest::UtilTest(const char* text) {
    if (fake::util().failConstruct) {
        throw fake::Failure("UtilTest");
    }
    text_ = text;
    // Reached only when construction succeeds, so alive returns to 0 once each built object is
    // destroyed.
    ++fake::util().constructed;
    ++fake::util().alive;
    fake::record("UtilTest(" + text_ + ")");
}

UtilTest::~UtilTest() {
    --fake::util().alive;
    fake::record("~UtilTest");
}

const char* UtilTest::getString() const {
    ++fake::util().getStringCalls;
    fake::record("getString");
    if (fake::util().failGetString) {
        throw fake::Failure("getString");
    }
    // Without a cue the pointer is into text_, valid only while this object lives.
    return fake::util().text != nullptr ? fake::util().text : text_.c_str();
}
