#include "history_file.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "diagnostic.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host {

std::string historyFile() {
    const std::string folder = platform::stateFolder();
    return folder.empty() ? std::string() : platform::utf8Of(platform::pathOf(folder) / "history");
}

Result<> makeHistoryFolders(const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path parent = platform::pathOf(file).parent_path();
    fs::path folder = parent.root_path();  // "/", or a drive's "C:\": there already
    for (const fs::path& part : parent.relative_path()) {
        folder /= part;
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            continue;
        }
        if (fs::create_directory(folder, ec)) {
            // Made here: nothing is in it yet, so it is closed before anything is.
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        } else if (ec) {
            return Failure{"cannot make the folder " +
                           kQuoted(platform::utf8Of(folder), kShownPath) + ": " + ec.message()};
        }
    }
    return {};
}

std::string usableHistoryFile(std::string file) {
    if (file.empty()) {
        return file;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(platform::pathOf(file), ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) {
        return file;  // one that cannot be told is tried, and saving it says why it fails
    }
    say(std::cerr,
        "the history file " + kQuoted(file) + " is not a regular file; the shell saves no history");
    return {};
}

}  // namespace host
