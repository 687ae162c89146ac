#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

// The probes' verdicts, kept in the user's cache folder: one small file per library identity in
// its folder probes/, each written whole and renamed into place, so that hosts running at once
// add theirs without losing another's, whatever their number. The folders are made private
// (0700); a folder or file that someone else may change (its group, anyone, another owner) is
// not trusted: it is neither read nor written, and the host says so once. A verdict holds for the
// library's file and for the files that its load brought in from outside the system's folders, each
// by its identity: when one of them changes, the verdict no longer holds.
namespace host::probe {

class Verdicts {
public:
    // The files a load brought in, by path, with their identities.
    using Needs = std::vector<std::pair<std::string, std::string>>;

    // The verdict kept for `identity` ("ok", or why the library is refused) that still holds
    // under a time limit of `seconds` (a pass made under a longer limit does not), or nothing.
    std::optional<std::string> find(const std::string& identity, int seconds);
    // Keeps `verdict`, made under a time limit of `seconds`, for `identity` and the files its
    // load needed; nothing is kept where the cache cannot be used.
    void add(const std::string& identity, const std::string& verdict, const Needs& needs,
             int seconds);
    // Removes every verdict.
    static Result<> forget();

    // Why the cache is not used, once, for the first caller that asks; then empty.
    std::string takeWarning();

private:
    bool usable();

    std::optional<bool> usable_;
    std::string warning_;
};

}  // namespace host::probe
