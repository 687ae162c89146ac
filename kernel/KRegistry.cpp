/*
 * Owns the registered method objects and finds them by name. entries_ holds the ownership and the
 * registration order, while byName_ points at the same objects for lookup, so the two must change
 * together.
 */
#include "orvex/KRegistry.h"

#include "orvex/KError.h"
#include "orvex/OrvexMethod.h"

KRegistry::KRegistry() = default;

KRegistry::~KRegistry() { destroyAll(); }

void KRegistry::registerMethod(const std::string& name, OrvexMethod* method) {
    if (method == nullptr) {
        throw KError("cannot register method \"" + name + "\": the method object is null");
    }
    if (name.empty()) {
        throw KError("cannot register a method under an empty name");
    }
    if (byName_.contains(name)) {
        throw KError("cannot register method \"" + name + "\": the name is already registered");
    }
    // Everything that can fail happens before the registry takes the object.
    std::string stored(name);
    // With the room reserved, push_back cannot throw once the name is in byName_. If emplace
    // throws, the caller still owns the method.
    entries_.reserve(entries_.size() + 1);
    byName_.emplace(name, method);
    entries_.push_back(Entry{std::move(stored), std::unique_ptr<OrvexMethod>(method)});
    if (hook_) {
        hook_(entries_.back().name, method);
    }
}

OrvexMethod* KRegistry::find(std::string_view name) const noexcept {
    const auto it = byName_.find(name);
    return it != byName_.end() ? it->second : nullptr;
}

std::vector<std::string> KRegistry::names() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& e : entries_) {
        result.push_back(e.name);
    }
    return result;
}

void KRegistry::destroyAll() noexcept {
    byName_.clear();
    // The entries leave the registry before any method is destroyed, so a destructor that calls
    // back finds it empty, not half torn down. Methods go in registration order.
    std::vector<Entry> entries;
    entries.swap(entries_);
    for (Entry& e : entries) {
        e.method.reset();
    }
}
