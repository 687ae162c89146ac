// A recording stand-in for the host tools library, failing on cue.

#include "events.h"
#include "orvex/KExecuteDocument.h"
#include "orvex/KStrCvt.h"

void KStrCvt::toStr(const std::u16string& text, std::string& out) {
    fake::record("toStr");
    // Throws before out is touched, so the caller's string keeps its old text on failure.
    if (++fake::tools().toStrCalls == fake::tools().failToStr) {
        throw fake::Failure("toStr");
    }
    out.clear();
    for (const char16_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
}

KExecuteDocument::KExecuteDocument(const std::string& application, const std::string& document,
                                   const std::string& directory)
    : program_(application),
      argument_(document),
      directory_(directory),
      hasArgument_(true),
      opening_(false) {
    fake::record("KExecuteDocument(" + application + "|" + document + "|" + directory + ")");
    // A constructor that throws leaves no object to destroy, so the log then has no
    // ~KExecuteDocument entry.
    if (fake::tools().failConstruct) {
        throw fake::Failure("KExecuteDocument");
    }
}

KExecuteDocument::KExecuteDocument(const std::string& document, const std::string& directory)
    : argument_(document), directory_(directory), hasArgument_(true), opening_(true) {
    fake::record("KExecuteDocument(" + document + "|" + directory + ")");
    if (fake::tools().failConstruct) {
        throw fake::Failure("KExecuteDocument");
    }
}

// Destructors are noexcept by default, so without noexcept(false) the injected failure would end
// the process. It still does if thrown while another exception, such as the one from run, is
// unwinding the executor.
KExecuteDocument::~KExecuteDocument() noexcept(false) {
    const KElement* watched = fake::tools().watched;
    fake::record("~KExecuteDocument refs=" +
                 std::to_string(watched != nullptr ? watched->refCount() : -1));
    if (fake::tools().failDestroy) {
        throw fake::Failure("~KExecuteDocument");
    }
}

bool KExecuteDocument::operator()() {
    static_cast<void>(hasArgument_);  // what the real executor would start is not needed here
    static_cast<void>(opening_);
    fake::record("run");
    if (fake::tools().failRun) {
        throw fake::Failure("run");
    }
    return fake::tools().runResult;
}
