/*
 * Deletes an element when its last counted reference goes, and makes dereferencing an empty handle
 * throw KError.
 */
#include "orvex/KElement.h"

#include "orvex/KError.h"

KElement::~KElement() = default;

void KElement::release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete this;
    }
}

void KPtr::throwEmpty() {
    throw KError("empty handle dereferenced: the call has no instance");
}
