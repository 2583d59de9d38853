#pragma once

// Helpers of the Lua script tests.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "engine/TavrinLua.h"

namespace TavrinTest {

// Guards a call that must finish: when the sandbox regresses and a script
// runs for ever, the test program stops with a message instead of hanging.
// It waits on a condition variable and ends as soon as the guarded work does.
class Watchdog
{
public:
    explicit Watchdog(std::string what, std::chrono::seconds bound = std::chrono::seconds(60))
        : m_what(std::move(what)), m_thread([this, bound] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_condition.wait_for(lock, bound, [this] { return m_done; }))
              {
                  std::fprintf(stderr, "Watchdog: '%s' did not finish within %lld s: the Lua sandbox no longer bounds it\n",
                               m_what.c_str(), static_cast<long long>(bound.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_condition.notify_all();
        m_thread.join();
    }

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
    std::thread m_thread;
};

// Stops the clock of the run time limit, so the other limits decide alone:
// a test thread that the system pauses for a while (a loaded machine) must
// not see its run cut short by the wall clock. ResetLuaForTesting restores
// the steady clock; a test of the time limit injects its own clock.
inline void FreezeLuaClock()
{
    Tavrin::SetLuaClockForTesting([]() -> std::uint64_t { return 0; });
}

// A note-on through ApplyLuaModifier.
struct LuaNote
{
    double velocity = 64;
    std::uint8_t note = 60;
    std::uint8_t channel = 0;
};

inline bool ApplyLuaNoteOn(std::uint64_t key, const std::string& script, LuaNote& e, unsigned long inputOrder = 1)
{
    return Tavrin::ApplyLuaModifier(key, script, inputOrder, true, nullptr, nullptr, e.velocity, e.note, e.channel,
                                    nullptr);
}

} // namespace TavrinTest
