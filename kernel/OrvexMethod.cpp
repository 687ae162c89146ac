#include "orvex/OrvexMethod.h"

#include "orvex/MethodContext.h"

OrvexMethod::~OrvexMethod() = default;

MethodContext::~MethodContext() = default;
