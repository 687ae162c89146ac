#pragma once

#include <QProcessEnvironment>

#include "support/no_display.h"

// This process's environment as a host that a test starts with QProcess gets it: without a
// display, with the test run's cache folder.
inline QProcessEnvironment environmentWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : displayVariables) {
        environment.remove(name);
    }
    environment.insert("XDG_CACHE_HOME", QString::fromStdString(testCacheHome()));
    return environment;
}
