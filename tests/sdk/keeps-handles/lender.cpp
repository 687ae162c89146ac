// A host of its own: lends an ordinary instance (not one kept for the process) to
// NO.ORVEX.TEST.keeps for one call and lets it go; then the method's destructor reads what it
// kept. Prints how many handles hold the instance once the call has returned.
#include <orvex/KOrvex.h>
#include <orvex/MethodContext.h>
#include <orvex/OrvexMethod.h>
#include <orvex/host/KHost.h>

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: lender LIBRARY" << std::endl;
        return 2;
    }
    try {
        KHost::loadLibrary(argv[1]);
        OrvexMethod* const keeps = KOrvex::findMethod("NO.ORVEX.TEST.keeps");
        {
            const KInstancePtr instance = KInstance::create();
            instance->setValue("age", KValue(42L));
            KCallContext context = KCallContext::borrowing(instance);
            keeps->invoke(&context);
            std::cout << "handles after the call: " << instance->refCount() << std::endl;
        }
        KHost::destroyMethods();
    } catch (const std::exception& e) {
        std::cerr << "lender: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
