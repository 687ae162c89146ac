#pragma once

class MethodContext;

// Base of every method object. The host invokes a method through `invoke`, and destroys it,
// if at all, through the virtual destructor.
class OrvexMethod {
public:
    OrvexMethod() noexcept = default;
    virtual ~OrvexMethod();

    virtual void invoke(MethodContext* context) = 0;

    OrvexMethod(const OrvexMethod&) = delete;
    OrvexMethod& operator=(const OrvexMethod&) = delete;
};
