#pragma once

#include "orvex/KVersion.h"  // first: it says when the language is too old

#include <atomic>
#include <cstdint>
#include <utility>

class KHost;
class KPtr;

// Base of the kernel's elements. Elements are reference counted: handles (KPtr) keep them alive,
// and the last handle to go deletes the element. An element the host keeps for the process
// (KHost::createInstance()) is never deleted.
class KElement {
public:
    KElement(const KElement&) = delete;
    KElement& operator=(const KElement&) = delete;

    // The number of counted handles currently holding this element.
    long refCount() const noexcept { return refs_.load(std::memory_order_acquire); }
    // True for an element that lives as long as the process: a borrowed handle to it is valid
    // wherever it is kept.
    bool keptForProcess() const noexcept { return kept_.load(std::memory_order_relaxed); }

protected:
    KElement() noexcept = default;
    virtual ~KElement();

private:
    friend class KHost;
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
    std::atomic<bool> kept_{false};  // set once, by the host, before the element is shared
};

// A handle to an element. A handle whose pointer is null is empty.
//
// A handle is counted or borrowed:
// - A counted handle holds one reference to its element, and the element lives while any counted
//   handle holds it. Handles made from an element pointer are counted, and so is every copy of a
//   handle, counted or borrowed, and every handle moved out of a borrowed one. Moving a counted
//   handle hands its reference to the new one and leaves the old one empty.
// - A borrowed handle (borrow()) holds no reference: it lends the element of another handle, and
//   is valid only while that one holds it. Destroying it does nothing, and costs nothing: no
//   reference count is written, so handles lent to many threads at once do not contend.
// A handle that MethodContext::instance() gives a method keeps its instance alive for as long as
// it lives, however the method keeps it (a local, a member, a static, a lambda's capture, on
// another thread): the kernel's context lends a borrowed handle only to an instance kept for the
// process, and a counted one otherwise.
//
// One pointer wide: a borrowed handle is told by the lowest bit, which no element's address has.
class KPtr {
public:
    KPtr() noexcept = default;
    explicit KPtr(KElement* element) noexcept : bits_(reinterpret_cast<std::uintptr_t>(element)) {
        if (element != nullptr) {
            element->addRef();
        }
    }
    KPtr(const KPtr& other) noexcept : KPtr(other.get()) {}
    KPtr(KPtr&& other) noexcept : bits_(other.bits_) {
        other.bits_ = 0;
        if ((bits_ & borrowedBit) != 0) {
            bits_ &= ~borrowedBit;
            get()->addRef();
        }
    }
    KPtr& operator=(KPtr other) noexcept {  // `other` is counted: a copy, or moved
        std::swap(bits_, other.bits_);
        return *this;
    }
    ~KPtr() {
        if (bits_ != 0 && (bits_ & borrowedBit) == 0) {
            get()->release();
        }
    }

    // A borrowed handle to the element of `holder`, valid while `holder` holds it. Not of a
    // temporary, which holds it no longer than the expression.
    static KPtr borrow(const KPtr& holder) noexcept { return KPtr(holder.get(), Borrowed{}); }
    static KPtr borrow(const KPtr&& holder) = delete;
    bool isBorrowed() const noexcept { return (bits_ & borrowedBit) != 0; }

    // The element; throws KError on an empty handle.
    KElement* operator->() const {
        if (bits_ == 0) {
            throwEmpty();
        }
        return get();
    }

    KElement* get() const noexcept { return reinterpret_cast<KElement*>(bits_ & ~borrowedBit); }
    explicit operator bool() const noexcept { return bits_ != 0; }

protected:
    struct Borrowed {};
    KPtr(KElement* element, Borrowed) noexcept
        : bits_(element != nullptr ? reinterpret_cast<std::uintptr_t>(element) | borrowedBit : 0) {}

private:
    static constexpr std::uintptr_t borrowedBit = 1;
    static_assert(alignof(KElement) > 1, "an element's address leaves its lowest bit free");
    [[noreturn]] static void throwEmpty();

    std::uintptr_t bits_ = 0;
};
