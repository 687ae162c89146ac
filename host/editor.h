#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Line editing for a shell on a terminal: editing keys, a history kept between sessions, and
// completion of command words and method names. One editor exists at a time (the line-editing
// library keeps its state per process).
class LineEditor {
public:
    // Called with each line the user enters, and with nothing at the end of input (Ctrl-D).
    using LineHandler = std::function<void(std::optional<std::string_view> line)>;
    // What a word after the command word may complete to, given the command word.
    using Candidates = std::function<std::vector<std::string>(std::string_view command)>;

    // An editor on standard input and output with `prompt`, when standard input is a terminal
    // and line editing is built in; otherwise null. The history lives in `historyFile` (empty:
    // none is kept).
    static std::unique_ptr<LineEditor> open(const std::string& prompt, LineHandler handler,
                                            std::vector<std::string> commandWords,
                                            Candidates candidates, std::string historyFile);
    virtual ~LineEditor() = default;

    // Reads what the terminal has for it; call when standard input is readable.
    virtual void readAvailable() = 0;
};

// The history file: $XDG_STATE_HOME/orvex/history, or ~/.local/state/orvex/history; empty when
// neither can be told.
std::string historyFile();

}  // namespace host
