// Standard input on POSIX systems: read when the descriptor is readable, inside the event loop.

#include <unistd.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <cerrno>

#include "stdin_reader.h"

namespace host {

struct StdinReader::State {
    QSocketNotifier notifier{STDIN_FILENO, QSocketNotifier::Read};
    bool stopped = false;
};

StdinReader::StdinReader(QCoreApplication& app, std::function<void(std::string_view)> data,
                         std::function<void(int)> ended, std::function<void()> readable)
    : state_(std::make_shared<State>()) {
    QObject::connect(
        &state_->notifier, &QSocketNotifier::activated, &app,
        [this, data = std::move(data), ended = std::move(ended), readable = std::move(readable)] {
            // Nothing more is read while the line read now runs, even when a method runs the
            // event loop: lines run in order, each once.
            QSocketNotifier& notifier = state_->notifier;
            notifier.setEnabled(false);
            const auto resume = qScopeGuard([this, &notifier] {
                if (!state_->stopped) {
                    notifier.setEnabled(true);
                }
            });
            if (readable) {
                readable();
                return;
            }
            char buffer[64 * 1024];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;  // called again when there is something to read
            }
            if (n <= 0) {
                const int error = n < 0 ? errno : 0;
                stop();
                ended(error);
                return;
            }
            data(std::string_view(buffer, static_cast<std::size_t>(n)));
        });
}

StdinReader::~StdinReader() = default;

void StdinReader::stop() {
    state_->stopped = true;
    state_->notifier.setEnabled(false);
}

}  // namespace host
