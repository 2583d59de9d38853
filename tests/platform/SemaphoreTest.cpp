/*
 * Exercises a counting semaphore through its non-blocking, timed and unbounded waits. One test
 * steps the count on a single thread, one sets four waiting threads against a signalling one, and
 * one checks that an unbounded wait holds until a signal arrives.
 */
#include "platform/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Tavrin::Platform::Semaphore;

TEST(Semaphore, CountsSignalsAndTimesOutWhenEmpty)
{
    Semaphore semaphore(1);
    EXPECT_TRUE(semaphore.TryWait());
    EXPECT_FALSE(semaphore.TryWait());
    // A deadline already past answers at once.
    EXPECT_FALSE(semaphore.WaitUntil(std::chrono::steady_clock::now()));
    EXPECT_FALSE(semaphore.WaitFor(std::chrono::milliseconds(0)));

    semaphore.Signal();
    semaphore.Signal();
    // Signals sent while nobody waits are kept: the count is 2 here, and even a wait with no time
    // left takes one.
    EXPECT_TRUE(semaphore.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(semaphore.WaitUntil(std::chrono::steady_clock::now()));
    EXPECT_FALSE(semaphore.TryWait());
}

TEST(Semaphore, EverySignalWakesOneWaiter)
{
    Semaphore semaphore;
    constexpr int kWaiters = 4;
    constexpr int kRounds = 1000;
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                // A far deadline: only a signal ends the wait.
                ASSERT_TRUE(semaphore.WaitFor(std::chrono::hours(1)));
                taken.fetch_add(1);
            }
        });
    }
    // 4 * 1000 = 4000 signals meet exactly 4000 waits, so the count must end at zero.
    for (int i = 0; i < kWaiters * kRounds; ++i)
        semaphore.Signal();
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(taken.load(), kWaiters * kRounds);
    EXPECT_FALSE(semaphore.TryWait());
}

TEST(Semaphore, WaitBlocksUntilSignalled)
{
    Semaphore semaphore;
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        semaphore.Wait();
        passed = true;
    });
    // The count is still zero, so this holds however the two threads are scheduled.
    EXPECT_FALSE(passed.load());
    semaphore.Signal();
    waiter.join();
    EXPECT_TRUE(passed.load());
}

} // namespace
