#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/KInstance.h"

class OrvexMethod;

// A registrar's failure, as the kernel keeps it: the exception as it was thrown, and the method
// whose constructor threw it.
struct KLoadFailure {
    std::exception_ptr error;
    std::string method;  // empty when the failure did not come from a method's constructor

    // What it says: "the constructor of NAME failed: WHAT", or the failure's own text.
    std::string describe() const;
};

// What a host does with the kernel: loads method libraries, destroys their methods, says what
// the process can show, and makes the instances it calls methods on. Method libraries do not
// use it.
//
// Loading and destroying run on one thread at a time; destroying must not overlap with a call of
// a method it destroys. Lookups through KOrvex may run meanwhile.
class KHost {
public:
    // Loads the method library at `path`; its registrars register its methods while it loads.
    // Throws KLoadError naming the path and the reason when the library cannot be loaded, is
    // already loaded, or one of its registrations failed (the registrations made before the
    // failure stay). A failed registration's exception is nested in the KLoadError
    // (std::rethrow_if_nested): a std::bad_alloc is still one. A loaded library is never
    // unloaded: the registry holds objects whose code lives in it.
    static void loadLibrary(const std::string& path);
    // Loads the method library at `path` unless the same file is loaded already (by this or
    // another path); true when it was loaded now. Fails as loadLibrary() does.
    static bool loadLibraryOnce(const std::string& path);

    // Destroys every method object through its virtual destructor, in registration order, and
    // empties the registry. Every method is destroyed even when a destructor throws; then KError
    // reports the first failure.
    static void destroyMethods();

    // The library that registered the method `name` (its path as loadLibrary() was given it), or
    // empty for a method registered otherwise or not at all.
    static std::string methodLibrary(std::string_view name);

    // Called after each successful registration, with the name and the object (for tools that
    // watch what a library registers). An empty function removes the hook.
    using RegistrationHook = std::function<void(const std::string& name, OrvexMethod* method)>;
    static void setRegistrationHook(RegistrationHook hook);

    // The failure of a library loaded otherwise than by loadLibrary() (linked into the program at
    // build time, or opened by other means): the first one, kept until it is taken.
    static bool loadFailed() noexcept;
    static std::optional<KLoadFailure> takeLoadFailure() noexcept;

    // Tells methods why no window can be shown (KOrvex::windowProblem()); empty when one can.
    static void setWindowProblem(std::string problem);

    // A new, empty instance that lives as long as the process, whatever handles hold it: the
    // host's own. A context lends it to a method without counting a reference, and a method that
    // keeps the handle, in whatever form, keeps a valid one.
    static KInstancePtr createInstance();
};
