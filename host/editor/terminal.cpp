#include "terminal.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace host::terminal {

SignalState state;

namespace {

// The signals the editor handles: those that end the host, and the stop from the terminal.
constexpr std::array handledSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction previous[std::size(handledSignals)];

void wake(Wake what) {
    state.woken = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(state.wakeFd, &what, 1);
    errno = saved;
}

// Ctrl-Z: the terminal gets its own settings back while the host is stopped; once it continues,
// the event loop puts the editor's back and shows the prompt and the line again.
void stop() {
    const bool atPrompt = state.atPrompt != 0;
    if (atPrompt && state.haveTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &state.terminal);
    }
    struct sigaction handler {};
    ::sigaction(SIGTSTP, nullptr, &handler);
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t stopSignal;
    ::sigemptyset(&stopSignal);
    ::sigaddset(&stopSignal, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stopSignal, nullptr);
    ::raise(SIGTSTP);  // stopped here until SIGCONT
    ::sigaction(SIGTSTP, &handler, nullptr);
    if (atPrompt) {
        wake(Continued);
    }
}

void onSignal(int signal) {
    if (signal == SIGTSTP) {
        stop();
        return;
    }
    if (signal == SIGINT && state.atPrompt) {
        wake(Interrupted);
        return;
    }
    endWith(signal);
}

}  // namespace

void endWith(int signal) {
    if (state.haveTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &state.terminal);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_handler = &onSignal;
    ::sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            ::sigaction(handledSignals[i], &action, nullptr);
        }
    }
}

void restoreHandlers() {
    for (std::size_t i = 0; i < handledSignals.size(); ++i) {
        ::sigaction(handledSignals[i], &previous[i], nullptr);
    }
}

int pendingInput() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (::poll(&p, 1, 0) < 0) {
        return errno == EINTR ? 0 : -1;
    }
    if ((p.revents & (POLLERR | POLLNVAL)) != 0) {
        return -1;
    }
    int count = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &count) != 0) {
        return -1;
    }
    // A terminal that polls readable with nothing to read has hung up (there is no end-of-file
    // character while libedit has the terminal in its raw mode).
    if (count == 0 && (p.revents & (POLLIN | POLLHUP)) != 0) {
        return -1;
    }
    return count;
}

}  // namespace host::terminal
