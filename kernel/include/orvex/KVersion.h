#pragma once

// Every header here needs C++20 (concepts, char8_t): say so first, not in the errors that follow.
#if __cplusplus < 202002L
#error "the Orvex headers need C++20: compile with -std=c++20 (CMake: cxx_std_20)"
#endif

// The version of the kernel interface that method libraries are built against: the classes and
// operations of the headers in orvex/. A kernel runs a library built for the same major version
// and a minor version no newer than its own; MethodRegistrar checks it before a library's first
// method is created, so a library built for another kernel is refused as a whole.
#define ORVEX_KERNEL_VERSION_MAJOR 3
#define ORVEX_KERNEL_VERSION_MINOR 0
