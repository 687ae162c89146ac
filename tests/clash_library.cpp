// A method library that takes the name of the real library's third method, so that loading the
// real library after it fails at its third registration.

#include <iostream>

#include "MethodRegistrar.h"
#include "orvex/OrvexMethod.h"

namespace {

class Clash : public OrvexMethod {
public:
    void invoke(MethodContext*) override { std::cout << "clash" << std::endl; }
};

MethodRegistrar<Clash> clashRegistrar("NO.ORVEX.XR.helloDialog");

}  // namespace
