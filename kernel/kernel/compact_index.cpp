/*
 * Builds the index inside one block of memory, which make() sizes, the constructor lays out and
 * Free releases. Names are grouped into buckets by the top bits of their hash, and bucket after
 * bucket make() tries displacements until all of a bucket's names fall on free slots. Slots,
 * owners and displacement are written only then, so a failed try leaves nothing to undo. Lookups
 * repeat the same bucket and slot arithmetic, so both sides must change together.
 */
#include "compact_index.h"

#include <algorithm>
#include <bit>
#include <new>
#include <utility>

namespace {

constexpr std::size_t bucketSize = 4;                  // names per bucket, at most on average
constexpr std::uint32_t displacementLimit = 1U << 16;  // tries for a bucket before it gives up

// A bucket's displacement is kept scattered (each try's number times an odd constant): each
// displacement moves the bucket's names anywhere, each its own way.
std::uint32_t scattered(std::uint32_t displacement) noexcept {
    // An odd factor is invertible modulo 2^32, so no two tries give the same displacement. Try 0
    // gives 0.
    return displacement * 0x9E3779B9U;
}

std::size_t roundedUp(std::size_t bytes, std::size_t alignment) noexcept {
    return (bytes + alignment - 1) / alignment * alignment;
}

}  // namespace

CompactIndex::CompactIndex(unsigned bucketShift, std::size_t buckets, std::size_t slots) noexcept
    : bucketShift_(bucketShift), slotCount_(slots) {
    // The displacements start right behind the header. The offsets computed here must agree with
    // the size that make() allocates.
    auto* const displacements = reinterpret_cast<std::uint32_t*>(this + 1);
    std::uninitialized_value_construct_n(displacements, buckets);
    slots_ = reinterpret_cast<Slot*>(
        reinterpret_cast<char*>(this) +
        roundedUp(sizeof(CompactIndex) + buckets * sizeof(std::uint32_t), alignof(Slot)));
    std::uninitialized_value_construct_n(slots_, slots);
    std::uninitialized_value_construct_n(reinterpret_cast<const void**>(slots_ + slots), slots);
}

void CompactIndex::Free::operator()(const CompactIndex* index) const noexcept {
    ::operator delete (const_cast<CompactIndex*>(index), std::align_val_t{alignof(Slot)});
}

CompactIndex::Ptr CompactIndex::make(const std::vector<Member>& members,
                                     std::vector<std::size_t>& unplaced) {
    const std::size_t n = members.size();
    // For 100 names: 25 rounded up to 32 buckets, a shift of 27 (the top 5 bits choose the bucket)
    // and 113 slots. For none: one bucket, a shift of 32 and one slot, so a lookup still has a
    // slot to read.
    const std::size_t buckets = std::bit_ceil((n + bucketSize - 1) / bucketSize);
    const unsigned bucketShift = 32 - static_cast<unsigned>(std::countr_zero(buckets));
    const std::size_t slots = n + n / 8 + 1;  // a little room, so that the last buckets fit fast
    static_assert(sizeof(Slot) % alignof(const void*) == 0, "the owners follow the slots");
    const std::size_t bytes =
        roundedUp(sizeof(CompactIndex) + buckets * sizeof(std::uint32_t), alignof(Slot)) +
        slots * (sizeof(Slot) + sizeof(const void*));
    // The block has its owner from here on, so an allocation that fails further down frees it.
    Ptr index(new (::operator new (bytes, std::align_val_t{alignof(Slot)}))
                  CompactIndex(bucketShift, buckets, slots));
    auto* const self = const_cast<CompactIndex*>(index.get());
    auto* const displacements = reinterpret_cast<std::uint32_t*>(self + 1);
    auto* const owners = const_cast<const void**>(self->owners());

    std::vector<std::vector<std::size_t>> inBucket(buckets);
    for (std::size_t m = 0; m < n; ++m) {
        inBucket[(members[m].hash >> 32) >> bucketShift].push_back(m);
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        order[b] = b;
    }
    // The largest buckets first, while most slots are free. (std::sort: stable_sort would take
    // a buffer when it can and go without when it cannot, hiding a failed allocation.)
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // The tie on size is broken by number because std::sort keeps no order among equals; the
        // layout then depends on the members alone.
        return inBucket[a].size() != inBucket[b].size() ? inBucket[a].size() > inBucket[b].size()
                                                        : a < b;
    });
    std::vector<std::size_t> positions;
    for (const std::size_t b : order) {
        if (inBucket[b].empty()) {
            break;
        }
        std::uint32_t d = 0;
        for (; d < displacementLimit; ++d) {
            positions.clear();
            bool fits = true;
            for (const std::size_t m : inBucket[b]) {
                const std::size_t i = slotNumber(members[m].hash, scattered(d), slots);
                // A slot can be taken by an earlier bucket, or by a name of this same bucket in
                // this try, which is not written yet.
                if (self->slots_[i].method != nullptr ||
                    std::find(positions.begin(), positions.end(), i) != positions.end()) {
                    fits = false;
                    break;
                }
                positions.push_back(i);
            }
            if (fits) {
                break;
            }
        }
        if (d == displacementLimit) {
            // Its displacement stays 0, which leads to a slot that holds none of its names.
            unplaced.insert(unplaced.end(), inBucket[b].begin(), inBucket[b].end());
            // The whole bucket is given up, including names whose hash differs from the others'.
            continue;
        }
        displacements[b] = scattered(d);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const Member& member = members[inBucket[b][k]];
            const std::string& name = *member.name;
            Slot& slot = self->slots_[positions[k]];
            slot.method = member.method;
            owners[positions[k]] = member.owner;
            if (name.size() <= Slot::inlineLength) {
                std::memcpy(slot.text, name.data(), name.size());
                slot.length = static_cast<unsigned char>(name.size());
            } else {
                const std::string* whole = &name;
                // With pointers of 8 bytes, the first 15 bytes of the name are followed by the
                // address of the member's string, which is why that string must outlive the index.
                // The address may be unaligned there, hence memcpy.
                std::memcpy(slot.text, name.data(), prefixLength);
                std::memcpy(slot.text + prefixLength, &whole, sizeof whole);
                slot.length = Slot::outOfLine;
            }
        }
        self->nameCount_ += positions.size();
    }
    return index;
}
