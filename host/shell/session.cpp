#include "session.h"

#include <cstring>
#include <ostream>

#include "diagnostic.h"
#include "lines.h"
#include "operations.h"
#include "orvex/KError.h"
#include "orvex/KOrvex.h"
#include "orvex/host/KHost.h"
#include "values.h"

namespace host {

Session::Session(std::ostream& out, std::ostream& err)
    : out_(out), err_(err), instance_(KHost::createInstance()) {}

std::string Session::where() const {
    return "line " + std::to_string(lineNumber_) + ": ";
}

void Session::fail(int status, const std::string& message) noexcept {
    status_.record(status);
    try {
        say(err_, message, where());
    } catch (...) {
        err_ << hostPrefix << "out of memory" << std::endl;  // nothing here allocates
    }
}

void Session::show(const Outcome& outcome) {
    // Where it happened is said only on the error stream: most lines have nothing there.
    if (outcome.status == exitSuccess && outcome.warnings.empty()) {
        report(outcome, out_, err_);
        return;
    }
    status_.record(report(outcome, out_, err_, where()));
}

void Session::skipOverlongLine() noexcept {
    ++lineNumber_;
    fail(exitUsage, "the line is longer than " + std::to_string(LineReader::maxLineLength >> 20) +
                        " MiB; it is skipped");
}

void Session::skipLineNotUtf8() noexcept {
    ++lineNumber_;
    fail(exitUsage,
         "the line is not valid UTF-8 (the terminal sent another encoding); it is skipped");
}

void Session::inputFailed(int error) noexcept {
    status_.record(exitUsage);
    try {
        say(err_, "cannot read standard input after line " + std::to_string(lineNumber_) + ": " +
                      std::strerror(error));
    } catch (...) {
        err_ << hostPrefix << "cannot read standard input" << std::endl;  // nothing allocates
    }
}

void Session::runLine(std::string_view line) noexcept {
    ++lineNumber_;
    try {
        if (!invokeAsTyped(line)) {
            const Result<Command> command = parseCommand(line);
            if (!command) {
                fail(exitUsage, command.reason());
                return;
            }
            if (command->row != nullptr) {
                command->row->action(*this, *command);
            }
        }
        if (!out_) {
            // A write that failed (a full disk, a closed pipe, no memory) is a failure, not a
            // silent loss; the stream is usable again for the next line. Output goes out once
            // per read of the input, so what was lost may be of an earlier line than this one.
            out_.clear();
            status_.record(exitMethodFailed);
            say(err_, "cannot write standard output; output up to line " +
                          std::to_string(lineNumber_) + " is lost");
        }
    } catch (...) {
        // Only the host's own work can fail here (a method's failure is an outcome), for
        // example when memory runs out.
        try {
            fail(exitMethodFailed, kDescribe(std::current_exception()));
        } catch (...) {
            fail(exitMethodFailed, "out of memory");
        }
    }
}

// "invoke NAME" as typed, the line a session runs most, run by the one lookup that finds its
// method: a registered name holds no blank and no control character, so the line is one the
// parser would take as that invoke. Any other line, or a name not registered, is left to the
// parser, which says what is wrong with it.
bool Session::invokeAsTyped(std::string_view line) {
    constexpr std::string_view word = "invoke ";
    if (!line.starts_with(word)) {
        return false;
    }
    std::string_view name = line.substr(word.size());
    if (name.ends_with('\r')) {
        name.remove_suffix(1);
    }
    OrvexMethod* const method = KOrvex::findMethod(name);
    if (method == nullptr) {
        return false;
    }
    invokeMethod(*method, name, useInstance_ ? instance_ : noInstance_, invoked_);
    show(invoked_);
    return true;
}

void Session::invoke(std::string_view method) {
    invokeMethod(method, useInstance_ ? instance_ : noInstance_, invoked_);
    show(invoked_);
}

}  // namespace host
