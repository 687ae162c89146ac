#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// The bytes of `file`, or none when it cannot be read.
inline std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
