// The shell at a terminal: orvex-host in a real pseudo-terminal, typed at key by key or pasted
// into: history, completion, Ctrl-C and Ctrl-D, long lines, hang-ups and signals, a history file
// that is not a file, and standard output that is not the terminal.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "support/files.h"
#include "support/no_display.h"

namespace fs = std::filesystem;

namespace {

// How the host is started on the terminal; each test sets what it needs with the setters.
struct Start {
    Start& with(bool Start::*flag) {
        this->*flag = true;
        return *this;
    }

    bool ignoreHangup = false;  // as under nohup
    std::string output;         // standard output to this file instead of the terminal
    bool offscreen = false;     // windows on Qt's offscreen platform
    bool cLocale = false;       // no LANG or LC_* set: the C locale
    std::string libraries;      // ORVEX_METHOD_PATH: method libraries beside the default one
    // Started as a job of a shell: in a process group of its own, which a stop signal stops;
    // when it stops, the "shell" says "[stopped]", puts the terminal back in its own mode (as an
    // interactive shell does) and continues the host in the foreground, as `fg` does.
    bool asJob = false;
};

// The "shell" of Start::asJob, in the terminal's session: runs the host in the foreground and
// ends as the host ends.
[[noreturn]] void runAsJob() {
    termios cooked{};
    ::tcgetattr(STDIN_FILENO, &cooked);
    ::signal(SIGTTOU, SIG_IGN);  // the foreground is handed back and forth from here
    const pid_t host = ::fork();
    if (host == 0) {
        ::setpgid(0, 0);
        ::tcsetpgrp(STDIN_FILENO, ::getpid());
        ::signal(SIGTTOU, SIG_DFL);
        ::execl(ORVEX_HOST, ORVEX_HOST, "shell", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(host, host);
    for (;;) {
        int status = 0;
        if (::waitpid(host, &status, WUNTRACED) != host) {
            ::_exit(126);
        }
        if (WIFSTOPPED(status)) {
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            ::tcsetattr(STDIN_FILENO, TCSANOW, &cooked);
            [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, "[stopped]\r\n", 11);
            ::usleep(200 * 1000);
            ::tcsetpgrp(STDIN_FILENO, host);
            ::kill(-host, SIGCONT);
            continue;
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}

class Terminal {
public:
    explicit Terminal(const fs::path& state, const Start& start = {}) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("TERM", "xterm", 1);
            ::setenv("XDG_STATE_HOME", state.c_str(), 1);
            for (const char* name : displayVariables) {
                ::unsetenv(name);
            }
            ::setenv("XDG_CACHE_HOME", testCacheHome().c_str(), 1);
            if (start.offscreen) {
                ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            }
            if (start.cLocale) {
                for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"}) {
                    ::unsetenv(name);
                }
            }
            if (!start.libraries.empty()) {
                ::setenv("ORVEX_METHOD_PATH", start.libraries.c_str(), 1);
            }
            if (start.ignoreHangup) {
                ::signal(SIGHUP, SIG_IGN);
            }
            if (!start.output.empty()) {
                const int fd = ::open(start.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(fd, STDOUT_FILENO);
                ::close(fd);
            }
            if (start.asJob) {
                runAsJob();
            }
            ::execl(ORVEX_HOST, ORVEX_HOST, "shell", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Writes take what fits: a blocking write of keys would wait for the host to read
        // them while the host waits for its echo to be read.
        if (master_ >= 0) {
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        hangUp();
    }
    bool started() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    void type(const std::string& keys) {
        for (const char c : keys) {  // a key at a time, as a person types
            send(std::string_view(&c, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Writes `text` at once, as a paste does.
    void paste(const std::string& text) { send(text); }
    // Reads the screen until `text` has appeared `times` times in all, or `seconds` pass.
    bool waitFor(const std::string& text, int times = 1, int seconds = 10) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (count(text) < times) {
            if (std::chrono::steady_clock::now() > deadline || !readSome()) {
                return false;
            }
        }
        return true;
    }
    // Reads the screen until the prompt is the last thing on it, or ten seconds pass: the editor
    // then waits for a key. (Keys typed earlier, while a line runs, meet the terminal's own line
    // editing, which takes Ctrl-D for itself.)
    bool waitForPrompt() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!screen_.ends_with("orvex> ")) {
            if (std::chrono::steady_clock::now() > deadline || !readSome()) {
                return false;
            }
        }
        return true;
    }
    // Ctrl-D at the prompt.
    void endInput() {
        EXPECT_TRUE(waitForPrompt()) << screen_;
        type("\x04");
    }
    // How the host ended, once it has (within ten seconds): its exit status, or 128 + the
    // signal that ended it; -1 when it is still running. What it wrote last is on the screen.
    int exitStatus() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (master_ < 0 || !readSome()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return -1;
            }
        }
        reaped_ = true;
        while (master_ >= 0 && readSome() && drained_ != screen_.size()) {
            drained_ = screen_.size();
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // CPU time the host has used so far, in clock ticks (from /proc).
    long cpuTicks() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14 || i == 15) {
                ticks += std::stol(field);  // utime, stime
            }
        }
        return ticks;
    }
    // Closes the terminal's master side: the host's terminal hangs up.
    void hangUp() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }
    const std::string& screen() const { return screen_; }
    // Whether the terminal is in its own line mode (as the host found it: canonical, echoing),
    // as its master side tells.
    bool inLineMode() const {
        termios t{};
        return master_ >= 0 && ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ICANON) != 0 &&
               (t.c_lflag & ECHO) != 0;
    }

private:
    int count(const std::string& text) const {
        int n = 0;
        for (auto at = screen_.find(text); at != std::string::npos;
             at = screen_.find(text, at + text.size())) {
            ++n;
        }
        return n;
    }
    // Writes `text`, reading the screen whenever the terminal has output: the host may be
    // writing its echo of earlier keys, and waits for that to be read before it reads more.
    void send(std::string_view text) {
        std::size_t written = 0;
        while (written < text.size()) {
            pollfd p{master_, POLLOUT | POLLIN, 0};
            ASSERT_GT(::poll(&p, 1, 10000), 0) << "the terminal took no input for 10 s";
            if ((p.revents & POLLIN) != 0) {
                readSome();
            }
            if ((p.revents & POLLOUT) != 0) {
                const ssize_t n = ::write(master_, text.data() + written,
                                          std::min<std::size_t>(text.size() - written, 4096));
                if (n < 0 && errno == EAGAIN) {
                    continue;  // the terminal's input is full: the host reads on
                }
                ASSERT_GT(n, 0);
                written += static_cast<std::size_t>(n);
            }
        }
    }
    bool readSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            return true;
        }
        char buffer[65536];
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) {
            return true;
        }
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
    std::size_t drained_ = std::string::npos;
};

// A folder for the history of one test, removed at its end.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override { fs::remove_all(state); }
    void TearDown() override { fs::remove_all(state); }
    std::string history() const { return readFile(state / "orvex" / "history"); }
    static std::string folderName() {
        // A parameterised test's name holds a '/', which would make the folder two.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        return "terminal-" + std::to_string(::getpid()) + "-" + name;
    }
    const fs::path state = fs::path(::testing::TempDir()) / folderName();
};

TEST_F(TerminalTest, TypingHistoryCompletionAndCtrlD) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    // One line, right before the first prompt, says how to get help.
    EXPECT_THAT(terminal.screen(),
                ::testing::EndsWith("\r\norvex-host: 'help' lists the commands; 'quit' or "
                                    "Ctrl-D ends the session\r\norvex> "));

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
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();

    // The history is kept: the next session recalls the last line with Up.
    EXPECT_TRUE(fs::exists(state / "orvex" / "history"));
    Terminal next(state);
    ASSERT_TRUE(next.started());
    ASSERT_TRUE(next.waitFor("orvex> ")) << next.screen();
    next.type("\x1b[A");
    EXPECT_TRUE(next.waitFor("invoke NO.ORVEX.ZEL.getAge")) << next.screen();
    next.type("\r");
    next.endInput();
    EXPECT_EQ(next.exitStatus(), 0) << next.screen();
}

TEST_F(TerminalTest, CtrlDOnAnEmptyLineEndsOnANewLineAndTheHistoryIsPrivate) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("list\r");
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::EndsWith("\r\n")) << terminal.screen();
    for (const fs::path& folder : {state, state / "orvex"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all)
            << folder;
    }
    // The history was replaced whole, by a file of the user's alone, and nothing else is left.
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(state / "orvex")) {
        files.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(files, ::testing::ElementsAre("history"));
    EXPECT_EQ(fs::status(state / "orvex" / "history").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(TerminalTest, AUniqueCompletionIsSilent) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    const std::size_t before = terminal.screen().size();
    terminal.type("inv\tNO.ORVEX.ZEL.my\t\r");
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!")) << terminal.screen();
    EXPECT_EQ(terminal.screen().find('\a', before), std::string::npos) << terminal.screen();
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0);
}

// Lines of every size up to what a paste brings, under the address sanitizer too: the editor
// must not keep anything that points into the line buffer it grows.
TEST_F(TerminalTest, LongLinesTypedOrPasted) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    int results = 0;
    for (const std::size_t size : {1024u, 8192u, 1024u * 1024u}) {
        const std::string value = std::to_string(size);
        // Blanks before the first word are skipped: the line is `size` bytes long.
        const std::string line = "int age " + value;
        const std::string padded = std::string(size - line.size(), ' ') + line + "\r";
        if (size <= 1024) {
            terminal.type(padded);
        } else {
            terminal.paste(padded);
        }
        terminal.type("invoke NO.ORVEX.ZEL.getAge\r");
        ASSERT_TRUE(terminal.waitFor("result: " + value, 1, 120)) << "a line of " << size;
        ++results;
    }
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0);
    EXPECT_EQ(results, 3);
}

TEST_F(TerminalTest, CtrlCCancelsTheLineBeingTyped) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("int age 5");
    terminal.type("\x03");
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    terminal.type("int other 1\r");
    terminal.type("values\r");
    ASSERT_TRUE(terminal.waitFor("other=1")) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::HasSubstr("age=5")));
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    EXPECT_THAT(history(), ::testing::HasSubstr("values"));
}

// Keys that come in one go right after Ctrl-C (a paste, a script) go to a fresh line: the dropped
// line is not run with them.
TEST_F(TerminalTest, CtrlCDropsTheLineBeforeTheKeysAfterIt) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("text zz abc");
    ASSERT_TRUE(terminal.waitFor("abc")) << terminal.screen();
    terminal.paste("\x03values\r");
    ASSERT_TRUE(terminal.waitFor("^C")) << terminal.screen();
    terminal.type("int age 1\rvalues\r");
    ASSERT_TRUE(terminal.waitFor("age=1")) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::HasSubstr("zz=")));
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

TEST_F(TerminalTest, CtrlCWithAWindowShownEndsTheHostWithTheHistoryKept) {
    Terminal terminal(state, Start().with(&Start::offscreen));
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("invoke NO.ORVEX.XR.helloDialog\r");
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    terminal.type("\x03");
    EXPECT_EQ(terminal.exitStatus(), 128 + SIGINT) << terminal.screen();
    EXPECT_THAT(history(), ::testing::HasSubstr("invoke\\040NO.ORVEX.XR.helloDialog"));
}

// Each way out that a signal or a hang-up takes keeps the lines entered so far.
struct Ending {
    const char* name;
    bool ignoreHangup;
    int signal;  // sent to the host; 0: the terminal hangs up instead
    int status;  // how the host ends
};

void PrintTo(const Ending& e, std::ostream* out) {
    *out << e.name;
}

class TerminalEndingTest : public TerminalTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(TerminalEndingTest, TheHistoryIsKept) {
    const Ending& e = GetParam();
    Start start;
    start.ignoreHangup = e.ignoreHangup;
    Terminal terminal(state, start);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("int age 42\r");
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    terminal.type("int age");  // a line not yet entered
    if (e.signal != 0) {
        ::kill(terminal.pid(), e.signal);
    } else {
        terminal.hangUp();
    }
    const int status = terminal.exitStatus();
    EXPECT_EQ(status, e.status) << terminal.screen();
    if (e.signal != 0) {
        EXPECT_TRUE(terminal.inLineMode()) << "the terminal's settings were not put back";
    }
    if (status == -1) {
        // Still running after a hang-up: it must at least not be spinning.
        const long ticks = terminal.cpuTicks();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT(terminal.cpuTicks() - ticks, 20) << "the host spins after the hang-up";
    }
    EXPECT_THAT(history(), ::testing::HasSubstr("int\\040age\\04042"));
}

INSTANTIATE_TEST_SUITE_P(Ways, TerminalEndingTest,
                         ::testing::Values(Ending{"HangUpWithSigHupIgnored", true, 0, 0},
                                           Ending{"HangUp", false, 0, 128 + SIGHUP},
                                           Ending{"SigTerm", false, SIGTERM, 128 + SIGTERM},
                                           Ending{"SigHup", false, SIGHUP, 128 + SIGHUP},
                                           Ending{"SigQuit", false, SIGQUIT, 128 + SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A history file the editor cannot read is left as it was: one warning, no history kept.
TEST_F(TerminalTest, AHistoryFileThatCannotBeReadIsNotReplaced) {
    const fs::path file = state / "orvex" / "history";
    fs::create_directories(file.parent_path());
    const std::string kept = "notes of someone else's\n";
    std::ofstream(file) << kept;
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("cannot be read; the shell saves no history"))
        << terminal.screen();
    terminal.type("int age 1\r");
    terminal.type("quit\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    EXPECT_EQ(history(), kept);
}

// A history file that is a symbolic link stays one, and the file it names (made if missing)
// keeps the history.
TEST_F(TerminalTest, AHistoryLinkStaysALink) {
    const fs::path link = state / "orvex" / "history";
    const fs::path kept = state / "kept" / "history";
    fs::create_directories(link.parent_path());
    fs::create_directories(kept.parent_path());
    fs::create_symlink("../kept/history", link);
    for (const char* line : {"list\r", "values\r"}) {
        Terminal terminal(state);
        ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
        terminal.type(line);
        ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
        terminal.endInput();
        EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_THAT(readFile(kept), ::testing::HasSubstr("list\nvalues\n"));
}

// Links that name one another are no file to keep the history in: one line says so, and they
// stay links.
TEST_F(TerminalTest, AHistoryLinkThatLoopsIsOneLineAndStaysALink) {
    const fs::path link = state / "orvex" / "history";
    fs::create_directories(link.parent_path());
    fs::create_symlink("again", link);
    fs::create_symlink("history", state / "orvex" / "again");
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("list\r");
    ASSERT_TRUE(terminal.waitFor("Too many levels of symbolic links")) << terminal.screen();
    terminal.type("quit\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    EXPECT_TRUE(fs::is_symlink(link));
}

// A history file that is no file: one warning, and a shell without history that still works.
class HistoryFileTest : public TerminalTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryFileTest, IsRefusedWithOneWarning) {
    const std::string kind = GetParam();
    const fs::path file = state / "orvex" / "history";
    fs::create_directories(file.parent_path());
    if (kind == "fifo") {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "directory") {
        fs::create_directory(file);
    } else {
        fs::create_symlink("/dev/zero", file);
    }
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("is not a regular file; the shell saves no history"))
        << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("quit\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HistoryFileTest,
                         ::testing::Values("fifo", "directory", "link_to_dev_zero"));

// Standard input a terminal, standard output a file: lines are read as on a pipe.
TEST_F(TerminalTest, OutputToAFileReadsPlainLines) {
    const fs::path out = state.string() + ".out";
    fs::create_directories(state);
    Start start;
    start.output = out.string();
    Terminal terminal(state, start);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("invoke NO.ORVEX.ZEL.myPrint\r");
    terminal.type("quit\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    std::ifstream in(out);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "Zel's magnificent print function!");
    fs::remove(out);
}

// Editing keys never end the session, whatever they leave on the line: each is typed on an empty
// line and after some text, and the next command must still run.
struct Key {
    const char* name;
    const char* keys;
};

void PrintTo(const Key& k, std::ostream* out) {
    *out << k.name;
}

class EditingKeyTest : public TerminalTest, public ::testing::WithParamInterface<Key> {};

TEST_P(EditingKeyTest, LeavesTheSessionRunning) {
    const Key& key = GetParam();
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    for (const char* before : {"", "xy"}) {
        terminal.type(before);
        terminal.type(key.keys);
        // Whatever the key left, Ctrl-U clears the line, then a command runs.
        terminal.type("\x15invoke NO.ORVEX.ZEL.myPrint\r");
    }
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!", 2)) << terminal.screen();
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EditingKeyTest,
    ::testing::Values(Key{"Backspace", "a\x7f"}, Key{"BackspaceAtStart", "\x7f"}, Key{"Tab", "\t"},
                      Key{"Left", "\x1b[D"}, Key{"Right", "\x1b[C"}, Key{"Up", "\x1b[A"},
                      Key{"Down", "\x1b[B"}, Key{"Home", "\x1b[H"}, Key{"CtrlU", "\x15"},
                      Key{"CtrlW", "\x17"}, Key{"CtrlA", "\x01"}, Key{"CtrlE", "\x05"},
                      Key{"CtrlL", "\x0c"}, Key{"CtrlK", "\x0b"}, Key{"Delete", "\x1b[3~"}),
    [](const auto& info) { return std::string(info.param.name); });

// In the C locale a typed text still arrives as the UTF-8 the terminal sent.
TEST_F(TerminalTest, NonAsciiIsReadAsUtf8InTheCLocale) {
    Terminal terminal(state, Start().with(&Start::cLocale));
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("text name Bj\xc3\xb8rn\r");
    terminal.type("values\r");
    ASSERT_TRUE(terminal.waitFor("name=\"Bj\xc3\xb8rn\"")) << terminal.screen();
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

// Keys that terminals send as escape sequences libedit does not know leave nothing in the line.
TEST_F(TerminalTest, KeysOfEscapeSequencesLeaveNothingInTheLine) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    // PageUp, PageDown, Insert, F1, F5, F12, Shift-F3, Ctrl-Delete, Alt-Up: no movement, no text.
    terminal.type(
        "invoke NO.ORVEX.ZEL.my\x1b[5~\x1b[6~\x1b[2~\x1bOP\x1b[15~\x1b[24~\x1b[1;2R"
        "\x1b[3;5~\x1b[1;3APrint\r");
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!")) << terminal.screen();
    // Ctrl-Left and Ctrl-Right move by words, Home and End in their xterm forms to the ends.
    terminal.type("myPrint\x1b[1;5D\x1b[1;5Cx\x1bOHinvoke NO.ORVEX.ZEL.\x1b[F\x7f\r");
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!", 2)) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::HasSubstr("unknown")));
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

// Bytes of another encoding (a Latin-1 terminal's "ø") are never dropped silently: the line is
// refused with one line, and the session goes on.
TEST_F(TerminalTest, ALineThatIsNotUtf8IsRefused) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("text name Bj\xf8rn\r");
    ASSERT_TRUE(terminal.waitFor("orvex-host: line 1: the line is not valid UTF-8"))
        << terminal.screen();
    terminal.type("text other \xc3\xb8\r");
    // A byte of another encoding deleted before Enter: the line is whole UTF-8 again.
    terminal.type("text third x\xf8\x7fy\r");
    terminal.type("values\r");
    ASSERT_TRUE(terminal.waitFor("other=\"\xc3\xb8\"")) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("third=\"xy\"")) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::HasSubstr("name=")));
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 2) << terminal.screen();
    EXPECT_THAT(history(), ::testing::Not(::testing::HasSubstr("Bj")));
}

// A pasted line past the limit is not kept: refused when it ends, and the next line runs.
TEST_F(TerminalTest, APastedLinePastTheLimitIsRefused) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.paste("text big " + std::string((std::size_t{4} << 20) + 16, 'a') + "\r");
    ASSERT_TRUE(terminal.waitFor("the line is longer than 4 MiB; it is skipped", 1, 240))
        << terminal.screen().substr(terminal.screen().size() - 200);
    terminal.type("values\rinvoke NO.ORVEX.ZEL.myPrint\r");
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!", 1, 60));
    EXPECT_EQ(terminal.screen().find("big="), std::string::npos);
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 2);
    EXPECT_LT(history().size(), 1000u);
}

// `quit` ends the session with no prompt after it.
TEST_F(TerminalTest, QuitShowsNoPromptAfterIt) {
    Terminal terminal(state);
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("quit\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
    EXPECT_THAT(terminal.screen(), ::testing::Not(::testing::EndsWith("orvex> ")));
    const std::size_t typed = terminal.screen().find("orvex> quit");
    ASSERT_NE(typed, std::string::npos) << terminal.screen();
    EXPECT_EQ(terminal.screen().find("orvex> ", typed + 1), std::string::npos) << terminal.screen();
}

// Stopped with Ctrl-Z and continued, the shell takes lines as before, echoing each once.
TEST_F(TerminalTest, StoppedAndContinuedEchoesOnce) {
    Terminal terminal(state, Start().with(&Start::asJob));
    ASSERT_TRUE(terminal.waitFor("orvex> ")) << terminal.screen();
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitFor("[stopped]")) << terminal.screen();
    ASSERT_TRUE(terminal.waitFor("orvex> ", 2)) << terminal.screen();
    const std::size_t before = terminal.screen().size();
    terminal.type("invoke NO.ORVEX.ZEL.myPrint\r");
    ASSERT_TRUE(terminal.waitFor("Zel's magnificent print function!")) << terminal.screen();
    const std::string after = terminal.screen().substr(before);
    EXPECT_EQ(after.find("invoke NO.ORVEX.ZEL.myPrint"), after.rfind("invoke NO.ORVEX.ZEL.myPrint"))
        << after;
    terminal.endInput();
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.screen();
}

}  // namespace
