#pragma once

#include "orvex/OrvexMethod.h"

// NO.ORVEX.ZEL.myPrint: writes a fixed message to standard output.
class myPrint : public OrvexMethod {
public:
    myPrint();
    ~myPrint() override;

    void invoke(MethodContext* context) override;
};
