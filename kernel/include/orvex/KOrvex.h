#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

class OrvexMethod;

// The kernel's method registry, one per process, as a method library sees it. (What only a host
// does, loading libraries and destroying the methods, is in orvex/host/KHost.h.)
//
// Lookups (findMethod, methodNames, methodCount) may run on any thread at any moment, also while
// the host loads a library.
class KOrvex {
public:
    // Registers `method` under `name`, after the methods already registered. From then on the
    // registry owns the object. A null object, a name that kIsValidMethodName() refuses (empty,
    // with a space or a control character) or a name already registered is refused with KError;
    // a refused object is not taken and stays the caller's.
    static void registerMethod(const std::string& name, OrvexMethod* method);

    // The method registered under `name`, or null.
    static OrvexMethod* findMethod(std::string_view name) noexcept;
    // The registered names, in registration order.
    static std::vector<std::string> methodNames();
    static std::size_t methodCount() noexcept;

    // Refuses, with KError, a method library built for a kernel interface version that this
    // kernel cannot run (see orvex/KVersion.h). Called by each registrar before it creates its
    // method.
    static void acceptInterfaceVersion(int major, int minor);

    // Hands the kernel the failure of a registrar, instead of letting it leave the library's
    // static initialisation: `failure` is the exception as it was thrown, and `method` the name
    // of the method whose constructor threw it (null when the failure came from elsewhere). The
    // first failure is kept for whoever loads the library.
    static void reportLoadFailure(std::exception_ptr failure, const char* method) noexcept;

    // Why no window can be shown in this process ("no X display: DISPLAY is not set"), as the
    // host found out before it invokes methods; empty when windows can be shown, or when the host
    // did not say. A method that needs a window and cannot have one says why in its failure.
    static std::string windowProblem();
};
