#pragma once

#include "orvex/OrvexMethod.h"

// NO.ORVEX.ZEL.executeDoc: starts the instance's "application" with its "document", or opens the
// document when no application is named. Never reports a failure.
class ExecuteDoc : public OrvexMethod {
public:
    ExecuteDoc();
    ~ExecuteDoc() override;

    void invoke(MethodContext* context) override;
};
