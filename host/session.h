#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvex/KInstance.h"
#include "orvex/KValue.h"

namespace host {

// The host's exit statuses.
enum ExitStatus : int {
    exitSuccess = 0,
    exitMethodFailed = 1,  // a method raised an exception, or output could not be written
    exitUsage = 2,         // a bad command line or shell line, an unknown method, unreadable input
    exitLoadFailed = 3,    // a method library could not be loaded
};

// The status of a run of several steps: the first failure decides it.
class Status {
public:
    void record(int status) noexcept {
        if (value_ == exitSuccess) {
            value_ = status;
        }
    }
    int value() const noexcept { return value_; }

private:
    int value_ = exitSuccess;
};

// What a host operation gives: its status, the line that says why it failed, what it has to
// print on standard output, and warnings about what it went on without. Operations print nothing
// themselves; report() does.
struct Outcome {
    int status = exitSuccess;
    std::string failure;                // without the "orvex-host: " prefix
    std::string output;                 // for standard output: whole lines, each ended by a newline
    std::vector<std::string> warnings;  // each a line, without the "orvex-host: warning: " prefix
};

// Loads the method libraries at `path`: a folder gives every regular file in it whose name ends in
// the platform's library suffix (".so"), in name order; anything else is one library. A library
// loaded already (by any path) is skipped without an error. A path that does not exist is a load
// failure, or, when `missingIsNothing` (an entry of a search path), skipped with a warning, as is
// a path that exists but cannot be reached. An entry
// of a folder that cannot be told a file (a symbolic link loop) is skipped with a warning, and a
// library or folder that someone else than the user or root may write gives one.
Outcome loadMethodLibraries(const std::string& path, bool missingIsNothing = false);
// Invokes the method registered under `name` once, with a new context on `instance` (which may
// be empty); the result, when the call gives one, is the line "result: VALUE". `note` is added
// to the failure of a method that raised an exception.
Outcome invokeMethod(std::string_view name, const KInstancePtr& instance,
                     std::string_view note = {});
// The registered method names, in registration order; with `withLibraries`, each followed by the
// library it came from ("-" for a method registered otherwise).
Outcome listMethods(bool withLibraries = false);

// Writes an outcome: its output on `out` (not flushed), its warnings and then its failure, each
// as one line on `err` after `prefix`, with control characters escaped. Returns the outcome's
// status.
int report(const Outcome& outcome, std::ostream& out, std::ostream& err, std::string_view prefix);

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
    Kind kind = Kind::Blank;
    std::string_view argument;  // the method, the value's name or the library path: part of the
                                // parsed line, valid as long as the line
    KValue value;               // the value of `text`, `int` and `real`
};

class Session;

// The shell's commands: each row gives the command's word, what follows it, a line of help and
// the session's action. The parser, `help`, `--help` and the manual page are all made from it.
struct ShellCommand {
    enum class Arguments { None, ListOptions, Method, NameText, NameInteger, NameReal, Name, Path };
    std::string_view word;
    Command::Kind kind;
    Arguments arguments;
    std::string_view usage;  // the arguments as the help shows them
    std::string_view help;
    void (Session::*action)(const Command&);
};
std::span<const ShellCommand> shellCommands();

// Parses one shell line. Blank lines and comments give Kind::Blank. On a bad line, returns
// nothing and says why in `error`.
std::optional<Command> parseCommand(std::string_view line, std::string& error);

// Turns the text of a value, as a command gives it, into the value: a text (UTF-8, or a quoted
// text when `quoted` is allowed and the text starts with '"'), an integer in the range of long,
// or a finite real number. Shared by the shell's `text`, `int` and `real` and the command line's
// `--text`, `--int` and `--real`.
std::optional<KValue> parseValue(ShellCommand::Arguments kind, std::string_view text, bool quoted,
                                 std::string& error);

// The command list that `help` prints.
std::string shellHelp();

// A shell session: one instance for the whole session, commands run one line at a time. Output
// is left in the stream's buffer for whoever reads the next input to flush.
class Session {
public:
    Session(std::ostream& out, std::ostream& err);

    // Runs one line. Never throws: every failure becomes one line on the error stream.
    void runLine(std::string_view line) noexcept;
    // Counts a line that was too long to be read, and reports it as a bad line.
    void skipOverlongLine() noexcept;
    // Reports that standard input could not be read (errno `error`): a usage failure.
    void inputFailed(int error) noexcept;
    // Added to the line of every failed invocation (for example why no window can be shown).
    void setFailureNote(std::string note) { note_ = std::move(note); }

    bool quitRequested() const noexcept { return quit_; }
    // exitSuccess when every line succeeded, otherwise the status of the first failed line.
    int status() const noexcept { return status_.value(); }
    int lineNumber() const noexcept { return lineNumber_; }

    // The commands' actions.
    void doList(const Command&);
    void doInvoke(const Command&);
    void doSet(const Command&);
    void doUnset(const Command&);
    void doInstance(const Command&);
    void doNoInstance(const Command&);
    void doValues(const Command&);
    void doLoad(const Command&);
    void doHelp(const Command&);
    void doQuit(const Command&);

private:
    void fail(int status, const std::string& message) noexcept;
    void show(const Outcome& outcome);
    std::string prefix() const;

    std::ostream& out_;
    std::ostream& err_;
    KInstancePtr instance_;
    const KInstancePtr noInstance_;
    std::string note_;
    bool useInstance_ = true;
    bool quit_ = false;
    Status status_;
    int lineNumber_ = 0;
};

}  // namespace host
