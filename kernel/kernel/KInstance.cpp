/*
 * Keeps an instance's values in a map searched by name, where setting a value replaces the one
 * held or adds a new entry.
 */
#include "orvex/KInstance.h"

KInstancePtr KInstance::create() {
    return KInstancePtr(new KInstance);
}

KInstance::~KInstance() = default;

const KValue& KInstance::getValue(const std::string& name) const {
    // One shared empty value answers for each missing name, so a miss adds no entry.
    static const KValue none;
    const auto it = values_.find(name);
    return it != values_.end() ? it->second : none;
}

void KInstance::setValue(const std::string& name, KValue value) {
    const auto it = values_.find(name);
    if (it != values_.end()) {
        it->second = std::move(value);
    } else {
        values_.emplace(name, std::move(value));
    }
}

bool KInstance::removeValue(std::string_view name) {
    const auto it = values_.find(name);
    if (it == values_.end()) {
        return false;
    }
    values_.erase(it);
    return true;
}
