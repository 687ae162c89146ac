#include "probe.h"

#include <QTemporaryFile>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include "diagnostic.h"
#include "marker_words.h"
#include "orvex/KOrvex.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"
#include "probe_verdicts.h"

namespace host::probe {

namespace {

constexpr std::string_view passed = "ok";
constexpr std::string_view failedAfterRegistering =
    "loading it in a probe process failed after it had registered methods, whose code went with "
    "it";
constexpr int defaultSeconds = 10;
constexpr int mostSeconds = 600;

bool probing = true;

Verdicts& verdicts() {
    static Verdicts theVerdicts;
    return theVerdicts;
}

// ORVEX_PROBE_SECONDS: a whole number from 1 to 600; anything else is said once, and the default
// holds.
int timeLimit(std::vector<std::string>& warnings) {
    static bool warned = false;
    const std::optional<std::string> given = platform::environment("ORVEX_PROBE_SECONDS");
    if (!given) {
        return defaultSeconds;
    }
    int seconds = 0;
    const char* const end = given->data() + given->size();
    const auto [stop, error] = std::from_chars(given->data(), end, seconds);
    if (error == std::errc() && stop == end && !given->empty() && given->front() != '-' &&
        seconds >= 1 && seconds <= mostSeconds) {
        return seconds;
    }
    if (!warned) {
        warned = true;
        warnings.push_back("ORVEX_PROBE_SECONDS is " + kQuoted(*given, kShownWord) +
                           ", not a whole number of seconds from 1 to " +
                           std::to_string(mostSeconds) + "; the default, " +
                           std::to_string(defaultSeconds) + ", is used");
    }
    return defaultSeconds;
}

// What a probe's marker file says: the libraries (by their place in its list) whose load it
// started, those whose load returned, those the system failed after they had registered, and
// those whose load failed (the real load says why; nothing is kept).
struct Progress {
    std::set<std::size_t> started;
    std::set<std::size_t> returned;
    std::set<std::size_t> failed;
    std::set<std::size_t> notLoaded;
    std::map<std::size_t, std::vector<std::string>> needs;  // the files each load needed
    bool outside = false;  // a fault signal another process sent ended it
};

Progress readProgress(const QString& marker) {
    Progress progress;
    std::ifstream in(platform::pathOf(marker.toStdString()), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        std::size_t index = 0;
        if (line == "outside") {
            progress.outside = true;
        }
        if (!(fields >> word >> index)) {
            continue;
        }
        if (word == "start") {
            progress.started.insert(index);
        } else if (word == "returned") {
            progress.returned.insert(index);
        } else if (word == "failed") {
            progress.failed.insert(index);
        } else if (word == "notloaded") {
            progress.notLoaded.insert(index);
        } else if (word == "need") {
            std::string path;
            fields >> path;
            if (std::optional<std::string> decoded = marker::readWord(path)) {
                progress.needs[index].push_back(std::move(*decoded));
            }
        }
    }
    return progress;
}

// The files a load brought in, with their identities now, but the library itself and what
// cannot be told (a descriptor's name in /proc, a file gone since).
Verdicts::Needs needsOf(const Progress& progress, std::size_t index, const std::string& identity) {
    Verdicts::Needs needs;
    const auto found = progress.needs.find(index);
    if (found == progress.needs.end()) {
        return needs;
    }
    for (const std::string& path : found->second) {
        std::string needed = platform::fileIdentity(path);
        if (!needed.empty() && needed != identity && !path.starts_with("/proc/")) {
            needs.emplace_back(path, std::move(needed));
        }
    }
    return needs;
}

// Why a probe that started loading a library and did not see it return ended; and whether that
// says something of the library, and is kept.
struct Ending {
    std::string verdict;
    bool kept;
};
Ending endingOf(const platform::ChildEnd& end, int seconds) {
    switch (end.kind) {
        case platform::ChildEnd::Kind::Exited:
            return {"loading it in a probe process ended that process with " + end.how, true};
        case platform::ChildEnd::Kind::Signalled:
            return {"loading it in a probe process ended with " + end.how, end.fault};
        case platform::ChildEnd::Kind::TimedOut:
        case platform::ChildEnd::Kind::NotStarted:
            break;
    }
    return {"loading it in a probe process did not end within " + std::to_string(seconds) + " s",
            false};
}

}  // namespace

void setEnabled(bool enabled) {
    probing = enabled;
}

Result<> forgetVerdicts() {
    return Verdicts::forget();
}

std::map<std::string, std::string> refusals(const std::vector<std::string>& files,
                                            std::vector<std::string>& warnings) {
    std::map<std::string, std::string> refused;
    if (!probing) {
        return refused;
    }
    const int seconds = timeLimit(warnings);
    // The files not seen before, with their identities; the others have their verdicts.
    std::vector<std::pair<std::string, std::string>> pending;
    for (const std::string& file : files) {
        const std::string identity = platform::fileIdentity(file);
        if (identity.empty()) {
            continue;  // nothing to load: the loader says why
        }
        if (const std::optional<std::string> known = verdicts().find(identity, seconds)) {
            if (*known != passed) {
                refused[file] = *known;
            }
        } else {
            pending.emplace_back(file, identity);
        }
    }
    if (std::string warning = verdicts().takeWarning(); !warning.empty()) {
        warnings.push_back(std::move(warning));
    }
    if (pending.empty()) {
        return refused;
    }
    const std::vector<std::string> program = platform::programCommand();
    const auto unprobed = [&](std::size_t from, const std::string& why) {
        for (std::size_t i = from; i < pending.size(); ++i) {
            warnings.push_back("no probe process could load " +
                               kQuoted(pending[i].first, kShownPath) + " (" + why +
                               "): it is loaded without one");
        }
    };
    if (program.empty()) {
        unprobed(0, "the program's file cannot be told");
        return refused;
    }
    std::size_t first = 0;  // the first library of the next probe
    while (first < pending.size()) {
        QTemporaryFile marker;
        if (!marker.open()) {
            unprobed(first, "no marker file: " + marker.errorString().toStdString());
            return refused;
        }
        const QString markerPath = marker.fileName();
        // The libraries to load, in the marker itself: no command line to outgrow, and no path
        // that could pass for a line of the probe's.
        std::string files;
        for (std::size_t i = first; i < pending.size(); ++i) {
            files += "file " + marker::asWord(pending[i].first) + "\n";
        }
        if (marker.write(files.data(), static_cast<qint64>(files.size())) !=
                static_cast<qint64>(files.size()) ||
            !marker.flush()) {
            unprobed(first,
                     "the marker file cannot be written: " + marker.errorString().toStdString());
            return refused;
        }
        marker.close();
        std::vector<std::string> command = program;
        command.push_back("--probe");
        command.push_back(markerPath.toStdString());
        // Each library has the time limit: the probe has moved on when its marker grew.
        std::uintmax_t seen = files.size();
        const auto progressed = [&] {
            std::error_code ec;
            const std::uintmax_t size =
                std::filesystem::file_size(platform::pathOf(markerPath.toStdString()), ec);
            if (ec || size == seen) {
                return false;
            }
            seen = size;
            return true;
        };
        const platform::ChildEnd end = platform::runChild(command, seconds, progressed);
        if (end.kind == platform::ChildEnd::Kind::NotStarted) {
            unprobed(first, end.how);
            return refused;
        }
        const Progress progress = readProgress(markerPath);
        std::size_t i = 0;
        for (; first + i < pending.size(); ++i) {
            const auto& [loaded, loadedIdentity] = pending[first + i];
            if (progress.returned.count(i) != 0) {
                verdicts().add(loadedIdentity, std::string(passed),
                               needsOf(progress, i, loadedIdentity), seconds);
            } else if (progress.failed.count(i) != 0) {
                verdicts().add(loadedIdentity, std::string(failedAfterRegistering),
                               needsOf(progress, i, loadedIdentity), seconds);
                refused[loaded] = failedAfterRegistering;
            } else if (progress.notLoaded.count(i) == 0) {
                break;
            }
        }
        if (first + i == pending.size()) {
            break;
        }
        if (progress.started.count(i) == 0) {
            // It ended before it loaded this one: nothing is known of the library.
            unprobed(first + i, "the probe process ended with " + end.how + " before it");
            return refused;
        }
        const auto& [file, identity] = pending[first + i];
        Ending ending = endingOf(end, seconds);
        ending.kept = ending.kept && !progress.outside;
        if (ending.kept && i > 0) {
            // What ended the process may have been left by a library loaded before this one (a
            // thread of its own that faults later): this one is probed again, first in a process
            // of its own, before it is blamed.
            first += i;
            continue;
        }
        if (ending.kept) {
            verdicts().add(identity, ending.verdict, needsOf(progress, i, identity), seconds);
        }
        refused[file] = ending.verdict;
        first += i + 1;
    }
    return refused;
}

namespace {

// What the probe's report at a fault or exit() says: the files that the load in progress has
// brought in so far.
struct Loading {
    std::vector<std::string> before;  // sorted
    std::string prefix;               // "need INDEX"; empty between loads
};
Loading loading;

void reportNeeds(int fd) {
    if (!loading.prefix.empty()) {
        platform::writeLoadedSince(fd, loading.prefix.c_str(), loading.before);
    }
}

}  // namespace

int runProbe(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1) {
        say(std::cerr, "--probe is the host's own: it takes the one marker file the host made");
        return 2;
    }
    // The libraries to load: the marker's "file" lines, which the host wrote.
    std::vector<std::string> files;
    {
        std::ifstream in(platform::pathOf(arguments[0]), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with("file ")) {
                if (std::optional<std::string> file = marker::readWord(line.substr(5))) {
                    files.push_back(std::move(*file));
                }
            }
        }
    }
    const int marker = platform::openForAppending(arguments[0]);
    if (marker < 0) {
        say(std::cerr, "cannot open the probe's marker file " + kQuoted(arguments[0], kShownPath));
        return 2;
    }
    platform::atProbeEnd(reportNeeds, marker);
    std::vector<std::string> registered;  // by the load in progress
    KHost::setRegistrationHook(
        [&registered](const std::string& name, OrvexMethod*) { registered.push_back(name); });
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Each step written through before the next: what the host reads once this process has
        // ended, however it ended.
        const std::string index = std::to_string(i);
        std::vector<std::string> before = platform::loadedLibraries();
        std::sort(before.begin(), before.end());
        loading.before = std::move(before);
        loading.prefix = "need " + index;
        platform::writeText(marker, "start " + index + "\n");
        registered.clear();
        const char* outcome = "returned ";
        try {
            KHost::loadLibrary(files[i]);
            // What its load brought in, and what it needs that was loaded before it (by the
            // host, or by a library before it): written here, so the report below has nothing
            // more to say.
            const auto before = [](const std::string& path) {
                return std::binary_search(loading.before.begin(), loading.before.end(), path);
            };
            std::vector<std::string> needs = platform::loadedLibraries();
            std::erase_if(needs, before);
            for (std::string& needed : platform::neededBy(needs)) {
                if (before(needed)) {
                    needs.push_back(std::move(needed));
                }
            }
            for (const std::string& needed : needs) {
                platform::writeText(marker, loading.prefix + " ");
                marker::writeWord(marker, needed);
                platform::writeText(marker, "\n");
            }
            loading.prefix.clear();
        } catch (...) {
            // A refusal or a failed registration: the real load says it, and nothing is kept (a
            // file it needs may come, or change, without the library changing). But when the
            // system failed the load after the library had registered (Windows unloads a DLL
            // whose initialisers fault), whatever else its code left behind points at nothing.
            const bool codeGone = std::any_of(
                registered.begin(), registered.end(),
                [](const std::string& name) { return KOrvex::findMethod(name) == nullptr; });
            outcome = codeGone ? "failed " : "notloaded ";
        }
        reportNeeds(marker);  // what a load that failed brought in before it failed
        loading.prefix.clear();
        platform::writeText(marker, outcome + index + "\n");
    }
    std::_Exit(0);  // the libraries' objects and destructors stay out of it
}

}  // namespace host::probe
