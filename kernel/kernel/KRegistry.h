#pragma once

#include "orvex/KText.h"
#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class OrvexMethod;

// A set of named method objects, in registration order, owning them: what stands behind KOrvex,
// whose operations it names alike. The kernel's own; tests and measurements make registries of
// their own. Not part of the interface a method library sees.
//
// Registering and destroying must not overlap with any other use; lookups may run on any number
// of threads at once.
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
    // Called when a load has finished: the names registered since the last call join the
    // registry's compact index. When it fails (std::bad_alloc), the index is as it was: every
    // name is found all the same.
    void finishLoading();
    OrvexMethod* findMethod(std::string_view name) const noexcept;
    std::vector<std::string> methodNames() const;
    std::size_t methodCount() const noexcept { return entries_.size(); }
    // How many names the index keeps in its recent part: those registered since the last load
    // finished, and those its compact part could not place.
    std::size_t recentCount() const noexcept { return recentCount_; }
    // The library that registered `name`; empty for none.
    std::string_view methodLibrary(std::string_view name) const noexcept;
    // Destroys every method through its virtual destructor, in registration order, and empties
    // the registry. A destructor that throws does not stop the others: every method is destroyed,
    // then KError reports the first failure, naming its method.
    void destroyMethods();
    // The hash the index keeps a name by: two names with one hash share a bucket and every slot
    // (what tests look for).
    static std::uint64_t nameHash(std::string_view name) noexcept;
    // Called after each successful registration.
    void setRegistrationHook(Hook hook) { hook_ = std::move(hook); }

private:
    struct Entry {
        std::string name;
        OrvexMethod* method;  // owned; deleted by destroyMethods() (a destructor may throw)
        std::string library;
    };

    // The index has two parts. The compact part, made by finishLoading() over every name then
    // registered, is a perfect hash (hash and displace): a name's bucket gives a displacement,
    // and the name and the displacement give its one slot, so a lookup reads a small table of
    // displacements and one slot of 32 bytes, which holds the method and the name's bytes (a name
    // longer than the slot keeps its first bytes there and points at its entry). The recent part
    // holds the names registered since: open addressing over a power-of-two table, at most half
    // full, whose slots point at packed records (the method, then the name's bytes). A lookup tries
    // the compact part first. Once a load has finished, the recent part holds only names whose
    // bucket no displacement could place (two names with one hash).
    struct alignas(32) CompactSlot {
        static constexpr std::size_t inlineLength = 23;
        static constexpr unsigned char outOfLine = 0xFF;  // `length` of a name kept elsewhere
        OrvexMethod* method = nullptr;                    // null: a free slot
        char text[inlineLength] = {};  // the name; or its first bytes, then its Entry*
        unsigned char length = 0;      // the name's length, or outOfLine
    };
    struct RecentSlot {
        std::uint64_t key = 0;     // the length in the high half, a tag from the hash in the low
        std::uint64_t record = 0;  // where the record starts in records_; 0 marks a free slot
        std::size_t length() const noexcept { return static_cast<std::size_t>(key >> 32); }
    };

    OrvexMethod* findCompact(std::string_view name, std::uint64_t hash) const noexcept;
    const RecentSlot* findRecent(std::string_view name, std::uint64_t hash) const noexcept;
    void addRecent(std::string_view name, std::uint64_t hash, OrvexMethod* method);
    static void place(std::vector<RecentSlot>& slots, unsigned shift, std::uint64_t hash,
                      RecentSlot slot) noexcept;
    void clearIndex() noexcept;

    std::deque<Entry> entries_;                 // in registration order; their names do not move
    std::size_t compactCount_ = 0;              // the first entries_ that the compact part holds
    std::vector<std::uint32_t> displacements_;  // one per bucket
    std::vector<CompactSlot> compact_;
    unsigned bucketShift_ = 32;     // the buckets' count is 2^(32 - bucketShift_)
    std::size_t compactSlots_ = 0;  // 0: no compact part
    std::vector<RecentSlot> recent_;
    std::string records_;   // each record: the method pointer, then the name's bytes
    std::size_t mask_ = 0;  // the recent table's size less one; 0: no table
    unsigned shift_ = 64;   // a name's first recent slot is its hash shifted right by this much
    std::size_t recentCount_ = 0;
    Hook hook_;
};
