// A program that records how it was started: its working directory, what its standard input,
// output and error are, and its arguments, each ended by a NUL, in the file named by ORVEX_RECORD.
// The file appears whole (written, then renamed).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const char* target = std::getenv("ORVEX_RECORD");
    if (target == nullptr) {
        std::fputs("recorder: ORVEX_RECORD is not set\n", stderr);
        return 2;
    }
    std::string record = std::filesystem::current_path().string();
    record += '\0';
    std::error_code ec;
    for (const char* fd : {"/proc/self/fd/0", "/proc/self/fd/1", "/proc/self/fd/2"}) {
        record += std::filesystem::read_symlink(fd, ec).string();
        record += '\0';
    }
    for (int i = 1; i < argc; ++i) {
        record += argv[i];
        record += '\0';
    }
    const std::string partial = std::string(target) + ".part." + std::to_string(::getpid());
    {
        std::ofstream out(partial, std::ios::binary);
        out << record;
        if (!out) {
            return 1;
        }
    }
    std::filesystem::rename(partial, target);
    return 0;
}
