/*
 * Reopens closed standard streams, copies the arguments and finds the program's folder through
 * /proc, keeping no state between calls.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform.h"

namespace host::platform {

const char* const libraryExtension = ".so";

void reopenClosedStandardStreams() noexcept {
    const struct {
        int fd;
        const char* device;
        int flags;
    } streams[] = {
        {STDIN_FILENO, "/dev/null", O_RDONLY},
        {STDOUT_FILENO, "/dev/full", O_WRONLY},
        {STDERR_FILENO, "/dev/null", O_WRONLY},
    };
    for (const auto& s : streams) {
        if (::fcntl(s.fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is this one: the numbers below it are open by now.
        const int fd = ::open(s.device, s.flags | O_NOCTTY);
        // If 0 could not be reopened, the device for 1 lands on 0 and has to be moved up.
        if (fd >= 0 && fd != s.fd) {
            ::dup2(fd, s.fd);
            ::close(fd);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string programFolder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc link the folder is empty, which callers must take as unknown.
    return ec ? std::string() : self.parent_path().string();
}

}  // namespace host::platform
