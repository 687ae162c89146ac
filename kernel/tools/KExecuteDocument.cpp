#include "orvex/KExecuteDocument.h"

#include <iostream>

#include "executor.h"
#include "orvex/KError.h"
#include "orvex/KText.h"
#include "orvex/host/KPrintable.h"

namespace {

// The opener: the program named by ORVEX_OPEN_COMMAND, or the platform's own (empty: the
// desktop's file associations).
std::string opener() {
    const std::string setting = executor::environment("ORVEX_OPEN_COMMAND").value_or("");
    return !setting.empty() ? setting : executor::defaultOpener();
}

void reportFailure(const std::string& what, const std::string& why) {
    std::cerr << "orvex-tools: cannot start " << what << ": " << why << std::endl;
}

}  // namespace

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

KExecuteDocument::~KExecuteDocument() noexcept(false) = default;

bool KExecuteDocument::operator()() {
    std::string what =
        opening_ && program_.empty() ? std::string("the desktop's opener") : kQuoted(program_);
    if (opening_) {
        what += " to open ";
        what += kQuoted(argument_);
    }
    for (const std::string* text : {&program_, &argument_, &directory_}) {
        if (text->find('\0') != std::string::npos) {
            // The C strings the program receives would end at the NUL: another program would be
            // started, or another file opened, than the one named.
            reportFailure(what, "the text contains a NUL");
            return false;
        }
    }
    if (opening_ && argument_.empty()) {
        reportFailure("the opener", "no document to open");
        return false;
    }
    std::string problem;
    if (opening_ && program_.empty()) {
        problem = executor::openWithDesktop(argument_, directory_);
    } else if (program_.empty()) {
        reportFailure("a program", "no program named");
        return false;
    } else {
        // An opener takes a document as a file or a URL, never as an option.
        const std::string argument =
            opening_ && argument_.starts_with('-') ? "./" + argument_ : argument_;
        problem = executor::start(program_, hasArgument_ ? &argument : nullptr, directory_);
    }
    if (!problem.empty()) {
        reportFailure(what, problem);
        return false;
    }
    return true;
}
