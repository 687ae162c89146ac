// A method library that registers one method named after the address it is loaded at
// ("NO.ORVEX.BENCH.m7f3a..."): copies of it under other file names are libraries of their own, as
// many new libraries are for a first start.
#include <cstdint>
#include <string>

#include "orvex/MethodRegistrar.h"

namespace {

struct Nothing : OrvexMethod {
    void invoke(MethodContext*) override {}
};

std::string ownName() {
    return "NO.ORVEX.BENCH.m" + std::to_string(reinterpret_cast<std::uintptr_t>(&ownName));
}

const std::string name = ownName();
MethodRegistrar<Nothing> registrar(name.c_str());

}  // namespace
