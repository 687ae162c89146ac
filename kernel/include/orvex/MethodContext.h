#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include "orvex/KInstance.h"
#include "orvex/KValue.h"

// The host's object for one invocation of a method: the instance on which the method runs, and
// the value that receives its result.
class MethodContext {
public:
    virtual ~MethodContext();

    // A handle to the instance, or an empty handle when the call has no instance: the same
    // instance on every call within one invocation. The contexts the host makes give handles that
    // stay valid for as long as they live, wherever the method keeps them.
    virtual KInstancePtr instance() = 0;
    // The call's result value.
    virtual KValue& result() = 0;

protected:
    MethodContext() = default;
    MethodContext(const MethodContext&) = default;
    MethodContext& operator=(const MethodContext&) = default;
};

// The context the host uses for an ordinary call: a fixed instance (or none) and a result that
// starts empty. instance() lends a borrowed handle to an instance kept for the process
// (KHost::createInstance(), the host's own), which costs no reference count, and a counted one to
// any other, so that each handle it gives keeps its instance alive. Its operations are defined in
// the kernel,
// once for every library: a method library compiled with them inline would guess that a context is
// its own copy of this class, and be wrong for every context the host makes.
class KCallContext final : public MethodContext {
public:
    KCallContext() = default;
    // A context that holds a counted handle to `instance` of its own.
    explicit KCallContext(KInstancePtr instance) noexcept : instance_(std::move(instance)) {}
    // A context that borrows the caller's handle, which must hold its instance until the context
    // is gone: making it and destroying it write no reference count, nor does asking it for an
    // instance kept for the process.
    static KCallContext borrowing(const KInstancePtr& instance) noexcept {
        return KCallContext(instance, Lent{});
    }
    ~KCallContext() override;

    KInstancePtr instance() override;
    KValue& result() override;
    const KValue& result() const noexcept { return result_; }

private:
    struct Lent {};
    KCallContext(const KInstancePtr& instance, Lent) noexcept
        : instance_(KInstancePtr::borrow(instance)) {}

    KInstancePtr instance_;
    KValue result_;
};
