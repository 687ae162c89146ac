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

// The compact part: a header, then the displacements, then the slots, in one block. A lookup
// reads the header and a displacement at fixed places from the block's start, then one slot.
struct KRegistry::CompactIndex {
    unsigned bucketShift;   // the buckets' count is 2^(32 - bucketShift)
    std::size_t slotCount;  // at least 1
    std::size_t nameCount;  // names placed
    CompactSlot* slots;     // in this block, after the displacements

    static std::size_t slotsOffset(std::size_t buckets) noexcept {
        const std::size_t end = sizeof(CompactIndex) + buckets * sizeof(std::uint32_t);
        return (end + alignof(CompactSlot) - 1) / alignof(CompactSlot) * alignof(CompactSlot);
    }
    const std::uint32_t* displacements() const noexcept {
        return reinterpret_cast<const std::uint32_t*>(this + 1);
    }
    std::uint32_t* displacements() noexcept { return reinterpret_cast<std::uint32_t*>(this + 1); }

    // A block with every displacement 0 and every slot free.
    static CompactIndex* make(std::size_t buckets, std::size_t slots, unsigned bucketShift) {
        const std::size_t bytes = slotsOffset(buckets) + slots * sizeof(CompactSlot);
        void* block = ::operator new (bytes, std::align_val_t{alignof(CompactSlot)});
        auto* index = new (block) CompactIndex{bucketShift, slots, 0, nullptr};
        std::uninitialized_value_construct_n(index->displacements(), buckets);
        index->slots =
            reinterpret_cast<CompactSlot*>(static_cast<char*>(block) + slotsOffset(buckets));
        std::uninitialized_value_construct_n(index->slots, slots);
        return index;
    }
    static void free(const CompactIndex* index) noexcept {
        ::operator delete (const_cast<CompactIndex*>(index),
                           std::align_val_t{alignof(CompactSlot)});
    }
};

// The recent part. A slot is free while its entry is null; its key (the name's length in the
// high half, a tag from the hash in the low) is written before the entry is stored with release.
struct KRegistry::RecentTable {
    struct Slot {
        std::atomic<std::uint64_t> key{0};
        std::atomic<const Entry*> entry{nullptr};
    };
    explicit RecentTable(std::size_t size)
        : mask(size - 1),
          shift(64 - static_cast<unsigned>(std::countr_zero(size))),
          slots(new Slot[size]) {}

    std::size_t mask;
    unsigned shift;  // a name's first slot is its hash shifted right by this much
    std::unique_ptr<Slot[]> slots;
    std::size_t used = 0;  // written by the registry's writer only

    // Fills the first free slot of `hash`'s sequence; the table has one.
    void place(const Entry& entry, std::uint64_t hash) noexcept {
        std::size_t i = static_cast<std::size_t>(hash >> shift);
        while (slots[i].entry.load(std::memory_order_relaxed) != nullptr) {
            i = (i + 1) & mask;
        }
        slots[i].key.store(keyOf(entry.name.size(), hash), std::memory_order_relaxed);
        slots[i].entry.store(&entry, std::memory_order_release);
        ++used;
    }
};

// What was published and replaced since: a lookup that started before may still read it.
struct KRegistry::Retired {
    std::vector<const CompactIndex*> compact;
    std::vector<std::unique_ptr<const RecentTable>> recent;
    // The entries of destroyed methods, which an old compact slot may point at.
    std::vector<std::unique_ptr<std::deque<Entry>>> entries;
    ~Retired() {
        for (const CompactIndex* index : compact) {
            CompactIndex::free(index);
        }
    }
};

KRegistry::KRegistry() : retired_(std::make_unique<Retired>()) {}

KRegistry::~KRegistry() {
    try {
        destroyMethods();
    } catch (...) {
        // A destructor cannot report it; every method is destroyed all the same.
    }
    if (const CompactIndex* index = compact_.load(std::memory_order_relaxed)) {
        CompactIndex::free(index);
    }
    delete recent_.load(std::memory_order_relaxed);
}

// Inlined into findMethod(): the lookup on every call's path is then one function.
[[gnu::always_inline]] inline OrvexMethod* KRegistry::findCompact(const CompactIndex* index,
                                                                  std::string_view name,
                                                                  std::uint64_t hash) noexcept {
    const std::uint32_t displacement = index->displacements()[bucketOf(hash, index->bucketShift)];
    const CompactSlot& slot = index->slots[compactSlotOf(hash, displacement, index->slotCount)];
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

[[gnu::always_inline]] inline OrvexMethod* KRegistry::findRecent(const RecentTable* table,
                                                                 std::string_view name,
                                                                 std::uint64_t hash) noexcept {
    const std::uint64_t key = keyOf(name.size(), hash);
    for (std::size_t i = static_cast<std::size_t>(hash >> table->shift);;
         i = (i + 1) & table->mask) {
        const RecentTable::Slot& slot = table->slots[i];
        const Entry* entry = slot.entry.load(std::memory_order_acquire);
        if (entry == nullptr) {
            return nullptr;
        }
        if (slot.key.load(std::memory_order_relaxed) == key &&
            sameBytes(entry->name.data(), name.data(), name.size())) {
            if (OrvexMethod* method = entry->held()) {
                return method;
            }
            // Dropped: the name may have been registered again further on.
        }
    }
}

void KRegistry::publishCompact(const CompactIndex* index) noexcept {
    const CompactIndex* old = compact_.exchange(index, std::memory_order_acq_rel);
    if (old != nullptr) {
        retired_->compact.push_back(old);  // room reserved by the caller
    }
}

void KRegistry::publishRecent(const RecentTable* table) noexcept {
    const RecentTable* old = recent_.exchange(table, std::memory_order_acq_rel);
    if (old != nullptr) {
        retired_->recent.emplace_back(old);  // room reserved by the caller
    }
}

// Adds an entry to the recent part, in a table twice as large when the current one would be
// more than half full; on failure, the recent part is as it was.
void KRegistry::addRecent(const Entry& entry, std::uint64_t hash) {
    const RecentTable* table = recent_.load(std::memory_order_relaxed);
    const std::size_t used = table != nullptr ? table->used : 0;
    if (table == nullptr || 2 * (used + 1) > table->mask + 1) {
        auto grown = std::make_unique<RecentTable>(table == nullptr ? 16 : 2 * (table->mask + 1));
        if (table != nullptr) {
            for (std::size_t i = 0; i <= table->mask; ++i) {
                const Entry* e = table->slots[i].entry.load(std::memory_order_relaxed);
                if (e != nullptr && e->held() != nullptr) {  // dropped ones are left behind
                    grown->place(*e, hashOf(e->name));
                }
            }
        }
        grown->place(entry, hash);
        retired_->recent.reserve(retired_->recent.size() + 1);
        publishRecent(grown.release());
        return;
    }
    const_cast<RecentTable*>(table)->place(entry, hash);
}

std::size_t KRegistry::recentCount() const noexcept {
    const std::lock_guard lock(mutex_);
    const RecentTable* table = recent_.load(std::memory_order_relaxed);
    return table != nullptr ? table->used : 0;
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
        if (findMethod(name) != nullptr) {
            const std::string_view holder = libraryOf(name);
            throw KError("cannot register method \"" + kPrintable(name) +
                         "\": the name is already registered" +
                         (holder.empty() ? std::string() : " by " + kQuoted(holder, 4096)));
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
    const std::size_t buckets = std::bit_ceil((n + bucketSize - 1) / bucketSize);
    const unsigned bucketShift = 32 - static_cast<unsigned>(std::countr_zero(buckets));
    const std::size_t slots = n + n / 8 + 1;  // a little room, so that the last buckets fit fast
    std::vector<std::vector<std::pair<std::uint64_t, const Entry*>>> members(buckets);
    for (const Entry& e : entries_) {
        if (e.held() == nullptr) {
            continue;  // dropped
        }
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
    std::unique_ptr<CompactIndex, void (*)(const CompactIndex*)> index(
        CompactIndex::make(buckets, slots, bucketShift), CompactIndex::free);
    CompactSlot* const compact = index->slots;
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
        index->displacements()[b] = scattered(d);
        for (std::size_t k = 0; k < positions.size(); ++k) {
            const Entry& e = *members[b][k].second;
            CompactSlot& slot = compact[positions[k]];
            slot.method = e.held();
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
        index->nameCount += positions.size();
    }
    // The recent part is made again of the unplaced names alone (no table when there are none).
    std::unique_ptr<RecentTable> recent;
    if (!unplaced.empty()) {
        recent = std::make_unique<RecentTable>(std::bit_ceil(2 * unplaced.size() + 2));
        for (const Entry* e : unplaced) {
            recent->place(*e, hashOf(e->name));
        }
    }
    retired_->compact.reserve(retired_->compact.size() + 1);
    retired_->recent.reserve(retired_->recent.size() + 1);
    // Nothing fails from here on. The compact part goes first: a lookup reads the recent part's
    // pointer before the compact part's, so one that sees the new recent part sees this one too.
    publishCompact(index.release());
    publishRecent(recent.release());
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
    const RecentTable* const recent = recent_.load(std::memory_order_acquire);
    if (const CompactIndex* compact = compact_.load(std::memory_order_acquire)) {
        if (OrvexMethod* method = findCompact(compact, name, hash)) {
            return method;
        }
    }
    if (recent == nullptr) {
        return nullptr;
    }
    return findRecent(recent, name, hash);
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

std::string_view KRegistry::libraryOf(std::string_view name) const noexcept {
    for (const Entry& e : entries_) {
        if (e.name == name && e.held() != nullptr) {
            return e.library;
        }
    }
    return {};
}

std::string KRegistry::methodLibrary(std::string_view name) const {
    const std::lock_guard lock(mutex_);
    return std::string(libraryOf(name));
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
                    failure = "destroying method \"" + kPrintable(e.name) +
                              "\" failed: " + kPrintable(kDescribe(std::current_exception()), 1024);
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
