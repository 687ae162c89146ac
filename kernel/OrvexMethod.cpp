/*
 * Defines the destructors of OrvexMethod, which may throw, and MethodContext.
 */
#include "orvex/OrvexMethod.h"

#include "orvex/MethodContext.h"

OrvexMethod::~OrvexMethod() noexcept(false) = default;

MethodContext::~MethodContext() = default;
