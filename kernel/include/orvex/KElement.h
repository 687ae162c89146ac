#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <atomic>

class KPtr;

// Base of the kernel's elements. Elements are reference counted: handles (KPtr) keep them alive,
// and the last handle to go deletes the element.
class KElement {
public:
    KElement(const KElement&) = delete;
    KElement& operator=(const KElement&) = delete;

    // The number of handles currently holding this element.
    long refCount() const noexcept { return refs_.load(std::memory_order_acquire); }

protected:
    KElement() noexcept = default;
    virtual ~KElement();

private:
    friend class KPtr;
    void addRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
    // Inline, as every handle that goes calls it; only the last one leaves the header's code.
    void release() const noexcept {
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            destroy();
        }
    }
    void destroy() const noexcept;

    mutable std::atomic<long> refs_{0};
};

// A counted handle to an element. A handle whose pointer is null is empty.
class KPtr {
public:
    KPtr() noexcept = default;
    explicit KPtr(KElement* element) noexcept : element_(element) {
        if (element_ != nullptr) {
            element_->addRef();
        }
    }
    KPtr(const KPtr& other) noexcept : KPtr(other.element_) {}
    KPtr(KPtr&& other) noexcept : element_(other.element_) { other.element_ = nullptr; }
    KPtr& operator=(KPtr other) noexcept {
        std::swap(element_, other.element_);
        return *this;
    }
    ~KPtr() {
        if (element_ != nullptr) {
            element_->release();
        }
    }

    // The element; throws KError on an empty handle.
    KElement* operator->() const {
        if (element_ == nullptr) {
            throwEmpty();
        }
        return element_;
    }

    KElement* get() const noexcept { return element_; }
    explicit operator bool() const noexcept { return element_ != nullptr; }

private:
    [[noreturn]] static void throwEmpty();

    KElement* element_ = nullptr;
};
