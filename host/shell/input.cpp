#include "input.h"

#include <QCoreApplication>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>

#include "diagnostic.h"
#include "editor.h"
#include "history_file.h"
#include "lines.h"
#include "orvex/KOrvex.h"
#include "platform.h"
#include "session.h"
#include "shown_windows.h"
#include "stdin_reader.h"

namespace host {

namespace {

const std::string prompt = "orvex> ";

// Completion as the command table says: the first word to a command, the next to what the
// command's row completes.
LineEditor::Completions completionsAfter(std::string_view command) {
    LineEditor::Completions completions;
    for (const ShellCommand& c : shellCommands()) {
        if (command.empty()) {
            completions.words.emplace_back(c.word);
        } else if (c.word == command) {
            switch (c.completion) {
                case ShellCommand::Completion::Method:
                    completions.words = KOrvex::methodNames();
                    break;
                case ShellCommand::Completion::File:
                    completions.files = true;
                    break;
                case ShellCommand::Completion::None:
                    break;
            }
        }
    }
    return completions;
}

// One shell session on standard input: the lines come from the editor on a terminal, otherwise
// from the line reader; the session runs each, and the input ends at its end, at `quit` or when
// it cannot be read.
class ShellInput {
public:
    ShellInput(QCoreApplication& app, bool windows) : app_(app) {
        if (windows) {
            watcher_.emplace(app);
        }
        if (terminal_) {
            // Before the editor shows its first prompt.
            say(std::cerr, std::string("'help' lists the commands; 'quit' or ") +
                               platform::helpWords.endKey + " ends the session");
            editor_ = LineEditor::open(
                prompt, [this](const LineEditor::Entered& entered) { return lineTyped(entered); },
                completionsAfter, historyFile(), [this] { return watcher_ && anyWindowVisible(); });
        }
        std::function<void()> readable;
        if (editor_) {
            readable = [this] { editor_->readAvailable(); };
        }
        input_.emplace(
            app, [this](std::string_view chunk) { chunkRead(chunk); },
            [this](int error) { inputFailed(error); }, std::move(readable));
    }

    // Runs the session until its input ends and no window is shown; its exit status.
    int run() {
        showPrompt();
        app_.exec();
        const std::optional<int> interrupted =
            editor_ ? editor_->interruptedStatus() : std::nullopt;
        editor_.reset();  // writes the history
        std::cout.flush();
        return interrupted.value_or(session_.status());
    }

private:
    // A line from the editor, or its end of input (Ctrl-D).
    bool lineTyped(const LineEditor::Entered& entered) {
        using Kind = LineEditor::Entered::Kind;
        switch (entered.kind) {
            case Kind::End:
                endOfInput();
                return false;
            case Kind::Line:
                session_.runLine(entered.line);
                break;
            case Kind::Overlong:
                session_.skipOverlongLine();
                break;
            case Kind::NotUtf8:
                session_.skipLineNotUtf8();
                break;
        }
        std::cout.flush();
        endIfQuit();
        return !ended_;
    }

    // A chunk of standard input without an editor: its lines are used up, and every answer goes
    // out, before the host waits for more.
    void chunkRead(std::string_view chunk) {
        reader_.feed(chunk);
        std::cout.flush();
        endIfQuit();
        if (!ended_) {
            showPrompt();
        }
    }

    // The end of standard input (0) or why it cannot be read.
    void inputFailed(int error) {
        if (error != 0) {
            session_.inputFailed(error);
        }
        reader_.finish();
        endOfInput();
    }

    void endIfQuit() {
        if (session_.quitRequested()) {
            endOfInput();
        }
    }

    void endOfInput() {
        if (ended_) {
            return;
        }
        ended_ = true;
        input_->stop();
        std::cout.flush();
        // After a prompt of ours, a new line (the editor ends the input on a line of its own).
        if (terminal_ && !editor_ && !session_.quitRequested()) {
            std::cerr << '\n';
        }
        if (session_.quitRequested() || !watcher_ || !anyWindowVisible() ||
            (editor_ && editor_->interruptedStatus())) {
            app_.quit();
            return;
        }
        if (terminal_) {
            say(std::cerr, "end of input; waiting until no window is shown");
        }
        watcher_->inputDone();
    }

    // Without an editor, a terminal still gets a prompt.
    void showPrompt() {
        if (terminal_ && !editor_) {
            std::cerr << prompt << std::flush;
        }
    }

    QCoreApplication& app_;
    Session session_{std::cout, std::cerr};
    const bool terminal_ = platform::isTerminal(0);
    std::optional<WindowWatcher> watcher_;
    bool ended_ = false;
    LineReader reader_{[this](std::string_view line) {
                           session_.runLine(line);
                           if (session_.quitRequested()) {
                               reader_.stop();
                           }
                       },
                       [this] { session_.skipOverlongLine(); }};
    std::unique_ptr<LineEditor> editor_;
    std::optional<StdinReader> input_;  // last: its callbacks use everything above
};

}  // namespace

int runShellSession(QCoreApplication& app, bool windows) {
    return ShellInput(app, windows).run();
}

}  // namespace host
