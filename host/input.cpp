#include "input.h"

#include <unistd.h>

#include <QCoreApplication>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>

#include "editor.h"
#include "gui.h"
#include "lines.h"
#include "orvex/KOrvex.h"
#include "session.h"
#include "stdin_reader.h"

namespace host {

namespace {

const std::string prompt = "orvex> ";

std::vector<std::string> commandWords() {
    std::vector<std::string> words;
    for (const ShellCommand& c : shellCommands()) {
        words.emplace_back(c.word);
    }
    return words;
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
    StdinReader* input = nullptr;

    const auto endOfInput = [&] {
        if (ended) {
            return;
        }
        ended = true;
        input->stop();
        std::cout.flush();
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
            commandWords(),
            [](std::string_view command) {
                return command == "invoke" ? KOrvex::methodNames() : std::vector<std::string>();
            },
            historyFile(), [&] { return watcher && anyWindowVisible(); });
    }
    const auto showPrompt = [&] {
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
            if (error != 0) {
                session.inputFailed(error);
            }
            reader.finish();
            endOfInput();
        },
        editor ? std::function<void()>([&] { editor->readAvailable(); }) : std::function<void()>());
    input = &stdinReader;
    showPrompt();
    app.exec();
    editor.reset();  // writes the history
    std::cout.flush();
    return session.status();
}

}  // namespace host
