/*
 * Builds a value from UTF-8 and reads it back by type, throwing KError on a mismatch. The getters
 * convert nothing: an integer is not readable as a real number, nor the reverse.
 */
#include "orvex/KValue.h"

#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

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

// Being noreturn, it lets the getters end without a return. typeName() supplies the article, as in
// "value is a text, not an integer".
[[noreturn]] void wrongType(KValue::Type actual, const char* wanted) {
    throw KError(std::string("value is ") + typeName(actual) + ", not " + wanted);
}

}  // namespace

void KValue::throwOutOfRange() {
    throw KError("the integer does not fit in a long");
}

KValue KValue::fromUtf8(std::string_view text) {
    std::optional<std::u16string> decoded = kToUtf16(text);
    if (!decoded) {
        throw KError("the text is not valid UTF-8: " + kQuoted(text, kShownWord));
    }
    return KValue(std::move(*decoded));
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
        // The result is a reference, so an empty value needs a string that outlives the call; all
        // empty values share this one.
        static const std::u16string empty;
        return empty;
    }
    wrongType(type(), "a text");
}
