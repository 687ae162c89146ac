// orvex-host: loads method libraries into the kernel's registry and invokes their methods by name.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "help.h"
#include "input.h"
#include "near_miss.h"
#include "operations.h"
#include "orvex/KError.h"
#include "orvex/KInstance.h"
#include "orvex/KOrvex.h"
#include "orvex/KText.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "outcome.h"
#include "platform.h"
#include "probe.h"
#include "shell_language.h"
#include "shown_windows.h"
#include "values.h"

#ifndef ORVEX_VERSION
#define ORVEX_VERSION "0.0.0"
#endif
#ifndef ORVEX_DEFAULT_LIBRARY_FOLDER
#define ORVEX_DEFAULT_LIBRARY_FOLDER "../lib/orvex"
#endif

namespace {

using namespace host;

constexpr const char* prefix = "orvex-host: ";

// What a command runs on: the parsed command line, the instance of an invoke, and the Qt
// application (a QApplication when windows can be shown; none for a command without windows).
struct Run {
    const QCommandLineParser& parser;
    const KInstancePtr& instance;
    QApplication* gui;
    QCoreApplication* app;
};

int runList(const Run& run) {
    return report(listMethods(run.parser.isSet("long")), std::cout, std::cerr, prefix);
}

int runInvoke(const Run& run) {
    const std::string method = run.parser.positionalArguments().at(1).toStdString();
    Outcome outcome;
    invokeMethod(method, run.instance, outcome);
    const int status = report(outcome, std::cout, std::cerr, prefix);
    if (run.gui != nullptr) {
        std::cout.flush();
        runWhileWindowsVisible(*run.gui);
    }
    return status;
}

int runShell(const Run& run) {
    return runShellSession(*run.app, run.gui != nullptr);
}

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
const HostCommand hostCommands[] = {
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

// The command line's options.
struct HostOption {
    QStringList names;
    QString valueName;  // empty for a switch
    const char* help;
    ShellCommand::Arguments value = ShellCommand::Arguments::None;  // for instance values
    bool global = false;  // for every command, not for one of them
};
const HostOption hostOptions[] = {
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

// The program's help, in the order of a manual page: --help prints it as text, --man as the
// manual page, so the two cannot drift apart.
std::vector<HelpSection> helpSections() {
    std::vector<HelpSection> sections;
    HelpSection& usage = sections.emplace_back(HelpSection{"Usage", {}, {}, {}});
    for (const HostCommand& c : hostCommands) {
        usage.lines.push_back("orvex-host [--library PATH]... " + withUsage(c.word, c.usage));
    }
    usage.lines.push_back("orvex-host --forget-probes");
    usage.lines.push_back("orvex-host --help | --version");

    std::string libraries =
        "The host loads, in this order: every library of the default folder, then each entry of "
        "ORVEX_METHOD_PATH, then each --library. The same library reached twice is loaded once. "
        "A folder loads every file in it whose name ends in " +
        std::string(platform::libraryExtension) +
        ", in name order. Before libraries are loaded for the first time, a probe loads them in "
        "a process of its own; one whose load crashes, exits, does not end in time, or fails after "
        "the library registered methods is refused. "
        "A verdict is kept in the user's cache folder until the library, or a file its load "
        "brought in, changes; a time-out or a signal from outside is not kept, and "
        "--forget-probes forgets them all. A probe cannot catch a library that behaves otherwise "
        "on its second load, nor harm done later, when a method runs. A library that "
        "cannot be loaded (refused, built for another kernel interface version, or failing as it "
        "registers its methods) is the command's failure (status 3) when --library or load names "
        "it; one the host found by itself is skipped with a warning, and list --long shows it.";
    if (platform::helpWords.warnsWritable) {
        libraries +=
            " A library, or a folder of them, that anyone but you or root may write is "
            "loaded with a warning.";
    }
    sections.push_back({"Description",
                        {},
                        {},
                        {"Loads method libraries into the Orvex kernel and calls their methods by "
                         "name.",
                         libraries}});

    HelpSection& commands = sections.emplace_back(HelpSection{"Commands", {}, {}, {}});
    for (const HostCommand& c : hostCommands) {
        commands.entries.emplace_back(std::string(c.word), std::string(c.help));
    }
    HelpSection& shell = sections.emplace_back(HelpSection{"Shell commands", {}, {}, {}});
    for (const ShellCommand& c : shellCommands()) {
        shell.entries.emplace_back(withUsage(c.word, c.usage), std::string(c.help));
    }

    HelpSection& options = sections.emplace_back(HelpSection{"Options", {}, {}, {}});
    for (const HostOption& o : hostOptions) {
        std::string head;
        for (const QString& name : o.names) {
            head += head.empty() ? "" : ", ";
            head += name.size() == 1 ? "-" : "--";
            head += name.toStdString();
        }
        if (!o.valueName.isEmpty()) {
            head += ' ';
            head += o.valueName.toStdString();
        }
        options.entries.emplace_back(head, o.help);
    }

    HelpSection& environment = sections.emplace_back(HelpSection{"Environment", {}, {}, {}});
    environment.entries = {
        {"ORVEX_METHOD_PATH",
         "folders and files of method libraries, separated by '" +
             std::string(1, platform::searchPathSeparator) +
             "', loaded after the default folder; an entry that names nothing or cannot be "
             "reached is skipped with a warning"},
        {"ORVEX_NO_PROBE",
         "set (to anything but 0), as --no-probe: method libraries are loaded without a probe"},
        {"ORVEX_PROBE_SECONDS",
         "how long a probe may take for each library before it is refused: a whole number of "
         "seconds from 1 to 600 (default: 10)"},
        {"ORVEX_OPEN_COMMAND", std::string("the program that opens documents (default: ") +
                                   platform::helpWords.opener + ")"},
        {"QT_QPA_PLATFORM",
         std::string("the Qt platform for windows (for example offscreen); without it, windows "
                     "need ") +
             platform::helpWords.windowSystem},
    };
    if (platform::helpWords.cache != nullptr) {
        environment.entries.emplace_back("XDG_CACHE_HOME", platform::helpWords.cache);
    }
    if (platform::helpWords.history != nullptr) {
        environment.entries.emplace_back("XDG_STATE_HOME", platform::helpWords.history);
    }

    HelpSection& files = sections.emplace_back(HelpSection{"Files", {}, {}, {}});
    files.entries.emplace_back(ORVEX_DEFAULT_LIBRARY_FOLDER,
                               "the default folder of method libraries, relative to this program");
    files.entries.emplace_back(platform::helpWords.historyFile,
                               "the shell's history at a terminal, up to 1,000 lines");
    files.entries.emplace_back(platform::helpWords.verdicts,
                               "the probes' verdicts, one file a library, in a folder only you may "
                               "use; one that others may change is not used");

    sections.push_back(
        {"Exit status",
         {},
         {{"0", "success"},
          {"1", "a method failed (its message is printed), or the output could not be written"},
          {"2",
           "usage error: a bad option, value or shell line, an unknown method, unreadable "
           "input"},
          {"3", "a method library could not be loaded"}},
         {}});
    sections.push_back({"Examples",
                        {"orvex-host list", "orvex-host invoke NO.ORVEX.ZEL.getAge --int age=42",
                         "printf 'int age 42\\ninvoke NO.ORVEX.ZEL.getAge\\n' | orvex-host shell"},
                        {},
                        {}});
    return sections;
}

// Where a usage error sends the user, unless it names what was meant.
constexpr std::string_view seeHelp = " (see --help)";

// A usage error's one line: the message, then `see`.
int usageError(const std::string& message, std::string_view see = seeHelp) {
    std::cerr << prefix << message << see << std::endl;
    return exitUsage;
}

// The options as given are checked before Qt's parser reads them, so that every message of the
// command line is worded as the host's others are. As the parser does, an option takes its value
// after '=' or as the next argument, one dash is as good as two, and "--" ends the options. The
// line is whole: a near miss names what was meant, anything else says where to look.
std::optional<std::string> optionProblem(const QStringList& args) {
    std::vector<std::string> names;
    for (const HostOption& o : hostOptions) {
        for (const QString& name : o.names) {
            names.push_back(name.toStdString());
        }
    }
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--")) {
            break;
        }
        if (!arg.startsWith('-') || arg == QStringLiteral("-")) {
            continue;
        }
        const qsizetype equals = arg.indexOf('=');
        const QString given = equals < 0 ? arg : arg.left(equals);
        const QString name = given.mid(given.startsWith(QStringLiteral("--")) ? 2 : 1);
        const HostOption* option = nullptr;
        for (const HostOption& o : hostOptions) {
            if (o.names.contains(name)) {
                option = &o;
            }
        }
        const std::string shown = kPrintable(given.toStdString(), kShownName);
        if (option == nullptr) {
            // Near by its name: the dashes are not part of what was mistyped.
            const std::optional<std::string> meant = nearMiss(name.toStdString(), names);
            return "unknown option " + shown +
                   (meant ? "; did you mean " + std::string(meant->size() == 1 ? "-" : "--") +
                                *meant + "?"
                          : std::string(seeHelp));
        }
        if (option->valueName.isEmpty() && equals >= 0) {
            return shown + " takes no value" + std::string(seeHelp);
        }
        if (!option->valueName.isEmpty() && equals < 0) {
            if (i + 1 == args.size()) {
                return shown + " needs " + option->valueName.toStdString() + std::string(seeHelp);
            }
            ++i;  // its value, whatever it looks like
        }
    }
    return std::nullopt;
}

// The default folder, relative to the program's own; empty when the program's folder cannot be
// told (it is never taken relative to the current folder).
std::string defaultLibraryFolder() {
    const std::string folder = platform::programFolder();
    if (folder.empty()) {
        return {};
    }
    // Joined as UTF-8 text (a char8_t path is UTF-8 on every platform): the system's long form
    // of a path has a root that lexically_normal() would take apart.
    const std::u8string joined =
        (std::filesystem::path(std::u8string(folder.begin(), folder.end())) /
         ORVEX_DEFAULT_LIBRARY_FOLDER)
            .lexically_normal()
            .u8string();
    return std::string(joined.begin(), joined.end());
}

// A path is bytes, as the system takes it, on every way in (--library, ORVEX_METHOD_PATH, the
// shell's load): in an argument, a byte that is not part of valid UTF-8 travels through Qt's
// parser as the lone surrogate U+DC00 + byte, and libraryPath() gives it back.
constexpr char16_t escapedByte = 0xDC00;

QString escapedPath(std::string_view bytes) {
    QString text;
    while (!bytes.empty()) {
        char32_t c = 0;
        const std::size_t n = kDecodeUtf8(bytes, c);
        if (n == 0) {
            text += QChar(char16_t(escapedByte + static_cast<unsigned char>(bytes.front())));
            bytes.remove_prefix(1);
            continue;
        }
        text += QString::fromUcs4(&c, 1);
        bytes.remove_prefix(n);
    }
    return text;
}

std::string libraryPath(const QString& argument) {
    std::string bytes;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument[i].unicode();
        if (unit >= escapedByte + 0x80 && unit <= escapedByte + 0xFF) {
            bytes += static_cast<char>(unit - escapedByte);
        } else {
            const qsizetype length =
                QChar::isHighSurrogate(unit) && i + 1 < argument.size() ? 2 : 1;
            bytes += argument.mid(i, length).toStdString();
            i += length - 1;
        }
    }
    return bytes;
}

// Where the method libraries come from, in order, and how the host came to each.
std::vector<Source> librarySources(const QCommandLineParser& parser) {
    std::vector<Source> sources;
    if (!parser.isSet("no-default-libraries")) {
        if (const std::string folder = defaultLibraryFolder(); !folder.empty()) {
            sources.push_back({folder, Found::InDefaultFolder});
        } else {
            std::cerr << prefix
                      << "warning: the program's own folder cannot be told, so its default "
                         "method libraries are not loaded"
                      << std::endl;
        }
        const std::string path = platform::environment("ORVEX_METHOD_PATH").value_or("");
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto end = rest.find(platform::searchPathSeparator);
            const std::string_view entry = rest.substr(0, end);
            if (!entry.empty()) {  // an empty entry is not the current folder
                sources.push_back({std::string(entry), Found::OnSearchPath});
            }
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    for (const QString& library : parser.values("library")) {
        sources.push_back({libraryPath(library), Found::ByName});
    }
    return sources;
}

// The instance of a one-shot invoke, from its --text, --int and --real options, through the
// same value syntax as the shell's text, int and real (texts are taken as they are).
std::optional<KInstancePtr> buildInstance(const QCommandLineParser& parser, std::string& error) {
    const KInstancePtr instance = KHost::createInstance();  // kept: lent without counting
    std::set<std::string> seen;
    for (const HostOption& o : hostOptions) {
        if (o.value == ShellCommand::Arguments::None) {
            continue;
        }
        const std::string option = "--" + o.names.front().toStdString();
        for (const QString& given : parser.values(o.names.front())) {
            const std::string arg = given.toStdString();
            const auto eq = arg.find('=');
            if (eq == std::string::npos) {
                error = option + " needs NAME=VALUE, not " + quoteWord(arg);
                return std::nullopt;
            }
            const std::string name = arg.substr(0, eq);
            if (!isValidValueName(name)) {
                error = quoteWord(name) + " is not a value name";
                return std::nullopt;
            }
            if (!seen.insert(name).second) {
                error = "the value " + quoteWord(name) + " is given twice";
                return std::nullopt;
            }
            std::string why;
            std::optional<KValue> value = parseValue(o.value, arg.substr(eq + 1), false, why);
            if (!value) {
                error = option + " " + name + ": " + why;
                return std::nullopt;
            }
            instance->setValue(name, std::move(*value));
        }
    }
    return instance;
}

// Decodes the arguments unit for unit (QString::fromUtf16 would take a leading U+FEFF for a
// byte-order mark). Texts must be valid UTF-8; the value of --library is a path.
std::optional<QStringList> decodeArguments(int argc, char** argv, std::string& error) {
    QStringList args;
    const std::vector<std::string> utf8 = platform::arguments(argc, argv);
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto decoded = kToUtf16(utf8[i]);
        if (decoded) {
            args << QString(reinterpret_cast<const QChar*>(decoded->data()),
                            qsizetype(decoded->size()));
        } else if (i > 0 && utf8[i - 1] == "--library") {
            args << escapedPath(utf8[i]);
        } else if (utf8[i].starts_with("--library=")) {
            args << QStringLiteral("--library=") +
                        escapedPath(std::string_view(utf8[i]).substr(10));
        } else {
            error = "argument " + std::to_string(i) + " is not valid UTF-8: " + quoteWord(utf8[i]);
            return std::nullopt;
        }
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    platform::reopenClosedStandardStreams();
    platform::restrictLibrarySearch();
    // A probe of libraries, started by a host that is about to load them (see probe.h); its
    // arguments as the host's are read, in UTF-8 from what the system gives.
    if (argc >= 3 && std::string_view(argv[1]) == "--probe") {
        const std::vector<std::string> arguments = platform::arguments(argc, argv);
        return probe::runProbe({arguments.begin() + 2, arguments.end()});
    }
    // Output goes out in blocks as large as the input's (the shell flushes once per read), not
    // in the C library's default 4 KiB; a terminal keeps its line buffering.
    if (!platform::isTerminal(1)) {
        static char outputBuffer[64 * 1024];
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    }
    // The build makes the manual page with this; dated SOURCE_DATE_EPOCH, or today.
    if (argc == 2 && std::string_view(argv[1]) == "--man") {
        std::time_t when = std::time(nullptr);
        if (const auto epoch = platform::environment("SOURCE_DATE_EPOCH")) {
            when = static_cast<std::time_t>(std::strtoll(epoch->c_str(), nullptr, 10));
        }
        char date[16] = "";
        std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&when));
        std::cout << manPage(helpSections(), date, ORVEX_VERSION) << std::flush;
        return std::cout ? exitSuccess : exitMethodFailed;
    }
    std::string error;
    const std::optional<QStringList> args = decodeArguments(argc, argv, error);
    if (!args) {
        return usageError(error);
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const HostOption& o : hostOptions) {
        parser.addOption(QCommandLineOption(o.names, o.help, o.valueName));
    }
    if (const std::optional<std::string> problem = optionProblem(*args)) {
        return usageError(*problem, {});
    }
    if (!parser.parse(*args)) {
        return usageError(parser.errorText().toStdString());  // what the check above missed
    }
    if (parser.isSet("help")) {
        std::cout << helpText(helpSections()) << std::flush;
        return exitSuccess;
    }
    if (parser.isSet("version")) {
        std::cout << "orvex-host " ORVEX_VERSION << std::endl;
        return exitSuccess;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() && parser.isSet("forget-probes")) {
        std::string error;
        if (!probe::forgetVerdicts(error)) {
            std::cerr << prefix << error << std::endl;
            return exitMethodFailed;
        }
        return exitSuccess;
    }
    if (positional.isEmpty()) {
        return usageError("no command given");
    }
    const std::string word = positional.front().toStdString();
    const HostCommand* command = nullptr;
    for (const HostCommand& c : hostCommands) {
        if (c.word == word) {
            command = &c;
        }
    }
    if (command == nullptr) {
        std::vector<std::string_view> words;
        for (const HostCommand& c : hostCommands) {
            words.push_back(c.word);
        }
        return usageError("unknown command " + quoteWord(word) + didYouMean(word, words, seeHelp),
                          {});
    }
    if (positional.size() != command->positional + 1) {
        if (command->positional == 0) {
            return usageError(word + " takes no arguments");
        }
        return usageError(positional.size() <= command->positional ? word + " needs a METHOD"
                                                                   : word + " takes one METHOD");
    }
    for (const HostOption& o : hostOptions) {
        const std::string name = o.names.back().toStdString();
        if (o.global || !parser.isSet(o.names.back()) ||
            std::ranges::find(command->options, name) != command->options.end()) {
            continue;
        }
        std::string owners;
        for (const HostCommand& c : hostCommands) {
            if (std::ranges::find(c.options, name) != c.options.end()) {
                owners += owners.empty() ? "" : ", ";
                owners += c.word;
            }
        }
        return usageError("--" + name + " belongs to " + owners);
    }
    if (parser.isSet("no-instance") &&
        (parser.isSet("text") || parser.isSet("int") || parser.isSet("real"))) {
        return usageError("--no-instance cannot be combined with --text, --int or --real");
    }
    KInstancePtr instance;
    if (command->positional > 0 && !parser.isSet("no-instance")) {
        std::optional<KInstancePtr> built = buildInstance(parser, error);
        if (!built) {
            return usageError(error);
        }
        instance = *built;
    }

    // Widgets need a QApplication, which needs a display; a command that never shows a window
    // does not wait for the display to answer. The shell reads its input in an event loop
    // either way.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    std::optional<QApplication> gui;
    std::optional<QCoreApplication> console;
    if (command->windows) {
        const std::string problem = displayProblem();
        if (problem.empty()) {
            gui.emplace(qtArgc, qtArgv);
        } else {
            KHost::setWindowProblem(problem);  // a method that wants a window says it
            if (command->eventLoop) {
                console.emplace(qtArgc, qtArgv);
            }
        }
    }

    Status status;
    const auto shutDown = [&] {
        try {
            KHost::destroyMethods();  // while the application object still exists
        } catch (const std::exception& e) {
            std::cerr << prefix << kPrintable(e.what(), kShownReason) << std::endl;
            status.record(exitMethodFailed);
        }
        gui.reset();
        console.reset();
        std::cout.flush();
        if (!std::cout) {
            std::cerr << prefix << "cannot write standard output" << std::endl;
            status.record(exitMethodFailed);
        }
        return status.value();
    };

    const std::string noProbe = platform::environment("ORVEX_NO_PROBE").value_or("");
    probe::setEnabled(!parser.isSet("no-probe") && (noProbe.empty() || noProbe == "0"));
    if (parser.isSet("forget-probes")) {
        std::string error;
        if (!probe::forgetVerdicts(error)) {
            std::cerr << prefix << error << std::endl;
            status.record(exitMethodFailed);
            return shutDown();
        }
    }
    const auto sayNow = [&](const Outcome& early) {
        status.record(report(early, std::cout, std::cerr, prefix));
        std::cerr.flush();
    };
    loadMethodLibraries(librarySources(parser), sayNow, [&](const Outcome& loaded) {
        status.record(report(loaded, std::cout, std::cerr, prefix));
        return status.value() == exitSuccess;
    });
    if (status.value() != exitSuccess) {
        return shutDown();
    }

    QCoreApplication* const app = gui       ? static_cast<QCoreApplication*>(&*gui)
                                  : console ? &*console
                                            : nullptr;
    status.record(command->action(Run{parser, instance, gui ? &*gui : nullptr, app}));
    return shutDown();
}
