// Starting programs on POSIX systems: posix_spawn of a file looked up on PATH, and a thread that
// reaps them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "executor.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

extern char** environ;

namespace executor {

namespace {

std::string describe(int error) {
    return std::generic_category().message(error);
}

// Reaps the programs the executor starts, so that none is left a zombie in a long-lived host
// while the host itself never waits. One thread watches a pidfd per running program and collects
// each as it ends; it waits for nothing else, so the host's own children stay the host's.
class Reaper {
public:
    static Reaper& instance() {
        static Reaper* const reaper = new Reaper;  // lives as long as the process
        return *reaper;
    }

    // Hands over a started program. Up to `watchedLimit` programs are watched through a pidfd
    // each; more running at once are looked at a few times a second instead, so that programs
    // that run long do not take the host's descriptors. Without an eventfd, the program is reaped
    // by a blocking wait on a thread of its own.
    void adopt(pid_t pid) noexcept {
        if (wake_ < 0) {
            try {
                std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            } catch (...) {
                // Out of threads: the program is reaped when the host exits.
            }
            return;
        }
        int pidfd = -1;
        if (watched_.fetch_add(1) < watchedLimit) {
            pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        }
        if (pidfd < 0) {
            watched_.fetch_sub(1);
        }
        try {
            const std::lock_guard lock(mutex_);
            incoming_.push_back({pid, pidfd});
            try {
                startLocked();
            } catch (...) {
                incoming_.pop_back();
                throw;
            }
        } catch (...) {
            // Out of memory or threads: the program runs on and is reaped when the host exits.
            if (pidfd >= 0) {
                ::close(pidfd);
                watched_.fetch_sub(1);
            }
            return;
        }
        const std::uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            // The eventfd cannot overflow from one write; nothing to do.
        }
    }

private:
    struct Child {
        pid_t pid;
        int pidfd;
    };

    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    void startLocked() {
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
    }

    void run() {
        std::vector<Child> children;   // watched through their pidfds
        std::vector<pid_t> unwatched;  // looked at on each round
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            for (const Child& c : children) {
                fds.push_back(pollfd{c.pidfd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), unwatched.empty() ? -1 : 200) < 0) {
                continue;  // EINTR
            }
            for (std::size_t i = children.size(); i-- > 0;) {
                if (fds[i + 1].revents != 0) {
                    ::waitpid(children[i].pid, nullptr, WNOHANG);
                    ::close(children[i].pidfd);
                    watched_.fetch_sub(1);
                    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            std::erase_if(unwatched,
                          [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                if (::read(wake_, &count, sizeof count) < 0) {
                    // EAGAIN: another wake-up was taken with this one.
                }
                const std::lock_guard lock(mutex_);
                for (const Child& c : incoming_) {
                    if (c.pidfd >= 0) {
                        children.push_back(c);
                    } else {
                        unwatched.push_back(c.pid);
                    }
                }
                incoming_.clear();
            }
        }
    }

    static constexpr int watchedLimit = 16;

    const int wake_;
    std::atomic<int> watched_{0};  // pidfds open
    std::mutex mutex_;
    std::vector<Child> incoming_;
    bool started_ = false;
};

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

const char* defaultOpener() {
    return "xdg-open";
}

namespace {

// The file to start for `program`: itself when it names a path; otherwise the first executable
// file of that name in an absolute folder of PATH (the system's default path when PATH is unset).
// Empty and relative entries are skipped: they would stand for the current folder. Sets `error`
// when there is none.
std::string lookUp(const std::string& program, int& error) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    std::string path;
    if (const char* value = std::getenv("PATH")) {
        path = value;
    } else {
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        ::confstr(_CS_PATH, path.data(), path.size());
        path.resize(path.find('\0'));
    }
    error = ENOENT;
    for (std::string_view rest = path;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            std::string file(folder);
            file += '/';
            file += program;
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                if (::access(file.c_str(), X_OK) == 0) {
                    return file;
                }
                error = EACCES;  // as execvp: kept, the search goes on
            }
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string start(const std::string& program, const std::string* argument,
                  const std::string& directory) {
    if (!directory.empty()) {
        struct stat info {};
        if (::stat(directory.c_str(), &info) != 0) {
            return "working directory " + kQuoted(directory) + ": " + describe(errno);
        }
    }

    // The program runs in a session of its own (the host's terminal signals do not reach it),
    // with default signal handling, its standard input, output and error on /dev/null (the
    // host's input stays the host's, and a pipe reading the host's output ends when the host
    // does), and no other descriptor of the host's.
    SpawnSetup setup;
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!directory.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, directory.c_str());
    }
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    std::string name = program;
    std::string value = argument != nullptr ? *argument : std::string();
    std::vector<char*> argv{name.data()};
    if (argument != nullptr) {
        argv.push_back(value.data());
    }
    argv.push_back(nullptr);

    // posix_spawn returns once the exec has succeeded, or with the exec's error: the program is
    // known to run when it returns 0. It never goes through a shell.
    int error = 0;
    const std::string file = lookUp(program, error);
    if (file.empty()) {
        return describe(error);
    }
    pid_t pid = 0;
    error =
        posix_spawn(&pid, file.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) {
        return describe(error);
    }
    Reaper::instance().adopt(pid);
    return {};
}

std::string openWithDesktop(const std::string&, const std::string&) {
    return "no desktop opener here";  // the opener is always a program (xdg-open)
}

}  // namespace executor
