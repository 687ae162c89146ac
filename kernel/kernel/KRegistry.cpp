#include "KRegistry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/OrvexMethod.h"

namespace {

std::uint64_t load64(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

std::uint64_t load32(const char* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// The bytes of a name as words of fixed-size loads: whole words, then a last word that overlaps
// the one before it. `visit` sees each word and its position.
template <class Visit>
[[gnu::always_inline]] inline void forEachWord(const char* p, std::size_t n, Visit visit) noexcept {
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            visit(load64(p + i), i);
        }
        if (i < n) {
            visit(load64(p + n - 8), i);
        }
    } else if (n >= 4) {
        visit(load32(p) | load32(p + n - 4) << 32, 0);
    } else if (n > 0) {
        const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
        visit(byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16, 0);
    }
}

// Compares `n` bytes with the same fixed-size loads as the hash, without a call into the C
// library.
[[gnu::always_inline]] inline bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
    if (n >= 8) {
        std::uint64_t difference = 0;
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            difference |= load64(a + i) ^ load64(b + i);
        }
        return (difference | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
    }
    if (n >= 4) {
        return (load32(a) ^ load32(b)) == 0 && (load32(a + n - 4) ^ load32(b + n - 4)) == 0;
    }
    // The first, middle and last bytes are every byte of a name of up to three.
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

[[gnu::always_inline]] inline std::uint64_t hashOf(std::string_view name) noexcept {
    // Each word multiplied by its own odd constant; the products are independent, then folded.
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    std::uint64_t h = name.size() * k;
    forEachWord(name.data(), name.size(),
                [&h](std::uint64_t word, std::size_t at) { h ^= (word + at) * (k + 2 * at); });
    h *= k;
    return h ^ (h >> 29);
}

// A name's first slot is the hash's top bits, which the final multiplication mixes from every
// byte (the low bits of a product depend only on the low bits of what was multiplied). Its key
// holds its length and the hash's low half, which the last step mixes with the top: one
// comparison tells most other names apart before their bytes are read.
constexpr std::uint64_t keyOf(std::size_t length, std::uint64_t hash) noexcept {
    return std::uint64_t{length} << 32 | (hash & 0xFFFFFFFFU);
}

// The compact part's positions: a name's bucket is the hash's top bits, its slot the hash mixed
// with its bucket's displacement, brought into the slots' range by a multiplication and a shift
// instead of a division.
constexpr std::size_t bucketSize = 4;                  // names per bucket, at most on average
constexpr std::uint32_t displacementLimit = 1U << 16;  // tries for a bucket before it gives up

std::size_t reduce(std::uint32_t value, std::size_t range) noexcept {
    return static_cast<std::size_t>((std::uint64_t{value} * range) >> 32);
}

// The bucket count is a power of two, 2^(32 - shift): a bucket is the top bits of the hash, which
// its last multiplication mixes from every byte (its low bits are mixed far less).
std::size_t bucketOf(std::uint64_t hash, unsigned shift) noexcept {
    return static_cast<std::size_t>((hash >> 32) >> shift);
}

// A bucket's displacement is kept scattered (each try's number times an odd constant). A lookup
// mixes it into the hash's low half, and a multiplication carries that to the top bits, which
// give the slot: each displacement moves the bucket's names anywhere, each its own way.
std::uint32_t scattered(std::uint32_t displacement) noexcept {
    return displacement * 0x9E3779B9U;
}

std::size_t compactSlotOf(std::uint64_t hash, std::uint32_t displacement,
                          std::size_t slots) noexcept {
    const std::uint64_t mixed = (hash ^ displacement) * 0x9E3779B97F4A7C15ULL;
    return reduce(static_cast<std::uint32_t>(mixed >> 32), slots);
}

}  // namespace

KRegistry::KRegistry() = default;

KRegistry::~KRegistry() {
    try {
        destroyMethods();
    } catch (...) {
        // A destructor cannot report it; every method is destroyed all the same.
    }
}

// Inlined into findMethod(): the lookup on every call's path is then one function.
[[gnu::always_inline]] inline OrvexMethod* KRegistry::findCompact(
    std::string_view name, std::uint64_t hash) const noexcept {
    if (compactSlots_ == 0) {
        return nullptr;
    }
    const std::uint32_t displacement = displacements_[bucketOf(hash, bucketShift_)];
    const CompactSlot& slot = compact_[compactSlotOf(hash, displacement, compactSlots_)];
    const std::size_t n = name.size();
    if (n <= CompactSlot::inlineLength) {
        return slot.length == n && sameBytes(slot.text, name.data(), n) ? slot.method : nullptr;
    }
    if (slot.length != CompactSlot::outOfLine ||
        !sameBytes(slot.text, name.data(), CompactSlot::inlineLength - sizeof(Entry*))) {
        return nullptr;
    }
    const Entry* entry;
    std::memcpy(&entry, slot.text + CompactSlot::inlineLength - sizeof entry, sizeof entry);
    return entry->name.size() == n && sameBytes(entry->name.data(), name.data(), n) ? slot.method
                                                                                    : nullptr;
}

[[gnu::always_inline]] inline const KRegistry::RecentSlot* KRegistry::findRecent(
    std::string_view name, std::uint64_t hash) const noexcept {
    if (mask_ == 0) {
        return nullptr;  // no table
    }
    const RecentSlot* const slots = recent_.data();
    const char* const records = records_.data();
    const std::uint64_t key = keyOf(name.size(), hash);
    for (std::size_t i = static_cast<std::size_t>(hash >> shift_);; i = (i + 1) & mask_) {
        const RecentSlot& slot = slots[i];
        if (slot.record == 0) {
            return nullptr;
        }
        if (slot.key == key &&
            sameBytes(records + slot.record + sizeof(OrvexMethod*), name.data(), name.size())) {
            return &slot;
        }
    }
}

void KRegistry::place(std::vector<RecentSlot>& slots, unsigned shift, std::uint64_t hash,
                      RecentSlot slot) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash >> shift);
    while (slots[i].record != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = slot;
}

// Adds a name to the recent part; on failure, the recent part is as it was.
void KRegistry::addRecent(std::string_view name, std::uint64_t hash, OrvexMethod* method) {
    if (records_.empty()) {
        records_.assign(sizeof(OrvexMethod*), '\0');  // so that no record starts at 0
    }
    const std::size_t record = records_.size();
    try {
        records_.append(reinterpret_cast<const char*>(&method), sizeof method);
        records_.append(name);
        if (2 * (recentCount_ + 1) > recent_.size()) {
            std::vector<RecentSlot> grown(recent_.empty() ? 16 : 2 * recent_.size());
            const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(grown.size()));
            for (const RecentSlot& slot : recent_) {
                if (slot.record != 0) {
                    const char* bytes = records_.data() + slot.record + sizeof(OrvexMethod*);
                    place(grown, shift, hashOf(std::string_view(bytes, slot.length())), slot);
                }
            }
            recent_.swap(grown);
            shift_ = shift;
            mask_ = recent_.size() - 1;
        }
    } catch (...) {
        records_.resize(record);
        throw;
    }
    place(recent_, shift_, hash, RecentSlot{keyOf(name.size(), hash), record});
    ++recentCount_;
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
    if (findCompact(name, hash) != nullptr || findRecent(name, hash) != nullptr) {
        const std::string_view holder = methodLibrary(name);
        throw KError("cannot register method \"" + kPrintable(name) +
                     "\": the name is already registered" +
                     (holder.empty() ? std::string() : " by " + kQuoted(holder, 4096)));
    }
    // Everything that can fail happens before the registry takes the object.
    entries_.push_back(Entry{name, method, std::move(library)});
    try {
        addRecent(name, hash, method);
    } catch (...) {
        entries_.pop_back();
        throw;
    }
    if (hook_) {
        hook_(entries_.back().name, method);
    }
}

void KRegistry::finishLoading() {
    if (compactCount_ == entries_.size()) {
        return;  // nothing new
    }
    const std::size_t n = entries_.size();
    const std::size_t buckets = std::bit_ceil((n + bucketSize - 1) / bucketSize);
    const unsigned bucketShift = 32 - static_cast<unsigned>(std::countr_zero(buckets));
    const std::size_t slots = n + n / 8 + 1;  // a little room, so that the last buckets fit fast
    std::vector<std::vector<std::pair<std::uint64_t, const Entry*>>> members(buckets);
    for (const Entry& e : entries_) {
        const std::uint64_t hash = hashOf(e.name);
        members[bucketOf(hash, bucketShift)].emplace_back(hash, &e);
    }
    std::vector<std::size_t> order(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        order[b] = b;
    }
    // The largest buckets first, while most slots are free. (std::sort: stable_sort would take
    // a buffer when it can and go without when it cannot, hiding a failed allocation.)
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return members[a].size() != members[b].size() ? members[a].size() > members[b].size()
                                                      : a < b;
    });
    std::vector<std::uint32_t> displacements(buckets, 0);
    std::vector<CompactSlot> compact(slots);
    std::vector<const Entry*> unplaced;  // in buckets no displacement fits: they stay recent
    std::vector<std::size_t> positions;
    for (const std::size_t b : order) {
        if (members[b].empty()) {
            break;
        }
        std::uint32_t d = 0;
        for (; d < displacementLimit; ++d) {
            positions.clear();
            bool fits = true;
            for (const auto& [hash, entry] : members[b]) {
                const std::size_t i = compactSlotOf(hash, scattered(d), slots);
                if (compact[i].method != nullptr ||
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
            // Names with one hash move together, whatever the displacement: the recent part
            // keeps the bucket's names, and its displacement leads to a slot that holds none of
            // them.
            for (const auto& member : members[b]) {
                unplaced.push_back(member.second);
            }
            continue;
        }
        displacements[b] = scattered(d);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const Entry& e = *members[b][k].second;
            CompactSlot& slot = compact[positions[k]];
            slot.method = e.method;
            if (e.name.size() <= CompactSlot::inlineLength) {
                std::memcpy(slot.text, e.name.data(), e.name.size());
                slot.length = static_cast<unsigned char>(e.name.size());
            } else {
                const Entry* entry = &e;
                std::memcpy(slot.text, e.name.data(), CompactSlot::inlineLength - sizeof entry);
                std::memcpy(slot.text + CompactSlot::inlineLength - sizeof entry, &entry,
                            sizeof entry);
                slot.length = CompactSlot::outOfLine;
            }
        }
    }
    // The recent part is made again of the unplaced names alone.
    std::vector<RecentSlot> noSlots;
    std::string noRecords;
    recent_.swap(noSlots);
    records_.swap(noRecords);
    mask_ = 0;
    shift_ = 64;
    recentCount_ = 0;
    try {
        for (const Entry* e : unplaced) {
            addRecent(e->name, hashOf(e->name), e->method);
        }
    } catch (...) {
        recent_.swap(noSlots);  // as it was: every name is still found
        records_.swap(noRecords);
        throw;
    }
    displacements_.swap(displacements);
    compact_.swap(compact);
    bucketShift_ = bucketShift;
    compactSlots_ = slots;
    compactCount_ = n;
}

std::uint64_t KRegistry::nameHash(std::string_view name) noexcept {
    return hashOf(name);
}

OrvexMethod* KRegistry::findMethod(std::string_view name) const noexcept {
    if (name.size() > UINT32_MAX) {
        return nullptr;  // longer than any name a registry takes, and than a key can tell
    }
    const std::uint64_t hash = hashOf(name);
    if (OrvexMethod* method = findCompact(name, hash)) {
        return method;
    }
    const RecentSlot* slot = findRecent(name, hash);
    if (slot == nullptr) {
        return nullptr;
    }
    OrvexMethod* method;
    std::memcpy(&method, records_.data() + slot->record, sizeof method);
    return method;
}

std::string_view KRegistry::methodLibrary(std::string_view name) const noexcept {
    for (const Entry& e : entries_) {
        if (e.name == name) {
            return e.library;
        }
    }
    return {};
}

std::vector<std::string> KRegistry::methodNames() const {
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& e : entries_) {
        result.push_back(e.name);
    }
    return result;
}

void KRegistry::clearIndex() noexcept {
    displacements_.clear();
    compact_.clear();
    bucketShift_ = 32;
    compactSlots_ = 0;
    compactCount_ = 0;
    recent_.clear();
    records_.clear();
    shift_ = 64;
    mask_ = 0;
    recentCount_ = 0;
}

void KRegistry::destroyMethods() {
    clearIndex();
    std::deque<Entry> entries;
    entries.swap(entries_);
    std::string failure;
    std::size_t failures = 0;
    for (Entry& e : entries) {
        try {
            delete std::exchange(e.method, nullptr);
        } catch (...) {
            if (failures++ == 0) {
                try {
                    failure = "destroying method \"" + kPrintable(e.name) +
                              "\" failed: " + kPrintable(kDescribe(std::current_exception()), 1024);
                } catch (...) {
                    failure = "destroying a method failed";
                }
            }
        }
    }
    if (failures > 1) {
        failure += " (and " + std::to_string(failures - 1) + " more)";
    }
    if (failures > 0) {
        throw KError(failure);
    }
}
