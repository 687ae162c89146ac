#include "outcome.h"

#include <ostream>

#include "diagnostic.h"

namespace host {

int report(const Outcome& outcome, std::ostream& out, std::ostream& err, std::string_view where) {
    // Straight to the stream's buffer, without the stream's per-call work: most lines of a
    // session are one short answer each.
    const auto size = static_cast<std::streamsize>(outcome.output.size());
    if (size > 0 && out.good() &&
        (out.rdbuf() == nullptr || out.rdbuf()->sputn(outcome.output.data(), size) != size)) {
        out.setstate(std::ios::badbit);
    }
    for (const std::string& warning : outcome.warnings) {
        sayWarning(err, warning, where);
    }
    if (outcome.status != exitSuccess) {
        // Whatever a failure quotes (a path, a library's message, a system's reason) reaches the
        // terminal escaped.
        say(err, outcome.failure, where);
    }
    return outcome.status;
}

}  // namespace host
