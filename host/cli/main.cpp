// orvex-host: loads method libraries into the kernel's registry and invokes their methods by name.
// This is the program's lifetime: its arguments are read, the command chosen, the Qt application
// made as the command needs it, the libraries loaded, the command run, and all of it ended in
// order.

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <optional>

#include "argument_bytes.h"
#include "cli_commands.h"
#include "diagnostic.h"
#include "display.h"
#include "help.h"
#include "library_sources.h"
#include "operations.h"
#include "orvex/KInstance.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "outcome.h"
#include "platform.h"
#include "probe.h"
#include "shown_windows.h"

#ifndef ORVEX_VERSION
#define ORVEX_VERSION "0.0.0"
#endif

namespace {

using namespace host;

// Standard output flushed: what was written reached it, or one line says it did not.
int flushedOutput() {
    std::cout.flush();
    if (!std::cout) {
        say(std::cerr, "cannot write standard output");
        return exitMethodFailed;
    }
    return exitSuccess;
}

// A usage error's one line.
int usageError(const std::string& message) {
    say(std::cerr, message);
    return exitUsage;
}

// --forget-probes: every verdict forgotten, or one line that says why not.
bool forgetProbes() {
    const Result<> forgotten = probe::forgetVerdicts();
    if (!forgotten) {
        say(std::cerr, forgotten.reason());
    }
    return static_cast<bool>(forgotten);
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
        std::cout << manPage(helpSections(), date, ORVEX_VERSION);
        return flushedOutput();
    }
    const Result<QStringList> args = decodeArguments(platform::arguments(argc, argv));
    if (!args) {
        return usageError(args.reason() + std::string(seeHelp));
    }

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const HostOption& o : hostOptions()) {
        parser.addOption(QCommandLineOption(o.names, o.help, o.valueName));
    }
    if (const Result<> options = checkOptions(*args); !options) {
        return usageError(options.reason());
    }
    if (!parser.parse(*args)) {
        // What the check above missed.
        return usageError(parser.errorText().toStdString() + std::string(seeHelp));
    }
    if (parser.isSet("help")) {
        std::cout << helpText(helpSections());
        return flushedOutput();
    }
    if (parser.isSet("version")) {
        std::cout << "orvex-host " ORVEX_VERSION "\n";
        return flushedOutput();
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty() && parser.isSet("forget-probes")) {
        return forgetProbes() ? exitSuccess : exitMethodFailed;
    }
    const Result<const HostCommand*> chosen = chosenCommand(parser);
    if (!chosen) {
        return usageError(chosen.reason());
    }
    const HostCommand* const command = *chosen;
    KInstancePtr instance;
    if (command->positional > 0 && !parser.isSet("no-instance")) {
        Result<KInstancePtr> built = buildInstance(parser);
        if (!built) {
            return usageError(built.reason() + std::string(seeHelp));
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
        if (const Result<> display = checkDisplay()) {
            gui.emplace(qtArgc, qtArgv);
        } else {
            KHost::setWindowProblem(display.reason());  // a method that wants a window says it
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
            say(std::cerr, kPrintable(e.what(), kShownReason));
            status.record(exitMethodFailed);
        }
        gui.reset();
        console.reset();
        status.record(flushedOutput());
        return status.value();
    };

    const std::string noProbe = platform::environment("ORVEX_NO_PROBE").value_or("");
    probe::setEnabled(!parser.isSet("no-probe") && (noProbe.empty() || noProbe == "0"));
    if (parser.isSet("forget-probes") && !forgetProbes()) {
        status.record(exitMethodFailed);
        return shutDown();
    }
    const auto sayNow = [&](const Outcome& early) {
        status.record(report(early, std::cout, std::cerr));
        std::cerr.flush();
    };
    loadMethodLibraries(
        librarySources(!parser.isSet("no-default-libraries"), parser.values("library")), sayNow,
        [&](const Outcome& loaded) {
            status.record(report(loaded, std::cout, std::cerr));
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
