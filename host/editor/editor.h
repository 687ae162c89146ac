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
    // What the user entered: a line (UTF-8), a line that cannot be used, or the end of input
    // (Ctrl-D).
    struct Entered {
        enum class Kind {
            Line,
            Overlong,  // longer than LineReader::maxLineLength: not kept
            NotUtf8,   // bytes of another encoding were typed
            End,
        };
        Kind kind = Kind::End;
        std::string_view line;  // for Kind::Line
    };
    // Called with each entry; returns whether the editor is to read more lines.
    using LineHandler = std::function<bool(const Entered& entered)>;
    // What a word may complete to: file names, or `words`.
    struct Completions {
        bool files = false;
        std::vector<std::string> words;
    };
    // What the word after `command` completes to; for the first word of a line, `command` is
    // empty.
    using Completer = std::function<Completions(std::string_view command)>;

    // An editor on standard input and output with `prompt`, when both are terminals and line
    // editing is built in; otherwise null. The history lives in `historyFile` (empty: none is
    // kept) and is saved after each line; a file there that is not a regular file gives a
    // warning and no history. Ctrl-C at the prompt cancels the line being typed, unless
    // `interruptEnds` says it ends the host (a window is shown); while a line runs it ends the
    // host, as do SIGTERM and SIGHUP, with the terminal's settings put back. Ctrl-Z stops the
    // host with the terminal's settings put back; once it continues, the line is shown again.
    static std::unique_ptr<LineEditor> open(const std::string& prompt, LineHandler handler,
                                            Completer completer, std::string historyFile,
                                            std::function<bool()> interruptEnds);
    virtual ~LineEditor() = default;

    // Reads what the terminal has for it; call when standard input is readable. A terminal that
    // has hung up ends the input.
    virtual void readAvailable() = 0;

    // The status the host ends with when Ctrl-C ended the session (at a Windows console, where
    // the host ends as the platform ends a program on Ctrl-C, after its methods are destroyed);
    // nothing otherwise.
    virtual std::optional<int> interruptedStatus() const { return std::nullopt; }
};

}  // namespace host
