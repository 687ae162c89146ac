#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform.h"

namespace host::platform {

const char* const libraryExtension = ".so";

const HelpWords helpWords = {
    .opener = "xdg-open",
    .windowSystem = "an X display in DISPLAY",
    .history = "where the shell keeps its history (default: ~/.local/state)",
    .warnsWritable = true,
};

bool hasLibraryName(const std::filesystem::path& file) {
    return file.extension() == libraryExtension;
}

std::string unsafeWriters(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        return {};  // a device or a FIFO is refused as a library anyway
    }
    if ((info.st_mode & S_IWOTH) != 0) {
        return "can be written by anyone";
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "belongs to another user (" + std::to_string(info.st_uid) + ")";
    }
    return {};
}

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
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        // Without /proc (a chroot, a sandbox): the file the kernel ran, when it was named by a
        // full path. A relative name would make the folder depend on the current one.
        const auto* ran = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        if (ran == nullptr || *ran != '/') {
            return {};
        }
        self = std::filesystem::canonical(ran, ec);
        if (ec) {
            return {};
        }
    }
    return self.parent_path().string();
}

std::filesystem::path pathOf(const std::string& utf8) {
    return utf8;  // a path is bytes here
}

std::string utf8Of(const std::filesystem::path& path) {
    return path.string();
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace host::platform
