/*
 * Each call builds a UtilTest on the stack, prints its text with a flush and ignores the context.
 */
#include "UtilExpl.h"

#include <iostream>

#include "orvex/UtilTest.h"

UtilExpl::UtilExpl() {
    std::cerr << "UtilExpl constructor." << std::endl;
}

UtilExpl::~UtilExpl() {
    std::cerr << "UtilExpl destructor." << std::endl;
}

void UtilExpl::invoke(MethodContext* /*context*/) {
    const UtilTest util("Heia QIM");
    std::cout << util.getString() << std::endl;
}
