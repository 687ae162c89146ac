/*
 * Carries an unfinished line from one feed() to the next and calls the handlers synchronously, so
 * a stop() made inside one takes effect before the next line.
 */
#include "lines.h"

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
        // Tested before appending, so pending_ never exceeds the limit; a line of exactly
        // maxLineLength bytes still passes.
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
            // The view points into the caller's chunk, uncopied.
            handler_(part);
        } else {
            pending_.append(part);
            // Moved out first, so pending_ is already empty when the handler runs.
            const std::string line = std::move(pending_);
            pending_.clear();
            handler_(line);
        }
        // Both npos cases returned above, so newline + 1 cannot wrap.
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

}  // namespace host
