#pragma once

#include <exception>
#include <string>

#include "orvex/KOrvex.h"

// Creates one object of `Method` and registers it under its name. A method library defines one
// static registrar per method; constructing it at load is what makes the method known.
//
// A failure never leaves the constructor: an exception that escaped a static initialiser would
// terminate the host. The registrar hands the failure to the kernel, which reports it to whoever
// loads the library, and every registrar after it does nothing. An object whose construction
// failed is released; one whose registration failed stays allocated and referenced by `method`.
template <class Method>
class MethodRegistrar {
public:
    explicit MethodRegistrar(const char* name) noexcept {
        if (KOrvex::loadFailed()) {
            return;
        }
        try {
            method = new Method;
            KOrvex::registerMethod(std::string(name), method);
        } catch (...) {
            KOrvex::reportLoadFailure(std::current_exception());
        }
    }

    MethodRegistrar(const MethodRegistrar&) = delete;
    MethodRegistrar& operator=(const MethodRegistrar&) = delete;

private:
    Method* method = nullptr;
};
