// Standard input on Windows: pipes and consoles cannot be watched by the event loop, so a thread
// reads them and hands each chunk to the loop's thread.

#include <io.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

#include "stdin_reader.h"

namespace host {

struct StdinReader::State {
    std::atomic<bool> stopped{false};
    std::function<void(std::string_view)> data;
    std::function<void(int)> ended;
    std::thread reader;
};

StdinReader::StdinReader(QCoreApplication& app, std::function<void(std::string_view)> data,
                         std::function<void(int)> ended, std::function<void()> /*readable*/)
    : state_(std::make_unique<State>()) {
    State* state = state_.get();
    state->data = std::move(data);
    state->ended = std::move(ended);
    state->reader = std::thread([state, &app] {
        char buffer[64 * 1024];
        for (;;) {
            const int n = ::_read(0, buffer, sizeof buffer);
            const int error = n < 0 ? errno : 0;
            std::string chunk(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
            QMetaObject::invokeMethod(
                &app,
                [state, n, error, chunk = std::move(chunk)] {
                    if (state->stopped) {
                        return;
                    }
                    if (n > 0) {
                        state->data(chunk);
                        return;
                    }
                    state->stopped = true;
                    state->ended(error);
                },
                Qt::QueuedConnection);
            if (n <= 0) {
                return;
            }
        }
    });
}

StdinReader::~StdinReader() {
    // A read that waits for a console or a pipe cannot be interrupted: the thread is left to end
    // with the process.
    state_->stopped = true;
    if (state_->reader.joinable()) {
        state_->reader.detach();
    }
    state_.release();  // the thread may still touch it
}

void StdinReader::stop() {
    state_->stopped = true;
}

}  // namespace host
