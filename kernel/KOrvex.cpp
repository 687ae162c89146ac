#include "orvex/KOrvex.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "orvex/KError.h"
#include "orvex/OrvexMethod.h"

namespace {

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

struct Entry {
    std::string name;
    std::unique_ptr<OrvexMethod> method;
};

struct Registry {
    std::vector<Entry> entries;  // registration order; owns the objects
    std::unordered_map<std::string, OrvexMethod*, NameHash, std::equal_to<>> byName;
    KOrvex::RegistrationHook hook;

    std::mutex loadMutex;  // guards the members below
    std::exception_ptr loadFailure;
    std::vector<void*> libraries;  // never closed
};

// Never destroyed: method objects may still be registered when the process exits, and their code
// must not run after the host's own shutdown.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void KOrvex::registerMethod(const std::string& name, OrvexMethod* method) {
    if (method == nullptr) {
        throw KError("cannot register method \"" + name + "\": the method object is null");
    }
    if (name.empty()) {
        throw KError("cannot register a method under an empty name");
    }
    Registry& r = registry();
    if (r.byName.contains(name)) {
        throw KError("cannot register method \"" + name + "\": the name is already registered");
    }
    // Everything that can fail happens before the registry takes the object.
    std::string stored(name);
    r.entries.reserve(r.entries.size() + 1);
    r.byName.emplace(name, method);
    r.entries.push_back(Entry{std::move(stored), std::unique_ptr<OrvexMethod>(method)});
    if (r.hook) {
        r.hook(r.entries.back().name, method);
    }
}

OrvexMethod* KOrvex::findMethod(std::string_view name) noexcept {
    const Registry& r = registry();
    const auto it = r.byName.find(name);
    return it != r.byName.end() ? it->second : nullptr;
}

std::vector<std::string> KOrvex::methodNames() {
    std::vector<std::string> names;
    names.reserve(registry().entries.size());
    for (const Entry& e : registry().entries) {
        names.push_back(e.name);
    }
    return names;
}

std::size_t KOrvex::methodCount() noexcept {
    return registry().entries.size();
}

void KOrvex::destroyMethods() noexcept {
    Registry& r = registry();
    r.byName.clear();
    std::vector<Entry> entries;
    entries.swap(r.entries);
    for (Entry& e : entries) {
        e.method.reset();
    }
}

void KOrvex::setRegistrationHook(RegistrationHook hook) {
    registry().hook = std::move(hook);
}

void KOrvex::reportLoadFailure(std::exception_ptr failure) noexcept {
    Registry& r = registry();
    const std::lock_guard lock(r.loadMutex);
    if (!r.loadFailure) {
        r.loadFailure = std::move(failure);
    }
}

bool KOrvex::loadFailed() noexcept {
    Registry& r = registry();
    const std::lock_guard lock(r.loadMutex);
    return static_cast<bool>(r.loadFailure);
}

std::exception_ptr KOrvex::takeLoadFailure() noexcept {
    Registry& r = registry();
    const std::lock_guard lock(r.loadMutex);
    return std::exchange(r.loadFailure, nullptr);
}

void KOrvex::loadLibrary(const std::string& path) {
    if (path.empty()) {
        throw KLoadError("cannot load method library '': the path is empty");
    }
    const std::string quoted = "'" + path + "'";
    // A name without a slash would be searched for in the system's library paths; the host means
    // a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;

    if (void* loaded = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);  // drops the reference RTLD_NOLOAD took
        throw KLoadError("cannot load method library " + quoted + ": it is already loaded");
    }

    Registry& r = registry();
    takeLoadFailure();  // a failure left by a library linked at build time is not this load's
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
        std::string reason = dlerror();
        // dlerror() starts with the file name; the message names it once.
        if (reason.starts_with(file + ": ")) {
            reason.erase(0, file.size() + 2);
        }
        throw KLoadError("cannot load method library " + quoted + ": " + reason);
    }
    {
        const std::lock_guard lock(r.loadMutex);
        r.libraries.push_back(handle);
    }
    if (std::exception_ptr failure = takeLoadFailure()) {
        throw KLoadError("method library " + quoted +
                         " failed while registering its methods: " + describe(failure));
    }
}
