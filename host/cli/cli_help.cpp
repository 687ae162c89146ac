// The program's help: what --help prints and the manual page orvex-host(1) says.
#include "cli_commands.h"
#include "default_folder.h"
#include "help.h"
#include "platform.h"
#include "shell_language.h"
#include "values.h"

namespace host {

// Builds the whole help as a list of sections, in the order in which they are to be shown. Usage,
// commands, shell commands and options are generated from the tables that hostCommands,
// shellCommands and hostOptions give, so a new row there appears here by itself. The remaining
// sections are written out by hand, with the platform's own words put in where systems differ, and
// must be kept in step with the code they describe.
std::vector<HelpSection> helpSections() {
    std::vector<HelpSection> sections;
    // Each reference into the vector is used only until the next section is added: growing the
    // vector may move its elements and leave earlier references dangling.
    HelpSection& usage = sections.emplace_back(HelpSection{"Usage", {}, {}, {}});
    for (const HostCommand& c : hostCommands()) {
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
    // The warning is described only on platforms whose helpWords say that it is given.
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
    // The word alone is enough here, as the Usage section already shows what follows it; the
    // shell's commands below carry their usage with them.
    for (const HostCommand& c : hostCommands()) {
        commands.entries.emplace_back(std::string(c.word), std::string(c.help));
    }
    HelpSection& shell = sections.emplace_back(HelpSection{"Shell commands", {}, {}, {}});
    for (const ShellCommand& c : shellCommands()) {
        shell.entries.emplace_back(withUsage(c.word, c.usage), std::string(c.help));
    }

    HelpSection& options = sections.emplace_back(HelpSection{"Options", {}, {}, {}});
    for (const HostOption& o : hostOptions()) {
        std::string head;
        // Joins the names in table order, with one dash for a single letter and two for a longer
        // name, then adds the value's form: "-h, --help" for a switch, "--int NAME=INTEGER" for an
        // option with a value.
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
    // This assignment replaces the whole list, so the entries that depend on the platform have to
    // be appended after it.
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
    // A null text means that the platform has no such entry. The test must come first, since the
    // entry's text cannot be built from a null pointer.
    if (platform::helpWords.cache != nullptr) {
        environment.entries.emplace_back("XDG_CACHE_HOME", platform::helpWords.cache);
    }
    if (platform::helpWords.history != nullptr) {
        environment.entries.emplace_back("XDG_STATE_HOME", platform::helpWords.history);
    }

    HelpSection& files = sections.emplace_back(HelpSection{"Files", {}, {}, {}});
    files.entries.emplace_back(ORVEX_DEFAULT_LIBRARY_FOLDER,
                               "the default folder of method libraries, relative to this program");
    // Unlike the cache and history texts above, historyFile and verdicts are used without a null
    // test, so each platform has to provide them.
    files.entries.emplace_back(platform::helpWords.historyFile,
                               "the shell's history at a terminal, up to 1,000 lines");
    files.entries.emplace_back(platform::helpWords.verdicts,
                               "the probes' verdicts, one file a library, in a folder only you may "
                               "use; one that others may change is not used");

    // These numbers are what scripts rely on; a changed status elsewhere in the host needs its row
    // changed here too.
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
    // The backslashes are doubled so that the help shows \n as two characters, which printf turns
    // into line ends when the user runs the example.
    sections.push_back({"Examples",
                        {"orvex-host list", "orvex-host invoke NO.ORVEX.ZEL.getAge --int age=42",
                         "printf 'int age 42\\ninvoke NO.ORVEX.ZEL.getAge\\n' | orvex-host shell"},
                        {},
                        {}});
    return sections;
}

}  // namespace host
