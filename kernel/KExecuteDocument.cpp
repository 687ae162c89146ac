/*
 * Starts a program detached from the host, either a named one or an opener that is handed a
 * document. The constructors only record what to run; operator() checks it, sets up a QProcess and
 * starts it. Failures are written to standard error and returned as false, while true means the
 * program started, not that it finished.
 */
#include "orvex/KExecuteDocument.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdlib>
#include <iostream>

namespace {

const char* const defaultOpener = "xdg-open";

std::string opener() {
    const char* setting = std::getenv("ORVEX_OPEN_COMMAND");
    // A variable that is set but empty counts as unset. The value is taken whole as the program's
    // name, so "viewer -n" names one program and passes no option.
    return setting != nullptr && *setting != '\0' ? setting : defaultOpener;
}

void reportFailure(const std::string& what, const std::string& why) {
    std::cerr << "orvex-tools: cannot start " << what << ": " << why << std::endl;
}

}  // namespace

// An empty document means the program gets no argument at all, not an empty one.
KExecuteDocument::KExecuteDocument(const std::string& application, const std::string& document,
                                   const std::string& directory)
    : program_(application),
      argument_(document),
      directory_(directory),
      hasArgument_(!document.empty()),
      opening_(false) {}

KExecuteDocument::KExecuteDocument(const std::string& document, const std::string& directory)
    : program_(opener()),
      argument_(document),
      directory_(directory),
      hasArgument_(true),
      opening_(true) {}

KExecuteDocument::~KExecuteDocument() = default;

bool KExecuteDocument::operator()() {
    const std::string what =
        "'" + program_ + "'" + (opening_ ? " to open '" + argument_ + "'" : "");
    // The opening constructor sets hasArgument_ even for an empty document, so without this check
    // the opener would be started with an empty argument.
    if (opening_ && argument_.empty()) {
        reportFailure("the opener", "no document to open");
        return false;
    }
    if (program_.empty()) {
        reportFailure("a program", "no program named");
        return false;
    }
    QProcess process;
    process.setProgram(QString::fromStdString(program_));
    if (hasArgument_) {
        process.setArguments(QStringList{QString::fromStdString(argument_)});
    }
    if (!directory_.empty()) {
        process.setWorkingDirectory(QString::fromStdString(directory_));
    }
    // startDetached() runs the program in a grandchild that init adopts and reaps; the
    // intermediate child is waited for here, so no zombie is left behind. It reports a failed
    // chdir or exec of the program.
    if (!process.startDetached()) {
        reportFailure(what, process.errorString().toStdString());
        return false;
    }
    return true;
}
