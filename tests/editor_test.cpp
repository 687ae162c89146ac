// The line editor in this process, on a pseudo-terminal: what it changes of the process while it
// is open (the handlers of the taken it takes, the terminal's settings) is as it was once it is
// gone.

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <csignal>

#include "editor.h"

namespace {

void marker(int) {}

// What the child found; 0 when all was put back.
enum Found : int {
    AllPutBack = 0,
    NoEditor = 2,
    EditorTookNothing = 3,
    HandlerNotPutBack = 10,  // + the signal's index
    TerminalNotPutBack = 20,
};

// In the child, on the terminal: handlers of its own, an editor opened and closed.
[[noreturn]] void openAndClose() {
    int argc = 1;
    char name[] = "editor_test";
    char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    constexpr std::array taken{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
    std::array<void (*)(int), taken.size()> before{};
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // One ignored, as under nohup, which the editor must leave ignored; the others ours.
        before[i] = taken[i] == SIGHUP ? SIG_IGN : &marker;
        ::signal(taken[i], before[i]);
    }
    termios terminal{};
    ::tcgetattr(STDIN_FILENO, &terminal);
    {
        const auto editor = host::LineEditor::open(
            "> ", [](const host::LineEditor::Entered&) { return true; },
            [](std::string_view) { return host::LineEditor::Completions{}; }, std::string(),
            [] { return false; });
        if (!editor) {
            ::_exit(NoEditor);
        }
        struct sigaction during {};
        ::sigaction(SIGINT, nullptr, &during);
        if (during.sa_handler == &marker) {
            ::_exit(EditorTookNothing);  // then the check below would prove nothing
        }
    }
    for (std::size_t i = 0; i < taken.size(); ++i) {
        struct sigaction after {};
        ::sigaction(taken[i], nullptr, &after);
        if (after.sa_handler != before[i]) {
            ::_exit(HandlerNotPutBack + static_cast<int>(i));
        }
    }
    termios now{};
    ::tcgetattr(STDIN_FILENO, &now);
    if (now.c_lflag != terminal.c_lflag || now.c_iflag != terminal.c_iflag ||
        now.c_oflag != terminal.c_oflag) {
        ::_exit(TerminalNotPutBack);
    }
    ::_exit(AllPutBack);
}

TEST(LineEditorTest, PutsBackTheSignalHandlersAndTheTerminal) {
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("TERM", "xterm", 1);
        openAndClose();
    }
    char drained[4096];
    while (::read(master, drained, sizeof drained) > 0) {  // the prompt; ends when the child does
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), AllPutBack)
        << "2: no editor; 3: it took no signal; 10-14: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP "
           "not put back; 20: the terminal not put back";
}

}  // namespace
