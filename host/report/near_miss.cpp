#include "near_miss.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "orvex/host/KPrintable.h"

namespace host {

namespace {

char folded(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The edits between `a` and `b`, letter case aside (optimal string alignment: an insertion, a
// deletion, a change or a swap of two neighbours each count one), or more than `limit` once it
// is sure to be more. Only the cells within `limit` of the diagonal are worked out: any path
// through another costs more than `limit`, so two long names take time in their length, not in
// its square.
std::size_t distance(std::string_view a, std::string_view b, std::size_t limit) {
    if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) {
        return limit + 1;
    }
    const std::size_t far = limit + 1;  // any cost above the limit
    std::vector<std::size_t> before(b.size() + 1, far), previous(b.size() + 1), row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        previous[j] = std::min(j, far);
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        const std::size_t lo = i > limit ? i - limit : 1;
        const std::size_t hi = std::min(b.size(), i + limit);
        row[lo - 1] = lo == 1 ? std::min(i, far) : far;
        std::size_t best = row[lo - 1];
        for (std::size_t j = lo; j <= hi; ++j) {
            const bool same = folded(a[i - 1]) == folded(b[j - 1]);
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) &&
                folded(a[i - 2]) == folded(b[j - 1])) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
            row[j] = std::min(row[j], far);
            best = std::min(best, row[j]);
        }
        if (hi < b.size()) {
            row[hi + 1] = far;  // read by the next row as the cell above its band's last
        }
        if (best > limit) {
            return far;
        }
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

template <typename Text>
std::optional<std::string> nearest(std::string_view word, std::span<const Text> candidates) {
    // One edit in a word of three letters or more, two in one of six or more.
    const std::size_t limit = std::min<std::size_t>(2, word.size() / 3);
    std::optional<std::string> best;
    std::size_t bestDistance = limit + 1;
    for (const Text& candidate : candidates) {
        const std::string_view c = candidate;
        if (c == word) {
            continue;
        }
        const std::size_t d = distance(word, c, std::min(limit, bestDistance));
        if (d < bestDistance) {
            best = std::string(c);
            bestDistance = d;
        }
    }
    return best;
}

template <typename Text>
std::string suggestion(std::string_view word, std::span<const Text> candidates,
                       std::string_view otherwise) {
    const std::optional<std::string> meant = nearest(word, candidates);
    return meant ? "; did you mean " + kPrintable(*meant, kShownWord) + "?"
                 : std::string(otherwise);
}

}  // namespace

std::optional<std::string> nearMiss(std::string_view word,
                                    std::span<const std::string> candidates) {
    return nearest(word, candidates);
}

std::optional<std::string> nearMiss(std::string_view word,
                                    std::span<const std::string_view> candidates) {
    return nearest(word, candidates);
}

std::string didYouMean(std::string_view word, std::span<const std::string> candidates,
                       std::string_view otherwise) {
    return suggestion(word, candidates, otherwise);
}

std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates,
                       std::string_view otherwise) {
    return suggestion(word, candidates, otherwise);
}

}  // namespace host
