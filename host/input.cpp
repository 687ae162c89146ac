#include "input.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>

#include "editor.h"
#include "gui.h"
#include "lines.h"
#include "orvex/KOrvex.h"
#include "session.h"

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
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    bool ended = false;

    const auto endOfInput = [&] {
        if (ended) {
            return;
        }
        ended = true;
        notifier.setEnabled(false);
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
            historyFile());
    }
    const auto showPrompt = [&] {
        if (terminal && !editor) {
            std::cerr << prompt << std::flush;
        }
    };

    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        if (editor) {
            editor->readAvailable();
            return;
        }
        char buffer[64 * 1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;  // called again when there is something to read
        }
        if (n < 0) {
            session.inputFailed(errno);
        }
        if (n <= 0) {
            reader.finish();
            endOfInput();
            return;
        }
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        // The lines read are used up: every answer goes out before the host waits for more.
        std::cout.flush();
        afterLine();
        if (!ended) {
            showPrompt();
        }
    });
    showPrompt();
    app.exec();
    editor.reset();  // writes the history
    std::cout.flush();
    return session.status();
}

}  // namespace host
