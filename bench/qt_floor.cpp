// The floor of `orvex-host list`: the same work without the host's own. It links Qt Widgets as
// the host does, loads the method library through the kernel (the constructor lines), writes
// the methods' names, and destroys the methods (the destructor lines and the debug line).

#include <QApplication>
#include <cstdio>
#include <string>

#include "orvex/KOrvex.h"
#include "orvex/host/KHost.h"

// What the host calls of Qt's three libraries, so that each is linked and loaded as the host's
// are (a PE import is made only for what is used).
void (*const volatile linked[])() = {
    reinterpret_cast<void (*)()>(&QCoreApplication::exec),
    reinterpret_cast<void (*)()>(&QGuiApplication::exec),
    reinterpret_cast<void (*)()>(&QApplication::exec),
};

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: qt_floor LIBRARY\n", stderr);
        return 2;
    }
    KHost::loadLibrary(argv[1]);
    std::string names;
    for (const std::string& name : KOrvex::methodNames()) {
        names += name + "\n";
    }
    std::fputs(names.c_str(), stdout);
    KHost::destroyMethods();
    return 0;
}
