// The shell's commands: a row for each, in the order `help` lists them, and beside it what the
// command does to the session.
#include <ostream>

#include "help.h"
#include "operations.h"
#include "session.h"
#include "shell_language.h"
#include "values.h"

namespace host {

namespace {

using Args = ShellCommand::Arguments;
using Completion = ShellCommand::Completion;

// `list` gives false here and `list --long` gives true.
void list(Session& session, const Command& command) {
    session.show(listMethods(!command.argument.empty()));  // the parser takes --long alone
}

// The parser has checked only that METHOD is a single word, not that such a method is registered.
void invoke(Session& session, const Command& command) {
    session.invoke(command.argument);
}

// Serves `text`, `int` and `real` alike: parseValue() has already given the value the type of the
// row, so `int n 5` holds an integer and `text n 5` a text. The name has passed
// isValidValueName().
void set(Session& session, const Command& command) {
    session.values().setValue(std::string(command.argument), command.value);
}

void unset(Session& session, const Command& command) {
    session.values().removeValue(command.argument);
}

void instance(Session& session, const Command&) {
    session.useInstance(true);
}

void noInstance(Session& session, const Command&) {
    session.useInstance(false);
}

void values(Session& session, const Command&) {
    for (const auto& [name, value] : session.values().values()) {
        session.out() << name << '=' << formatValue(value) << '\n';
    }
}

// The path is the rest of the line after one blank, so it may hold blanks itself: `load my lib.so`
// loads "my lib.so". Outcomes passed to the callback are shown separately from the one returned.
void load(Session& session, const Command& command) {
    session.show(loadMethodLibraries(std::string(command.argument), Found::ByName,
                                     [&session](const Outcome& early) { session.show(early); }));
}

void help(Session& session, const Command&) {
    session.out() << shellHelp();
}

// The event loop is ended by the callers, which ask quitRequested() after running a line.
void quit(Session& session, const Command&) {
    session.quit();
}

// The argument kind must suit the function beside it, as it selects the branch of parseCommand()
// that fills in the Command: a row with Args::Name, for one, leaves no value to set. The parser,
// completion and help all read these rows.
constexpr ShellCommand commandTable[] = {
    {"list", Args::ListOptions, Completion::None, "[--long]",
     "the registered methods, in registration order; --long: with the library of each", list},
    {"invoke", Args::Method, Completion::Method, "METHOD",
     "call METHOD once on the session's instance", invoke},
    {"text", Args::NameText, Completion::None, "NAME VALUE",
     "set a text value: the rest of the line, or a \"quoted\" text with JSON escapes", set},
    {"int", Args::NameInteger, Completion::None, "NAME INTEGER", "set an integer value", set},
    {"real", Args::NameReal, Completion::None, "NAME NUMBER", "set a real-number value", set},
    {"unset", Args::Name, Completion::None, "NAME", "remove a value", unset},
    {"instance", Args::None, Completion::None, "", "call methods on the instance (the default)",
     instance},
    {"noinstance", Args::None, Completion::None, "",
     "call methods without an instance; the values are kept", noInstance},
    {"values", Args::None, Completion::None, "", "the instance's values, one a line", values},
    {"load", Args::Path, Completion::File, "PATH", "load another method library", load},
    {"help", Args::None, Completion::None, "", "this text", help},
    {"quit", Args::None, Completion::None, "", "end the session", quit},
};

}  // namespace

// The span stays valid for the whole run, as the table is static; commandCalled() relies on this
// by keeping it.
std::span<const ShellCommand> shellCommands() {
    return commandTable;
}

std::string shellHelp() {
    std::string text =
        "Commands, one a line (blank lines and lines starting with # are skipped):\n";
    for (const ShellCommand& c : commandTable) {
        // The same usage text appears in the parser's usage errors, so help and errors agree.
        text += helpEntry(withUsage(c.word, c.usage), c.help);
    }
    return text;
}

}  // namespace host
