#pragma once

#include <iostream>
#include <sstream>
#include <string>

// Captures what is written to a standard stream while it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& stream)
        : stream_(stream), saved_(stream.rdbuf(buffer_.rdbuf())) {}
    ~StreamCapture() { stream_.rdbuf(saved_); }
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;

    std::string text() const { return buffer_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream buffer_;
    std::streambuf* saved_;
};

// Throws away what is written to a standard stream while it lives, allocating nothing (as writing
// to the real standard output does not).
class StreamDiscard {
public:
    explicit StreamDiscard(std::ostream& stream)
        : stream_(stream), saved_(stream.rdbuf(&buffer_)) {}
    ~StreamDiscard() { stream_.rdbuf(saved_); }
    StreamDiscard(const StreamDiscard&) = delete;
    StreamDiscard& operator=(const StreamDiscard&) = delete;

private:
    class Buffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };

    std::ostream& stream_;
    Buffer buffer_;
    std::streambuf* saved_;
};
