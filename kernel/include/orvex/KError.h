#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

// Base of the exceptions the host kernel and its libraries raise.
class KError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A method library that could not be loaded, or whose registration failed while it loaded.
class KLoadError : public KError {
public:
    using KError::KError;
};

// What a failure says: the what() of a std::exception, or "unknown exception". Never throws but
// for std::bad_alloc.
std::string kDescribe(const std::exception_ptr& failure);
