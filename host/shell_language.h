#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvex/KValue.h"

// The shell's language: one command a line, as the table of commands describes it. The parser,
// the shell's `help`, the completion at a terminal, `--help` and the manual page are all made
// from the table.
namespace host {

struct ShellCommand;

// One line of the shell language.
struct Command {
    enum class Kind {
        Blank,
        List,
        Invoke,
        Text,
        Int,
        Real,
        Unset,
        Instance,
        NoInstance,
        Values,
        Load,
        Help,
        Quit
    };
    const ShellCommand* row = nullptr;  // the command's row of the table; null for a blank line
    std::string_view argument;  // the method, the value's name or the library path: part of the
                                // parsed line, valid as long as the line
    KValue value;               // the value of `text`, `int` and `real`

    Kind kind() const noexcept;  // its row's; Blank for a blank line
};

class Session;

// The shell's commands: each row gives the command's word, what follows it, a line of help and
// the session's action. The parser, `help`, `--help` and the manual page are all made from it.
struct ShellCommand {
    enum class Arguments { None, ListOptions, Method, NameText, NameInteger, NameReal, Name, Path };
    // What the word after the command's completes to at a terminal.
    enum class Completion { None, Method, File };
    std::string_view word;
    Command::Kind kind;
    Arguments arguments;
    Completion completion;
    std::string_view usage;  // the arguments as the help shows them
    std::string_view help;
    void (Session::*action)(const Command&);
};
std::span<const ShellCommand> shellCommands();

inline Command::Kind Command::kind() const noexcept {
    return row != nullptr ? row->kind : Kind::Blank;
}

// Parses one shell line into `command`. Blank lines and comments give Kind::Blank. On a bad line,
// returns false and says why in `error`.
bool parseCommand(std::string_view line, Command& command, std::string& error);

// Turns the text of a value, as a command gives it, into the value: a text (UTF-8, or a quoted
// text when `quoted` is allowed and the text starts with '"'), an integer in the range of long,
// or a finite real number. Shared by the shell's `text`, `int` and `real` and the command line's
// `--text`, `--int` and `--real`.
std::optional<KValue> parseValue(ShellCommand::Arguments kind, std::string_view text, bool quoted,
                                 std::string& error);

// The command list that `help` prints.
std::string shellHelp();

}  // namespace host
