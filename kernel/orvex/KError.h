#pragma once

#include <stdexcept>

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
