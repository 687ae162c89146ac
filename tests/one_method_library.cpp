// Small method libraries for the loader's tests, one method each, named by ORVEX_TEST_METHOD:
// "clash" takes the name of the real library's third method, so that loading the real library
// after it fails at its third registration; "other" has a name of its own, and a destructor that
// fails; "future" is built for a kernel interface of a later major version; "failing" has a
// constructor that fails; "plain" has a name of its own and nothing else.

#include <iostream>
#include <stdexcept>

#ifdef ORVEX_TEST_KERNEL_MAJOR
#include "orvex/KVersion.h"
#undef ORVEX_KERNEL_VERSION_MAJOR
#define ORVEX_KERNEL_VERSION_MAJOR ORVEX_TEST_KERNEL_MAJOR
#endif

#include "MethodRegistrar.h"
#include "orvex/OrvexMethod.h"

namespace {

#ifndef ORVEX_TEST_CONSTRUCTOR_FAILS
#define ORVEX_TEST_CONSTRUCTOR_FAILS 0
#endif

class TestMethod : public OrvexMethod {
public:
    TestMethod() {
        if (ORVEX_TEST_CONSTRUCTOR_FAILS) {
            throw std::runtime_error("the test method cannot start");
        }
    }
    ~TestMethod() override {
        if (ORVEX_TEST_DESTRUCTOR_FAILS) {
            throw std::runtime_error("the test method cannot let go");
        }
    }
    void invoke(MethodContext*) override { std::cout << ORVEX_TEST_METHOD << std::endl; }
};

MethodRegistrar<TestMethod> registrar(ORVEX_TEST_METHOD);

}  // namespace
