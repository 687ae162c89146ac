#include "shell_language.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "near_miss.h"
#include "orvex/KText.h"
#include "values.h"

namespace host {

namespace {

// Blanks are tested by hand: find_first_of(" \t") searches the set once per character.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

[[gnu::always_inline]] inline std::string_view trimLeft(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size() && isBlank(s[start])) {
        ++start;
    }
    return s.substr(start);
}

// The position of the first blank in `s`, or npos: eight bytes at a time, as every line's words
// are split with it. A word of eight bytes is tested once for any byte below '!' (the blanks, and
// the control characters that a line seldom holds); only such a byte is looked at alone. The
// lowest byte the test marks is the first such byte (a borrow can mark only bytes above it).
[[gnu::always_inline]] inline std::size_t firstBlank(std::string_view s) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto belowBang = [](std::uint64_t word) { return (word - ones * '!') & ~word & highs; };
    const std::size_t n = s.size();
    std::size_t i = 0;
    const auto from = [&](std::size_t at) {  // byte by byte, from the first marked byte
        for (; at < n; ++at) {
            if (isBlank(s[at])) {
                return at;
            }
        }
        return std::string_view::npos;
    };
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (const std::uint64_t found = belowBang(word)) {
            return from(i + static_cast<std::size_t>(std::countr_zero(found) / 8));
        }
    }
    if (i < n && n >= 8) {
        // The last eight bytes, of which the first 8 - (n - i) were searched already.
        std::uint64_t word;
        std::memcpy(&word, s.data() + n - 8, 8);
        const unsigned searched = static_cast<unsigned>(8 - (n - i)) * 8;
        if (const std::uint64_t found = belowBang(word) >> searched << searched) {
            return from(n - 8 + static_cast<std::size_t>(std::countr_zero(found) / 8));
        }
        return std::string_view::npos;
    }
    return from(i);
}

// Splits off the first word; `rest` is what follows the single blank after it.
[[gnu::always_inline]] inline std::string_view nextWord(std::string_view& line,
                                                        std::string_view& rest) {
    line = trimLeft(line);
    const std::size_t end = firstBlank(line);
    const std::string_view word = line.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    return word;
}

using Args = ShellCommand::Arguments;

// A word's first eight bytes as one number (little-endian), so that a typed word is told from
// each command's by one comparison; the bytes of a longer word after its first eight are
// compared apart.
std::uint64_t packedWord(std::string_view word) {
    std::uint64_t packed = 0;
    for (std::size_t i = 0; i < word.size() && i < 8; ++i) {
        packed |= std::uint64_t{static_cast<unsigned char>(word[i])} << (8 * i);
    }
    return packed;
}

// The row of the command called `word`, the start of `text`; null for none.
const ShellCommand* commandCalled(std::string_view word, std::string_view text) {
    static const std::span<const ShellCommand> rows = shellCommands();
    static const std::vector<std::uint64_t> packedRows = [] {
        std::vector<std::uint64_t> packed;
        for (const ShellCommand& c : rows) {
            packed.push_back(packedWord(c.word));
        }
        return packed;
    }();
    std::uint64_t packed;
    if (text.size() >= 8) {
        std::memcpy(&packed, text.data(), 8);  // one load, then only the word's bytes
        if (word.size() < 8) {
            packed &= (std::uint64_t{1} << (8 * word.size())) - 1;
        }
    } else {
        packed = packedWord(word);
    }
    for (std::size_t i = 0; i < packedRows.size(); ++i) {
        const std::string_view candidate = rows[i].word;
        if (packedRows[i] == packed && candidate.size() == word.size() &&
            (word.size() <= 8 || candidate.substr(8) == word.substr(8))) {
            return &rows[i];
        }
    }
    return nullptr;
}

}  // namespace

Result<KValue> parseValue(Args kind, std::string_view text, bool quoted) {
    switch (kind) {
        case Args::NameText:
            if (quoted && text.starts_with('"')) {
                Result<std::u16string> decoded = parseQuotedText(text);
                if (!decoded) {
                    return Failure{decoded.reason()};
                }
                return KValue(std::move(*decoded));
            }
            if (std::optional<std::u16string> decoded = kToUtf16(text)) {
                return KValue(std::move(*decoded));
            }
            return Failure{"the value is not valid UTF-8"};
        case Args::NameInteger:
            if (const auto number = parseInteger(text)) {
                return KValue(*number);
            }
            return Failure{quoteWord(text) + " is not an integer in the range of long"};
        case Args::NameReal:
            if (const auto number = parseReal(text)) {
                return KValue(*number);
            }
            return Failure{quoteWord(text) + " is not a finite real number in the range of double"};
        default:
            return Failure{"not a value"};
    }
}

Result<Command> parseCommand(std::string_view line) {
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    Command command;
    std::string_view rest;
    const std::string_view word = nextWord(line, rest);
    if (word.empty() || word.front() == '#') {
        return command;
    }
    // The word, and the rest of the line after it.
    const ShellCommand* const row =
        commandCalled(word, std::string_view(word.data(), word.size() + line.size()));
    if (row == nullptr) {
        std::vector<std::string_view> words;
        for (const ShellCommand& c : shellCommands()) {
            words.push_back(c.word);
        }
        return Failure{"unknown command " + quoteWord(word) +
                       didYouMean(word, words, " (see 'help')")};
    }
    const auto usage = [row] {
        std::string text = "usage: ";
        text += withUsage(row->word, row->usage);
        return text;
    };
    command.row = row;

    switch (row->arguments) {
        case Args::None:
            if (!trimLeft(line).empty()) {
                return Failure{quoteWord(word) + " takes no arguments"};
            }
            return command;
        case Args::ListOptions: {
            const std::string_view option = nextWord(line, rest);
            if (!trimLeft(line).empty() || (!option.empty() && option != "--long")) {
                return Failure{usage()};
            }
            command.argument = option;
            return command;
        }
        case Args::Method:
        case Args::Name: {
            const std::string_view argument = nextWord(line, rest);
            if (argument.empty() || !trimLeft(line).empty()) {
                return Failure{usage()};
            }
            if (row->arguments == Args::Name && !isValidValueName(argument)) {
                return Failure{quoteWord(argument) + " is not a value name"};
            }
            command.argument = argument;
            return command;
        }
        case Args::Path:
            if (rest.empty()) {
                return Failure{usage()};
            }
            command.argument = rest;
            return command;
        case Args::NameText:
        case Args::NameInteger:
        case Args::NameReal: {
            const std::string_view name = nextWord(line, rest);
            if (name.empty()) {
                return Failure{usage()};
            }
            if (!isValidValueName(name)) {
                return Failure{quoteWord(name) + " is not a value name"};
            }
            std::string_view text = rest;
            if (row->arguments == Args::NameText) {
                if (text.empty()) {
                    return Failure{usage() + " (use \"\" for an empty text)"};
                }
            } else {
                text = nextWord(line, rest);
                if (text.empty() || !trimLeft(line).empty()) {
                    return Failure{usage()};
                }
            }
            Result<KValue> value = parseValue(row->arguments, text, true);
            if (!value) {
                return Failure{value.reason()};
            }
            command.argument = name;
            command.value = std::move(*value);
            return command;
        }
    }
    return Failure{"unknown arguments"};
}

}  // namespace host
