#pragma once

#include <optional>
#include <string>

// The probes' verdicts, kept in the user's cache folder: one small file per library identity in
// its folder probes/, each written whole and renamed into place, so that hosts running at once
// add theirs without losing another's, whatever their number. The folders are made private
// (0700); a folder or file that someone else may change is not trusted: it is neither read nor
// written, and the host says so once.
namespace host::probe {

class Verdicts {
public:
    // The verdict kept for `identity` ("ok", or why the library is refused), or nothing.
    std::optional<std::string> find(const std::string& identity);
    // Keeps `verdict` for `identity`; nothing is kept where the cache cannot be used.
    void add(const std::string& identity, const std::string& verdict);
    // Removes every verdict; false, with the reason, when that failed.
    static bool forget(std::string& error);

    // Why the cache is not used, once, for the first caller that asks; then empty.
    std::string takeWarning();

private:
    bool usable();

    std::optional<bool> usable_;
    std::string warning_;
};

}  // namespace host::probe
