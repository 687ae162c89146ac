#pragma once

#include <string>
#include <vector>

// What orvex-host wrote, as the end-to-end tests read it.

// The lines of `text`, without their newlines.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return result;
}

// The lines the host itself writes about failures.
inline std::vector<std::string> hostErrors(const std::string& err) {
    std::vector<std::string> result;
    for (const std::string& line : lines(err)) {
        if (line.starts_with("orvex-host:")) {
            result.push_back(line);
        }
    }
    return result;
}
