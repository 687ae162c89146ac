// The method library's hello window, shown through the kernel as orvex-host shows it, read back
// while something else (a real mouse) uses it: writes "text: ..." on standard output each time
// the window's field changes, saves a picture of the screen under the window the first time the
// field reads PICTURE_TEXT, and writes "hidden" and ends when the window goes.
//   window_reader LIBRARY PICTURE.png PICTURE_TEXT

#include <QApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "orvex/KOrvex.h"
#include "orvex/MethodContext.h"
#include "orvex/OrvexMethod.h"
#include "orvex/host/KHost.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: window_reader LIBRARY PICTURE.png PICTURE_TEXT\n", stderr);
        return 2;
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    KHost::loadLibrary(argv[1]);
    KCallContext context;
    KOrvex::findMethod("NO.ORVEX.XR.helloDialog")->invoke(&context);

    const QString pictureText = QString::fromUtf8(argv[3]);
    bool pictureTaken = false;
    QString last;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible()) {
                window = w;
            }
        }
        if (window == nullptr) {
            std::puts("hidden");
            std::fflush(stdout);
            QCoreApplication::quit();
            return;
        }
        const auto* field = window->findChild<QLineEdit*>();
        const QString text = field != nullptr ? field->text() : QString();
        if (text == last) {
            return;
        }
        last = text;
        std::printf("text: %s\n", text.toUtf8().constData());
        std::fflush(stdout);
        if (text == pictureText && !pictureTaken) {
            pictureTaken = true;
            const QPixmap picture = window->screen()->grabWindow(window->winId());
            if (!picture.save(QString::fromLocal8Bit(argv[2]))) {
                std::fputs("window_reader: the picture was not saved\n", stderr);
            }
        }
    });
    poll.start(10);
    const int status = app.exec();
    KHost::destroyMethods();
    return status;
}
