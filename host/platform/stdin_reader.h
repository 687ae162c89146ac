#pragma once

#include <functional>
#include <memory>
#include <string_view>

class QCoreApplication;

namespace host {

// Standard input as the event loop sees it. Each chunk read is handed to `data`, on the event
// loop's thread; `ended` is called once, with 0 at the end of input or with the error of a failed
// read. With `readable` set, nothing is read here: `readable` is called whenever input can be
// read, for a line editor that reads it itself (where the platform allows).
class StdinReader {
public:
    StdinReader(QCoreApplication& app, std::function<void(std::string_view)> data,
                std::function<void(int)> ended, std::function<void()> readable = {});
    ~StdinReader();
    StdinReader(const StdinReader&) = delete;
    StdinReader& operator=(const StdinReader&) = delete;

    // No more input is wanted.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;  // a reading thread may share it
};

}  // namespace host
