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
    OrvexMethod* findMethod(std::string_view name) const noexcept;
    std::vector<std::string> methodNames() const;
    std::size_t methodCount() const noexcept { return entries_.size(); }
    // The library that registered `name`; empty for none.
    std::string_view methodLibrary(std::string_view name) const noexcept;
    // Destroys every method through its virtual destructor, in registration order, and empties
    // the registry. A destructor that throws does not stop the others: every method is destroyed,
    // then KError reports the first failure, naming its method.
    void destroyMethods();
    // Called after each successful registration.
    void setRegistrationHook(Hook hook) { hook_ = std::move(hook); }

private:
    struct Entry {
        std::string name;
        OrvexMethod* method;  // owned; deleted by destroyAll() (a destructor may throw)
        std::string library;
    };
    // The name index: open addressing over a power-of-two table, at most half full, so that a
    // lookup is a hash, a shift and usually one comparison, whatever the registry's size. Slots are
    // small (a key of the name's length and 32 bits of its hash, and where the name's record is),
    // and the records lie packed in one block (the method, then the name's bytes), so that a
    // lookup reads one slot and one record, and a large registry stays in as little cache as it
    // can.
    struct Slot {
        std::uint64_t key = 0;     // the length in the high half, a tag from the hash in the low
        std::uint64_t record = 0;  // where the record starts in records_; 0 marks a free slot
        std::size_t length() const noexcept { return static_cast<std::size_t>(key >> 32); }
    };

    const Slot* slotOf(std::string_view name, std::uint64_t hash) const noexcept;
    static void place(std::vector<Slot>& slots, unsigned shift, std::uint64_t hash,
                      Slot slot) noexcept;

    std::deque<Entry> entries_;
    std::vector<Slot> slots_;
    std::string records_;   // each record: the method pointer, then the name's bytes
    std::size_t mask_ = 0;  // the table's size less one; 0: no table
    unsigned shift_ = 64;   // a name's first slot is its hash shifted right by this much
    Hook hook_;
};
