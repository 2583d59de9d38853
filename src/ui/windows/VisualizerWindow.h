// The visualizer window: for the monitoring target chosen in it, the lit
// keys, the velocities of the last half second on a strip, velocity
// histograms before and after the monitored part of the chain with their
// sample count and trimmed average, and a table of the recent note-ons.
// The tick fills what it shows (MonitoringData.h); its reset button empties
// it. Main thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "app/MonitoringData.h"
#include "model/EditorState.h"

inline const ImVec2 kInitialVisualizerWindowSize(1024.0f, 640.0f);

void RenderVisualizerWindow();

// The graph's background: fill, grid lines at 16, 32, ... 112 (64 stronger),
// edge fade and the axis labels 0, 64 and 127 below the area.
void DrawVisualizerGraphBackdrop(ImDrawList* drawList, const ImVec2& min, const ImVec2& max);
// A bar with a vertical gradient from `colour` towards the text colour at
// the top to `colour` towards the input background at the bottom.
void DrawVisualizerGradientBar(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImVec4 colour);

namespace Visualizer {

// The mean velocity of the histogram's samples without the lowest and the
// highest tenth; 0 without samples or when nothing is left. `bins` is the
// aggregate by velocity, `samples` the histogram's sample count.
double TrimmedAverage(const float bins[kHistogramSize], std::uint32_t samples);

// The bar scale of the two graphs: their largest bin, but at least 127.
float HistogramScale(const float unmodified[kHistogramSize], const float modified[kHistogramSize]);

// The histograms shown for a target: the global pair for all routes, else
// the target's entry of g_monitoringHistograms, else empty ones.
struct TargetHistograms {
    const Histogram* unmodified = nullptr;
    const Histogram* modified = nullptr;
};
TargetHistograms HistogramsFor(const MonitoringTarget& target);

// One mark of the strip: the velocity it stands at, its fade (1 new, 0 at
// 500 ms) and whether it is the after value (else the before value).
struct StripMark {
    double value = 0.0;
    float alpha = 0.0f;
    bool modified = false;
};
// The marks of the sent note-ons of g_eventsDisplay the target hears that
// are at most 499 ms old at `nowMs`, oldest first.
std::vector<StripMark> CollectStripMarks(const MonitoringTarget& target, std::uint64_t nowMs, bool showUnmodified,
                                         bool showModified);
// The same into `marks` (emptied first; the window reuses its storage).
void CollectStripMarksInto(std::vector<StripMark>& marks, const MonitoringTarget& target, std::uint64_t nowMs,
                           bool showUnmodified, bool showModified);

// The table's rows: indices into g_eventsDisplay of every event the target
// hears, newest first.
std::vector<std::size_t> TableRows(const MonitoringTarget& target);
// The same into `rows` (emptied first; the window reuses its storage).
void TableRowsInto(std::vector<std::size_t>& rows, const MonitoringTarget& target);

// What the reset button does: empties the three display lists, both global
// histograms and every target's histograms.
void ResetCollectedData();

} // namespace Visualizer
