#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "orvex/KInstance.h"
#include "outcome.h"
#include "shell_language.h"

namespace host {

// A shell session: one instance for the whole session, commands run one line at a time. Output
// is left in the stream's buffer for whoever reads the next input to flush.
class Session {
public:
    Session(std::ostream& out, std::ostream& err);

    // Runs one line. Never throws: every failure becomes one line on the error stream.
    void runLine(std::string_view line) noexcept;
    // Counts a line that was too long to be read, and reports it as a bad line.
    void skipOverlongLine() noexcept;
    // Counts a typed line that held bytes of another encoding than UTF-8, and reports it as a
    // bad line.
    void skipLineNotUtf8() noexcept;
    // Reports that standard input could not be read (errno `error`): a usage failure.
    void inputFailed(int error) noexcept;

    bool quitRequested() const noexcept { return quit_; }
    // exitSuccess when every line succeeded, otherwise the status of the first failed line.
    int status() const noexcept { return status_.value(); }
    int lineNumber() const noexcept { return lineNumber_; }

    // What the commands act on.
    KInstance& values() noexcept { return *instance_.get(); }  // the session's instance
    // Whether methods are called on the instance (the default) or on none.
    void useInstance(bool use) noexcept { useInstance_ = use; }
    // Calls `method` on the instance in use, and shows what it gave.
    void invoke(std::string_view method);
    // An operation's outcome: its output, then its warnings and failure with the line's number.
    void show(const Outcome& outcome);
    std::ostream& out() noexcept { return out_; }
    void quit() noexcept { quit_ = true; }

private:
    bool invokeAsTyped(std::string_view line);
    void fail(int status, const std::string& message) noexcept;
    std::string where() const;

    std::ostream& out_;
    std::ostream& err_;
    KInstancePtr instance_;
    const KInstancePtr noInstance_;
    bool useInstance_ = true;
    bool quit_ = false;
    Status status_;
    int lineNumber_ = 0;
    // Kept from line to line for its buffers: the last invoke's outcome.
    Outcome invoked_;
};

}  // namespace host
