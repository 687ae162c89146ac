#include "KRegistry.h"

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
[[gnu::always_inline]] inline const KRegistry::Slot* KRegistry::slotOf(
    std::string_view name, std::uint64_t hash) const noexcept {
    if (mask_ == 0) {
        return nullptr;  // no table yet
    }
    const Slot* const slots = slots_.data();
    const char* const records = records_.data();
    const std::uint64_t key = keyOf(name.size(), hash);
    for (std::size_t i = static_cast<std::size_t>(hash >> shift_);; i = (i + 1) & mask_) {
        const Slot& slot = slots[i];
        if (slot.record == 0) {
            return nullptr;
        }
        if (slot.key == key &&
            sameBytes(records + slot.record + sizeof(OrvexMethod*), name.data(), name.size())) {
            return &slot;
        }
    }
}

void KRegistry::place(std::vector<Slot>& slots, unsigned shift, std::uint64_t hash,
                      Slot slot) noexcept {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash >> shift);
    while (slots[i].record != 0) {
        i = (i + 1) & mask;
    }
    slots[i] = slot;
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
    if (slotOf(name, hash) != nullptr) {
        throw KError("cannot register method \"" + kPrintable(name) +
                     "\": the name is already registered");
    }
    // Everything that can fail happens before the registry takes the object.
    std::string stored(name);
    if (records_.empty()) {
        records_.assign(sizeof(OrvexMethod*), '\0');  // so that no record starts at 0
    }
    const std::size_t record = records_.size();
    try {
        records_.append(reinterpret_cast<const char*>(&method), sizeof method);
        records_.append(name);
        if (2 * (entries_.size() + 1) > slots_.size()) {
            std::vector<Slot> grown(slots_.empty() ? 16 : 2 * slots_.size());
            const unsigned shift = 64 - static_cast<unsigned>(std::countr_zero(grown.size()));
            for (const Slot& slot : slots_) {
                if (slot.record != 0) {
                    const char* bytes = records_.data() + slot.record + sizeof(OrvexMethod*);
                    place(grown, shift, hashOf(std::string_view(bytes, slot.length())), slot);
                }
            }
            slots_.swap(grown);
            shift_ = shift;
            mask_ = slots_.size() - 1;
        }
        entries_.push_back(Entry{std::move(stored), method, std::move(library)});
    } catch (...) {
        records_.resize(record);  // nothing is taken
        throw;
    }
    place(slots_, shift_, hash, Slot{keyOf(name.size(), hash), record});
    if (hook_) {
        hook_(entries_.back().name, method);
    }
}

OrvexMethod* KRegistry::findMethod(std::string_view name) const noexcept {
    if (name.size() > UINT32_MAX) {
        return nullptr;  // longer than any name a registry takes, and than a key can tell
    }
    const Slot* slot = slotOf(name, hashOf(name));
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

void KRegistry::destroyMethods() {
    slots_.clear();
    records_.clear();
    shift_ = 64;
    mask_ = 0;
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
