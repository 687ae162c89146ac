#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <string>

// A text holder of the utility library: it gives back the text it was built from.
class UtilTest {
public:
    // Copies `text`, a NUL-terminated 8-bit text; throws std::invalid_argument when it is null.
    explicit UtilTest(const char* text);
    ~UtilTest();

    // The text, valid as long as the object lives; never null.
    const char* getString() const;

private:
    std::string text_;
};
