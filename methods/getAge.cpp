#include "getAge.h"

#include <string>

#include "orvex/MethodContext.h"

void getAge::invoke(MethodContext* context) {
    if (!context->instance()) {  // the handle is only tested, and goes right after the test
        context->result() = -1L;
        return;
    }
    const std::string name("age");
    const KInstancePtr instance = context->instance();
    const KValue& age = instance->getValue(name);
    context->result() = age;
}
