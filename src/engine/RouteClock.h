// The clock of a route as the arpeggiators see it: the internal tempo or an
// external MIDI clock received on the route's clock input. The entry points
// the dispatch and the worker call (`SwitchRouteClockSource`,
// `TrackRouteClockPulse`, `RewindArpeggiatorsOnTransport`,
// `ProcessArpeggiatorClockPulse`, `Midi::ServiceArpeggiators`) are declared
// in engine/Arpeggiator.h; this header adds the shared clock arithmetic.
//
// Clock units are 1/96 quarter note; an external clock pulse (24 per quarter
// note) is 4 clock units.
#pragma once

#include <cstdint>

struct Route;
struct RouteEntry;

inline constexpr std::uint64_t kRouteClockInternal = ~std::uint64_t{0}; // clockInputPortId -1
// How far ahead of their due time arpeggiator messages may leave.
inline constexpr double kInternalClockLookAheadMs = 10.0;
inline constexpr double kExternalClockLookAheadMs = 1.0;
// A service later than this skips the steps it missed instead of playing them.
inline constexpr double kArpeggiatorMaxCatchUpMs = 8000.0;
// Controller lanes later than this skip their missed ticks.
inline constexpr double kArpeggiatorCcMaxCatchUpMs = 100.0;

// g_internalClockBpm clamped to 20..300 (one atomic load).
std::uint16_t GetInternalClockBpm();
// The quarter-note length of the internal clock in ms: 60000 / bpm.
double GetInternalQuarterNoteMs();
// The internal clock's beats lie on whole multiples of its quarter note on
// the steady clock: the grid that arpeggiators on the internal clock align
// their steps with. The start of the beat that holds `nowMs` (whole ms), and
// the time the next one starts.
std::uint64_t GetInternalBeatStartMs(double nowMs, double quarterMs);
double GetNextInternalBeatMs(double nowMs, double quarterMs);

bool RouteUsesExternalClock(const Route& route);
// 10 ms with the internal clock, 1 ms with an external one.
double GetRouteLookAheadMs(const Route& route);

// max(3 x pulse interval, 100) ms: how long an external clock may stay silent.
double GetExternalClockStallMs(const RouteEntry& entry);
// Stopped, no pulse since the last start, continue or switch, or silent for
// longer than the stall time.
bool IsExternalClockStalled(const RouteEntry& entry, double nowMs);
