#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The host's exit statuses.
enum ExitStatus : int {
    exitSuccess = 0,
    exitMethodFailed = 1,  // a method raised an exception, or output could not be written
    exitUsage = 2,         // a bad command line or shell line, an unknown method, unreadable input
    exitLoadFailed = 3,    // a method library could not be loaded
};

// The status of a run of several steps: the first failure decides it.
class Status {
public:
    void record(int status) noexcept {
        if (value_ == exitSuccess) {
            value_ = status;
        }
    }
    int value() const noexcept { return value_; }

private:
    int value_ = exitSuccess;
};

// What a host operation gives: its status, the line that says why it failed, what it has to
// print on standard output, and warnings about what it went on without. Operations print nothing
// themselves; report() does.
struct Outcome {
    int status = exitSuccess;
    std::string failure;                // the message alone (see diagnostic.h)
    std::string output;                 // for standard output: whole lines, each ended by a newline
    std::vector<std::string> warnings;  // each a message alone
};

// Writes an outcome: its output on `out` (not flushed), its warnings and then its failure, each
// a line on `err` said where it happened (`where`, see diagnostic.h). Returns the outcome's
// status.
int report(const Outcome& outcome, std::ostream& out, std::ostream& err,
           std::string_view where = {});

}  // namespace host
