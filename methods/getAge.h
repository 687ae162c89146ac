#pragma once

#include "orvex/OrvexMethod.h"

// NO.ORVEX.ZEL.getAge: sets the call's result to the instance's "age" value, or to -1 when the
// call has no instance.
class getAge : public OrvexMethod {
public:
    getAge() = default;
    ~getAge() override = default;

    void invoke(MethodContext* context) override;
};
