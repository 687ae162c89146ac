#pragma once

#include <termios.h>

#include <csignal>

// The terminal while the line editor has it: the signals that reach the host then, and what is
// waiting to be read. Ctrl-C at the prompt cancels the line being typed; Ctrl-C while a line
// runs, SIGTERM, SIGHUP and SIGQUIT end the host as their default actions do, after the
// terminal's settings are put back. Ctrl-Z stops the host with the terminal's settings put
// back, and wakes the editor once it continues.
namespace host::terminal {

// What the event loop is woken for.
enum Wake : char { Interrupted = 1, Continued = 2 };

// What the signal handlers share with the editor: plain data, set before they are installed.
struct SignalState {
    termios terminal{};  // the terminal's settings before the editor changed them
    bool haveTerminal = false;
    int wakeFd = -1;  // written to with a Wake, for the event loop
    volatile sig_atomic_t atPrompt = 0;
    volatile sig_atomic_t woken = 0;  // a Wake is waiting: taken before the next key
};
extern SignalState state;

// Handles the signals above from now on; one that was ignored (nohup, trap '' HUP) stays so.
void installHandlers();
// Puts back the handlers that were there before installHandlers().
void restoreHandlers();

// Puts the terminal back and ends the process with the signal's default action.
void endWith(int signal);

// Bytes waiting on standard input, or -1 when it has hung up or failed.
int pendingInput();

}  // namespace host::terminal
