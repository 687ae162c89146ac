#pragma once

#include "orvex/OrvexMethod.h"

// NO.ORVEX.QIM.UtilExpl: writes the text of a utility object built from "Heia QIM".
class UtilExpl : public OrvexMethod {
public:
    UtilExpl();
    ~UtilExpl() override;

    void invoke(MethodContext* context) override;
};
