#include "ExecuteDoc.h"

#include <iostream>
#include <new>
#include <string>

#include "orvex/KExecuteDocument.h"
#include "orvex/KStrCvt.h"
#include "orvex/MethodContext.h"
#include "trace.h"

namespace {

// Destroys an executor on the way out of a failed call: the failure being handled is the one
// that counts.
void destroyQuietly(KExecuteDocument* executor) noexcept {
    try {
        executor->~KExecuteDocument();
    } catch (...) {
    }
}

}  // namespace

ExecuteDoc::ExecuteDoc() {
    std::cerr << "ExecuteDoc constructor." << std::endl;
    if (traceEnabled) {
        std::cout << "ExecuteDoc constructor." << std::endl;
    }
}

ExecuteDoc::~ExecuteDoc() {
    if (traceEnabled) {
        std::cout << "ExecuteDoc destructor." << std::endl;
    }
}

void ExecuteDoc::invoke(MethodContext* context) {
    try {
        const KInstancePtr instance = context->instance();
        if (!instance) {
            return;  // no instance: nothing to read and nothing to start
        }

        std::string application;
        {
            const std::string name("application");
            KStrCvt::toStr(instance->getValue(name).stringVal(), application);
        }
        std::string document;
        {
            const std::string name("document");
            KStrCvt::toStr(instance->getValue(name).stringVal(), document);
        }

        // The executor lives in the call's own storage, declared after the texts, and is
        // destroyed exactly once before them: also when running it fails, and not a second time
        // when its destructor fails. The empty text is a temporary, gone once the constructor
        // has returned.
        alignas(KExecuteDocument) unsigned char storage[sizeof(KExecuteDocument)];
        KExecuteDocument* executor = nullptr;
        if (!application.empty()) {
            if (traceEnabled) {
                std::cout << "Starting " << application << " " << document << std::endl;
            }
            executor = new (storage) KExecuteDocument(application, document, std::string(""));
        } else {
            if (traceEnabled) {
                std::cout << "Opening " << document << std::endl;
            }
            executor = new (storage) KExecuteDocument(document, std::string(""));
        }
        try {
            static_cast<void>((*executor)());
        } catch (...) {
            destroyQuietly(executor);
            throw;
        }
        executor->~KExecuteDocument();
    } catch (...) {
        // The host always sees a normal return; a failure is not reported.
    }
}
