#include "orvex/OrvexMethod.h"

#include "orvex/MethodContext.h"

OrvexMethod::~OrvexMethod() noexcept(false) = default;

MethodContext::~MethodContext() = default;

KCallContext::~KCallContext() = default;

KInstancePtr KCallContext::instance() {
    return KInstancePtr::borrow(instance_);
}

KValue& KCallContext::result() {
    return result_;
}
