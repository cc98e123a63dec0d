#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/WaitFlag.h"

TEST(WaitFlag, WaitReturnsTheFlag)
{
    WaitFlag s;
    EXPECT_FALSE(s.Wait(0));
    EXPECT_FALSE(s.Wait(20));  // times out
    s.Set();
    EXPECT_TRUE(s.Wait(0));
    EXPECT_TRUE(s.Wait(60000));  // at once: already set, stays set
    EXPECT_TRUE(s.Wait(1));
    s.Reset();
    EXPECT_FALSE(s.Wait(0));
}

// A waiter on a long period wakes when another thread sets the flag.
TEST(WaitFlag, SetWakesWaiters)
{
    WaitFlag s;
    std::atomic<int> woke{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            if (s.Wait(600000))
                ++woke;
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    s.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(woke.load(), 3);
    // Far below the 10-minute period: the wake-up, not the time-out, ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}
