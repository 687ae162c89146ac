#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace host {

// Splits a byte stream into lines. Bytes arrive in chunks of any size; each complete line (without
// its newline) is handed on as soon as it is complete, and a last line without a newline at the end
// of input.
class LineReader {
public:
    using LineHandler = std::function<void(std::string_view line)>;

    explicit LineReader(LineHandler handler) : handler_(std::move(handler)) {}

    void feed(std::string_view chunk);
    void finish();

    // Stops handing on lines (the rest of the input is ignored).
    void stop() noexcept { stopped_ = true; }
    bool stopped() const noexcept { return stopped_; }

private:
    LineHandler handler_;
    std::string pending_;
    bool stopped_ = false;
};

// Reads standard input to its end (or until the reader is stopped), feeding `reader`.
// Returns false when reading failed.
bool readAll(int fd, LineReader& reader, const std::function<void()>& prompt);

}  // namespace host
