#include "probe.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "orvex/KOrvex.h"
#include "orvex/KText.h"
#include "orvex/host/KHost.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host::probe {

namespace {

// What the probe writes once the load has returned; a process that ends without it did not get
// that far. No line end: Windows would write it as CRLF.
constexpr std::string_view loadReturned = "orvex-probe: the load returned";
constexpr std::string_view cacheHeader = "orvex probe verdicts 1";
constexpr std::string_view passed = "ok";

bool probing = true;

int timeLimit() {
    const std::optional<std::string> given = platform::environment("ORVEX_PROBE_SECONDS");
    const int seconds = given ? std::atoi(given->c_str()) : 0;
    return seconds >= 1 && seconds <= 600 ? seconds : 10;
}

// The verdicts by file identity: "ok", or why the library is refused.
class Verdicts {
public:
    std::optional<std::string> find(const std::string& identity) {
        read();
        const auto found = verdicts_.find(identity);
        return found == verdicts_.end() ? std::nullopt : std::optional(found->second);
    }

    void add(const std::string& identity, const std::string& verdict) {
        read();
        verdicts_[identity] = verdict;
        write();
    }

private:
    static std::filesystem::path file() {
        const std::string folder = platform::cacheFolder();
        return folder.empty() ? std::filesystem::path()
                              : platform::pathOf(folder) / "probe-verdicts";
    }

    // All of the file or nothing: one line that is not a verdict, and it is not ours.
    void read() {
        if (read_) {
            return;
        }
        read_ = true;
        const std::filesystem::path path = file();
        std::error_code ec;
        if (path.empty() || !std::filesystem::is_regular_file(path, ec) ||
            std::filesystem::file_size(path, ec) > (std::uintmax_t{1} << 20) || ec) {
            return;
        }
        std::ifstream in(path, std::ios::binary);
        std::string line;
        if (!std::getline(in, line) || line != cacheHeader) {
            return;
        }
        std::map<std::string, std::string> verdicts;
        while (std::getline(in, line)) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string::npos || tab == 0 || line.find_first_of(" \t", 0) != tab) {
                return;
            }
            std::string identity = line.substr(0, tab);
            std::string verdict = line.substr(tab + 1);
            if ((verdict != passed && !verdict.starts_with("loading it in a probe process ")) ||
                kPrintable(identity, identity.size()) != identity ||
                kPrintable(verdict, verdict.size()) != verdict) {
                return;
            }
            verdicts[std::move(identity)] = std::move(verdict);
        }
        if (in.bad() || !in.eof()) {
            return;
        }
        verdicts_ = std::move(verdicts);
    }

    // A new file in the same folder, renamed over the old one: a reader sees the old or the new.
    void write() const {
        const std::filesystem::path path = file();
        if (path.empty()) {
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        std::filesystem::path written = path;
        written += ".new-" + std::to_string(std::random_device{}());
        {
            std::ofstream out(written, std::ios::binary | std::ios::trunc);
            out << cacheHeader << '\n';
            for (const auto& [identity, verdict] : verdicts_) {
                out << identity << '\t' << verdict << '\n';
            }
            out.flush();
            if (!out) {
                out.close();
                std::filesystem::remove(written, ec);
                return;
            }
        }
        std::filesystem::rename(written, path, ec);
        if (ec) {
            std::filesystem::remove(written, ec);
        }
    }

    bool read_ = false;
    std::map<std::string, std::string> verdicts_;
};

Verdicts& verdicts() {
    static Verdicts theVerdicts;
    return theVerdicts;
}

}  // namespace

void setEnabled(bool enabled) {
    probing = enabled;
}

std::optional<std::string> refusal(const std::string& file, std::string& warning) {
    if (!probing) {
        return std::nullopt;
    }
    const std::string identity = platform::fileIdentity(file);
    if (identity.empty()) {
        return std::nullopt;  // nothing to load: the loader says why
    }
    if (const std::optional<std::string> known = verdicts().find(identity)) {
        return *known == passed ? std::nullopt : known;
    }
    const std::string program = platform::programFile();
    const int seconds = timeLimit();
    const platform::ChildEnd end = program.empty()
                                       ? platform::ChildEnd{}
                                       : platform::runChild(program, {"--probe", file}, seconds);
    std::string verdict;
    switch (end.kind) {
        case platform::ChildEnd::Kind::NotStarted:
            warning =
                "no probe process could be started (" +
                (program.empty() ? std::string("the program's file cannot be told") : end.how) +
                "): " + kQuoted(file, 4096) + " is loaded without one";
            return std::nullopt;
        case platform::ChildEnd::Kind::Exited:
            verdict = end.output.ends_with(loadReturned)
                          ? std::string(passed)
                          : "loading it in a probe process ended that process with " + end.how;
            break;
        case platform::ChildEnd::Kind::Signalled:
            verdict = "loading it in a probe process ended with " + end.how;
            break;
        case platform::ChildEnd::Kind::TimedOut:
            verdict = "loading it in a probe process did not end within " +
                      std::to_string(seconds) + " s";
            break;
    }
    verdicts().add(identity, verdict);
    return verdict == passed ? std::nullopt : std::optional(verdict);
}

int runProbe(const std::string& file) {
    try {
        KHost::loadLibrary(file);
    } catch (...) {
        // A refusal or a failed registration: the real load says it.
    }
    std::fwrite(loadReturned.data(), 1, loadReturned.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);  // the library's objects and destructors stay out of it
}

}  // namespace host::probe
