/*
 * Answers the host's questions about a Linux system (terminals, its own program file, cache
 * folder, environment) and runs a child program under a time limit. No state is kept between
 * calls; programFolder builds on programFile, and hasLibraryName on libraryExtension. programFile,
 * fileIdentity and cacheFolder return an empty string when they cannot tell, so a caller tests for
 * that first. reopenClosedStandardStreams belongs before other files are opened, because such a
 * file could take the number 0, 1 or 2. runChild blocks its caller until the child has ended or
 * been killed.
 */
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform.h"

namespace host::platform {

bool isTerminal(int fd) noexcept {
    return ::isatty(fd) == 1;
}

const char* const libraryExtension = ".so";

// warnsWritable is true because unsafeWriters below can give a reason here. Designated
// initialisers must follow the order in which HelpWords declares its members.
const HelpWords helpWords = {
    .opener = "xdg-open",
    .windowSystem = "an X display in DISPLAY",
    .history = "where the shell keeps its history (default: ~/.local/state)",
    .historyFile = "$XDG_STATE_HOME/orvex/history",
    .endKey = "Ctrl-D",
    .warnsWritable = true,
};

// Only the last suffix counts: `libx.so` passes, while `libx.so.1` has the extension `.1` and does
// not.
bool hasLibraryName(const std::filesystem::path& file) {
    return file.extension() == libraryExtension;
}

// The reason to warn about a file or folder; empty when there is none or the path cannot be
// examined. stat follows links, so the target is what is judged.
std::string unsafeWriters(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) {
        return {};  // a device or a FIFO is refused as a library anyway
    }
    // The sticky bit makes no difference: a folder of mode 1777 is reported just as one of mode
    // 0777.
    if ((info.st_mode & S_IWOTH) != 0) {
        return "can be written by anyone";
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "belongs to another user (" + std::to_string(info.st_uid) + ")";
    }
    return {};
}

void reopenClosedStandardStreams() noexcept {
    // Writes to /dev/full fail with ENOSPC, so lost output shows up as an error. The entries stay
    // in rising order because open hands out the lowest free number.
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
        // The numbers differ when an earlier open failed: with 0 still closed, /dev/full opens as
        // 0, is copied to 1, and 0 is closed again.
        if (fd >= 0 && fd != s.fd) {
            ::dup2(fd, s.fd);
            ::close(fd);
        }
    }
}

std::vector<std::string> arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string programFile() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        // Without /proc (a chroot, a sandbox): the file the kernel ran, when it was named by a
        // full path. A relative name would make the folder depend on the current one.
        const auto* ran = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
        if (ran == nullptr || *ran != '/') {
            return {};
        }
        // Links are resolved, as they are in the /proc link, so both ways lead to the folder of
        // the real file.
        self = std::filesystem::canonical(ran, ec);
        if (ec) {
            return {};
        }
    }
    return self.string();
}

std::string programFolder() {
    const std::string file = programFile();
    return file.empty() ? file : std::filesystem::path(file).parent_path().string();
}

// Runs the program at the given path, without a search of PATH, and collects its standard output.
// The time limit covers reading and waiting together.
ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  int seconds) {
    ChildEnd end;
    int out[2];
    // Close-on-exec keeps both ends out of the child except for the copy that becomes its standard
    // output. The parent closes its own writing end after the spawn, or the read below would not
    // meet the end of the output.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        end.how = std::strerror(errno);
        return end;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself; errno is not the place to look.
    if (failed != 0) {
        ::close(out[0]);
        end.how = std::strerror(failed);
        return end;
    }
    // Its output until it closes it or the time is up; then its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Never negative: poll takes a negative timeout as an endless wait.
    const auto left = [&] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
        return static_cast<int>(std::max<long long>(ms, 0));
    };
    bool open = true;
    while (open && left() > 0) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, left()) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        // Once 65536 bytes are held, further output is still read but dropped, so that the child
        // does not block on a full pipe.
        if (n > 0 && end.output.size() < 65536) {
            end.output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (n < 0 && errno != EINTR)) {
            open = false;
        }
    }
    ::close(out[0]);
    int status = 0;
    // Zero means the child still runs: it may have closed its output early, or the time ran out
    // while reading.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (left() == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            end.kind = ChildEnd::Kind::TimedOut;
            end.how = "no end within " + std::to_string(seconds) + " s";
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFSIGNALED(status)) {
        end.kind = ChildEnd::Kind::Signalled;
        // The abbreviation lacks its prefix (`SEGV`), and a real-time signal has none, hence the
        // number.
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        end.how = name != nullptr ? std::string("SIG") + name
                                  : "signal " + std::to_string(WTERMSIG(status));
    } else {
        end.kind = ChildEnd::Kind::Exited;
        end.how = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return end;
}

// Device, inode, size and the times of last modification and status change: replacing or rewriting
// a file gives it a new identity, and with it a new probe. In `17.5` the 5 is nanoseconds, not a
// fraction.
std::string fileIdentity(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
           std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
           std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
           std::to_string(info.st_ctim.tv_nsec);
}

std::string cacheFolder() {
    // A relative value is passed over, as it would tie the cache to the current folder.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
        return std::string(cache) + "/orvex";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        return std::string(home) + "/.cache/orvex";
    }
    return {};
}

std::filesystem::path pathOf(const std::string& utf8) {
    return utf8;  // a path is bytes here
}

std::string utf8Of(const std::filesystem::path& path) {
    return path.string();
}

// A variable set to nothing gives an empty string, distinct from one not set.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace host::platform
