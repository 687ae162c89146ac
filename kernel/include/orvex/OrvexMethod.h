#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

class MethodContext;

// Base of every method object. The host invokes a method through `invoke`, and destroys it,
// if at all, through the virtual destructor.
//
// A method's destructor may fail (it may write a line to a stream that throws): the destructor is
// declared potentially throwing, so that the failure reaches whoever destroys the object, after
// the OrvexMethod part is destroyed and its memory released, instead of ending the process.
class OrvexMethod {
public:
    OrvexMethod() noexcept = default;
    virtual ~OrvexMethod() noexcept(false);

    virtual void invoke(MethodContext* context) = 0;

    OrvexMethod(const OrvexMethod&) = delete;
    OrvexMethod& operator=(const OrvexMethod&) = delete;
};
