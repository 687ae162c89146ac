// Linked into a test program so that, like orvex-host.exe, it has Qt Widgets loaded before it
// loads the method library: Qt's DLLs are on Wine's PATH here, which the loader does not search
// for a library's dependencies.
#include <QWidget>

extern const QMetaObject* const withQtWidgets;
const QMetaObject* const withQtWidgets = &QWidget::staticMetaObject;
