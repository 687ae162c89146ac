#include "probe.h"

#include <QTemporaryFile>
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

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
        warnings.push_back("ORVEX_PROBE_SECONDS is " + kQuoted(*given, 64) +
                           ", not a whole number of seconds from 1 to " +
                           std::to_string(mostSeconds) + "; the default, " +
                           std::to_string(defaultSeconds) + ", is used");
    }
    return defaultSeconds;
}

// What a probe's marker file says: the libraries (by their place in its list) whose load it
// started, those whose load returned, and those the system failed after they had registered.
struct Progress {
    std::set<std::size_t> started;
    std::set<std::size_t> returned;
    std::set<std::size_t> failed;
    std::map<std::size_t, std::vector<std::string>> needs;  // the files each load brought in
};

Progress readProgress(const QString& marker) {
    Progress progress;
    std::ifstream in(platform::pathOf(marker.toStdString()), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word;
        std::size_t index = 0;
        if (!(fields >> word >> index)) {
            continue;
        }
        if (word == "start") {
            progress.started.insert(index);
        } else if (word == "returned") {
            progress.returned.insert(index);
        } else if (word == "failed") {
            progress.failed.insert(index);
        } else if (word == "need") {
            std::string path;
            std::getline(fields >> std::ws, path);
            progress.needs[index].push_back(path);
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

bool forgetVerdicts(std::string& error) {
    return Verdicts::forget(error);
}

std::map<std::string, std::string> refusals(const std::vector<std::string>& files,
                                            std::vector<std::string>& warnings) {
    std::map<std::string, std::string> refused;
    if (!probing) {
        return refused;
    }
    // The files not seen before, with their identities; the others have their verdicts.
    std::vector<std::pair<std::string, std::string>> pending;
    for (const std::string& file : files) {
        const std::string identity = platform::fileIdentity(file);
        if (identity.empty()) {
            continue;  // nothing to load: the loader says why
        }
        if (const std::optional<std::string> known = verdicts().find(identity)) {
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
    const int seconds = timeLimit(warnings);
    const std::vector<std::string> program = platform::programCommand();
    const auto unprobed = [&](std::size_t from, const std::string& why) {
        for (std::size_t i = from; i < pending.size(); ++i) {
            warnings.push_back("no probe process could load " + kQuoted(pending[i].first, 4096) +
                               " (" + why + "): it is loaded without one");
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
        marker.close();
        std::vector<std::string> command = program;
        command.push_back("--probe");
        command.push_back(markerPath.toStdString());
        for (std::size_t i = first; i < pending.size(); ++i) {
            command.push_back(pending[i].first);
        }
        // Each library has the time limit: the probe has moved on when its marker grew.
        std::uintmax_t seen = 0;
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
                               needsOf(progress, i, loadedIdentity));
            } else if (progress.failed.count(i) != 0) {
                verdicts().add(loadedIdentity, std::string(failedAfterRegistering),
                               needsOf(progress, i, loadedIdentity));
                refused[loaded] = failedAfterRegistering;
            } else {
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
        const Ending ending = endingOf(end, seconds);
        if (ending.kept) {
            verdicts().add(identity, ending.verdict, needsOf(progress, i, identity));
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
    if (arguments.empty()) {
        return 2;
    }
    const int marker = platform::openForAppending(arguments[0]);
    if (marker < 0) {
        return 2;
    }
    platform::atProbeEnd(reportNeeds, marker);
    std::vector<std::string> registered;  // by the load in progress
    KHost::setRegistrationHook(
        [&registered](const std::string& name, OrvexMethod*) { registered.push_back(name); });
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Each step written through before the next: what the host reads once this process has
        // ended, however it ended.
        const std::string index = std::to_string(i - 1);
        std::vector<std::string> before = platform::loadedLibraries();
        std::sort(before.begin(), before.end());
        loading.before = std::move(before);
        loading.prefix = "need " + index;
        platform::writeText(marker, "start " + index + "\n");
        registered.clear();
        bool codeGone = false;
        try {
            KHost::loadLibrary(arguments[i]);
        } catch (...) {
            // A refusal or a failed registration: the real load says it. But when the system
            // failed the load after the library had registered (Windows unloads a DLL whose
            // initialisers fault), whatever else its code left behind points at nothing.
            codeGone = std::any_of(
                registered.begin(), registered.end(),
                [](const std::string& name) { return KOrvex::findMethod(name) == nullptr; });
        }
        reportNeeds(marker);
        loading.prefix.clear();
        platform::writeText(marker, (codeGone ? "failed " : "returned ") + index + "\n");
    }
    std::_Exit(0);  // the libraries' objects and destructors stay out of it
}

}  // namespace host::probe
