#include "orvex/OrvexMethod.h"

#include "orvex/MethodContext.h"

OrvexMethod::~OrvexMethod() noexcept(false) = default;

MethodContext::~MethodContext() = default;

KCallContext::~KCallContext() = default;

KInstancePtr KCallContext::instance() {
    KInstance* const instance = instance_.get();
    if (instance == nullptr || instance->keptForProcess()) {
        return KInstancePtr::borrow(instance_);  // valid wherever the method keeps it
    }
    return KInstancePtr(instance);  // counted: it keeps the instance alive as long as it lives
}

KValue& KCallContext::result() {
    return result_;
}
