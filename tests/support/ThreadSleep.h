// Whether a thread of this test program sleeps in the kernel. A waiter that
// has announced itself (a sleeper count, say) may still be on its way to its
// wait: a test that needs it really asleep checks this too.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace TavrinTest
{

// State "S" of /proc/self/task/TID/stat: blocked in an interruptible wait
// (a futex wait), neither running nor ready to run.
inline bool SleepsInKernel(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold blanks: the state follows the last ')'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Waits, 30 seconds at the most, for `condition` to hold while the thread
// sleeps in the kernel.
template <typename Condition>
bool WaitUntilAsleep(pid_t tid, Condition condition)
{
    for (int i = 0; i < 30000; ++i)
    {
        if (condition() && SleepsInKernel(tid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace TavrinTest
