#include "outcome.h"

#include <ostream>

#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

namespace host {

int report(const Outcome& outcome, std::ostream& out, std::ostream& err, std::string_view prefix) {
    // Straight to the stream's buffer, without the stream's per-call work: most lines of a
    // session are one short answer each.
    const auto size = static_cast<std::streamsize>(outcome.output.size());
    if (size > 0 && out.good() &&
        (out.rdbuf() == nullptr || out.rdbuf()->sputn(outcome.output.data(), size) != size)) {
        out.setstate(std::ios::badbit);
    }
    for (const std::string& warning : outcome.warnings) {
        err << prefix << "warning: " << kPrintable(warning, kShownLine) << std::endl;
    }
    if (outcome.status != exitSuccess) {
        // Whatever a failure quotes (a path, a library's message, a system's reason) reaches the
        // terminal escaped.
        err << prefix << kPrintable(outcome.failure, kShownLine) << std::endl;
    }
    return outcome.status;
}

}  // namespace host
