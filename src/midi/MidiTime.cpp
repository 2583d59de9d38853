#include "midi/MidiTime.h"

#include "midi/MidiServices.h"

#include <atomic>
#include <chrono>
#include <limits>

namespace
{
using SteadyClock = std::int64_t (*)();

std::atomic<SteadyClock> g_steadyClock{nullptr};

// Per thread, so the monotonic guarantee needs no lock.
thread_local std::uint64_t t_lastTimestamp = 0;
thread_local double t_lastResult = 0.0;
} // namespace

namespace Midi
{

std::int64_t SteadyNowNs()
{
    if (const SteadyClock clock = g_steadyClock.load(std::memory_order_acquire))
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double SteadyNowMs()
{
    return static_cast<double>(SteadyNowNs()) / 1000000.0;
}

std::uint64_t GetMidiTimestampForSteadyTimeMs(double steadyMs)
{
    long double delta = static_cast<long double>(steadyMs) - static_cast<long double>(SteadyNowMs());
    // Past times, and times that are not numbers, mean now.
    if (!(delta > 0))
        delta = 0;
    const MidiServices::HostTimeBase base = MidiServices::GetHostTimeBase();
    const long double ticks = delta * 1000000.0L * base.denominator / base.numerator;
    const std::uint64_t now = MidiServices::GetHostTime();
    // Saturate instead of overflowing for absurdly distant times.
    const long double room = static_cast<long double>(std::numeric_limits<std::uint64_t>::max() - now);
    if (ticks >= room)
        return std::numeric_limits<std::uint64_t>::max();
    return now + static_cast<std::uint64_t>(ticks);
}

void SetSteadyClockForTesting(std::int64_t (*clockNs)())
{
    g_steadyClock.store(clockNs, std::memory_order_release);
}

void ResetTimeForTesting()
{
    SetSteadyClockForTesting(nullptr);
    t_lastTimestamp = 0;
    t_lastResult = 0.0;
}

} // namespace Midi

double GetSteadyTimeMsForMidiTimestamp(std::uint64_t timestamp)
{
    const double now = Midi::SteadyNowMs();
    if (timestamp == 0 || timestamp == std::numeric_limits<std::uint64_t>::max())
        return now;

    const std::uint64_t base = Midi::GetMidiTimestampForSteadyTimeMs(now);
    const long double rate =
        (static_cast<long double>(Midi::GetMidiTimestampForSteadyTimeMs(now + 1000.0)) - static_cast<long double>(base)) /
        1000.0L;
    if (!(rate > 0))
        return now;

    if (timestamp == t_lastTimestamp)
        return t_lastResult;

    double t = static_cast<double>((static_cast<long double>(timestamp) - static_cast<long double>(base)) / rate +
                                   static_cast<long double>(now));
    if (t < now)
        t = now;
    if (timestamp > t_lastTimestamp && t < t_lastResult)
        t = t_lastResult;
    t_lastTimestamp = timestamp;
    t_lastResult = t;
    return t;
}
