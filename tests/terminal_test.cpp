// The shell at a terminal: orvex-host in a real pseudo-terminal, typed at key by key, with a
// history recall, a completion and Ctrl-D.

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

class Terminal {
public:
    explicit Terminal(const fs::path& state) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("TERM", "xterm", 1);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("QT_QPA_PLATFORM");
            ::execl(ORVEX_HOST, ORVEX_HOST, "shell", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            ::close(master_);
        }
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }

    void type(const std::string& keys) {
        for (const char c : keys) {  // a key at a time, as a person types
            ASSERT_EQ(::write(master_, &c, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Reads the screen until `text` has appeared `times` times in all, or ten seconds pass.
    bool waitFor(const std::string& text, int times = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (count(text) < times) {
            if (std::chrono::steady_clock::now() > deadline || !readSome()) {
                return false;
            }
        }
        return true;
    }
    // The exit status, once the host has ended (within ten seconds), or -1.
    int exitStatus() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            readSome();
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& screen() const { return screen_; }

private:
    int count(const std::string& text) const {
        int n = 0;
        for (auto at = screen_.find(text); at != std::string::npos;
             at = screen_.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }
    bool readSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            return true;
        }
        char buffer[4096];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        screen_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
};

TEST(TerminalTest, TypingHistoryCompletionAndCtrlD) {
    const fs::path state =
        fs::path(::testing::TempDir()) / ("terminal-" + std::to_string(::getpid()));
    fs::remove_all(state);
    Terminal terminal(state);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();

    terminal.type("int age 42\r");
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    terminal.type("invoke NO.ORVEX.ZEL.getAge\r");
    ASSERT_TRUE(terminal.waitFor("result: 42")) << terminal.screen();

    // Up recalls the last line; Enter runs it again.
    terminal.type("\x1b[A\r");
    ASSERT_TRUE(terminal.waitFor("result: 42", 2)) << terminal.screen();

    // Tab completes the command word, then the method name from the registry.
    terminal.type("int age 7\r");
    terminal.type("inv\tNO.ORVEX.ZEL.getA\t\r");
    ASSERT_TRUE(terminal.waitFor("result: 7")) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::HasSubstr("unknown")));

    // Ctrl-D at an empty line ends the session.
    terminal.type("\x04");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();

    // The history is kept: the next session recalls the last line with Up.
    EXPECT_TRUE(fs::exists(state / "orvex" / "history"));
    Terminal next(state);
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(next.waitFor("orvex> ")) << next.screen();
    next.type("\x1b[A");
    EXPECT_TRUE(next.waitFor("invoke NO.ORVEX.ZEL.getAge")) << next.screen();
    next.type("\r\x04");
    EXPECT_EQ(next.exitStatus(), 0) << next.screen();
    fs::remove_all(state);
}

}  // namespace
