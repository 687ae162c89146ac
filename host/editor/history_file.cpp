#include "history_file.h"
#include "diagnostic.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host {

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
