#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class OrvexMethod;

// A set of named method objects, in registration order, owning them. The process's registry is
// the one behind KOrvex; other registries serve tools and measurements.
//
// Registering and destroying must not overlap with any other use; lookups may run on any number
// of threads at once.
class KRegistry {
public:
    using Hook = std::function<void(const std::string& name, OrvexMethod* method)>;

    KRegistry();
    ~KRegistry();  // destroys the methods still registered
    KRegistry(const KRegistry&) = delete;
    KRegistry& operator=(const KRegistry&) = delete;

    // Takes `method` under `name`. A null object, an empty name or a name already registered is
    // refused with KError, and the object is not taken.
    void registerMethod(const std::string& name, OrvexMethod* method);
    OrvexMethod* find(std::string_view name) const noexcept;
    std::vector<std::string> names() const;
    std::size_t size() const noexcept { return entries_.size(); }
    // Destroys every method through its virtual destructor, in registration order.
    void destroyAll() noexcept;
    // Called after each successful registration.
    void setHook(Hook hook) { hook_ = std::move(hook); }

private:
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

    std::vector<Entry> entries_;
    std::unordered_map<std::string, OrvexMethod*, NameHash, std::equal_to<>> byName_;
    Hook hook_;
};
