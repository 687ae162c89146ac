#pragma once

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// What the recorder program wrote: its working directory, what its standard input, output and
// error are, its arguments.
struct Recording {
    std::string directory;
    std::string input;
    std::string output;
    std::string error;
    std::vector<std::string> arguments;
};

// Waits up to ten seconds for the recorder to write `file`. The file appears whole, but on
// Windows it can be seen before it can be opened (the renaming process still holds it): it is
// read once it opens and holds a record, which ends with a NUL.
inline std::optional<Recording> waitForRecording(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    for (;;) {
        if (std::ifstream in{file, std::ios::binary}) {
            std::stringstream data;
            data << in.rdbuf();
            text = data.str();
            if (!text.empty() && text.back() == '\0') {
                break;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Recording r;
    std::size_t start = 0;
    int field = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            std::string& target = field == 0   ? r.directory
                                  : field == 1 ? r.input
                                  : field == 2 ? r.output
                                  : field == 3 ? r.error
                                               : r.arguments.emplace_back();
            target = text.substr(start, i - start);
            ++field;
            start = i + 1;
        }
    }
    return r;
}

// The children of `parent` that have ended and were not reaped (`ended`), or those that still
// run.
inline int childrenOf(pid_t parent, bool ended) {
    int children = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) {
            continue;
        }
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        children += ppid == parent && (state == 'Z') == ended ? 1 : 0;
    }
    return children;
}

// The children of `parent` that have ended and were not reaped.
inline int zombieChildren(pid_t parent) {
    return childrenOf(parent, true);
}

// Waits up to ten seconds until every child of `parent` has ended; true when none still runs.
inline bool waitForChildrenToEnd(pid_t parent) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (childrenOf(parent, false) > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
