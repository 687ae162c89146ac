#pragma once

#include <QProcessEnvironment>

#include "fakes/no_display.h"

// This process's environment without a display, for a host that a test starts with QProcess.
inline QProcessEnvironment environmentWithoutDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : displayVariables) {
        environment.remove(name);
    }
    return environment;
}
