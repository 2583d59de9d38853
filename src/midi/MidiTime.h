#pragma once

// Conversions between the program's steady-clock milliseconds and the host
// time stamps of the MIDI services. Any thread may call them.

#include <cstdint>

namespace Midi
{

// The steady clock (monotonic) the whole program schedules by.
std::int64_t SteadyNowNs();
double SteadyNowMs();

// The services' host clock (MidiServices::GetHostTime), through the reading
// below when one is open on the thread.
std::uint64_t HostNow();

// Work that treats a batch of messages as one moment (a pass of the worker,
// one received event list) reads the clocks once: while a reading is open on
// a thread, SteadyNowNs, SteadyNowMs, HostNow and the conversions below
// answer with the times read when the outermost reading opened. Reading a
// clock costs about as much as routing a message on a virtual machine, and a
// message read it a dozen times on its way. Readings nest; the outermost
// one counts.
class ClockReading
{
public:
    ClockReading();
    ~ClockReading();
    ClockReading(const ClockReading&) = delete;
    ClockReading& operator=(const ClockReading&) = delete;
};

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
