// A library that a method library needs ("needs_dep"), built twice under one name: one whose
// initialiser crashes (ORVEX_TEST_DEP_CRASHES=1), as a broken dependency does, and a good one.
#include <csignal>

namespace {

struct AtLoad {
    AtLoad() {
        if (ORVEX_TEST_DEP_CRASHES) {
            std::raise(SIGSEGV);
        }
    }
} atLoad;

}  // namespace

int orvexTestDependency() {
    return 1;
}
