// NO.ORVEX.EXAMPLE.greeting: gives "Hello, NAME!" for the instance's "name" value.

#include <orvex/MethodContext.h>
#include <orvex/MethodRegistrar.h>
#include <orvex/OrvexMethod.h>

namespace {

// Reads the "name" value of the calling instance and writes the greeting into the context's
// result; without an instance, or with an empty name, the result is "Hello, world!".
class Greeting : public OrvexMethod {
public:
    void invoke(MethodContext* context) override {
        const KInstancePtr instance = context->instance();
        const std::u16string name = instance ? instance->getValue("name").stringVal() : u"";
        context->result() = KValue(u"Hello, " + (name.empty() ? u"world" : name) + u"!");
    }
};

MethodRegistrar<Greeting> greetingRegistrar("NO.ORVEX.EXAMPLE.greeting");

}  // namespace
