#include "KRegistry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KPrintable.h"

namespace {

using name_hash::hashOf;

}  // namespace

// What was published and replaced since: a lookup that started before may still read it.
struct KRegistry::Retired {
    std::vector<CompactIndex::Ptr> compact;
    std::vector<std::unique_ptr<const Recent>> recent;
    // The entries of destroyed methods, which an old compact slot may point at.
    std::vector<std::unique_ptr<std::deque<Entry>>> entries;
};

KRegistry::KRegistry() : retired_(std::make_unique<Retired>()) {}

KRegistry::~KRegistry() {
    try {
        destroyMethods();
    } catch (...) {
        // A destructor cannot report it; every method is destroyed all the same.
    }
    CompactIndex::Free()(compact_.load(std::memory_order_relaxed));
    delete recent_.load(std::memory_order_relaxed);
}

OrvexMethod* KRegistry::findRecent(const Recent* table, std::string_view name,
                                   std::uint64_t hash) noexcept {
    return table->find(name, hash).method;
}

void KRegistry::publishCompact(CompactIndex::Ptr index) noexcept {
    CompactIndex::Ptr old(compact_.exchange(index.release(), std::memory_order_acq_rel));
    if (old != nullptr) {
        retired_->compact.push_back(std::move(old));  // room reserved by the caller
    }
}

void KRegistry::publishRecent(const Recent* table) noexcept {
    const Recent* old = recent_.exchange(table, std::memory_order_acq_rel);
    if (old != nullptr) {
        retired_->recent.emplace_back(old);  // room reserved by the caller
    }
}

// Adds an entry to the recent part, in a table twice as large when the current one would be
// more than half full; on failure, the recent part is as it was.
void KRegistry::addRecent(const Entry& entry, std::uint64_t hash) {
    const Recent* table = recent_.load(std::memory_order_relaxed);
    if (table == nullptr || !table->roomForOne()) {
        std::unique_ptr<Recent> grown = Recent::grown(table);
        grown->place(entry, hash);
        retired_->recent.reserve(retired_->recent.size() + 1);
        publishRecent(grown.release());
        return;
    }
    const_cast<Recent*>(table)->place(entry, hash);
}

std::size_t KRegistry::recentCount() const noexcept {
    const std::lock_guard lock(mutex_);
    const Recent* table = recent_.load(std::memory_order_relaxed);
    return table != nullptr ? table->used() : 0;
}

void KRegistry::setRegistrationHook(Hook hook) {
    const std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

void KRegistry::registerMethod(const std::string& name, OrvexMethod* method, std::string library) {
    if (method == nullptr) {
        throw KError("cannot register method \"" + kPrintable(name) +
                     "\": the method object is null");
    }
    if (name.empty()) {
        throw KError("cannot register a method under an empty name");
    }
    if (!kIsValidMethodName(name)) {
        throw KError("cannot register method \"" + kPrintable(name) +
                     "\": a method name is UTF-8 text without spaces or control characters");
    }
    if (name.size() > UINT32_MAX) {
        throw KError("cannot register a method under a name of 4 GiB or more");
    }
    const std::uint64_t hash = hashOf(name);
    Hook hook;
    {
        const std::lock_guard lock(mutex_);
        if (const Entry* const held = entryOf(name, hash)) {
            const std::string_view holder = held->library;
            throw KError("cannot register method \"" + kPrintable(name) +
                         "\": the name is already registered" +
                         (holder.empty() ? std::string() : " by " + kQuoted(holder, kShownPath)));
        }
        // Everything that can fail happens before the registry takes the object.
        entries_.emplace_back(name, method, std::move(library));
        try {
            addRecent(entries_.back(), hash);
            hook = hook_;
        } catch (...) {
            entries_.pop_back();
            throw;
        }
        count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    if (hook) {
        hook(name, method);
    }
}

void KRegistry::finishLoading() {
    const std::lock_guard lock(mutex_);
    const std::size_t n = entries_.size();
    finishedCount_ = n;
    // A compact part made again for each load would leave each old one behind for the lookups
    // that may read it: it is made again once it has grown by a quarter, so that what is kept
    // stays within a few times the size of the index in use.
    if (n == compactCount_ || (n - compactCount_) * 4 < compactCount_) {
        return;
    }
    std::vector<CompactIndex::Member> members;
    members.reserve(n);
    for (const Entry& e : entries_) {
        if (e.held() != nullptr) {  // not dropped
            members.push_back({hashOf(e.name), &e.name, e.held(), &e});
        }
    }
    std::vector<std::size_t> unplaced;  // in buckets no displacement fits: they stay recent
    CompactIndex::Ptr index = CompactIndex::make(members, unplaced);
    // The recent part is made again of the unplaced names alone (no table when there are none).
    std::unique_ptr<Recent> recent;
    if (!unplaced.empty()) {
        recent = std::make_unique<Recent>(std::bit_ceil(2 * unplaced.size() + 2));
        for (const std::size_t m : unplaced) {
            recent->place(*static_cast<const Entry*>(members[m].owner), members[m].hash);
        }
    }
    retired_->compact.reserve(retired_->compact.size() + 1);
    retired_->recent.reserve(retired_->recent.size() + 1);
    // Nothing fails from here on. The compact part goes first: a lookup reads the recent part's
    // pointer before the compact part's, so one that sees the new recent part sees this one too.
    publishCompact(std::move(index));
    publishRecent(recent.release());
    compactCount_ = n;
}

std::uint64_t KRegistry::nameHash(std::string_view name) noexcept {
    return hashOf(name);
}

std::size_t KRegistry::dropLibrary(std::string_view library) noexcept {
    if (library.empty()) {
        return 0;  // registered by no library: nothing of theirs is unloaded
    }
    const std::lock_guard lock(mutex_);
    // The registrations since the last finished load are all in the recent part, whose lookups
    // pass over an entry whose method is null.
    std::size_t dropped = 0;
    for (std::size_t i = finishedCount_; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.library == library && e.held() != nullptr) {
            e.method.store(nullptr, std::memory_order_relaxed);
            ++dropped;
        }
    }
    count_.store(count_.load(std::memory_order_relaxed) - dropped, std::memory_order_release);
    return dropped;
}

const KRegistry::Entry* KRegistry::entryOf(std::string_view name,
                                           std::uint64_t hash) const noexcept {
    if (const CompactIndex* compact = compact_.load(std::memory_order_relaxed)) {
        if (const void* owner = compact->ownerOf(name, hash)) {
            return static_cast<const Entry*>(owner);  // what the compact part holds is not dropped
        }
    }
    const Recent* const recent = recent_.load(std::memory_order_relaxed);
    return recent != nullptr ? recent->find(name, hash).entry : nullptr;
}

std::string KRegistry::methodLibrary(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    if (name.size() > UINT32_MAX) {
        return {};  // longer than any name a registry takes, and than a key can tell
    }
    const Entry* const entry = entryOf(name, hashOf(name));
    return entry != nullptr ? entry->library : std::string();
}

std::vector<std::string> KRegistry::methodNames() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(count_.load(std::memory_order_relaxed));
    for (const Entry& e : entries_) {
        if (e.held() != nullptr) {
            result.push_back(e.name);
        }
    }
    return result;
}

void KRegistry::destroyMethods() {
    auto kept = std::make_unique<std::deque<Entry>>();
    std::deque<Entry>& entries = *kept;
    {
        const std::lock_guard lock(mutex_);
        // The entries are kept for lookups that may still read the old index; their methods go.
        retired_->compact.reserve(retired_->compact.size() + 1);
        retired_->recent.reserve(retired_->recent.size() + 1);
        retired_->entries.reserve(retired_->entries.size() + 1);
        publishCompact(nullptr);
        publishRecent(nullptr);
        compactCount_ = 0;
        finishedCount_ = 0;
        count_.store(0, std::memory_order_release);
        entries.swap(entries_);  // the entries stay where they are
    }
    std::string failure;
    std::size_t failures = 0;
    for (Entry& e : entries) {
        try {
            delete e.held();  // null for a dropped one
        } catch (...) {
            if (failures++ == 0) {
                try {
                    failure = "destroying method \"" + kPrintable(e.name) + "\" failed: " +
                              kPrintable(kDescribe(std::current_exception()), kShownReason);
                } catch (...) {
                    failure = "destroying a method failed";
                }
            }
        }
    }
    {
        const std::lock_guard lock(mutex_);
        retired_->entries.push_back(std::move(kept));  // room reserved above
    }
    if (failures > 1) {
        failure += " (and " + std::to_string(failures - 1) + " more)";
    }
    if (failures > 0) {
        throw KError(failure);
    }
}
