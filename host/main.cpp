// orvex-host: loads method libraries into the kernel's registry and invokes their methods by name.

#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

#include "gui.h"
#include "lines.h"
#include "orvex/KError.h"
#include "orvex/KInstance.h"
#include "orvex/KOrvex.h"
#include "platform.h"
#include "session.h"
#include "values.h"

#ifndef ORVEX_VERSION
// Must be a string literal when the build defines it, as it is joined to its neighbours at compile
// time; the same holds for the library path below.
#define ORVEX_VERSION "0.0.0"
#endif
#ifndef ORVEX_DEFAULT_LIBRARY
#define ORVEX_DEFAULT_LIBRARY "../lib/orvex/liborvexmethods.so"
#endif

namespace {

using namespace host;

// ORVEX_DEFAULT_LIBRARY is pasted into the text, so the help names the path this build really
// uses.
const char* const helpText =
    "Usage:\n"
    "  orvex-host [--library PATH]... list\n"
    "  orvex-host [--library PATH]... invoke METHOD [--no-instance]\n"
    "             [--text NAME=VALUE]... [--int NAME=INTEGER]...\n"
    "  orvex-host [--library PATH]... shell\n"
    "  orvex-host --help | --version\n"
    "\n"
    "Loads method libraries into the Orvex kernel and calls their methods by name.\n"
    "\n"
    "Commands:\n"
    "  list          print the registered method names, one a line, in registration order\n"
    "  invoke        call METHOD once on an instance built from the --text and --int values\n"
    "                (or on no instance with --no-instance); print \"result: VALUE\" when the\n"
    "                call gives a result. When the method shows a window, wait until no\n"
    "                window is visible any more.\n"
    "  shell         read commands from standard input, one a line, with one instance for the\n"
    "                whole session; 'help' inside the shell lists its commands\n"
    "\n"
    "Options:\n"
    "  --library PATH      load the method library at PATH instead of the default one; give it\n"
    "                      more than once to load several libraries, in order\n"
    "                      (default: " ORVEX_DEFAULT_LIBRARY
    ", relative to this program)\n"
    "  --text NAME=VALUE   give the instance a text value (UTF-8)\n"
    "  --int NAME=INTEGER  give the instance an integer value\n"
    "  --no-instance       call the method without an instance\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Environment:\n"
    "  ORVEX_OPEN_COMMAND  the program that opens documents (default: xdg-open)\n"
    "  QT_QPA_PLATFORM     the Qt platform for windows (for example offscreen); without it,\n"
    "                      windows need an X display in DISPLAY\n"
    "\n"
    "Exit status:\n"
    "  0  success\n"
    "  1  a method failed (its message is printed), or the output could not be written\n"
    "  2  usage error: a bad option, value or shell line, an unknown method\n"
    "  3  a method library could not be loaded\n"
    "\n"
    "Examples:\n"
    "  orvex-host list\n"
    "  orvex-host invoke NO.ORVEX.ZEL.getAge --int age=42\n"
    "  orvex-host shell < examples/session.orvex\n";

constexpr const char* prefix = "orvex-host: ";

// Prints the message and returns the exit status, so that a caller can end with `return
// usageError(...)`.
int usageError(const std::string& message) {
    std::cerr << prefix << message << " (see 'orvex-host --help')" << std::endl;
    return exitUsage;
}

// Joins the built-in relative path to the program's own folder, so the current directory does not
// matter: a program in /opt/orvex/bin gives /opt/orvex/lib/orvex/liborvexmethods.so. The ".." is
// resolved in the text alone, without following symbolic links. When the folder is not known, the
// path stays relative.
std::string defaultLibrary() {
    const std::string folder = platform::programFolder();
    if (folder.empty()) {
        return ORVEX_DEFAULT_LIBRARY;
    }
    return (std::filesystem::path(folder) / ORVEX_DEFAULT_LIBRARY).lexically_normal().string();
}

// The instance of a one-shot invoke, from its --text and --int options.
std::optional<KInstancePtr> buildInstance(const QCommandLineParser& parser, std::string& error) {
    const KInstancePtr instance = KInstance::create();
    // Shared by both options, so a name given once with --text and once with --int is refused as
    // well.
    std::set<std::string> seen;
    // Checks one NAME=VALUE and stores it in the instance. On false, `error` holds the message for
    // the user and the caller gives up the whole instance.
    const auto add = [&](const QString& option, bool integer) -> bool {
        const std::string arg = option.toStdString();
        // The first '=' divides the argument, so a value may hold more of them: "a=b=c" is the
        // name "a" with the value "b=c". An empty value passes for --text, but not for --int,
        // where parseInteger() refuses it.
        const auto eq = arg.find('=');
        const std::string kind = integer ? "--int" : "--text";
        if (eq == std::string::npos) {
            error = kind + " needs NAME=VALUE, not " + quoteWord(arg);
            return false;
        }
        const std::string name = arg.substr(0, eq);
        const std::string value = arg.substr(eq + 1);
        if (!isValidValueName(name)) {
            error = quoteWord(name) + " is not a value name";
            return false;
        }
        if (!seen.insert(name).second) {
            error = "the value " + quoteWord(name) + " is given twice";
            return false;
        }
        if (integer) {
            const auto number = parseInteger(value);
            if (!number) {
                error = "--int " + name + ": " + quoteWord(value) +
                        " is not an integer in the range of long";
                return false;
            }
            instance->setValue(name, KValue(*number));
        } else {
            instance->setValue(name, KValue(option.mid(qsizetype(eq) + 1).toStdU16String()));
        }
        return true;
    };
    // Texts go first whatever their order on the command line, so with mistakes in both options
    // the one in --text is reported.
    for (const QString& v : parser.values("text")) {
        if (!add(v, false)) {
            return std::nullopt;
        }
    }
    for (const QString& v : parser.values("int")) {
        if (!add(v, true)) {
            return std::nullopt;
        }
    }
    return instance;
}

void showPrompt() {
    // Goes to standard error, so that standard output holds results alone, and is flushed because
    // no newline follows it.
    std::cerr << "orvex> " << std::flush;
}

// Runs the shell until its input ends or a line asks to quit, and returns the session's status.
// `app` is null when no window can be shown; `note` then says why, and lines are read by a plain
// blocking loop instead of Qt's event loop.
int runShell(QApplication* app, const std::string& note) {
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    Session session(std::cout, std::cerr);
    session.setFailureNote(note);
    // The handler refers to `reader` inside its own initialiser, which works because it is first
    // called when input is fed, after construction. Stopping the reader there also drops the lines
    // that came in the same chunk after the quitting one.
    LineReader reader(
        [&](std::string_view line) {
            session.runLine(line);
            if (session.quitRequested()) {
                reader.stop();
            }
        },
        [&] { session.skipOverlongLine(); });
    if (app != nullptr) {
        // The event loop is needed so that windows opened by a method stay alive while the shell
        // waits for its next line.
        runShellWithEventLoop(*app, session, reader, interactive);
    } else if (const int error = readAll(STDIN_FILENO, reader,
                                         interactive ? showPrompt : std::function<void()>());
               error != 0) {
        // The session has to hear of a read error before its status is taken below.
        session.inputFailed(error);
    }
    return session.status();
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before anything opens a file: on POSIX a new file takes the lowest free descriptor,
    // and in place of a closed standard stream it would receive the program's output.
    platform::reopenClosedStandardStreams();
    QStringList args;
    // Starts at 0 because QCommandLineParser expects the program's name as the first argument and
    // skips it.
    for (int i = 0; i < argc; ++i) {
        const auto decoded = decodeUtf8(argv[i]);
        if (!decoded) {
            return usageError("argument " + std::to_string(i) +
                              " is not valid UTF-8: " + quoteWord(argv[i]));
        }
        // Unit for unit (QString::fromUtf16 would treat a leading U+FEFF as a byte-order mark).
        args << QString(reinterpret_cast<const QChar*>(decoded->data()),
                        qsizetype(decoded->size()));
    }

    QCommandLineParser parser;
    // Makes "-text" mean the same as "--text" instead of a row of one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({
        {"library", "", "PATH"},
        {"text", "", "NAME=VALUE"},
        {"int", "", "NAME=INTEGER"},
        {"no-instance", ""},
        {{"h", "help"}, ""},
        {"version", ""},
    });
    // parse() and not process(), which would print and exit by itself; this way a mistake gets
    // this program's message and exit status, and no application object is needed yet.
    if (!parser.parse(args)) {
        return usageError(parser.errorText().toStdString());
    }
    // Asked before the command is looked at, so that --help and --version work without one.
    if (parser.isSet("help")) {
        std::cout << helpText << std::flush;
        return exitSuccess;
    }
    if (parser.isSet("version")) {
        std::cout << "orvex-host " ORVEX_VERSION << std::endl;
        return exitSuccess;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        return usageError("no command given");
    }
    const std::string command = positional.front().toStdString();
    std::string method;
    if (command == "invoke") {
        if (positional.size() != 2) {
            return usageError(positional.size() < 2 ? "invoke needs a METHOD"
                                                    : "invoke takes one METHOD");
        }
        method = positional.at(1).toStdString();
    } else if (command == "list" || command == "shell") {
        if (positional.size() != 1) {
            return usageError(command + " takes no arguments");
        }
        // Refused and not ignored, since these two commands build no instance from options.
        if (parser.isSet("text") || parser.isSet("int") || parser.isSet("no-instance")) {
            return usageError("--text, --int and --no-instance belong to invoke");
        }
    } else {
        return usageError("unknown command " + quoteWord(command));
    }

    // Two levels of absence: an empty optional means that no instance was built, a null pointer
    // inside it is the wish of --no-instance. It is filled before a library is loaded, so a usage
    // error runs no library code.
    std::optional<KInstancePtr> instance;
    if (command == "invoke") {
        if (parser.isSet("no-instance")) {
            if (parser.isSet("text") || parser.isSet("int")) {
                return usageError("--no-instance cannot be combined with --text or --int");
            }
            instance = KInstancePtr();
        } else {
            std::string error;
            instance = buildInstance(parser, error);
            if (!instance) {
                return usageError(error);
            }
        }
    }

    // Widgets need a QApplication, which needs a display; 'list' never shows a window, and
    // does not wait for the display to answer.
    static int qtArgc = 1;
    // QApplication keeps references to both, so they are static and outlive it. They hold just the
    // program's name, which keeps Qt from reading the host's own options.
    static char* qtArgv[] = {argv[0], nullptr};
    // An optional, so that shutDown() can destroy the application at a chosen moment and not at
    // the end of main().
    std::optional<QApplication> app;
    std::string noWindow;
    if (command != "list") {
        // An empty answer means a display can be used. Otherwise the program goes on without a
        // QApplication, and the reason is passed along for a method that needs a window.
        const std::string problem = displayProblem();
        if (problem.empty()) {
            app.emplace(qtArgc, qtArgv);
        } else {
            noWindow = "no window can be shown: " + problem;
        }
    }

    // The way out for the returns from here on. The methods go first, then the application, then
    // the output is flushed and checked. An earlier failure keeps its status: a method that failed
    // with 1 still gives 1 when the output cannot be written, while a success turns into
    // exitMethodFailed.
    const auto shutDown = [&](int status) {
        try {
            KOrvex::destroyMethods();  // while the application object still exists
        } catch (const std::exception& e) {
            std::cerr << prefix << kPrintable(e.what(), 1024) << std::endl;
            status = status != exitSuccess ? status : exitMethodFailed;
        }
        app.reset();
        std::cout.flush();
        // Tested after the flush because buffered output, to a full disk for example, fails only
        // when it is really written.
        if (!std::cout) {
            std::cerr << prefix << "cannot write standard output" << std::endl;
            return status != exitSuccess ? status : exitMethodFailed;
        }
        return status;
    };

    QStringList libraries = parser.values("library");
    // A --library option replaces the default library and does not add to it.
    if (libraries.isEmpty()) {
        libraries << QString::fromStdString(defaultLibrary());
    }
    // Loads in the order given and ends at the first failure, so the libraries after it are not
    // tried. The methods loaded until then are still destroyed by shutDown().
    for (const QString& library : libraries) {
        const int status = loadMethodLibrary(library.toStdString(), std::cerr, prefix);
        if (status != exitSuccess) {
            return shutDown(status);
        }
    }

    if (command == "list") {
        for (const std::string& name : KOrvex::methodNames()) {
            std::cout << name << '\n';
        }
        std::cout.flush();
        return shutDown(exitSuccess);
    }
    if (command == "shell") {
        return shutDown(runShell(app ? &*app : nullptr, noWindow));
    }
    // The dereference holds because each path of `invoke` above has either filled the optional or
    // returned.
    const int status = invokeMethod(method, *instance, std::cout, std::cerr, prefix, noWindow);
    if (app) {
        // Runs after a failed call too, since the method may have shown a window before it failed;
        // the status is already settled.
        runWhileWindowsVisible(*app);
    }
    return shutDown(status);
}
