/*
 * Cuts a stream of bytes into lines and passes each to a handler, whatever the size of the chunks.
 * feed() keeps an unfinished line in pending_ until its newline comes, and finish() hands on what
 * is left at the end. A line longer than maxLineLength is thrown away up to its newline and
 * reported through lineTooLong(). readAll() drives both from a descriptor and calls finish()
 * before it returns.
 */
#include "lines.h"

#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace host {

void LineReader::lineTooLong() {
    pending_.clear();
    pending_.shrink_to_fit();
    if (overlong_) {
        overlong_();
    }
}

void LineReader::feed(std::string_view chunk) {
    while (!stopped_ && !chunk.empty()) {
        const auto newline = chunk.find('\n');
        const std::string_view part = chunk.substr(0, newline);
        // Tested before appending, so pending_ does not grow past the limit. Once dropping_ is
        // set, chunks are discarded until one brings the newline.
        if (dropping_ || pending_.size() + part.size() > maxLineLength) {
            if (!dropping_) {
                pending_.clear();
                pending_.shrink_to_fit();
                dropping_ = true;
            }
            if (newline == std::string_view::npos) {
                return;
            }
            dropping_ = false;
            lineTooLong();
        } else if (newline == std::string_view::npos) {
            pending_.append(part);
            return;
        } else if (pending_.empty()) {
            // The whole line lies in this chunk, so it goes on without a copy, as a view that
            // lasts for the call.
            handler_(part);
        } else {
            pending_.append(part);
            // Moved out first, so that pending_ is already empty while the handler runs.
            const std::string line = std::move(pending_);
            pending_.clear();
            handler_(line);
        }
        chunk.remove_prefix(newline + 1);
    }
}

void LineReader::finish() {
    if (!stopped_ && dropping_) {
        dropping_ = false;
        lineTooLong();
    } else if (!stopped_ && !pending_.empty()) {
        const std::string line = std::move(pending_);
        pending_.clear();
        handler_(line);
    }
    pending_.clear();
}

int readAll(int fd, LineReader& reader, const std::function<void()>& prompt) {
    char buffer[64 * 1024];
    // Keeps the prompt from being repeated when a read is interrupted or has to wait; it is shown
    // again after input came.
    bool prompted = false;
    while (!reader.stopped()) {
        if (prompt && !prompted) {
            prompt();
            prompted = true;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!platform::waitReadable(fd)) {
                reader.finish();
                return errno;
            }
            continue;
        }
        if (n < 0) {
            const int error = errno;
            reader.finish();
            return error;
        }
        if (n == 0) {
            break;
        }
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        prompted = false;
    }
    reader.finish();
    return 0;
}

}  // namespace host
