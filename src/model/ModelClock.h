// The two clocks the persistence code reads: the steady clock (undo steps,
// the periodic backup) and the wall clock (backup names, set-aside names).
// Tests replace them so that nothing waits for real time.
#pragma once

#include <cstdint>
#include <functional>

namespace Tavrin::ModelClock {

// Steady-clock milliseconds (nanoseconds / 1,000,000, truncated).
std::uint64_t SteadyMs();
// Seconds since the epoch, for local-time names.
std::int64_t WallSeconds();

// Replace a clock; an empty function restores the real one.
void SetSteadyMsForTesting(std::function<std::uint64_t()> source);
void SetWallSecondsForTesting(std::function<std::int64_t()> source);
// Both clocks back to the real ones.
void ResetForTesting();

} // namespace Tavrin::ModelClock
