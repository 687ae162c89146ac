/*
 * Prints one fixed, flushed line per call; the context is ignored, so null works.
 */
#include "myPrint.h"

#include <iostream>

myPrint::myPrint() {
    std::cerr << "myPrint constructor." << std::endl;
}

myPrint::~myPrint() {
    std::cerr << "myPrint destructor." << std::endl;
}

void myPrint::invoke(MethodContext* /*context*/) {
    std::cout << "Zel's magnificent print function!" << std::endl;
}
