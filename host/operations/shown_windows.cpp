/*
 * An event filter on the application sees every window's hide and has the visibility rechecked;
 * the loop quits only once inputDone() was called too.
 */
#include "shown_windows.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace host {

bool anyWindowVisible() {
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget* w : windows) {
        if (w->isVisible()) {
            return true;
        }
    }
    return false;
}

WindowWatcher::WindowWatcher(QCoreApplication& app) : app_(app) {
    app_.installEventFilter(this);
}

WindowWatcher::~WindowWatcher() {
    app_.removeEventFilter(this);
}

void WindowWatcher::inputDone() {
    inputDone_ = true;
    check();
}

bool WindowWatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
        // Look once the hide has been handled; a window may also be shown again meanwhile.
        QTimer::singleShot(0, this, [this] { check(); });
    }
    // False lets the event go on to its receiver; true would keep the hide from the window.
    return false;
}

void WindowWatcher::check() {
    if (inputDone_ && !anyWindowVisible()) {
        app_.quit();
    }
}

void runWhileWindowsVisible(QApplication& app) {
    // Needed before exec(): quit() has no effect until the loop runs, so with nothing visible
    // exec() would wait for a hide that never comes.
    if (!anyWindowVisible()) {
        return;
    }
    WindowWatcher watcher(app);
    watcher.inputDone();
    app.exec();
}

}  // namespace host
