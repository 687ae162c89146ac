#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "name_hash.h"

// The registry's recent part: the names registered since its compact index was made, and those
// that index could not place. Open addressing over a power-of-two table, kept at most half full,
// whose slots point at the registry's entries: an Entry has a `name` and `held()`, its method,
// or null once dropped. A slot is free while its entry is null; its key (the name's length in
// the high half, the hash's low half) is written before the entry is stored with release, so a
// lookup on any thread reads a whole slot. A table is filled by the registry's writer alone; one
// that would grow past half full is copied into a new one, which the registry publishes.
template <class Entry>
class RecentIndex {
public:
    using Method = decltype(std::declval<const Entry&>().held());

    // A table of `size` slots, a power of two.
    explicit RecentIndex(std::size_t size)
        : mask_(size - 1),
          shift_(64 - static_cast<unsigned>(std::countr_zero(size))),
          slots_(new Slot[size]) {}

    std::size_t used() const noexcept { return used_; }
    // Whether one more entry keeps the table at most half full.
    bool roomForOne() const noexcept { return 2 * (used_ + 1) <= mask_ + 1; }

    // Fills the first free slot of `hash`'s sequence with `entry`, whose name's hash it is; the
    // table must have room for one.
    void place(const Entry& entry, std::uint64_t hash) noexcept {
        std::size_t i = static_cast<std::size_t>(hash >> shift_);
        while (slots_[i].entry.load(std::memory_order_relaxed) != nullptr) {
            i = (i + 1) & mask_;
        }
        slots_[i].key.store(keyOf(entry.name.size(), hash), std::memory_order_relaxed);
        slots_[i].entry.store(&entry, std::memory_order_release);
        ++used_;
    }

    // A table twice as large, or of 16 slots for none, with the entries of `table` not dropped.
    static std::unique_ptr<RecentIndex> grown(const RecentIndex* table) {
        auto bigger = std::make_unique<RecentIndex>(table == nullptr ? 16 : 2 * (table->mask_ + 1));
        if (table != nullptr) {
            for (std::size_t i = 0; i <= table->mask_; ++i) {
                const Entry* e = table->slots_[i].entry.load(std::memory_order_relaxed);
                if (e != nullptr && e->held() != nullptr) {  // dropped ones are left behind
                    bigger->place(*e, name_hash::hashOf(e->name));
                }
            }
        }
        return bigger;
    }

    // The first entry under `name`, whose hash is `hash`, that is not dropped, with its method.
    struct Found {
        const Entry* entry = nullptr;
        Method method = nullptr;
    };
    Found find(std::string_view name, std::uint64_t hash) const noexcept {
        const std::uint64_t key = keyOf(name.size(), hash);
        for (std::size_t i = static_cast<std::size_t>(hash >> shift_);; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            const Entry* entry = slot.entry.load(std::memory_order_acquire);
            if (entry == nullptr) {
                return {};
            }
            if (slot.key.load(std::memory_order_relaxed) == key &&
                name_hash::sameBytes(entry->name.data(), name.data(), name.size())) {
                if (const Method method = entry->held()) {
                    return {entry, method};
                }
                // Dropped: the name may have been registered again further on.
            }
        }
    }

private:
    // A name's first slot is the hash's top bits, which the final multiplication mixes from
    // every byte (the low bits of a product depend only on the low bits of what was multiplied).
    // Its key holds its length and the hash's low half, which the last step mixes with the top:
    // one comparison tells most other names apart before their bytes are read.
    static constexpr std::uint64_t keyOf(std::size_t length, std::uint64_t hash) noexcept {
        return std::uint64_t{length} << 32 | (hash & 0xFFFFFFFFU);
    }

    struct Slot {
        std::atomic<std::uint64_t> key{0};
        std::atomic<const Entry*> entry{nullptr};
    };
    std::size_t mask_;
    unsigned shift_;  // a name's first slot is its hash shifted right by this much
    std::unique_ptr<Slot[]> slots_;
    std::size_t used_ = 0;
};
