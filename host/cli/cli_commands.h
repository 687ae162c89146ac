#pragma once

#include <QStringList>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "help.h"
#include "orvex/KInstance.h"
#include "result.h"
#include "shell_language.h"

class QApplication;
class QCommandLineParser;
class QCoreApplication;

// The command line: its commands and options, each a row that parsing, checking, help and
// dispatch all read.
namespace host {

// What a command runs on: the parsed command line, the instance of an invoke, and the Qt
// application (a QApplication when windows can be shown; none for a command without windows).
struct Run {
    const QCommandLineParser& parser;
    const KInstancePtr& instance;
    QApplication* gui;
    QCoreApplication* app;
};

// The command line's commands: each row gives the word, what follows it, a line of help, the
// options that belong to it and its action. Parsing, checking, help and dispatch all read it.
struct HostCommand {
    std::string_view word;
    std::string_view usage;  // what follows the options
    std::string_view help;
    int positional;                         // the arguments after the word
    std::vector<std::string_view> options;  // the options that belong to it
    bool windows;                           // whether it may show windows: it needs a display
    bool eventLoop;  // whether it runs an event loop, with a display or without
    int (*action)(const Run&);
};
std::span<const HostCommand> hostCommands();

// The command line's options.
struct HostOption {
    QStringList names;
    QString valueName;  // empty for a switch
    const char* help;
    ShellCommand::Arguments value = ShellCommand::Arguments::None;  // for instance values
    bool global = false;  // for every command, not for one of them
};
std::span<const HostOption> hostOptions();

// Where a usage error sends the user, unless it names what was meant.
constexpr std::string_view seeHelp = " (see --help)";

// The options as given, checked before Qt's parser reads them, so that every message of the
// command line is worded as the host's others are; a failure's reason is the whole message.
Result<> checkOptions(const QStringList& args);

// The command that the parsed command line names, with the options it may take; a failure's
// reason is the whole message.
Result<const HostCommand*> chosenCommand(const QCommandLineParser& parser);

// The instance of a one-shot invoke, from its --text, --int and --real options, through the
// same value syntax as the shell's text, int and real (texts are taken as they are).
Result<KInstancePtr> buildInstance(const QCommandLineParser& parser);

// The program's help, in the order of a manual page (cli_help.cpp): --help prints it as text,
// --man as the manual page, so the two cannot drift apart.
std::vector<HelpSection> helpSections();

}  // namespace host
