// The host clock of the MIDI services: CLOCK_MONOTONIC in ticks of the host
// time base (1/1, so ticks are nanoseconds, unless a test chose another).

#include "midi/MidiServicesState.h"

#include <time.h>

#include <atomic>

namespace
{
using HostClock = std::uint64_t (*)();

// Null stands for the real clock. The release store and the acquire load pair up, so a thread that
// sees a new clock also sees what was written before it was installed.
std::atomic<HostClock> g_hostClock{nullptr};
// Numerator in the high half, denominator in the low half, read as one.
std::atomic<std::uint64_t> g_hostTimeBase{(1ull << 32) | 1ull};

std::uint64_t MonotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}
} // namespace

namespace MidiServices
{

HostTimeBase GetHostTimeBase()
{
    const std::uint64_t packed = g_hostTimeBase.load(std::memory_order_relaxed);
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

std::uint64_t HostTicksToNanoseconds(std::uint64_t ticks)
{
    const HostTimeBase base = GetHostTimeBase();
    if (base.numerator == base.denominator)
        return ticks;
    // The product is taken in 128 bits because a large tick count times the numerator can exceed
    // 64. The division rounds down: at 125/3, 10 ticks give 1250 / 3 = 416 ns.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ticks) * base.numerator / base.denominator);
}

std::uint64_t NanosecondsToHostTicks(std::uint64_t nanoseconds)
{
    const HostTimeBase base = GetHostTimeBase();
    if (base.numerator == base.denominator)
        return nanoseconds;
    // This rounds down as well, so a round trip can lose a tick: at 125/3, 416 ns give 1248 / 125
    // = 9 ticks, not 10.
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(nanoseconds) * base.denominator /
                                      base.numerator);
}

std::uint64_t GetHostTime()
{
    // A test clock's value is returned as it is, already in ticks; the time base is not applied to
    // it.
    if (const HostClock clock = g_hostClock.load(std::memory_order_acquire))
        return clock();
    return NanosecondsToHostTicks(MonotonicNanoseconds());
}

void SetHostClockForTesting(std::uint64_t (*clock)())
{
    g_hostClock.store(clock, std::memory_order_release);
}

void SetHostTimeBaseForTesting(HostTimeBase timeBase)
{
    // A zero in either half would make one of the two conversions divide by zero, so the whole
    // pair is replaced.
    if (timeBase.numerator == 0 || timeBase.denominator == 0)
        timeBase = {};
    g_hostTimeBase.store((static_cast<std::uint64_t>(timeBase.numerator) << 32) | timeBase.denominator,
                         std::memory_order_relaxed);
}

void Detail::ResetHostClock()
{
    SetHostClockForTesting(nullptr);
    SetHostTimeBaseForTesting({});
}

} // namespace MidiServices
