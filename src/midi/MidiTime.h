#pragma once

// Conversions between the program's steady-clock milliseconds and the host
// time stamps of the MIDI services. Any thread may call them.

#include <cstdint>

namespace Midi
{

// The steady clock (monotonic) the whole program schedules by.
std::int64_t SteadyNowNs();
double SteadyNowMs();

// The host time stamp of a steady time; a time in the past means now.
std::uint64_t GetMidiTimestampForSteadyTimeMs(double steadyMs);

// A fake steady clock in nanoseconds for tests; null restores the real one.
void SetSteadyClockForTesting(std::int64_t (*clockNs)());
// Restores the real steady clock and forgets this thread's last conversion.
void ResetTimeForTesting();

} // namespace Midi

// The steady time of a host time stamp: 0 and the largest value mean now, a
// past time stamp maps to now, and on one thread a later time stamp never
// maps to an earlier time than the one before it.
double GetSteadyTimeMsForMidiTimestamp(std::uint64_t timestamp);

namespace Midi
{
using ::GetSteadyTimeMsForMidiTimestamp;
}
