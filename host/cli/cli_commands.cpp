/*
 * Drives the command line from two tables, one of commands and one of options. checkOptions walks
 * the raw arguments against the option table; chosenCommand takes the line as Qt parsed it, finds
 * the command's row and refuses a wrong argument count or options that belong to other commands;
 * buildInstance turns --text, --int and --real into instance values. A row's action works from a
 * Run, returns a status and relies on those checks having passed.
 */
#include "cli_commands.h"

#include <QApplication>
#include <QCommandLineParser>
#include <algorithm>
#include <iostream>
#include <set>

#include "default_folder.h"
#include "input.h"
#include "near_miss.h"
#include "operations.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "outcome.h"
#include "shown_windows.h"
#include "values.h"

namespace host {

namespace {

int runList(const Run& run) {
    return report(listMethods(run.parser.isSet("long")), std::cout, std::cerr);
}

// METHOD is positional argument 1, after the command word itself; at(1) is valid only because
// chosenCommand refuses an invoke whose positional count is not 2.
int runInvoke(const Run& run) {
    const std::string method = run.parser.positionalArguments().at(1).toStdString();
    Outcome outcome;
    invokeMethod(method, run.instance, outcome);
    const int status = report(outcome, std::cout, std::cerr);
    if (run.gui != nullptr) {
        // The outcome is already reported, so the wait does not change the status. The flush puts
        // the result out before the event loop blocks; left in the buffer, it could stay unseen
        // until the windows close.
        std::cout.flush();
        runWhileWindowsVisible(*run.gui);
    }
    return status;
}

int runShell(const Run& run) {
    return runShellSession(*run.app, run.gui != nullptr);
}

// Help prints the rows in this order. An option listed in a row must be spelled as the last name
// of its optionTable row, because chosenCommand compares it with names.back(); under another
// spelling it would be refused even with its own command.
const HostCommand commandTable[] = {
    {"list",
     "[--long]",
     "print the registered method names, one a line, in registration order; with --long, each "
     "with the library it came from",
     0,
     {"long"},
     false,
     false,
     runList},
    {"invoke",
     "METHOD [--no-instance] [--text NAME=VALUE]... [--int NAME=INTEGER]... [--real "
     "NAME=NUMBER]...",
     "call METHOD once on an instance built from the --text, --int and --real values (or on no "
     "instance with --no-instance); print \"result: VALUE\" when the call gives a result. When "
     "the method shows a window, wait until no window is visible any more.",
     1,
     {"no-instance", "text", "int", "real"},
     true,
     false,
     runInvoke},
    {"shell",
     "",
     "read commands from standard input, one a line, with one instance for the whole session "
     "(the commands are below; on a terminal, with line editing, history and completion)",
     0,
     {},
     true,
     true,
     runShell},
};

// The order matters beyond the help: buildInstance walks the table from the top, so --text values
// are handled before --int and --real ones, whatever their order on the command line.
const HostOption optionTable[] = {
    {{"library"},
     "PATH",
     "load the method library at PATH too, after the default ones; a folder loads every library "
     "in it. Give it more than once to load several, in order",
     ShellCommand::Arguments::None,
     true},
    {{"no-default-libraries"},
     "",
     "load only the libraries given with --library: not those of the default folder "
     "(" ORVEX_DEFAULT_LIBRARY_FOLDER ", relative to this program) and of ORVEX_METHOD_PATH",
     ShellCommand::Arguments::None,
     true},
    {{"long"}, "", "with list: show the library each method came from"},
    {{"text"},
     "NAME=VALUE",
     "give the instance a text value (UTF-8, taken as it is)",
     ShellCommand::Arguments::NameText},
    {{"int"},
     "NAME=INTEGER",
     "give the instance an integer value",
     ShellCommand::Arguments::NameInteger},
    {{"real"},
     "NAME=NUMBER",
     "give the instance a real-number value",
     ShellCommand::Arguments::NameReal},
    {{"no-instance"}, "", "call the method without an instance"},
    {{"no-probe"},
     "",
     "load method libraries without probing them first in a process of their own",
     ShellCommand::Arguments::None,
     true},
    {{"forget-probes"},
     "",
     "forget the probes' verdicts, so that every method library is probed again",
     ShellCommand::Arguments::None,
     true},
    {{"h", "help"}, "", "show this help and exit", ShellCommand::Arguments::None, true},
    {{"version"}, "", "show the version and exit", ShellCommand::Arguments::None, true},
};

}  // namespace

std::span<const HostCommand> hostCommands() {
    return commandTable;
}

std::span<const HostOption> hostOptions() {
    return optionTable;
}

Result<> checkOptions(const QStringList& args) {
    std::vector<std::string> names;
    for (const HostOption& o : optionTable) {
        for (const QString& name : o.names) {
            names.push_back(name.toStdString());
        }
    }
    // Index 0 is the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // What follows "--" is positional, even when it begins with a dash.
        if (arg == QStringLiteral("--")) {
            break;
        }
        if (!arg.startsWith('-') || arg == QStringLiteral("-")) {
            continue;
        }
        // Only the first '=' splits the argument: "--int=age=42" gives "--int" here, and the
        // second '=' stays in the value.
        const qsizetype equals = arg.indexOf('=');
        const QString given = equals < 0 ? arg : arg.left(equals);
        const QString name = given.mid(given.startsWith(QStringLiteral("--")) ? 2 : 1);
        const HostOption* option = nullptr;
        for (const HostOption& o : optionTable) {
            if (o.names.contains(name)) {
                option = &o;
            }
        }
        const std::string shown = kPrintable(given.toStdString(), kShownName);
        if (option == nullptr) {
            // Near by its name: the dashes are not part of what was mistyped.
            const std::optional<std::string> meant = nearMiss(name.toStdString(), names);
            // A suggestion gets the dashes its length calls for: "h" is shown as "-h", "help" as
            // "--help".
            return Failure{"unknown option " + shown +
                           (meant ? "; did you mean " +
                                        std::string(meant->size() == 1 ? "-" : "--") + *meant + "?"
                                  : std::string(seeHelp))};
        }
        if (option->valueName.isEmpty() && equals >= 0) {
            return Failure{shown + " takes no value" + std::string(seeHelp)};
        }
        // A value in an argument of its own is stepped over, so in "--library -x" the -x is not
        // reported as an unknown option. When the option is the last argument, there is no value
        // to take.
        if (!option->valueName.isEmpty() && equals < 0) {
            if (i + 1 == args.size()) {
                return Failure{shown + " needs " + option->valueName.toStdString() +
                               std::string(seeHelp)};
            }
            ++i;  // its value, whatever it looks like
        }
    }
    return {};
}

Result<const HostCommand*> chosenCommand(const QCommandLineParser& parser) {
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return Failure{"no command given" + std::string(seeHelp)};
    }
    const std::string word = positional.front().toStdString();
    const HostCommand* command = nullptr;
    for (const HostCommand& c : commandTable) {
        if (c.word == word) {
            command = &c;
        }
    }
    if (command == nullptr) {
        std::vector<std::string_view> words;
        for (const HostCommand& c : commandTable) {
            words.push_back(c.word);
        }
        return Failure{"unknown command " + quoteWord(word) + didYouMean(word, words, seeHelp)};
    }
    // The count includes the command word, so invoke, with positional 1, needs a size of 2.
    // "invoke" alone has size 1 and needs a METHOD; "invoke A B" has size 3 and is told that it
    // takes one.
    if (positional.size() != command->positional + 1) {
        const std::string quoted = quoteWord(word);
        const std::string problem = command->positional == 0 ? quoted + " takes no arguments"
                                    : positional.size() <= command->positional
                                        ? quoted + " needs a METHOD"
                                        : quoted + " takes one METHOD";
        return Failure{problem + std::string(seeHelp)};
    }
    // Looks for an option that is set but is neither global nor listed by the command. "list --int
    // a=1" ends here with "--int belongs to invoke"; the owners are gathered from the command
    // table, so the message follows the table.
    for (const HostOption& o : optionTable) {
        const std::string name = o.names.back().toStdString();
        if (o.global || !parser.isSet(o.names.back()) ||
            std::ranges::find(command->options, name) != command->options.end()) {
            continue;
        }
        std::string owners;
        for (const HostCommand& c : commandTable) {
            if (std::ranges::find(c.options, name) != c.options.end()) {
                owners += owners.empty() ? "" : ", ";
                owners += c.word;
            }
        }
        return Failure{"--" + name + " belongs to " + owners + std::string(seeHelp)};
    }
    // Values would have no instance to go to.
    if (parser.isSet("no-instance") &&
        (parser.isSet("text") || parser.isSet("int") || parser.isSet("real"))) {
        return Failure{"--no-instance cannot be combined with --text, --int or --real" +
                       std::string(seeHelp)};
    }
    return command;
}

// Stops at the first bad value; a partly filled instance is never returned.
Result<KInstancePtr> buildInstance(const QCommandLineParser& parser) {
    const KInstancePtr instance = KHost::createInstance();  // kept: lent without counting
    std::set<std::string> seen;
    for (const HostOption& o : optionTable) {
        if (o.value == ShellCommand::Arguments::None) {
            continue;
        }
        const std::string option = "--" + o.names.front().toStdString();
        for (const QString& given : parser.values(o.names.front())) {
            const std::string arg = given.toStdString();
            // The first '=' ends the name, so "title=a=b" sets title to "a=b". With nothing after
            // the '=', parseValue gets an empty text.
            const auto eq = arg.find('=');
            if (eq == std::string::npos) {
                return Failure{option + " needs " + o.valueName.toStdString() + ", not " +
                               quoteWord(arg)};
            }
            const std::string name = arg.substr(0, eq);
            if (!isValidValueName(name)) {
                return Failure{option + ": " + quoteWord(name) + " is not a value name"};
            }
            // The set is shared by the three kinds of value: "--text a=x --int a=1" is refused,
            // where otherwise the integer would replace the text.
            if (!seen.insert(name).second) {
                return Failure{"the value " + quoteWord(name) + " is given twice"};
            }
            Result<KValue> value = parseValue(o.value, arg.substr(eq + 1), false);
            if (!value) {
                return Failure{option + " " + name + ": " + value.reason()};
            }
            instance->setValue(name, std::move(*value));
        }
    }
    return instance;
}

}  // namespace host
