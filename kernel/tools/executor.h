#pragma once

#include <optional>
#include <string>

// Starting programs and opening documents, as the platform does it.
namespace executor {

// The environment variable `name` (UTF-8 on Windows too), or nothing when it is not set.
std::optional<std::string> environment(const char* name);

// The program that opens documents when ORVEX_OPEN_COMMAND names none, or "" when the desktop's
// own file associations open them (openWithDesktop).
const char* defaultOpener();

// Starts `program` (a path, or a name looked up in PATH) with `argument` as its single argument
// when there is one, in `directory` (empty: the host's), detached, with its standard streams on
// the null device and none of the host's other handles, never through a shell. Returns once the
// program is known to run, with "", or with why it cannot start.
std::string start(const std::string& program, const std::string* argument,
                  const std::string& directory);

// Opens `document` with the desktop's file associations. Returns "" or why it cannot.
std::string openWithDesktop(const std::string& document, const std::string& directory);

}  // namespace executor
