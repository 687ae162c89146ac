#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// The registry's hash of a method name, and its comparison of two names' bytes: both read a name
// as fixed-size words (whole words, then a last word that overlaps the one before it), with no
// call into the C library. Every name a lookup meets goes through both, so both are inline.
namespace name_hash {

[[gnu::always_inline]] inline std::uint64_t load64(const char* at) noexcept {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
}

[[gnu::always_inline]] inline std::uint64_t load32(const char* at) noexcept {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Whether the `n` bytes at `a` and at `b` are the same.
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

// Each word is multiplied by its own odd constant, and the products, independent of each other,
// are folded. A word at `at` adds `at` first, so that equal words at two places differ. Names of
// up to 24 bytes, most of them, take straight-line code; longer ones the same steps in a loop.
[[gnu::always_inline]] inline std::uint64_t hashOf(std::string_view name) noexcept {
    constexpr std::uint64_t k = 0x9E3779B97F4A7C15ULL;
    const char* const p = name.data();
    const std::size_t n = name.size();
    std::uint64_t h = n * k;
    const auto word = [&h](std::uint64_t w, std::size_t at) { h ^= (w + at) * (k + 2 * at); };
    if (n > 24) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            word(load64(p + i), i);
        }
        if (i < n) {
            word(load64(p + n - 8), i);
        }
    } else if (n > 16) {
        word(load64(p), 0);
        word(load64(p + 8), 8);
        word(load64(p + n - 8), 16);  // the third word, or the last one overlapping the second
    } else if (n > 8) {
        word(load64(p), 0);
        word(load64(p + n - 8), 8);
    } else if (n == 8) {
        word(load64(p), 0);
    } else if (n >= 4) {
        word(load32(p) | load32(p + n - 4) << 32, 0);
    } else if (n > 0) {
        const auto byte = [](char c) { return std::uint64_t{static_cast<unsigned char>(c)}; };
        word(byte(p[0]) | byte(p[n / 2]) << 8 | byte(p[n - 1]) << 16, 0);
    }
    h *= k;
    return h ^ (h >> 29);
}

}  // namespace name_hash
