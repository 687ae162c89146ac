#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <concepts>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

// A typed value of an instance or of a call's result: empty, an integer (held as a long), a real
// number (a double), or a text of 16-bit code units (UTF-16).
//
// Values are plain data: copies are independent, and a value may be read from several threads at
// once as long as none changes it. Copying a text may throw std::bad_alloc and then leaves the
// target as it was; reading a value as the wrong type throws KError.
class KValue {
public:
    enum class Type { Empty, Integer, Real, Text };

    KValue() noexcept = default;
    // An integer of any integer type (not bool or a character type). One that does not fit in a
    // long (an unsigned one above LONG_MAX) throws KError rather than change its value.
    template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
             !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
             !std::same_as<T, char32_t>) explicit KValue(T value)
        : value_(toLong(value)) {}
    explicit KValue(double value) noexcept : value_(value) {}
    explicit KValue(std::u16string text) noexcept : value_(std::move(text)) {}

    // A text from UTF-8; throws KError when `text` is not valid UTF-8.
    static KValue fromUtf8(std::string_view text);

    // Copies build the new text before anything else, so a copy that runs out of memory throws
    // std::bad_alloc and leaves the target as it was (the strong guarantee).
    KValue(const KValue& other) : value_(copyOf(other.value_)) {}
    KValue(KValue&&) noexcept = default;
    KValue& operator=(const KValue& other) {
        if (const long* integer = std::get_if<long>(&other.value_)) {
            value_ = *integer;  // the common case, without building a variant first
        } else {
            value_ = copyOf(other.value_);  // a move assignment: cannot fail
        }
        return *this;
    }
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
    using Storage = std::variant<std::monostate, long, double, std::u16string>;

    template <class T>
    static long toLong(T value) {
        if constexpr (std::is_signed_v<T> ? sizeof(T) > sizeof(long) : sizeof(T) >= sizeof(long)) {
            if (!std::in_range<long>(value)) {
                throwOutOfRange();
            }
        }
        return static_cast<long>(value);
    }
    [[noreturn]] static void throwOutOfRange();

    // The variant's own copy constructor is not used: when copying its text throws, libstdc++ 12
    // destroys a half-built variant (undefined behaviour, reported by UBSan).
    static Storage copyOf(const Storage& v) {
        switch (v.index()) {
            case 1:
                return Storage(std::in_place_index<1>, *std::get_if<1>(&v));
            case 2:
                return Storage(std::in_place_index<2>, *std::get_if<2>(&v));
            case 3:
                return Storage(std::in_place_index<3>, *std::get_if<3>(&v));
            default:
                return Storage();
        }
    }

    Storage value_;
};
