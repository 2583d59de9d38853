// The curve graph: what one or more modifier chains do to a velocity, a
// controller value or a pressure, on a square plot with a grid and axis
// labels, each chain's response drawn as a shimmering polyline, draggable
// handles on the points of point curves, and dots for the events the route
// really passed in the last five seconds. Shown inline in a curve
// modifier's settings (editable) and in the preview window (read-only).
// Main thread only, inside a frame (the sampler and the geometry work
// anywhere on the main thread: Lua modifiers run in its script states).
//
// Lengths here are pixels, not scaled by the interface scale: the label
// margins are 32 + 4 pixels on the left and 20 below the plot.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/Modifier.h"

// A chain and the colour its curve is drawn in. The graph edits the point
// lists of the chains in place (handles, point storage fitting): callers that
// must not see edits pass copies.
using CurveGraphCurve = std::pair<std::vector<Tavrin::Modifier>*, ImU32>;

// Draws the graph at the cursor and reserves its whole area as one item.
// - routeId: only events of this route become dots (-1: every route).
// - note: given to every modifier while sampling; 255 = none (key masks
//   then pass every modifier).
// - readOnly: no handles and no lock button.
// - padding: empty margin on every side.
// - fillAvailableHeight: the area is the whole available region; else a
//   square as wide as the available width.
// - aftertouch, controlChange: the value kind (both false: velocity).
// Returns true when a handle moved a point this frame.
bool DrawVelocityCurves(const std::vector<CurveGraphCurve>& curves, std::uint64_t routeId, std::uint8_t note,
                        bool readOnly, float padding, bool fillAvailableHeight, bool aftertouch, bool controlChange);

// The size constraint of the preview window: as wide as it is tall less one
// control row (frame padding and a text line), never narrower than 320.
void ConstrainWindowToSquareContent(ImGuiSizeCallbackData* data);

namespace CurveGraph {

enum class ValueKind { Velocity, ControlChange, Aftertouch };

// The smallest value of the axis: 1 for velocities, 0 otherwise.
int AxisMinimum(ValueKind kind);

// The plot square inside an area of `size` at `cursor` with `padding`
// around it; nothing when the area is too small to hold one.
struct PlotSquare {
    float left = 0.0f;
    float top = 0.0f;
    float side = 0.0f;
    float Right() const { return left + side; }
    float Bottom() const { return top + side; }
};
std::optional<PlotSquare> PlotSquareIn(ImVec2 cursor, ImVec2 size, float padding);

// The chain's output for input x: every active modifier in order through
// Tavrin::Modifier::Apply (channel none, key 1, every pitch class in the
// global scale, root 0), the value fed as velocity, controller 74 value or
// pressure. Whether a modifier drops the event is ignored.
double SampleChain(const std::vector<Tavrin::Modifier>& chain, double x, ValueKind kind, std::uint8_t note);

// The screen points of a chain's curve on the plot: every whole input from
// the axis minimum to 127, with midpoints added wherever the curve strays
// more than half a pixel from a chord (at most ten levels deep). Outputs are
// clamped to the axis, inputs never.
std::vector<ImVec2> BuildCurvePoints(const std::vector<Tavrin::Modifier>& chain, ValueKind kind, std::uint8_t note,
                                     const PlotSquare& plot);
// The same into `points` (emptied first; its storage is reused).
void BuildCurvePointsInto(std::vector<ImVec2>& points, const std::vector<Tavrin::Modifier>& chain, ValueKind kind,
                          std::uint8_t note, const PlotSquare& plot);

// A point value (1..127) from a mouse coordinate along the plot: the
// fraction clamped to 0..1, scaled to 1..127, rounded half away from zero.
std::uint8_t HandleValueAt(float fraction);

// The alpha of an event's dot: 0.65 fading out smoothly over five seconds;
// nothing for an event 5000 ms old or older, or stamped later than now.
// Times are steady-clock milliseconds.
std::optional<float> EventDotAlpha(std::uint64_t nowMs, std::uint64_t eventMs);

// Whether dragging a handle changes only its input (shared by every graph;
// starts locked).
bool IsOutputAxisLocked();

// Samples taken since the last reset (tests: an area too small to draw
// samples nothing).
std::uint64_t SampleCountForTesting();
void ResetForTesting();

} // namespace CurveGraph
