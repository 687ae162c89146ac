/*
 * Writes each message as one flushed line on the given stream, escaping and shortening the message
 * but passing `where` through exactly as given.
 */
#include "diagnostic.h"

#include <ostream>

#include "orvex/host/KPrintable.h"

namespace host {

void say(std::ostream& err, std::string_view message, std::string_view where) {
    err << hostPrefix << where << kPrintable(message, kShownLine) << std::endl;
}

void sayWarning(std::ostream& err, std::string_view message, std::string_view where) {
    err << hostPrefix << where << "warning: " << kPrintable(message, kShownLine) << std::endl;
}

}  // namespace host
