#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace host {

// Splits a byte stream into lines. Bytes arrive in chunks of any size; each complete line (without
// its newline) is handed on as soon as it is complete, and a last line without a newline at the end
// of input. A line longer than maxLineLength is not kept: its bytes are dropped as they come, and
// the overlong handler is called in its place when it ends.
class LineReader {
public:
    static constexpr std::size_t maxLineLength = std::size_t{4} << 20;  // 4 MiB

    using LineHandler = std::function<void(std::string_view line)>;
    using OverlongHandler = std::function<void()>;

    explicit LineReader(LineHandler handler, OverlongHandler overlong = {})
        : handler_(std::move(handler)), overlong_(std::move(overlong)) {}

    void feed(std::string_view chunk);
    void finish();

    // Stops handing on lines (the rest of the input is ignored).
    void stop() noexcept { stopped_ = true; }

private:
    void lineTooLong();

    LineHandler handler_;
    OverlongHandler overlong_;
    std::string pending_;
    bool dropping_ = false;  // inside a line that is too long
    bool stopped_ = false;
};

}  // namespace host
