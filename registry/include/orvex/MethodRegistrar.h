#pragma once

// The one header a method library needs: OrvexMethod (the base of a method), MethodContext (what
// a call gets), KInstance and KInstancePtr (the instance and its values), KValue (a value),
// KError, and MethodRegistrar, which makes a method known while the library loads.

#include <exception>
#include <string>

#include "orvex/KError.h"
#include "orvex/KInstance.h"
#include "orvex/KOrvex.h"
#include "orvex/KValue.h"
#include "orvex/KVersion.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"

// Symbols that each library has a copy of its own, whatever its build's visibility settings.
#if defined(_WIN32)
#define ORVEX_LIBRARY_LOCAL  // a DLL's variables are its own
#else
#define ORVEX_LIBRARY_LOCAL __attribute__((visibility("hidden")))
#endif

namespace orvex_detail {

// Set when a registrar of this library has failed: its later registrars do nothing. One per
// library, so that a failure in one library never stops the registrars of another.
ORVEX_LIBRARY_LOCAL inline bool registrationFailed = false;

}  // namespace orvex_detail

// Creates one object of `Method` and registers it under its name. A method library defines one
// static registrar per method, at namespace scope; constructing it at load is what makes the
// method known. Registrars run on the thread that loads the library, in the order they are
// defined in their source file. The registry owns the object from its registration on; the
// registrar never deletes it. A registrar has no destructor work.
//
// First the registrar asks the kernel whether it runs the interface version the library was
// built against (orvex/KVersion.h); a library built for another version registers nothing.
//
// A failure never leaves the constructor: an exception that escaped a static initialiser would
// terminate the host. The registrar hands the exception, as it was thrown, to the kernel, which
// reports it to whoever loads the library, and every later registrar of the same library does
// nothing. A failed construction is handed over with the method's name (the host says "the
// constructor of NAME failed: ...") and its object is released; an object whose registration
// failed stays allocated and referenced by `method`.
template <class Method>
class MethodRegistrar {
public:
    explicit MethodRegistrar(const char* name) noexcept {
        if (orvex_detail::registrationFailed) {
            return;
        }
        const char* constructing = nullptr;  // the method whose constructor runs
        try {
            KOrvex::acceptInterfaceVersion(ORVEX_KERNEL_VERSION_MAJOR, ORVEX_KERNEL_VERSION_MINOR);
            constructing = name;
            method = new Method;
            constructing = nullptr;
            KOrvex::registerMethod(std::string(name), method);
        } catch (...) {
            orvex_detail::registrationFailed = true;
            KOrvex::reportLoadFailure(std::current_exception(), constructing);
        }
    }

    MethodRegistrar(const MethodRegistrar&) = delete;
    MethodRegistrar& operator=(const MethodRegistrar&) = delete;

private:
    Method* method = nullptr;
};
