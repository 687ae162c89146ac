#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compact_index.h"
#include "name_hash.h"
#include "recent_index.h"

class OrvexMethod;

// A set of named method objects, in registration order, owning them: what stands behind KOrvex,
// whose operations it names alike. The kernel's own; tests and measurements make registries of
// their own. Not part of the interface a method library sees.
//
// Lookups (findMethod) are safe at any moment, on any number of threads, also while another
// thread registers or finishes a load: the index they read is published whole, and an index that
// a lookup may still read is kept until the registry is destroyed. Registering, finishing a load
// and destroying take a lock of their own; so do methodNames() and methodLibrary().
class KRegistry {
public:
    using Hook = std::function<void(const std::string& name, OrvexMethod* method)>;

    KRegistry();
    ~KRegistry();  // destroys the methods still registered; their failures are dropped
    KRegistry(const KRegistry&) = delete;
    KRegistry& operator=(const KRegistry&) = delete;

    // Takes `method` under `name`, as registered by `library` (its path; empty: by no library).
    // A null object, a name that kIsValidMethodName() refuses or a name already registered is
    // refused with KError, and the object is not taken.
    void registerMethod(const std::string& name, OrvexMethod* method, std::string library = {});
    // Called when a load has finished: once the names registered since the compact index was
    // made are a quarter of those it holds, or more, it is made again over every name. When that
    // fails (std::bad_alloc), the index is as it was: every name is found all the same.
    void finishLoading();
    OrvexMethod* findMethod(std::string_view name) const noexcept;
    std::vector<std::string> methodNames() const;
    std::size_t methodCount() const noexcept { return count_.load(std::memory_order_acquire); }
    // How many names the index keeps in its recent part: those registered since the compact part
    // was made, and those it could not place.
    std::size_t recentCount() const noexcept;
    // The library that registered `name`; empty for none.
    std::string methodLibrary(std::string_view name) const;
    // Destroys every method through its virtual destructor, in registration order, and empties
    // the registry. A destructor that throws does not stop the others: every method is destroyed,
    // then KError reports the first failure, naming its method. Must not overlap with a call of
    // a method it destroys.
    void destroyMethods();
    // The hash the index keeps a name by: two names with one hash share a bucket and every slot
    // (what tests look for).
    static std::uint64_t nameHash(std::string_view name) noexcept;
    // Called after each successful registration, outside the registry's lock.
    void setRegistrationHook(Hook hook);
    // Takes out, without destroying them, the methods that `library` has registered since the
    // last finished load: its load failed after they were registered, and their code went with
    // it. Their names are free again. Returns how many were taken out. A lookup that overlaps
    // with it may still find them, as it may while the load fails.
    std::size_t dropLibrary(std::string_view library) noexcept;

private:
    struct Entry {
        Entry(std::string n, OrvexMethod* m, std::string l)
            : name(std::move(n)), method(m), library(std::move(l)) {}
        std::string name;
        // Owned; deleted by destroyMethods() (a destructor may throw). Null once dropped: a
        // lookup reads it while dropLibrary() may write it.
        std::atomic<OrvexMethod*> method;
        std::string library;
        OrvexMethod* held() const noexcept { return method.load(std::memory_order_relaxed); }
    };

    // The index has two parts, each published through one pointer. The compact part, made by
    // finishLoading() over every name then registered, is never changed once published. The
    // recent part holds the names registered since (recent_index.h). A lookup tries the compact
    // part first.
    using Recent = RecentIndex<Entry>;
    struct Retired;

    // Out of the lookup's line: a name the compact part holds is found without a call.
    [[gnu::noinline]] static OrvexMethod* findRecent(const Recent* table, std::string_view name,
                                                     std::uint64_t hash) noexcept;
    void addRecent(const Entry& entry, std::uint64_t hash);
    void publishCompact(CompactIndex::Ptr index) noexcept;
    void publishRecent(const Recent* table) noexcept;
    // The entry of `name`, whose hash is `hash`, with the lock held; null for none.
    const Entry* entryOf(std::string_view name, std::uint64_t hash) const noexcept;

    mutable std::mutex mutex_;   // taken by every operation but findMethod() and methodCount()
    std::deque<Entry> entries_;  // in registration order; entries do not move
    std::atomic<std::size_t> count_{0};  // the entries not dropped
    std::size_t compactCount_ = 0;       // the first entries_ that the compact part holds
    std::size_t finishedCount_ = 0;      // the entries_ there were when a load last finished
    std::atomic<const CompactIndex*> compact_{nullptr};  // owned, like those retired
    std::atomic<const Recent*> recent_{nullptr};
    std::unique_ptr<Retired> retired_;  // what was published: kept until the registry goes
    Hook hook_;
};

[[gnu::always_inline]] inline OrvexMethod* KRegistry::findMethod(
    std::string_view name) const noexcept {
    if (name.size() > UINT32_MAX) {
        return nullptr;  // longer than any name a registry takes, and than a key can tell
    }
    const std::uint64_t hash = name_hash::hashOf(name);
    const Recent* const recent = recent_.load(std::memory_order_acquire);
    if (const CompactIndex* compact = compact_.load(std::memory_order_acquire)) {
        if (OrvexMethod* method = compact->find(name, hash)) {
            return method;
        }
    }
    return recent != nullptr ? findRecent(recent, name, hash) : nullptr;
}
