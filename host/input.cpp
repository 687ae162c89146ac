/*
 * Runs a shell session on standard input inside the Qt event loop and returns its status. Bytes go
 * through LineReader, or on a terminal through the line editor when it opens, and both hand lines
 * to session.runLine(). Quitting, end of input and read errors meet in endOfInput(), which quits
 * the loop or leaves that to the window watcher. The callbacks share this function's locals by
 * reference, so they must not outlive it.
 */
#include "input.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>

#include "editor.h"
#include "lines.h"
#include "orvex/KOrvex.h"
#include "session.h"
#include "shown_windows.h"
#include "stdin_reader.h"

namespace host {

namespace {

const std::string prompt = "orvex> ";

// Completion as the command table says: the first word to a command, the next to what the
// command's row completes.
LineEditor::Completions complete(std::string_view command) {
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

}  // namespace

int runShellSession(QCoreApplication& app, bool windows, const std::string& note) {
    Session session(std::cout, std::cerr);
    session.setFailureNote(note);
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    std::optional<WindowWatcher> watcher;
    if (windows) {
        watcher.emplace(app);
    }
    bool ended = false;
    // endOfInput() needs the reader, whose own callbacks need endOfInput(), so the pointer is
    // filled in once the reader exists. It is used unchecked.
    StdinReader* input = nullptr;

    const auto endOfInput = [&] {
        // More than one path can lead here, as when a line quits during finish() and the error
        // callback then ends the input too.
        if (ended) {
            return;
        }
        ended = true;
        input->stop();
        std::cout.flush();
        // A requested quit ends the loop even with windows visible; a mere end of input waits for
        // them.
        if (session.quitRequested() || !watcher || !anyWindowVisible()) {
            app.quit();
            return;
        }
        if (terminal) {
            std::cerr << "\norvex-host: end of input; waiting until no window is shown"
                      << std::endl;
        }
        watcher->inputDone();
    };
    const auto afterLine = [&] {
        if (session.quitRequested()) {
            endOfInput();
        }
    };

    LineReader reader(
        [&](std::string_view line) {
            // One chunk can hold several lines, so the reader is stopped from within its own
            // callback; afterLine() ends the loop once feed() returns.
            session.runLine(line);
            if (session.quitRequested()) {
                reader.stop();
            }
        },
        [&] { session.skipOverlongLine(); });

    // On a terminal, the editor reads the characters and hands over whole lines.
    std::unique_ptr<LineEditor> editor;
    if (terminal) {
        editor = LineEditor::open(
            prompt,
            [&](std::optional<std::string_view> line) {
                if (!line) {
                    endOfInput();
                    return;
                }
                session.runLine(*line);
                std::cout.flush();
                afterLine();
            },
            complete, historyFile(), [&] { return watcher && anyWindowVisible(); });
    }
    const auto showPrompt = [&] {
        // The editor shows its own prompt. This one serves a terminal where no editor could be
        // opened.
        if (terminal && !editor) {
            std::cerr << prompt << std::flush;
        }
    };

    StdinReader stdinReader(
        app,
        [&](std::string_view chunk) {
            reader.feed(chunk);
            // The lines read are used up: every answer goes out before the host waits for more.
            std::cout.flush();
            afterLine();
            if (!ended) {
                showPrompt();
            }
        },
        [&](int error) {
            // The failure is recorded before endOfInput() can quit the loop, so that status() is
            // read after it.
            if (error != 0) {
                session.inputFailed(error);
            }
            reader.finish();
            endOfInput();
        },
        editor ? std::function<void()>([&] { editor->readAvailable(); }) : std::function<void()>());
    // Without an editor the function passed above is empty, as the lambda would dereference null.
    input = &stdinReader;
    showPrompt();
    app.exec();
    editor.reset();  // writes the history
    std::cout.flush();
    return session.status();
}

}  // namespace host
