#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/no_display.h"

extern char** environ;

// orvex-host (ORVEX_HOST) started by posix_spawn, for what QProcess (support/host_run.h) cannot
// give a child: a closed standard stream, a non-blocking pipe, a file as standard input, a limit
// on open descriptors. Output and error go to files, read once the host has ended.

enum class Input { Pipe, NonBlockingPipe, Closed, File };

struct Start {
    std::vector<std::string> args{};
    std::vector<std::pair<std::string, std::string>> env{};  // set on top of a display-less one
    std::string input{};
    Input in = Input::Pipe;
    std::string inputFile{};  // for Input::File
    int inputDelayMs = 0;     // before the input is written
    bool closeOut = false;
    bool closeErr = false;
    std::string cwd{};    // the host's current folder; empty: the test's
    rlim_t maxFiles = 0;  // the host's limit of open descriptors; 0: the test's
};

struct Finished {
    bool ended = false;  // within the deadline
    int status = -1;     // the exit status, or -1 after a signal
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs orvex-host with its standard streams set up as `s` says, output and error in files.
inline Finished run(const Start& s) {
    const ScratchFolder dir("hostile-run");
    const std::string outFile = (dir / "out").string();
    const std::string errFile = (dir / "err").string();

    std::vector<std::string> environment;
    std::set<std::string> replaced(displayVariables.begin(), displayVariables.end());
    // Nothing of the developer's own settings: each test sets what it needs.
    for (const char* own :
         {"ORVEX_OPEN_COMMAND", "ORVEX_METHOD_PATH", "ORVEX_NO_PROBE", "ORVEX_PROBE_SECONDS"}) {
        replaced.insert(own);
    }
    for (const auto& [name, value] : s.env) {
        replaced.insert(name);
        environment.push_back(name + "=" + value);
    }
    if (replaced.insert("XDG_CACHE_HOME").second) {
        environment.push_back("XDG_CACHE_HOME=" + testCacheHome());
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (replaced.count(entry.substr(0, entry.find('='))) == 0) {
            environment.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = s.args;
    args.insert(args.begin(), ORVEX_HOST);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (s.in == Input::Pipe || s.in == Input::NonBlockingPipe) {
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        if (s.in == Input::NonBlockingPipe) {
            ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);  // the reading end's description only
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    } else if (s.in == Input::Closed) {
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, s.inputFile.c_str(), O_RDONLY, 0);
    }
    if (s.closeOut) {
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (s.closeErr) {
        posix_spawn_file_actions_addclose(&actions, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (!s.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, s.cwd.c_str());
    }
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (s.maxFiles != 0) {
        const rlimit fewer{s.maxFiles, files.rlim_max};
        ::setrlimit(RLIMIT_NOFILE, &fewer);  // inherited by the host
    }
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::setrlimit(RLIMIT_NOFILE, &files);
    posix_spawn_file_actions_destroy(&actions);
    Finished f;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start orvex-host";
        return f;
    }
    std::thread writer;
    if (pipeFds[0] >= 0) {
        ::close(pipeFds[0]);
        writer = std::thread([fd = pipeFds[1], &s] {
            std::this_thread::sleep_for(std::chrono::milliseconds(s.inputDelayMs));
            std::string_view rest = s.input;
            while (!rest.empty()) {
                const ssize_t n = ::write(fd, rest.data(), rest.size());
                if (n <= 0) {
                    break;  // the host stopped reading
                }
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    int wstatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &wstatus, 0);
            if (writer.joinable()) {
                writer.join();
            }
            ADD_FAILURE() << "orvex-host did not finish";
            return f;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (writer.joinable()) {
        writer.join();
    }
    f.ended = true;
    f.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    f.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    f.out = readFile(outFile);
    f.err = readFile(errFile);
    return f;
}
