#include "midi/MidiTime.h"

#include "midi/MidiServices.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

namespace
{
using SteadyClock = std::int64_t (*)();

std::atomic<SteadyClock> g_steadyClock{nullptr};

// Per thread, so the monotonic guarantee needs no lock.
thread_local std::uint64_t t_lastTimestamp = 0;
thread_local double t_lastResult = 0.0;

// The open readings of this thread and the times the outermost one read.
thread_local int t_readingDepth = 0;
thread_local std::int64_t t_readingSteadyNs = 0;
thread_local std::uint64_t t_readingHostTicks = 0;

std::int64_t ReadSteadyClockNs()
{
    if (const SteadyClock clock = g_steadyClock.load(std::memory_order_acquire))
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

namespace Midi
{

std::int64_t SteadyNowNs()
{
    return t_readingDepth > 0 ? t_readingSteadyNs : ReadSteadyClockNs();
}

std::uint64_t HostNow()
{
    return t_readingDepth > 0 ? t_readingHostTicks : MidiServices::GetHostTime();
}

ClockReading::ClockReading()
{
    if (t_readingDepth++ != 0)
        return;
    t_readingSteadyNs = ReadSteadyClockNs();
    t_readingHostTicks = MidiServices::GetHostTime();
}

ClockReading::~ClockReading()
{
    --t_readingDepth;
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
    const std::uint64_t now = HostNow();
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

    // Host ticks per millisecond, from the whole ticks of one second: a time
    // base of less than a tick a second has no usable rate.
    const std::uint64_t base = Midi::HostNow();
    const MidiServices::HostTimeBase timeBase = MidiServices::GetHostTimeBase();
    const long double rate =
        timeBase.numerator == 0
            ? 0.0L
            : std::floor(1000000000.0L * timeBase.denominator / timeBase.numerator) / 1000.0L;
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
