/*
 * Defines the shared display lists and histograms and the arithmetic that places a sample in them.
 * AddHistogramSample turns a note and a velocity into one cell of a 128 by 128 grid, and Aggregate
 * folds such a grid into one total per velocity. The globals have no lock, so they must stay on
 * one thread.
 */
#include "app/MonitoringData.h"

#include <algorithm>

std::vector<Event> g_eventsDisplay;
std::vector<AftertouchEvent> g_aftertouchEventsDisplay;
std::vector<ControlChangeEvent> g_controlChangeEventsDisplay;
std::vector<Event> g_pedalStates;
std::unordered_map<std::uint64_t, ArpeggiatorStepHighlights> g_arpeggiatorStepHighlights;
std::vector<KeyHighlight> g_keyHighlights;
Histogram g_unmodifiedHistogram;
Histogram g_modifiedHistogram;
std::unordered_map<std::uint64_t, RouteHistograms> g_monitoringHistograms;

namespace Tavrin {

void KeyHistogram::Aggregate(float out[kHistogramSize]) const
{
    std::array<std::uint64_t, kHistogramSize> sums{};
    for (std::size_t note = 0; note < kHistogramSize; ++note) {
        // Rows lie end to end, so note 60 starts at cell 7680.
        const std::uint32_t* row = &counts[note * kHistogramSize];
        for (std::size_t velocity = 0; velocity < kHistogramSize; ++velocity)
            sums[velocity] += row[velocity];
    }
    for (std::size_t velocity = 0; velocity < kHistogramSize; ++velocity)
        out[velocity] = static_cast<float>(sums[velocity]);
}

} // namespace Tavrin

std::size_t HistogramVelocityIndex(double value)
{
    // NaN compares false everywhere and would survive a clamp.
    if (!(value > 0.0))
        return 0;
    // 64.9 lands in column 64, and infinity in 127.
    return static_cast<std::size_t>(std::min(value, 127.0));
}

void AddHistogramSample(Histogram& histogram, std::uint8_t note, double value)
{
    const std::size_t row = std::min<std::size_t>(note, kHistogramSize - 1);
    ++histogram.grid.At(row, HistogramVelocityIndex(value));
    ++histogram.count;
}

std::uint64_t MonitoringHistogramKey(std::uint64_t routeId, std::uint64_t portId, bool isInput)
{
    if (portId == ~std::uint64_t{0})
        return routeId;
    // With route 5 and port 0, an input gives 5 XOR 1 = 4 and an output 5 XOR 2 = 7, so the two
    // directions stay apart.
    return routeId ^ (portId * 0x9E3779B97F4A7C15ull - (isInput ? 1u : 0u) + 2u);
}

namespace MonitoringData
{
void ResetForTesting()
{
    g_eventsDisplay.clear();
    g_aftertouchEventsDisplay.clear();
    g_controlChangeEventsDisplay.clear();
    g_pedalStates.clear();
    g_arpeggiatorStepHighlights.clear();
    g_keyHighlights.clear();
    g_unmodifiedHistogram = Histogram{};
    g_modifiedHistogram = Histogram{};
    g_monitoringHistograms.clear();
}
} // namespace MonitoringData
