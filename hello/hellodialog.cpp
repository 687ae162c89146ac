#include "hellodialog.h"

#include <QApplication>
#include <QThread>
#include <QtDebug>
#include <stdexcept>
#include <string>

#include "mywidget.h"
#include "orvex/KOrvex.h"

namespace {

// Widgets need a QApplication (a QCoreApplication is not enough) and must be made and deleted
// on its thread. Without one, Qt aborts the whole process instead of throwing.
bool onGuiThread() {
    const auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    return app != nullptr && app->thread() == QThread::currentThread();
}

}  // namespace

helloDialog::~helloDialog() {
    qDebug("helloDialog::~helloDialog()");
    if (widget != nullptr && onGuiThread()) {
        delete widget;
    }
    widget = nullptr;
}

void helloDialog::invoke(MethodContext* /*context*/) {
    // Checked on every call: showing an existing window from another thread, or after the
    // application is gone, would crash just as creating one would abort.
    if (!onGuiThread()) {
        const std::string problem = KOrvex::windowProblem();
        throw std::runtime_error("the hello window needs a GUI: " +
                                 (problem.empty() ? std::string("no QApplication runs on the "
                                                                "calling thread")
                                                  : "no window can be shown: " + problem));
    }
    if (widget == nullptr) {
        widget = new MyWidget();
    }
    Q_CHECK_PTR(widget);
    widget->show();
}
