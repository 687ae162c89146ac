#include "lines.h"

#include <unistd.h>

#include <cerrno>

namespace host {

void LineReader::feed(std::string_view chunk) {
    while (!stopped_ && !chunk.empty()) {
        const auto newline = chunk.find('\n');
        if (newline == std::string_view::npos) {
            pending_.append(chunk);
            return;
        }
        if (pending_.empty()) {
            handler_(chunk.substr(0, newline));
        } else {
            pending_.append(chunk.substr(0, newline));
            const std::string line = std::move(pending_);
            pending_.clear();
            handler_(line);
        }
        chunk.remove_prefix(newline + 1);
    }
}

void LineReader::finish() {
    if (!stopped_ && !pending_.empty()) {
        const std::string line = std::move(pending_);
        pending_.clear();
        handler_(line);
    }
    pending_.clear();
}

bool readAll(int fd, LineReader& reader, const std::function<void()>& prompt) {
    char buffer[64 * 1024];
    while (!reader.stopped()) {
        if (prompt) {
            prompt();
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reader.finish();
            return false;
        }
        if (n == 0) {
            break;
        }
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    reader.finish();
    return true;
}

}  // namespace host
