#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>

// How the tests start hosts: without a display, and with a cache folder of the test run's own.

// The variables that tell Qt where windows go. A host started without any of them has no display:
// its windows cannot be shown, and nothing of the tests' machine leaks into what it prints.
inline constexpr std::array<const char*, 3> displayVariables = {"DISPLAY", "WAYLAND_DISPLAY",
                                                                "QT_QPA_PLATFORM"};

// XDG_CACHE_HOME for a host a test starts: its probe verdicts go to the test run's temporary
// folder, never to the user's cache.
inline std::string testCacheHome() {
    return ::testing::TempDir() + "orvex-test-cache";
}
