/*
 * Finds out whether windows can be shown, and keeps the Qt event loop running until input has
 * ended and no top-level widget is visible. WindowWatcher joins the two conditions: inputDone()
 * and every hidden window both lead to check(), so whichever comes last quits the loop. The shell
 * loop feeds standard input to the reader from a socket notifier, which leaves windows responsive
 * between lines.
 */
#include "gui.h"

#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <cstdlib>

#include "lines.h"
#include "session.h"

namespace host {

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform named here is taken at its word, with no connection tried: one such as offscreen
    // needs no X display.
    if (platform != nullptr && *platform != '\0') {
        return true;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    // libxcb is loaded only here, off the start-up path of commands that show no window. Qt's X11
    // platform needs it anyway.
    void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (xcb == nullptr) {
        return false;
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    bool ok = false;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        // xcb_connect() returns an object even when it fails, so the error is asked for separately
        // and the object is released either way.
        void* connection = connect(display, nullptr);
        ok = hasError(connection) == 0;
        disconnect(connection);
    }
    ::dlclose(xcb);
    return ok;
}

bool anyWindowVisible() {
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        if (w->isVisible()) {
            return true;
        }
    }
    return false;
}

WindowWatcher::WindowWatcher(QApplication& app) : app_(app) {
    app_.installEventFilter(this);
}

WindowWatcher::~WindowWatcher() {
    app_.removeEventFilter(this);
}

// Checks at once, as the last window may be hidden already and no further Hide event would come.
void WindowWatcher::inputDone() {
    inputDone_ = true;
    check();
}

// Returns false throughout, so that the event still reaches its widget: the filter only watches.
bool WindowWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // Look once the hide has been handled; a window may also be shown again meanwhile.
        QTimer::singleShot(0, this, [this] { check(); });
    }
    return false;
}

void WindowWatcher::check() {
    if (inputDone_ && !anyWindowVisible()) {
        app_.quit();
    }
}

void runWhileWindowsVisible(QApplication& app) {
    // quit() does nothing before exec(), so without this return the loop would start with no
    // window left whose hiding could end it.
    if (!anyWindowVisible()) {
        return;
    }
    WindowWatcher watcher(app);
    watcher.inputDone();
    app.exec();
}

void runShellWithEventLoop(QApplication& app, Session& session, LineReader& reader, bool prompt) {
    WindowWatcher watcher(app);
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    const auto showPrompt = [&] {
        if (prompt) {
            std::fputs("orvex> ", stderr);
            std::fflush(stderr);
        }
    };
    const auto endOfInput = [&] {
        // A descriptor at its end stays readable, so an enabled notifier would fire again and
        // again while windows keep the loop alive.
        notifier.setEnabled(false);
        reader.finish();
        // Asked only after finish(), so that a quit arising there still ends the loop despite
        // visible windows.
        if (session.quitRequested()) {
            app.quit();
        } else {
            watcher.inputDone();
        }
    };
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char buffer[64 * 1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Nothing was read but the input has not ended: the next activation tries again. Other
        // errors count as the end.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        if (n <= 0) {
            endOfInput();
            return;
        }
        reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (session.quitRequested()) {
            notifier.setEnabled(false);
            app.quit();
            return;
        }
        showPrompt();
    });
    showPrompt();
    app.exec();
}

}  // namespace host
