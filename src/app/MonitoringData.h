// What the tick gathers from the worker's activity queues for the windows to
// show: the recent display lists of the visualizer and the modifier
// previews, the pedals that are down, the lit keys, the recently played
// arpeggiator steps and the note/velocity histograms. Everything here belongs
// to the main thread; the windows only read it (the visualizer's reset also
// empties the lists and histograms).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "engine/ActivityRecording.h"

// One lit key of the on-screen and visualizer keyboards, taken from the
// output Event of the note. Two highlights are the same key when their
// channel, output (first-stage) note, route, port and input port agree.
struct KeyHighlight
{
    // The note's four stages and its marker byte.
    NoteStages stages;
    std::uint8_t channel = 0;
    std::uint64_t portUniqueId = 0;      // output port of the note
    std::uint64_t inputPortUniqueId = 0; // input port it came from
    std::uint64_t routeUniqueId = 0;     // route that produced it
    // Steady-clock ms of the release; 0 while the key is down.
    std::uint64_t releaseMs = 0;
    bool held = false;
};

inline constexpr std::size_t kHistogramSize = 128;

namespace Tavrin {

// Note-on counts by note (row) and velocity (column).
struct KeyHistogram
{
    std::array<std::uint32_t, kHistogramSize * kHistogramSize> counts{};

    std::uint32_t& At(std::size_t note, std::size_t velocity) { return counts[note * kHistogramSize + velocity]; }
    std::uint32_t At(std::size_t note, std::size_t velocity) const
    {
        return counts[note * kHistogramSize + velocity];
    }

    // out[v] = the counts at velocity v summed over all 128 notes (in 64
    // bits, so no sum wraps before it becomes a float).
    void Aggregate(float out[kHistogramSize]) const;
};

} // namespace Tavrin

struct Histogram
{
    Tavrin::KeyHistogram grid;
    // Samples added so far.
    std::uint32_t count = 0;
};

// One monitoring target's histograms: by note and the velocity before the
// monitored part of the chain, and by the same note and the velocity after it.
struct RouteHistograms
{
    Histogram unmodified;
    Histogram modified;
};

// When each step of one arpeggiator processor last played.
struct ArpeggiatorStepHighlights
{
    // Steady-clock ms per step index; 0 = not played.
    std::vector<std::uint64_t> stepTimes;
    // When any step last played.
    std::uint64_t lastMs = 0;
};

// How long the lists keep what they show.
inline constexpr std::uint64_t kDisplayListKeepMs = 5000;
inline constexpr std::uint64_t kReleasedKeyKeepMs = 500;
inline constexpr std::uint64_t kArpeggiatorStepKeepMs = 450;

// Output note-ons of the last 5 s.
extern std::vector<Event> g_eventsDisplay;
// Aftertouch of the last 5 s, one entry per polyphonic key.
extern std::vector<AftertouchEvent> g_aftertouchEventsDisplay;
// The latest value per controller, channel, port and route, for 5 s.
extern std::vector<ControlChangeEvent> g_controlChangeEventsDisplay;
// Pedals that are down (value 64 or more), one per controller, channel, port,
// input port and route. The pedal's controller number is the first stage's
// note and its value the first stage's value.
extern std::vector<Event> g_pedalStates;
// By arpeggiator processor id.
extern std::unordered_map<std::uint64_t, ArpeggiatorStepHighlights> g_arpeggiatorStepHighlights;
// Keys down, and keys released less than 500 ms ago.
extern std::vector<KeyHighlight> g_keyHighlights;
// Every output note-on by input note and input velocity / output velocity.
extern Histogram g_unmodifiedHistogram;
extern Histogram g_modifiedHistogram;
// The same per monitoring target (see MonitoringHistogramKey).
extern std::unordered_map<std::uint64_t, RouteHistograms> g_monitoringHistograms;

// The velocity column of a value: clamped to 0..127 and cut to a whole number.
std::size_t HistogramVelocityIndex(double value);
// Adds one sample at (note, velocity value); notes above 127 count as 127.
void AddHistogramSample(Histogram& histogram, std::uint8_t note, double value);

// The g_monitoringHistograms key of a target: the route id alone for the
// whole route (port -1), else route id XOR (port id x 0x9E3779B97F4A7C15 -
// input flag + 2), all modulo 2^64.
std::uint64_t MonitoringHistogramKey(std::uint64_t routeId, std::uint64_t portId, bool isInput);

namespace MonitoringData
{
// Empties every list, map and histogram above.
void ResetForTesting();
} // namespace MonitoringData
