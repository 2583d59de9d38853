// A counting semaphore with a time-out, built from a mutex and a condition
// variable. The backend worker sleeps on one until the next command or the
// next scheduled deadline; producers signal it after enqueueing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Tavrin::Platform {

struct Semaphore {
    explicit Semaphore(std::int64_t initialCount = 0) : count(initialCount) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Adds one to the count and wakes one waiter.
    void Signal()
    {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        condition.notify_one();
    }

    // Takes one from the count, waiting as long as it is zero.
    void Wait()
    {
        std::unique_lock lock(mutex);
        condition.wait(lock, [this] { return count > 0; });
        --count;
    }

    // Takes one when the count is positive by the deadline; false (count
    // unchanged) when the deadline passed first.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(mutex);
        if (!condition.wait_until(lock, deadline, [this] { return count > 0; }))
            return false;
        --count;
        return true;
    }

    template <typename Rep, typename Period>
    bool WaitFor(std::chrono::duration<Rep, Period> timeout)
    {
        return WaitUntil(std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    }

    // Takes one without waiting; false when the count is zero.
    bool TryWait()
    {
        std::lock_guard lock(mutex);
        if (count <= 0)
            return false;
        --count;
        return true;
    }

    std::mutex mutex;
    std::condition_variable condition;
    std::int64_t count;
};

} // namespace Tavrin::Platform
