#pragma once

#include <cstddef>
#include <string>

#include "result.h"

namespace host {

// The most lines the shell's history keeps.
constexpr std::size_t historyLines = 1000;

// The history file, in platform::stateFolder(); empty when there is none.
std::string historyFile();

// Makes the folders on the way to `file` that are missing, each usable by the user alone.
Result<> makeHistoryFolders(const std::string& file);

// `file` when the history can be kept there: a regular file, or nothing yet (it is made with the
// first line). Anything else (a FIFO, a device, a folder) gives one warning on standard error and
// "": the shell saves no history.
std::string usableHistoryFile(std::string file);

}  // namespace host
