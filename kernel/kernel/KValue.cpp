#include "orvex/KValue.h"

#include "orvex/KError.h"

namespace {

const char* typeName(KValue::Type type) {
    switch (type) {
        case KValue::Type::Empty:
            return "empty";
        case KValue::Type::Integer:
            return "an integer";
        case KValue::Type::Real:
            return "a real number";
        case KValue::Type::Text:
            return "a text";
    }
    return "unknown";
}

[[noreturn]] void wrongType(KValue::Type actual, const char* wanted) {
    throw KError(std::string("value is ") + typeName(actual) + ", not " + wanted);
}

}  // namespace

void KValue::throwOutOfRange() {
    throw KError("the integer does not fit in a long");
}

KValue KValue::fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(text, c);
        if (n == 0) {
            throw KError("the text is not valid UTF-8: " + kQuoted(text, 64));
        }
        if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        } else {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
        text.remove_prefix(n);
    }
    return KValue(std::move(out));
}

long KValue::intVal() const {
    if (const long* v = std::get_if<long>(&value_)) {
        return *v;
    }
    wrongType(type(), "an integer");
}

double KValue::realVal() const {
    if (const double* v = std::get_if<double>(&value_)) {
        return *v;
    }
    wrongType(type(), "a real number");
}

const std::u16string& KValue::stringVal() const {
    if (const std::u16string* v = std::get_if<std::u16string>(&value_)) {
        return *v;
    }
    if (isEmpty()) {
        static const std::u16string empty;
        return empty;
    }
    wrongType(type(), "a text");
}
