#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvex/KValue.h"
#include "result.h"

// The shell's language: one command a line, as the table of commands describes it, and the
// syntax of the values a line gives. A line enters parseCommand() once and leaves as a Command.
namespace host {

struct ShellCommand;

// One line of the shell language.
struct Command {
    const ShellCommand* row = nullptr;  // the command's row of the table; null for a blank line
    std::string_view argument;  // the method, the value's name or the library path: part of the
                                // parsed line, valid as long as the line
    KValue value;               // the value of `text`, `int` and `real`

    std::string_view word() const noexcept;  // its row's; "" for a blank line
};

class Session;

// The shell's commands (shell_commands.cpp): each row gives the command's word, what follows it,
// what its next word completes to, its help and its action on the session. The parser, `help`,
// completion at a terminal, `--help` and the manual page are all made from the rows.
struct ShellCommand {
    enum class Arguments { None, ListOptions, Method, NameText, NameInteger, NameReal, Name, Path };
    // What the word after the command's completes to at a terminal.
    enum class Completion { None, Method, File };
    std::string_view word;
    Arguments arguments;
    Completion completion;
    std::string_view usage;  // the arguments as the help shows them
    std::string_view help;
    void (*action)(Session&, const Command&);
};
std::span<const ShellCommand> shellCommands();

inline std::string_view Command::word() const noexcept {
    return row != nullptr ? row->word : std::string_view();
}

// Parses one shell line. Blank lines and comments give a command without a row.
Result<Command> parseCommand(std::string_view line);

// Turns the text of a value, as a command gives it, into the value: a text (UTF-8, or a quoted
// text when `quoted` is allowed and the text starts with '"'), an integer in the range of long,
// or a finite real number. Shared by the shell's `text`, `int` and `real` and the command line's
// `--text`, `--int` and `--real`.
Result<KValue> parseValue(ShellCommand::Arguments kind, std::string_view text, bool quoted);

// The command list that `help` prints.
std::string shellHelp();

}  // namespace host
