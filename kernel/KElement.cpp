#include "orvex/KElement.h"

#include "orvex/KError.h"

KElement::~KElement() = default;

void KElement::release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

KElement* KPtr::operator->() const {
    if (element_ == nullptr) {
        throw KError("empty handle dereferenced: the call has no instance");
    }
    return element_;
}
