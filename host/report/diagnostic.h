#pragma once

#include <iosfwd>
#include <string_view>

// The one way the host writes a line on standard error:
//
//     orvex-host: line 3: unknown command 'bogus' (see 'help')
//     orvex-host: warning: ...
//
// the program's name, where it happened (a shell line, or nowhere in particular), then the
// message with control characters escaped and cut short when it is very long (kPrintable).
namespace host {

inline constexpr std::string_view hostPrefix = "orvex-host: ";

// One line on `err`: hostPrefix, `where` ("line 3: ", or empty), then `message`. Flushed.
void say(std::ostream& err, std::string_view message, std::string_view where = {});

// The same, with "warning: " before the message: something the host went on without.
void sayWarning(std::ostream& err, std::string_view message, std::string_view where = {});

}  // namespace host
