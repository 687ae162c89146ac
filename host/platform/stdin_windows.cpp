// Standard input on Windows: pipes cannot be watched by the event loop, so a thread reads them
// and hands each chunk to the loop's thread. It reads the next chunk only once the loop has used
// the last one, so that memory stays flat however much input waits. A console that a line editor
// reads itself is watched by the event loop: its input handle is signalled while keys wait.

#include <io.h>
#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QScopeGuard>
#include <QWinEventNotifier>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "stdin_reader.h"

namespace host {

// Shared by the reader thread and the loop's thread, and kept alive by both: a read that waits
// for a console or a pipe cannot be interrupted, so the thread may outlive the StdinReader.
struct StdinReader::State {
    std::mutex mutex;
    std::condition_variable used;     // a chunk was used, or the reader stopped
    QCoreApplication* app = nullptr;  // null once the StdinReader is gone
    bool stopped = false;
    bool chunkWaiting = false;  // handed to the loop and not yet used
    std::function<void(std::string_view)> data;
    std::function<void(int)> ended;
    std::optional<QWinEventNotifier> console;  // for a line editor
};

StdinReader::StdinReader(QCoreApplication& app, std::function<void(std::string_view)> data,
                         std::function<void(int)> ended, std::function<void()> readable)
    : state_(std::make_shared<State>()) {
    if (readable) {
        QWinEventNotifier& notifier = state_->console.emplace(::GetStdHandle(STD_INPUT_HANDLE));
        QObject::connect(&notifier, &QWinEventNotifier::activated, &app,
                         [state = state_.get(), &notifier, readable = std::move(readable)] {
                             // Nothing more is read while the line read now runs.
                             notifier.setEnabled(false);
                             const auto resume = qScopeGuard([state, &notifier] {
                                 if (!state->stopped) {
                                     notifier.setEnabled(true);
                                 }
                             });
                             readable();
                         });
        return;
    }
    state_->app = &app;
    state_->data = std::move(data);
    state_->ended = std::move(ended);
    std::thread([state = state_] {
        char buffer[64 * 1024];
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                state->used.wait(lock, [&] { return !state->chunkWaiting || state->stopped; });
                if (state->stopped) {
                    return;
                }
            }
            const int n = ::_read(0, buffer, sizeof buffer);
            const int error = n < 0 ? errno : 0;
            std::string chunk(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            {
                const std::lock_guard lock(state->mutex);
                if (state->stopped || state->app == nullptr) {
                    return;
                }
                state->chunkWaiting = true;
                QMetaObject::invokeMethod(
                    state->app,
                    [state, n, error, chunk = std::move(chunk)] {
                        bool deliver = false;
                        {
                            const std::lock_guard lock(state->mutex);
                            deliver = !state->stopped;
                            state->stopped = state->stopped || n <= 0;
                        }
                        if (deliver && n > 0) {
                            state->data(chunk);
                        } else if (deliver) {
                            state->ended(error);
                        }
                        const std::lock_guard lock(state->mutex);
                        state->chunkWaiting = false;
                        state->used.notify_one();
                    },
                    Qt::QueuedConnection);
            }
            if (n <= 0) {
                return;
            }
        }
    }).detach();
}

StdinReader::~StdinReader() {
    const std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->app = nullptr;  // the thread posts nothing more
    state_->used.notify_one();
}

void StdinReader::stop() {
    const std::lock_guard lock(state_->mutex);
    state_->stopped = true;
    state_->used.notify_one();
    if (state_->console) {
        state_->console->setEnabled(false);
    }
}

}  // namespace host
