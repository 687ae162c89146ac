// Thread notifications are off for a DLL with the method library's entry point: it has no TLS
// directory, DisableThreadLibraryCalls succeeds, and threads started after the load send it no
// notification; thread_local destructors and exceptions still work in it.

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

template <typename F>
F function(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

TEST(ThreadCallsTest, NoNotificationReachesTheDll) {
    const HMODULE module = ::LoadLibraryW(L"" ORVEX_THREAD_CALLS_LIBRARY);
    ASSERT_NE(module, nullptr);
    const auto notifications = function<int (*)()>(module, "threadNotifications");
    const auto disabled = function<BOOL (*)()>(module, "threadCallsDisabled");
    const auto destructions = function<int (*)()>(module, "threadLocalDestructions");
    const auto exceptions = function<bool (*)()>(module, "exceptionsWork");
    ASSERT_TRUE(notifications && disabled && destructions && exceptions);

    EXPECT_NE(disabled(), FALSE);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {});
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(notifications(), 0);
    EXPECT_EQ(destructions(), 1);
    EXPECT_TRUE(exceptions());
}

}  // namespace
