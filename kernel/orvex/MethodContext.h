#pragma once

#include "orvex/KInstance.h"
#include "orvex/KValue.h"

// The host's object for one invocation of a method: the instance on which the method runs, and
// the value that receives its result.
class MethodContext {
public:
    virtual ~MethodContext();

    // A handle to the instance, or an empty handle when the call has no instance.
    virtual KInstancePtr instance() = 0;
    // The call's result value.
    virtual KValue& result() = 0;

protected:
    MethodContext() = default;
    MethodContext(const MethodContext&) = default;
    MethodContext& operator=(const MethodContext&) = default;
};

// The context the host uses for an ordinary call: a fixed instance (or none) and a result that
// starts empty.
class KCallContext final : public MethodContext {
public:
    KCallContext() = default;
    explicit KCallContext(KInstancePtr instance) noexcept : instance_(std::move(instance)) {}

    KInstancePtr instance() override { return instance_; }
    KValue& result() override { return result_; }
    const KValue& result() const noexcept { return result_; }

private:
    KInstancePtr instance_;
    KValue result_;
};
