// The first show of the hello window in a fresh process, until the window's first expose:
//   window_probe LIBRARY          through the method library's helloDialog
//   window_probe LIBRARY --bare   a window with the same children built here, after the same
//                                 library load, so that both do the same fixed work
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"

namespace {

class FirstExpose : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            QCoreApplication::exit(0);
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: window_probe LIBRARY [--bare]\n", stderr);
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    FirstExpose watcher;
    app.installEventFilter(&watcher);
    KHost::loadLibrary(argv[1]);
    QWidget* bare = nullptr;
    if (argc > 2 && std::strcmp(argv[2], "--bare") == 0) {
        bare = new QWidget(nullptr, Qt::WindowFlags());
        auto* hello = new QPushButton(QString::fromLatin1("Hello"), bare);
        hello->setGeometry(20, 20, 100, 30);
        auto* quit = new QPushButton(QString::fromLatin1("Quit"), bare);
        quit->setGeometry(200, 20, 100, 30);
        auto* field = new QLineEdit(bare);
        field->setGeometry(20, 60, 300, 30);
        field->setText(QString::fromLatin1("Hey, press the Hello Button!"));
        bare->resize(400, 200);
        QObject::connect(quit, SIGNAL(clicked()), bare, SLOT(hide()));
        bare->show();
    } else {
        KCallContext context;
        KOrvex::findMethod("NO.ORVEX.XR.helloDialog")->invoke(&context);
    }
    const int status = app.exec();
    delete bare;
    KHost::destroyMethods();
    return status;
}
