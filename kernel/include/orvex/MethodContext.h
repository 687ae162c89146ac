#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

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
// starts empty. Its operations are defined in the kernel, once for every library: a method
// library compiled with them inline would guess that a context is its own copy of this class,
// and be wrong for every context the host makes.
class KCallContext final : public MethodContext {
public:
    KCallContext() = default;
    explicit KCallContext(KInstancePtr instance) noexcept : instance_(std::move(instance)) {}
    ~KCallContext() override;

    KInstancePtr instance() override;
    KValue& result() override;
    const KValue& result() const noexcept { return result_; }

private:
    KInstancePtr instance_;
    KValue result_;
};
