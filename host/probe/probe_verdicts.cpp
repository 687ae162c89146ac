#include "probe_verdicts.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include "marker_words.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host::probe {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view header = "orvex probe verdict 3";
constexpr std::string_view passed = "ok";
constexpr std::string_view refusedStart = "loading it in a probe process ";

fs::path folder() {
    const std::string cache = platform::cacheFolder();
    return cache.empty() ? fs::path() : platform::pathOf(cache) / "probes";
}

// A file name for an identity, or empty for one that is not made of the characters identities
// are made of (digits, hexadecimal letters, ':' and '.').
std::string fileName(const std::string& identity) {
    std::string name;
    for (const char c : identity) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.') {
            name += c;
        } else if (c == ':') {
            name += '_';
        } else {
            return {};
        }
    }
    return name;
}

// Makes `path` a folder only its owner may use, made now or the user's already; says who else
// may change it otherwise.
std::string makePrivateFolder(const fs::path& path) {
    std::error_code ec;
    fs::create_directory(path, ec);
    if (ec) {
        return "cannot be made (" + ec.message() + ")";
    }
    if (!fs::is_directory(path, ec)) {
        return "is not a folder";
    }
    // One that only the user may change is closed to others' eyes too; one that others may
    // change may hold what they put there, and is not used.
    const std::string who = platform::notPrivate(platform::utf8Of(path));
    if (who.empty()) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return who;
}

}  // namespace

bool Verdicts::usable() {
    if (!usable_) {
        const fs::path probes = folder();
        usable_ = false;
        if (probes.empty()) {
            return false;
        }
        std::error_code ec;
        fs::create_directories(probes.parent_path().parent_path(), ec);
        for (const fs::path& path : {probes.parent_path(), probes}) {
            const std::string writers = makePrivateFolder(path);
            if (!writers.empty()) {
                warning_ = "the probes' verdicts in " +
                           kQuoted(platform::utf8Of(path), kShownPath) + " are not used: it " +
                           writers;
                return false;
            }
        }
        usable_ = true;
    }
    return *usable_;
}

std::string Verdicts::takeWarning() {
    return std::exchange(warning_, std::string());
}

std::optional<std::string> Verdicts::find(const std::string& identity, int seconds) {
    const std::string name = fileName(identity);
    if (name.empty() || !usable()) {
        return std::nullopt;
    }
    const fs::path path = folder() / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > 4096 || ec) {
        return std::nullopt;
    }
    if (const std::string writers = platform::notPrivate(platform::utf8Of(path));
        !writers.empty()) {
        if (warning_.empty()) {
            warning_ = "the probe's verdict " + kQuoted(platform::utf8Of(path), kShownPath) +
                       " is not used: it " + writers;
        }
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string first;
    std::string verdict;
    std::string limit;
    if (!std::getline(in, first) || first != header || !std::getline(in, verdict) ||
        !std::getline(in, limit)) {
        return std::nullopt;  // not a verdict of ours: probed again, and written anew
    }
    if ((verdict != passed && !verdict.starts_with(refusedStart)) ||
        kPrintable(verdict, verdict.size()) != verdict) {
        return std::nullopt;
    }
    // "limit SECONDS": a pass says the load ended within it, and holds under a limit as long.
    int madeUnder = 0;
    const char* const end = limit.data() + limit.size();
    if (!limit.starts_with("limit ") ||
        std::from_chars(limit.data() + 6, end, madeUnder).ptr != end ||
        (verdict == passed && madeUnder > seconds)) {
        return std::nullopt;
    }
    // "needs IDENTITY PATH" (the path as a marker word): each file the load needed must be as it
    // was.
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t', 6);
        if (!line.starts_with("needs\t") || tab == std::string::npos) {
            return std::nullopt;
        }
        const std::string identityThen = line.substr(6, tab - 6);
        const std::optional<std::string> needed = marker::readWord(line.substr(tab + 1));
        if (!needed || kPrintable(identityThen, kShownText) != identityThen ||
            platform::fileIdentity(*needed) != identityThen) {
            return std::nullopt;  // changed since: probed again
        }
    }
    if (in.bad()) {
        return std::nullopt;
    }
    return verdict;
}

void Verdicts::add(const std::string& identity, const std::string& verdict, const Needs& needs,
                   int seconds) {
    const std::string name = fileName(identity);
    if (name.empty() || !usable()) {
        return;
    }
    const fs::path path = folder() / name;
    static const std::string own = std::to_string(std::random_device{}());
    static unsigned count = 0;
    fs::path written = path;
    written += ".new-" + own + "-" + std::to_string(++count);
    std::error_code ec;
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << header << '\n' << verdict << '\n' << "limit " << seconds << '\n';
        for (const auto& [needed, neededIdentity] : needs) {
            out << "needs\t" << neededIdentity << '\t' << marker::asWord(needed) << '\n';
        }
        out.flush();
        if (!out) {
            out.close();
            fs::remove(written, ec);
            return;
        }
    }
    // Only the user's, whatever the umask: a verdict others may write is not believed.
    fs::permissions(written, fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace, ec);
    fs::rename(written, path, ec);  // a reader sees the old verdict or the new one
    if (ec && fs::is_directory(fs::symlink_status(path))) {
        fs::remove_all(path, ec);  // not a verdict, in a folder that is the host's own
        fs::rename(written, path, ec);
    }
    if (ec) {
        fs::remove(written, ec);
    }
}

Result<> Verdicts::forget() {
    const fs::path probes = folder();
    std::error_code ec;
    if (probes.empty() || !fs::exists(probes, ec)) {
        return {};
    }
    fs::remove_all(probes, ec);
    if (ec) {
        return Failure{"cannot forget the probes' verdicts in " +
                       kQuoted(platform::utf8Of(probes), kShownPath) + ": " + ec.message()};
    }
    return {};
}

}  // namespace host::probe
