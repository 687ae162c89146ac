#pragma once

// The library's trace switch, fixed when the library is built. Every build we ship has it off;
// building with ORVEX_TRACE=1 makes ExecuteDoc write trace lines to standard output.
#ifndef ORVEX_TRACE
#define ORVEX_TRACE 0
#endif

inline constexpr bool traceEnabled = ORVEX_TRACE != 0;
