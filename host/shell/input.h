#pragma once

#include <string>

class QCoreApplication;

namespace host {

// Runs a shell session on standard input, inside the event loop of `app`: a QApplication when
// windows can be shown (`windows`), a QCoreApplication otherwise, so that input is read the same
// way in both. On a terminal, lines are edited with history and completion and a prompt is shown;
// otherwise lines are read as they come, with a prompt on standard error when standard input is a
// terminal.
//
// Output is flushed once the lines of each read of standard input are used up, before the host
// waits for more, and at the end: a program that drives the shell through pipes has every answer
// before it sends the next command, and the host writes one block per read, not one per line.
//
// The session ends with `quit`, at once; or at the end of input, as soon as no window is visible
// (on a terminal, one line says so when the session waits for a window); or when standard input
// cannot be read, which is reported as a failure (status 2) and otherwise ends as the end of input
// does. Returns the session's exit status.
int runShellSession(QCoreApplication& app, bool windows);

}  // namespace host
