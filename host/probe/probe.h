#pragma once

#include <map>
#include <string>
#include <vector>

#include "result.h"

// Loading a method library runs its code in the host: one that crashes, aborts, exits or never
// returns while it loads would take the host with it. Before the host loads libraries it has not
// seen, it loads them in a probe: a child process of its own (the host's program with
// --probe MARKER), under a time limit for each library, in a process group (a job object on
// Windows) that ends with it. MARKER is a file apart from the libraries' own output: the host
// writes the libraries to load in it, and the probe writes to it that it starts loading a
// library and that the load has returned; a library that it started and that did not return is
// refused, and the probe starts again after it for the rest.
//
// Verdicts are kept by the file's identity (device, file number, size, times; see
// probe_verdicts.h), so a library is probed once until it changes, but for the verdicts that say
// nothing of the library itself: a time-out, and a signal from outside the probe (SIGKILL,
// SIGTERM), which hold for this start only.
namespace host::probe {

// Probing is on until this turns it off (the host does for --no-probe and ORVEX_NO_PROBE).
void setEnabled(bool enabled);

// Why each of `files` that must not be loaded is refused ("loading it in a probe process ended
// with SIGSEGV"), by file; a file that is not there passed its probe (or probing is off). A probe
// that cannot be started, or that ends before it loads a library, is no verdict: `warnings` says
// so, and the library is loaded unprobed.
std::map<std::string, std::string> refusals(const std::vector<std::string>& files,
                                            std::vector<std::string>& warnings);

// Forgets every verdict (--forget-probes).
Result<> forgetVerdicts();

// The probe itself, in the child: `arguments` are the marker file alone, which names the
// libraries to load. Returns the process's exit status: 2, with one line, for other arguments.
int runProbe(const std::vector<std::string>& arguments);

}  // namespace host::probe
