#pragma once

#include <array>

// The variables that tell Qt where windows go. A host started without any of them has no display:
// its windows cannot be shown, and nothing of the tests' machine leaks into what it prints.
inline constexpr std::array<const char*, 3> displayVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                                "QT_QPA_PLATFORM"};
