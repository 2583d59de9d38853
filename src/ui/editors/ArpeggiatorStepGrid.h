// The body of the arpeggiator editor's steps section: the step grid with
// its tools and the controller lanes. It edits the processor's settings in
// place, inside the editor window's child "ArpeggiatorStepsChild".
//
// The grid shows the pattern as rows of step cells and edits one per-step
// lane at a time with one of seven tools. Steps joined by ties form groups
// that are drawn and edited as one long step: every value, bar, tooltip,
// mute state and swatch of a step comes from its group's first step; only
// the tie tool works on the step itself. The controller-lane tool replaces
// the value lanes by a surface on which the selected controller lane's
// points are painted (ArpeggiatorCcLanes.cpp).
//
// The tool and every gesture that spans frames (bar drags, randomness
// drags, mute, tie and controller strokes) live in the step area's toolkit
// storage, so each editor window has its own and none of it is saved.
// Drawing alone never writes the settings: a lane shorter than the pattern
// reads as its default and is grown only by an edit. A gesture whose row or
// step no longer fits the settings (an undo, a preset load or a remote
// program change replaced them while the mouse was held) ends without
// writing.
//
// Main thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "model/Processor.h"
#include "model/Route.h"

// Which lane the grid edits.
enum class ArpeggiatorStepTool : std::int32_t {
    Cursor = 0, // the pitch lane
    Velocity = 1,
    Mute = 2,
    Gate = 3,
    Tie = 4,
    TimingOffset = 5,
    Cc = 6, // the controller lanes
};

inline constexpr int kArpeggiatorStepToolCount = 7;

// The tools in the order of the tool row and of the keys 1 to 7.
inline constexpr ArpeggiatorStepTool kArpeggiatorStepToolOrder[kArpeggiatorStepToolCount] = {
    ArpeggiatorStepTool::Cursor, ArpeggiatorStepTool::Velocity, ArpeggiatorStepTool::Gate,
    ArpeggiatorStepTool::TimingOffset, ArpeggiatorStepTool::Mute, ArpeggiatorStepTool::Tie,
    ArpeggiatorStepTool::Cc};

// One drawn group of a row: a tie group, or the part of one inside the row.
struct ArpeggiatorStepGroup {
    float leftX = 0.0f;
    float rightX = 0.0f;
    std::uint64_t groupStart = 0; // absolute step whose values the group shows
    std::uint64_t firstStep = 0;  // relative to the row
    std::uint64_t lastStep = 0;   // relative to the row
    ImDrawFlags corners = ImDrawFlags_RoundCornersAll;
};

// A row's groups in order and the x positions of its legato markers.
struct ArpeggiatorStepGroups {
    std::vector<ArpeggiatorStepGroup> groups;
    std::vector<float> separators;
};

// The randomness range a tool edits on the swatches: two lanes of the
// settings (both null for tools without one), the value that reaches the
// swatch's edge and the tooltip key.
struct ArpeggiatorStepRandomRange {
    std::vector<std::int8_t>* minimum = nullptr;
    std::vector<std::int8_t>* maximum = nullptr;
    int magnitude = 0;
    const char* tooltipKey = nullptr;

    bool HasLanes() const { return minimum != nullptr && maximum != nullptr; }
};

// Storage ids (in the step area's id scope) a randomness swatch needs to
// start its drag and end the other gestures.
struct ArpeggiatorStepRandomDragIds {
    ImGuiID step = 0;         // "arp_random_drag_step"
    ImGuiID tool = 0;         // "arp_random_drag_tool"
    ImGuiID origin = 0;       // "arp_random_drag_origin"
    ImGuiID scale = 0;        // "arp_random_drag_scale"
    ImGuiID minimum = 0;      // "arp_random_drag_minimum"
    ImGuiID maximum = 0;      // "arp_random_drag_maximum"
    ImGuiID resetPending = 0; // "arp_random_drag_reset_pending"
    ImGuiID barFirstStep = 0; // "arp_bar_drag_first_step"
    ImGuiID muteActive = 0;   // "arp_mute_drag_active"
    ImGuiID tieActive = 0;    // "arp_tie_drag_active"
};

// The ids above in the current id scope.
ArpeggiatorStepRandomDragIds MakeArpeggiatorStepRandomDragIds();

// ---- Values as the grid reads them ------------------------------------------

// The number of steps the grid shows: stepCount within 1..128.
std::uint32_t GetArpeggiatorGridStepCount(const Tavrin::ArpeggiatorSettings& settings);

// The tie group start of `step`, or the step itself when the group start
// lies outside the shown steps.
std::uint32_t GetArpeggiatorGridGroupStart(const Tavrin::ArpeggiatorSettings& settings, std::uint32_t step);

// The randomness range of a tool, pointing into `settings`.
ArpeggiatorStepRandomRange GetArpeggiatorStepRandomRange(Tavrin::ArpeggiatorSettings& settings,
                                                         ArpeggiatorStepTool tool);

// The velocity swatch colour of an offset: blue below zero, green at zero,
// red above (alpha 1).
ImVec4 GetArpeggiatorVelocityColour(int offset);

// Steps per 4/4 bar at the settings' (normalised) step rate.
float GetArpeggiatorStepsPerBar(const Tavrin::ArpeggiatorSettings& settings);

// The whole bars of a pattern of `stepCount` steps that a row of `count`
// steps from `firstStep` shows, as [start, end) step ranges relative to the
// row. Bars the pattern does not fill are left out.
struct ArpeggiatorBarSegment {
    float start = 0.0f;
    float end = 0.0f;
};
std::vector<ArpeggiatorBarSegment> GetArpeggiatorBarSegments(std::uint32_t stepCount, std::uint64_t firstStep,
                                                             std::uint64_t count, float stepsPerBar);

// ---- Groups and drawing helpers ---------------------------------------------

// The groups of the row of `count` steps from `firstStep`, laid out from
// originX with cells stepWidth wide. A group tied across a row's edge is cut
// there and left open on that side; the tie before a group is read
// cyclically over the pattern, so a tie on the last step joins the first.
// Insets are a sixteenth of the current line height.
ArpeggiatorStepGroups BuildArpeggiatorStepGroups(const Tavrin::ArpeggiatorSettings& settings, std::uint64_t firstStep,
                                                 std::uint64_t count, float originX, float stepWidth);

void DrawArpeggiatorStepGroupBackground(ImDrawList* drawList, const Tavrin::ArpeggiatorSettings& settings,
                                        const ArpeggiatorStepGroup& group, float top, float bottom);
void DrawArpeggiatorStepGroupOutlines(ImDrawList* drawList, const Tavrin::ArpeggiatorSettings& settings,
                                      const ArpeggiatorStepGroups& groups, float top, float bottom);
// The alpha of a step played at playedMs (steady milliseconds, 0 = never)
// seen at nowMs: 0.45 when just played, fading to 0 at 450 ms; a time in the
// future counts as now.
float GetArpeggiatorStepHighlightAlpha(double nowMs, std::uint64_t playedMs);
// Lights the steps the engine played in the last 450 ms (steady clock).
void DrawArpeggiatorStepHighlights(ImDrawList* drawList, std::uint64_t processorId,
                                   const ArpeggiatorStepGroups& groups, std::uint64_t firstStep, float originX,
                                   float stepWidth, float top, float bottom);
// Reserves a (width, height) item at the cursor and marks the whole bars.
void DrawArpeggiatorBarIndicator(const Tavrin::ArpeggiatorSettings& settings, std::uint64_t firstStep,
                                 std::uint64_t count, float stepWidth, float width, float height, float stepsPerBar);

// Whether (mouseX, mouseY) lies in the swatch centred on centreX from `top`
// with its rounded corners cut off.
bool IsInsideArpeggiatorStepSwatch(float centreX, float top, float width, float height, float rounding, float mouseX,
                                   float mouseY);
// Draws a swatch; with `hasRange` a band from rangeStartX to rangeEndX (a
// line where they meet). Returns, with `hitTest`, whether the mouse is in it.
bool DrawArpeggiatorStepSwatch(ImDrawList* drawList, const ImVec4& fillColour, const ImVec4& rangeColour,
                               const ImVec4& borderColour, bool hasRange, bool hitTest, float centreX, float top,
                               float width, float height, float rounding, float rangeStartX, float rangeEndX,
                               float mouseX, float mouseY);
// One randomness swatch of `step`; a click on it starts the range drag.
void DrawArpeggiatorStepBipolarControl(const ArpeggiatorStepRandomRange& range, ArpeggiatorStepTool tool,
                                       std::uint32_t step, bool dimmed, bool hoverEnabled, bool clicked,
                                       float centreX, float top, float width, float height, float mouseX,
                                       float mouseY, ImDrawList* drawList, ImGuiStorage* storage,
                                       const ArpeggiatorStepRandomDragIds& dragIds);
// True while the left mouse button is down and a range drag is stored.
bool IsArpeggiatorStepRandomDragActive(ImGuiStorage* storage, const ArpeggiatorStepRandomDragIds& dragIds);

// ---- Controller lanes (ArpeggiatorCcLanes.cpp) ------------------------------

// The lanes a new lane's controller is picked from, in order.
inline constexpr std::uint8_t kArpeggiatorCcControllerSequence[] = {1, 74, 71, 11, 7, 10, 91, 93, 73, 72};

// The first controller of the sequence no lane uses yet (1 when all are).
std::uint8_t NextArpeggiatorCcController(const Tavrin::ArpeggiatorSettings& settings);

// -1 without lanes, else the stored selection within the lanes.
int GetSelectedArpeggiatorCcLane(const Tavrin::ArpeggiatorSettings& settings);

// One frame of a controller stroke in the row whose points are
// [rowStart, rowStart + rowPoints): every point from `previous` to `current`
// inside the row gets its share of the straight ramp from previousValue to
// value (rounded half away from zero, within 0..127). Points the lane does
// not hold are left alone.
void PaintArpeggiatorCcStroke(Tavrin::ArpeggiatorCcLane& lane, std::uint64_t rowStart, std::uint64_t rowPoints,
                              std::uint64_t previous, int previousValue, std::uint64_t current, int value);

// The curve of a row of a controller lane: rowPoints + 1 points from `left`,
// pointWidth apart, the value 0..127 mapped to plotBottom..plotTop. Points
// are read cyclically over the pattern's `totalPoints`, so the last row
// ends at the pattern's first point; missing values read as 64.
std::vector<ImVec2> BuildArpeggiatorCcCurve(const Tavrin::ArpeggiatorCcLane& lane, std::uint64_t totalPoints,
                                            std::uint64_t rowStart, std::uint64_t rowPoints, float left,
                                            float pointWidth, float plotTop, float plotBottom);

// After the seven tool buttons: the lane buttons, add and remove, and the
// selected lane's controller, channel and subdivision knobs.
void DrawArpeggiatorCcToolControls(Tavrin::ArpeggiatorSettings& settings);
// The selected lane's painting surface in place of the value lanes.
void DrawArpeggiatorCcLaneView(Tavrin::ArpeggiatorSettings& settings, std::uint64_t processorId);

// ---- The section ---------------------------------------------------------------

// Draws the steps section's content for one frame: the tool row, then the
// value lanes or the controller lanes.
void DrawArpeggiatorStepsSection(Route& route, Tavrin::Processor& processor);

// ---- Pieces shared by the value lanes and the controller lanes --------------

namespace ArpeggiatorStepGrid {

// Every length is a multiple of the current line height (lh).
float StepWidth();       // 4 lh
float LaneHeight();      // 190/16 lh
float IndicatorHeight(); // 12/16 lh

// How many steps fit on a row of `availableWidth` (at least one) and how
// many rows a pattern of `stepCount` steps takes.
struct RowLayout {
    std::uint64_t stepsPerRow = 1;
    std::uint64_t rows = 1;
};
RowLayout LayoutRows(std::uint32_t stepCount, float availableWidth, float stepWidth);

// The vertical layout of one lane item.
struct LaneGeometry {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    float plotTop = 0.0f;    // top + 2/16 lh
    float plotBottom = 0.0f; // bottom - 22/16 lh
    float zeroY = 0.0f;      // the middle of the plot
};
LaneGeometry LaneGeometryOf(const ImVec2& min, const ImVec2& max);

// Storage ids of the step area (made in its id scope).
struct StepAreaIds {
    ImGuiID tool = 0;
    ArpeggiatorStepRandomDragIds random;
    ImGuiID barStepCount = 0;
    ImGuiID barTool = 0;
    ImGuiID barLaneLeft = 0;
    ImGuiID barStepWidth = 0;
    ImGuiID barPlotTop = 0;
    ImGuiID barPlotBottom = 0;
    ImGuiID barZeroY = 0;
    ImGuiID barValueRange = 0;
    ImGuiID barStep = 0;  // the step the bar drag set last (-1 none yet)
    ImGuiID barValue = 0; // the value it set there
    ImGuiID muteTarget = 0;
    ImGuiID muteStep = 0;
    ImGuiID tieTarget = 0;
    // The number of shown steps when the current gesture started: a
    // gesture ends without writing when the pattern no longer has it.
    ImGuiID gestureSteps = 0;
    ImGuiID ccSelectedLane = 0;
    ImGuiID ccDragPoint = 0;
    ImGuiID ccDragValue = 0;
    ImGuiID ccDragLane = 0;  // the lane a controller stroke paints
    ImGuiID ccDragTotal = 0; // that lane's point count at the press
};
StepAreaIds MakeStepAreaIds();

// Ends every value-lane gesture: range and bar drags, mute and tie strokes.
void EndAllGestures(ImGuiStorage* storage, const StepAreaIds& ids);

// The value of step i of a lane, `fallback` past its end.
template <typename T>
int LaneValue(const std::vector<T>& lane, std::uint64_t i, int fallback)
{
    return i < lane.size() ? static_cast<int>(lane[i]) : fallback;
}

// A colour role (or any colour) with the given alpha.
ImVec4 WithAlpha(ImVec4 colour, float alpha);

// The step number "01".. centred on centreX, its bottom 6/16 lh above
// plotBottom, in the disabled-text colour made legible on what is behind it
// (the step's value bar or its group, muted or not).
void DrawStepNumber(ImDrawList* drawList, std::uint64_t absoluteStep, float centreX, float plotBottom, bool overBar,
                    bool muted);
// The height of a step number's middle, whose background (a value bar or the
// group) decides its colour.
float StepNumberCentreY(float plotBottom);

// The swatch size of a step and the tops of both swatches.
float SwatchWidth(float stepWidth);
float SwatchHeight();
float VelocitySwatchTop(const LaneGeometry& lane);
float RandomSwatchTop(const LaneGeometry& lane);

} // namespace ArpeggiatorStepGrid
