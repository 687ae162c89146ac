// Whether windows can be shown on Windows: Qt's windows platform needs no display server, but a
// platform plugin that is missing makes Qt show a message box and wait for a click, so the host
// looks for the plugin first.

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <optional>
#include <string>

#include "display.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"
#include "platform.h"

namespace host {

Result<> checkDisplay() {
    QString platform =
        QString::fromStdString(platform::environment("QT_QPA_PLATFORM").value_or(""));
    platform = platform.section(';', 0, 0).section(':', 0, 0).trimmed();
    if (platform.isEmpty()) {
        platform = QStringLiteral("windows");
    }
    QStringList folders;
    if (const std::optional<std::string> path =
            platform::environment("QT_QPA_PLATFORM_PLUGIN_PATH")) {
        folders << QString::fromStdString(*path);
    }
    folders << QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms");
    folders << QString::fromStdString(platform::programFolder()) + QStringLiteral("/platforms");
    for (const QString& folder : folders) {
        if (QDir(folder).exists(QStringLiteral("q") + platform + QStringLiteral(".dll"))) {
            return {};
        }
    }
    return Failure{"the Qt platform plugin " + kQuoted(platform.toStdString(), kShownWord) +
                   " is not installed"};
}

}  // namespace host
