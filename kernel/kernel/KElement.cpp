/*
 * Deletes elements on request and turns use of an empty handle into KError.
 */
#include "orvex/KElement.h"

#include "orvex/KError.h"

KElement::~KElement() = default;

void KElement::destroy() const noexcept {
    delete this;
}

void KPtr::throwEmpty() {
    throw KError("empty handle dereferenced: the call has no instance");
}
