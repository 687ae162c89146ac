#include "ExecuteDoc.h"

#include <iostream>
#include <optional>
#include <string>

#include "orvex/KExecuteDocument.h"
#include "orvex/KStrCvt.h"
#include "orvex/MethodContext.h"
#include "trace.h"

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

        // Declared after the texts, so it goes before them on every path.
        std::optional<KExecuteDocument> executor;
        if (!application.empty()) {
            if (traceEnabled) {
                std::cout << "Starting " << application << " " << document << std::endl;
            }
            executor.emplace(application, document, std::string(""));
        } else {
            if (traceEnabled) {
                std::cout << "Opening " << document << std::endl;
            }
            executor.emplace(document, std::string(""));
        }
        static_cast<void>((*executor)());
        executor.reset();
    } catch (...) {
        // The host always sees a normal return; a failure is not reported.
    }
}
