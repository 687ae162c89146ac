#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "orvex/KInstance.h"
#include "orvex/KValue.h"

namespace host {

// The host's exit statuses.
enum ExitStatus : int {
    exitSuccess = 0,
    exitMethodFailed = 1,  // a method raised an exception
    exitUsage = 2,         // a bad command line or shell line, an unknown method
    exitLoadFailed = 3,    // a method library could not be loaded
};

// Invokes the method registered under `name` once, with a new context on `instance` (which may be
// empty), and prints "result: VALUE" on `out` when the call's result holds a value. Failures go
// to `err` as one line starting with `prefix`, ending in " (`note`)" when a note is given.
// Returns the exit status of the call.
int invokeMethod(std::string_view name, const KInstancePtr& instance, std::ostream& out,
                 std::ostream& err, std::string_view prefix, std::string_view note = {});

// Loads a method library, reporting a failure on `err`. Returns the exit status.
int loadMethodLibrary(const std::string& path, std::ostream& err, std::string_view prefix);

// One line of the shell language.
struct Command {
    enum class Kind {
        Blank,
        List,
        Invoke,
        Text,
        Int,
        Unset,
        Instance,
        NoInstance,
        Values,
        Load,
        Help,
        Quit
    };
    Kind kind = Kind::Blank;
    std::string argument;  // the method, the value's name or the library path
    KValue value;          // the value of `text` and `int`
};

// Parses one shell line. Blank lines and comments give Kind::Blank. On a bad line, returns
// nothing and says why in `error`.
std::optional<Command> parseCommand(std::string_view line, std::string& error);

// The text `help` prints.
extern const char* const shellHelp;

// A shell session: one instance for the whole session, commands run one line at a time.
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
    int status() const noexcept { return status_; }
    int lineNumber() const noexcept { return lineNumber_; }

private:
    void run(const Command& command);
    void fail(int status, const std::string& message) noexcept;
    std::string prefix() const;

    std::ostream& out_;
    std::ostream& err_;
    KInstancePtr instance_;
    std::string note_;
    bool useInstance_ = true;
    bool quit_ = false;
    int status_ = exitSuccess;
    int lineNumber_ = 0;
};

}  // namespace host
