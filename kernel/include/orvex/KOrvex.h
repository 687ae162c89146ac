#pragma once

#include "orvex/KText.h"
#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class OrvexMethod;

// The kernel's method registry, one per process, and the loader of method libraries.
//
// Methods are registered while libraries load and destroyed at the host's shutdown; the host must
// not load a library or destroy the methods while another thread looks up or invokes a method.
// Lookups themselves may run on any number of threads at once.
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
    // Destroys every method object through its virtual destructor, in registration order, and
    // empties the registry. Every method is destroyed even when a destructor throws; then KError
    // reports the first failure.
    static void destroyMethods();

    // Called after each successful registration, with the name and the object (for tools that
    // watch what a library registers). An empty function removes the hook.
    using RegistrationHook = std::function<void(const std::string& name, OrvexMethod* method)>;
    static void setRegistrationHook(RegistrationHook hook);

    // Refuses, with KError, a method library built for a kernel interface version that this
    // kernel cannot run (see orvex/KVersion.h). Called by each registrar before it creates its
    // method.
    static void acceptInterfaceVersion(int major, int minor);

    // Why no window can be shown in this process ("no X display: DISPLAY is not set"), as the
    // host found out before it invokes methods; empty when windows can be shown, or when the host
    // did not say. A method that needs a window and cannot have one says why in its failure.
    static void setWindowProblem(std::string problem);
    static std::string windowProblem();

    // The library that registered the method `name` (its path as loadLibrary() was given it), or
    // empty for a method registered otherwise or not at all.
    static std::string methodLibrary(std::string_view name);

    // Loads the method library at `path` unless the same file is loaded already (by this or
    // another path); true when it was loaded now. Fails as loadLibrary() does.
    static bool loadLibraryOnce(const std::string& path);

    // Loads the method library at `path`; its registrars register its methods while it loads.
    // Throws KLoadError naming the path and the reason when the library cannot be loaded, is
    // already loaded, or one of its registrations failed (the registrations made before the
    // failure stay). A loaded library is never unloaded: the registry holds objects whose code
    // lives in it.
    static void loadLibrary(const std::string& path);

    // Load failures. A registrar that fails hands its exception to the kernel instead of letting
    // it leave the library's static initialisation (the later registrars of that library do
    // nothing; other libraries are not affected). loadLibrary() collects the failure of the load
    // it makes; a library linked into the program at build time, or opened by other means, leaves
    // the first failure for takeLoadFailure(), and loadFailed() tells whether one is waiting.
    static void reportLoadFailure(std::exception_ptr failure) noexcept;
    static bool loadFailed() noexcept;
    static std::exception_ptr takeLoadFailure() noexcept;
};
