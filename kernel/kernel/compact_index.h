#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "name_hash.h"

class OrvexMethod;

// Names to methods, made once over a set of names and never changed after: a perfect hash (hash
// and displace). A name's bucket gives a displacement, and the name and the displacement give its
// one slot, so a lookup reads a small table of displacements and one slot of 32 bytes, which holds
// the method and the name's bytes (a name longer than the slot keeps its first bytes there and
// points at the whole name). Beside each slot is its owner, a pointer the index keeps for its
// maker, read off the lookup's path. Header, displacements, slots and owners are one block.
class CompactIndex {
public:
    struct Member {
        std::uint64_t hash;       // name_hash::hashOf(*name)
        const std::string* name;  // must outlive the index
        OrvexMethod* method;      // not null
        const void* owner;
    };
    struct Free {
        void operator()(const CompactIndex* index) const noexcept;
    };
    using Ptr = std::unique_ptr<const CompactIndex, Free>;

    // An index of `members`, whose names differ. A bucket that no displacement fits (names with
    // one hash move together, whatever the displacement) is left out: the positions in `members`
    // of its names are added to `unplaced`, and no lookup of theirs finds a slot. Throws
    // std::bad_alloc.
    static Ptr make(const std::vector<Member>& members, std::vector<std::size_t>& unplaced);

    // The method of `name`, whose hash is `hash`; null when the index does not hold the name.
    [[gnu::always_inline]] OrvexMethod* find(std::string_view name,
                                             std::uint64_t hash) const noexcept {
        const Slot& slot = slotOf(hash);
        return holds(slot, name) ? slot.method : nullptr;
    }
    // The owner kept with `name`; null when the index does not hold the name.
    const void* ownerOf(std::string_view name, std::uint64_t hash) const noexcept {
        const Slot& slot = slotOf(hash);
        return holds(slot, name) ? owners()[&slot - slots_] : nullptr;
    }
    std::size_t size() const noexcept { return nameCount_; }

private:
    struct alignas(32) Slot {
        static constexpr std::size_t inlineLength = 23;
        static constexpr unsigned char outOfLine = 0xFF;  // `length` of a name kept elsewhere
        OrvexMethod* method = nullptr;                    // null: a free slot
        char text[inlineLength] = {};  // the name; or its first bytes, then its std::string*
        unsigned char length = 0;      // the name's length, or outOfLine
    };
    static constexpr std::size_t prefixLength = Slot::inlineLength - sizeof(const std::string*);

    CompactIndex(unsigned bucketShift, std::size_t buckets, std::size_t slotCount) noexcept;
    const std::uint32_t* displacements() const noexcept {
        return reinterpret_cast<const std::uint32_t*>(this + 1);
    }
    const void* const* owners() const noexcept {
        return reinterpret_cast<const void* const*>(slots_ + slotCount_);
    }

    // A name's bucket is the hash's top bits, which its last multiplication mixes from every byte
    // (its low bits are mixed far less). A lookup mixes the bucket's displacement into the hash's
    // low half, and a multiplication carries that to the top bits, which give the slot, brought
    // into the slots' range by a multiplication and a shift instead of a division.
    static std::size_t slotNumber(std::uint64_t hash, std::uint32_t displacement,
                                  std::size_t range) noexcept {
        const std::uint64_t top = ((hash ^ displacement) * 0x9E3779B97F4A7C15ULL) >> 32;
        return static_cast<std::size_t>((top * range) >> 32);
    }
    [[gnu::always_inline]] const Slot& slotOf(std::uint64_t hash) const noexcept {
        const std::uint32_t displacement = displacements()[(hash >> 32) >> bucketShift_];
        return slots_[slotNumber(hash, displacement, slotCount_)];
    }
    [[gnu::always_inline]] static bool holds(const Slot& slot, std::string_view name) noexcept {
        const std::size_t n = name.size();
        if (n <= Slot::inlineLength) {
            return slot.length == n && name_hash::sameBytes(slot.text, name.data(), n);
        }
        if (slot.length != Slot::outOfLine ||
            !name_hash::sameBytes(slot.text, name.data(), prefixLength)) {
            return false;
        }
        const std::string* whole;
        std::memcpy(&whole, slot.text + prefixLength, sizeof whole);
        return whole->size() == n && name_hash::sameBytes(whole->data(), name.data(), n);
    }

    unsigned bucketShift_;   // the buckets' count is 2^(32 - bucketShift_)
    std::size_t slotCount_;  // at least 1
    std::size_t nameCount_ = 0;
    Slot* slots_;  // in this block, after the displacements; the owners follow them
};
