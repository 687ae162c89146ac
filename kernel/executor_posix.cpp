// Starting programs on POSIX systems: posix_spawnp, and a thread that reaps them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "executor.h"
#include "orvex/KError.h"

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

    // Hands over a started program. Without a pidfd (an old kernel), the program is reaped by a
    // blocking wait on a thread of its own.
    void adopt(pid_t pid) noexcept {
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0 || wake_ < 0) {
            if (pidfd >= 0) {
                ::close(pidfd);
            }
            try {
                std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
            } catch (...) {
                // Out of threads: the program is reaped when the host exits.
            }
            return;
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
            ::close(pidfd);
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
        std::vector<Child> children;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            for (const Child& c : children) {
                fds.push_back(pollfd{c.pidfd, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;  // EINTR
            }
            for (std::size_t i = children.size(); i-- > 0;) {
                if (fds[i + 1].revents != 0) {
                    ::waitpid(children[i].pid, nullptr, WNOHANG);
                    ::close(children[i].pidfd);
                    children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                if (::read(wake_, &count, sizeof count) < 0) {
                    // EAGAIN: another wake-up was taken with this one.
                }
                const std::lock_guard lock(mutex_);
                children.insert(children.end(), incoming_.begin(), incoming_.end());
                incoming_.clear();
            }
        }
    }

    const int wake_;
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

const char* defaultOpener() {
    return "xdg-open";
}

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

    // posix_spawnp returns once the exec has succeeded, or with the exec's error: the program is
    // known to run when it returns 0. It never goes through a shell.
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes,
                                   argv.data(), environ);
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
