#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/no_display_process.h"

// orvex-host (ORVEX_HOST) run as a process by the end-to-end tests.

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The host's text with its line ends as '\n': the platform's own line end (ORVEX_TEST_LINE_END,
// "\r\n" on Windows, where the standard streams are in text mode) and nothing else is taken.
inline std::string withNewlines(std::string text) {
    constexpr std::string_view lineEnd = ORVEX_TEST_LINE_END;
    if (lineEnd == "\n") {
        return text;
    }
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(lineEnd, at);
        out.append(text, at, end == std::string::npos ? std::string::npos : end - at);
        if (end == std::string::npos) {
            return out;
        }
        out += '\n';
        at = end + lineEnd.size();
    }
}

// Runs orvex-host (or another copy of it) without a display, unless the environment says
// otherwise.
inline HostRun runHost(const QStringList& args, const std::string& input = {},
                       const std::vector<std::pair<QString, QString>>& env = {},
                       const QString& program = ORVEX_HOST) {
    QProcessEnvironment environment = environmentWithoutDisplay();
    for (const auto& [name, value] : env) {
        environment.insert(name, value);
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << "orvex-host did not start";
        return {};
    }
    process.write(input.data(), qint64(input.size()));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << "orvex-host did not finish";
    }
    HostRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = withNewlines(process.readAllStandardOutput().toStdString());
    run.err = withNewlines(process.readAllStandardError().toStdString());
    return run;
}
