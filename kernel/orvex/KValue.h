#pragma once

#include <string>
#include <variant>

// A typed value of an instance or of a call's result: empty, an integer, a real number, or a
// text of 16-bit code units.
class KValue {
public:
    enum class Type { Empty, Integer, Real, Text };

    KValue() noexcept = default;
    explicit KValue(long value) noexcept : value_(value) {}
    explicit KValue(double value) noexcept : value_(value) {}
    explicit KValue(std::u16string text) noexcept : value_(std::move(text)) {}

    KValue(const KValue&) = default;
    KValue(KValue&&) noexcept = default;
    // Copy assignment has the strong guarantee: if copying a text fails, the target is unchanged.
    KValue& operator=(const KValue&) = default;
    KValue& operator=(KValue&&) noexcept = default;
    KValue& operator=(long value) noexcept {
        value_ = value;
        return *this;
    }

    Type type() const noexcept { return static_cast<Type>(value_.index()); }
    bool isEmpty() const noexcept { return type() == Type::Empty; }

    // The integer of an integer value; throws KError for any other type.
    long intVal() const;
    // The number of a real value; throws KError for any other type.
    double realVal() const;
    // The text of a text value, or the empty text for an empty value. A number is not turned into
    // text: for an integer or a real value this throws KError.
    const std::u16string& stringVal() const;

    friend bool operator==(const KValue&, const KValue&) = default;

private:
    std::variant<std::monostate, long, double, std::u16string> value_;
};
