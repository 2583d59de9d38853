// Monitoring targets: which part of the routing a monitor follows (all
// routes, none, one route, or one input or output port of one route), which
// note stages it compares, which events, lit keys and pedals it sees, and
// the popup button that chooses a target. The visualizer, the on-screen
// keyboard (its lit keys, notes line and piano playback) and the tick's
// histograms all read targets through these functions. Main thread only.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "app/MonitoringData.h"
#include "engine/ActivityRecording.h"
#include "model/EditorState.h"
#include "ui/FilteredPopup.h"

// Route ids of a target: every route, and none at all.
inline constexpr std::uint64_t kMonitorAllRoutes = ~std::uint64_t{0};
inline constexpr std::uint64_t kMonitorNoRoute = ~std::uint64_t{1};
// Port id of a target that follows the whole route.
inline constexpr std::uint64_t kMonitorWholeRoute = ~std::uint64_t{0};

// The chooser's first two rows and the fallbacks callers pass.
inline constexpr std::uint64_t kMonitoringIndexAll = 0;
inline constexpr std::uint64_t kMonitoringIndexNone = 1;

// The stages a monitor compares for a note: (before, after). The whole path
// (route -1 or -2, or port -1): as received -> as sent; an input port: as
// received -> after the input-port chain; an output port: after the route
// chain -> as sent.
std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const NoteStages& stages);
std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const Event& event);

// Pedals of g_pedalStates seen by the target: the largest value of
// controller 64 in bits 0-7, of 66 in bits 8-15 and of any other pedal in
// bits 16-23.
std::uint32_t GetPedalStates(const MonitoringTarget& target);

// Whether the target hears the lit key or the recorded event: every route
// hears everything, otherwise only the target's route; a port target only
// notes of that output port, or, on the input side, notes played into that
// input port (not those an arpeggiator generated).
bool IsMonitored(const MonitoringTarget& target, const KeyHighlight& highlight);
bool IsMonitored(const MonitoringTarget& target, const Event& event);

// The chooser's rows and the target each row stands for, in the same
// order: all routes, none, then per route of g_routes the route, its inputs
// and its outputs that name known ports. Each row's id is its index.
struct MonitoringChoices {
    std::vector<FilteredPopupItem> items;
    std::vector<MonitoringTarget> targets;
};
MonitoringChoices BuildMonitoringChoices();
// The same rows written over `into`, reusing its storage.
void BuildMonitoringChoices(MonitoringChoices& into);

// The index of the first target equal to `target`; `fallbackIndex` when
// none is.
std::uint64_t FindMonitoringChoice(const std::vector<MonitoringTarget>& targets, const MonitoringTarget& target,
                                   std::uint64_t fallbackIndex);

// The chooser: a large tool button labelled with the chosen row that opens a
// filtered popup over the rows. Afterwards `target` is the chosen row's
// target, so a target whose route or port is gone falls back to the row
// `fallbackIndex` (0 all routes, 1 none). While a route-set load is pending
// a stored target that names no current route is left as it is: the routes
// it names may be on their way.
void DrawMonitoringToolButton(MonitoringTarget& target, std::uint64_t fallbackIndex);
