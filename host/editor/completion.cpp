/*
 * Splits the text before the cursor at its last blank, keeps the completer's candidates that begin
 * with the unfinished word, and answers with an insertion, a list or nothing. It keeps no state;
 * the caller changes the line.
 */
#include "completion.h"

#include <utility>

namespace host {

Completion complete(std::string_view before, const LineEditor::Completer& completer) {
    const std::size_t wordStart = before.find_last_of(" \t") + 1;  // npos + 1 == 0
    const std::string_view word = before.substr(wordStart);
    const std::string_view head = before.substr(0, wordStart);
    const auto first = head.find_first_not_of(" \t");
    std::vector<std::string> candidates;
    if (first == std::string_view::npos) {
        candidates = completer({}).words;
    } else {
        const std::string_view rest = head.substr(first);
        const std::string_view command = rest.substr(0, rest.find_first_of(" \t"));
        // Only blanks may follow the command: in "call add x" the head still holds "add", so x
        // gets no words.
        const bool secondWord =
            rest.find_first_not_of(" \t", command.size()) == std::string_view::npos;
        LineEditor::Completions completions = completer(command);
        // Asked for later words too, as only the answer tells whether files complete.
        if (completions.files) {
            return {Completion::Kind::Files, {}, {}};
        }
        if (secondWord) {
            candidates = std::move(completions.words);
        }
    }
    std::vector<std::string> matches;
    for (std::string& c : candidates) {
        if (c.starts_with(word)) {
            matches.push_back(std::move(c));
        }
    }
    if (matches.empty()) {
        return {};
    }
    if (matches.size() == 1) {
        return {Completion::Kind::Insert, matches.front().substr(word.size()) + " ", {}};
    }
    // Shrinks match by match: "list" and "load" leave 1.
    std::size_t common = matches.front().size();
    for (const std::string& m : matches) {
        std::size_t same = 0;
        while (same < common && same < m.size() && m[same] == matches.front()[same]) {
            ++same;
        }
        common = same;
    }
    // Every match begins with the word, so `common` is at least its size and the subtraction
    // cannot wrap.
    if (common > word.size()) {
        return {Completion::Kind::Insert,
                matches.front().substr(word.size(), common - word.size()),
                {}};
    }
    return {Completion::Kind::List, {}, std::move(matches)};
}

}  // namespace host
