#pragma once

#include <QObject>
#include <string>

class QApplication;
class QCoreApplication;

namespace host {

// True while any top-level widget is visible.
bool anyWindowVisible();

// Ends the event loop once the host has no more input and no top-level window is visible any
// more. Quit and the window frame's close both hide the window.
class WindowWatcher : public QObject {
public:
    explicit WindowWatcher(QCoreApplication& app);
    ~WindowWatcher() override;

    // No more input will come: the loop ends as soon as no window is visible (at once if none is).
    void inputDone();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void check();

    QCoreApplication& app_;
    bool inputDone_ = false;
};

// Runs the event loop until no top-level window is visible.
void runWhileWindowsVisible(QApplication& app);

}  // namespace host
