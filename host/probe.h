#pragma once

#include <optional>
#include <string>

// Loading a method library runs its code in the host: one that crashes, aborts, exits or never
// returns while it loads would take the host with it. Before the host loads a library it has not
// seen, it loads it in a probe: a child process of its own (the host's executable with
// --probe FILE), under a time limit. A library whose probe does not come back is not loaded.
//
// Verdicts are kept in the user's cache folder (probe-verdicts), by the file's identity
// (device, file number, size, times), so a library is probed once until it changes. The cache
// is read whole or not at all: a file that is not one (missing, truncated, a folder, another
// program's) is ignored, and written anew, atomically (a new file renamed over the old).
namespace host::probe {

// Probing is on until this turns it off (the host does for --no-probe and ORVEX_NO_PROBE).
void setEnabled(bool enabled);

// Why the library at `file` must not be loaded ("loading it in a probe process ended with
// SIGSEGV"), or nothing when its probe came back (or probing is off). A probe that cannot be
// started is not a verdict: `warning` says so, and the library is loaded unprobed.
std::optional<std::string> refusal(const std::string& file, std::string& warning);

// The probe itself, in the child: loads the library at `file` and says so on standard output
// when the load has returned, however it went. Returns the process's exit status.
int runProbe(const std::string& file);

}  // namespace host::probe
