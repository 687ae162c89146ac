#pragma once

#include <string>
#include <utility>
#include <variant>

// What a check or a parse gives: its value, or why it failed, as the message alone (diagnostic.h
// says where it happened). The host throws only where the kernel's interface does.
//
//     Result<long> count(std::string_view text) {
//         const std::optional<long> n = parseInteger(text);
//         if (!n) {
//             return Failure{quoteWord(text) + " is not a count"};
//         }
//         return *n;
//     }
namespace host {

// Why something failed.
struct Failure {
    std::string reason;
};

template <class T = void>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    explicit operator bool() const noexcept { return state_.index() == 0; }
    // The value; only when there is one.
    T& operator*() & { return *std::get_if<0>(&state_); }
    const T& operator*() const& { return *std::get_if<0>(&state_); }
    T&& operator*() && { return std::move(*std::get_if<0>(&state_)); }
    T* operator->() { return std::get_if<0>(&state_); }
    const T* operator->() const { return std::get_if<0>(&state_); }
    // Why it failed; only when it did.
    const std::string& reason() const { return std::get_if<1>(&state_)->reason; }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;  // success
    Result(Failure failure) : reason_(std::move(failure.reason)), failed_(true) {}

    explicit operator bool() const noexcept { return !failed_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
    bool failed_ = false;
};

}  // namespace host
