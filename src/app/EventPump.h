// The tick: the main thread's share of the core work, run by the host's
// timer (every 10 ms while the window is visible, every 100 ms otherwise).
// One tick turns remote program changes into route-set loads, performs a
// pending load, reacts to the update check, drains the log, rescans ports
// after a system MIDI change, starts or stops the piano playback, empties the
// worker's activity queues into the monitoring data (MonitoringData.h) and
// keeps the piano playback in step with the monitored keys. Whatever it
// brings that the window shows (activity, log entries, ports, a loaded route
// set, the update check's answer) asks for a frame (Redraw.h).
//
// Main thread only. Times are read from the program's steady clock
// (Midi::SteadyNowNs), so tests drive the tick with a fake clock.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/EditorState.h"

namespace Tavrin {

// One tick.
void ProcessEvents();
// Stores whether the window can be seen; when that changes whether the
// worker should publish activity snapshots, wakes it so it follows at once.
void SetWindowVisible(bool visible);

} // namespace Tavrin

namespace EventPump
{

// The piano playback as the tick drives it. The default table calls
// Tavrin::AudioPlayback; tests put recorders in its place.
struct PlaybackFunctions
{
    void (*requestStart)(std::string_view driver, std::string_view device, std::uint32_t bufferSize,
                         bool exclusive) = nullptr;
    void (*requestStop)() = nullptr;
    int (*getState)() = nullptr;
    std::uint64_t (*getStartCount)() = nullptr;
    bool (*queueNote)(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) = nullptr;
    bool (*queuePedal)(double timeMs, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                       std::uint64_t sourceId) = nullptr;
    bool (*queueReleaseAllNotes)(double timeMs) = nullptr;
};

// What the playback step read this tick, for the follow-up at its end.
struct PlaybackStatus
{
    int state = 0;
    std::uint64_t startCount = 0;
};

// The steps of one tick, in their order; ProcessEvents runs them all.
void ProcessRemoteProgramChanges();
void ProcessPendingRoutePresetLoad();
void ProcessUpdateCheck();
void ProcessPortChanges();
PlaybackStatus UpdatePlayback();
// Steps 8 to 19: the activity queues into the monitoring data at `nowMs`.
void CollectMonitoringData(std::uint64_t nowMs);
// Asks for a frame when the worker's activity snapshot (the routing
// window's lights, link glows and tempo texts) changed.
void WatchRouteActivity();
// Runs only while playback is running; `nowMs` is a fresh clock reading.
void FollowPlayback(const PlaybackStatus& status, double nowMs);

// The steady clock in whole milliseconds.
std::uint64_t SteadyNowWholeMs();

// Tests: replace the playback table (a default table restores the real one).
void SetPlaybackFunctionsForTesting(const PlaybackFunctions& functions);
// Forgets what the playback follow-up remembers (last target and start
// count, last key-down time, pending release) and the activity snapshot last
// seen, and restores the real playback table.
void ResetForTesting();

} // namespace EventPump
