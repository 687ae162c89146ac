#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace host {

// The candidate a mistyped `word` most likely meant: one that differs from it only in letter
// case, or by one or two edits (a letter added, dropped, changed or two swapped) in a word long
// enough that such a change is a slip rather than another word. Of several equally near, the
// first. Nothing when none is that near.
std::optional<std::string> nearMiss(std::string_view word, std::span<const std::string> candidates);
std::optional<std::string> nearMiss(std::string_view word,
                                    std::span<const std::string_view> candidates);

// What a message adds after the unknown word: "; did you mean CANDIDATE?" for nearMiss(), or
// `otherwise` (where to look, " (see 'help')") when there is none.
std::string didYouMean(std::string_view word, std::span<const std::string> candidates,
                       std::string_view otherwise = {});
std::string didYouMean(std::string_view word, std::span<const std::string_view> candidates,
                       std::string_view otherwise = {});

}  // namespace host
