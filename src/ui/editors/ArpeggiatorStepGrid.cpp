/*
 * Draws the step section of the arpeggiator editor and turns presses and strokes of the mouse into
 * lane values. DrawArpeggiatorStepsSection picks the tool, then shows either the CC lanes or the
 * steps in rows wrapped to the window's width. DrawValueRow draws one row and starts gestures on a
 * press; their state lives in ImGui's window storage, because the local variables end with the
 * frame. UpdateStoredGestures runs after the rows, applies range and bar drags and ends everything
 * on release. Steps joined by ties act as one group whose values are kept at its first step; only
 * the ties belong to the single steps.
 */
#include "ui/editors/ArpeggiatorStepGrid.h"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/Localization.h"
#include "app/MonitoringData.h"
#include "app/Redraw.h"
#include "engine/ArpeggiatorSteps.h"
#include "midi/MidiTime.h"
#include "ui/BipolarKnob.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/NoteNames.h"
#include "ui/PaintStroke.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"

namespace {

using Tavrin::ArpeggiatorSettings;
using Tavrin::Localization::Format;
using Tavrin::Localization::Get;
using namespace ArpeggiatorStepGrid;

// How long a played step stays lit.
constexpr double kHighlightFadeMs = 450.0;

// Sizes in the grid are written as sixteenths of the line height, so they follow the font: 22.0f /
// 16.0f * Lh() is 22 pixels with a 16-pixel line and 33 with a 24-pixel one.
float Lh()
{
    return ImGui::GetTextLineHeight();
}

// ImGui's conversion also multiplies in the style's global alpha, so the hand-drawn parts fade
// together with the ordinary widgets.
ImU32 Colour(const ImVec4& colour)
{
    return ImGui::GetColorU32(colour);
}

// ---- Tools ----------------------------------------------------------------

struct ToolInfo {
    const char* icon;
    const char* tooltipKey;
};

// By tool number.
constexpr ToolInfo kTools[kArpeggiatorStepToolCount] = {
    {Icons::kMusic, "processor.tool_cursor"},
    {Icons::kVolumeHigh, "processor.tool_velocity"},
    {Icons::kXmark, "processor.tool_mute"},
    {"\xEF\x89\x92", "processor.tool_gate"},          // U+F252 hourglass
    {"\xEF\x83\x81", "processor.tool_tie"},           // U+F0C1 link
    {Icons::kStopwatch, "processor.tool_timing_offset"},
    {Icons::kWaveSquare, "processor.tool_cc_tooltip"},
};

// These four tools have a value bar, a full scale and a random range. The scale, tooltip key and
// range lookups give nothing usable for the others, so callers test this first or check the range
// itself.
bool IsBarTool(ArpeggiatorStepTool tool)
{
    return tool == ArpeggiatorStepTool::Cursor || tool == ArpeggiatorStepTool::Velocity ||
           tool == ArpeggiatorStepTool::Gate || tool == ArpeggiatorStepTool::TimingOffset;
}

ArpeggiatorStepTool ToolFromInt(int value)
{
    // The number comes from window storage, so anything outside the tool list falls back to the
    // cursor tool instead of being cast.
    return value >= 0 && value < kArpeggiatorStepToolCount ? static_cast<ArpeggiatorStepTool>(value)
                                                            : ArpeggiatorStepTool::Cursor;
}

// The value a bar shows when it reaches the plot's edge.
int BarFullScale(ArpeggiatorStepTool tool)
{
    switch (tool) {
    case ArpeggiatorStepTool::Cursor:
        // The same figure scales the drawn bar and limits the drag, so a pitch bar at the plot's
        // edge means 24 steps up or down.
        return 24;
    case ArpeggiatorStepTool::Velocity:
        return 127;
    case ArpeggiatorStepTool::Gate:
    case ArpeggiatorStepTool::TimingOffset:
        return 100;
    default:
        // Not a usable scale: the bar code divides by the result, so it must skip such tools
        // before asking.
        return 0;
    }
}

const char* ValueTooltipKey(const ArpeggiatorSettings& settings, ArpeggiatorStepTool tool)
{
    switch (tool) {
    case ArpeggiatorStepTool::Cursor:
        // In scale mode the same stored offset counts scale degrees, so only the wording changes
        // and not the number.
        return settings.scaleMode ? "processor.step_pitch_degrees_value" : "processor.step_pitch_value";
    case ArpeggiatorStepTool::Velocity:
        return "processor.step_velocity_value";
    case ArpeggiatorStepTool::Gate:
        return "processor.step_gate_value";
    case ArpeggiatorStepTool::TimingOffset:
        return "processor.step_timing_offset_value";
    default:
        return nullptr;
    }
}

// ---- Lane access ------------------------------------------------------------

// Writes step i of a lane. A lane too short for the step is grown with the
// rest of the step storage first, unless the value is what the missing
// entry reads as anyway.
template <typename T>
void WriteLane(ArpeggiatorSettings& settings, std::vector<T>& lane, std::uint64_t i, int value, int fallback)
{
    if (i >= lane.size()) {
        if (value == fallback)
            return;
        // The growth may move the lane's elements, but `lane` refers to the vector itself and
        // stays valid. If the lane still does not reach the step afterwards, the write is dropped.
        settings.EnsureStepStorage(GetArpeggiatorGridStepCount(settings));
        if (i >= lane.size())
            return;
    }
    // Nothing is clamped here: the value has to fit the lane's element type already.
    lane[i] = static_cast<T>(value);
}

// The last argument of each LaneValue call is what a step beyond the lane's end reads as: full
// length for the gate, 0 for the rest. WriteToolValue has to use the same numbers.
int ReadToolValue(const ArpeggiatorSettings& settings, ArpeggiatorStepTool tool, std::uint64_t step)
{
    switch (tool) {
    case ArpeggiatorStepTool::Cursor:
        return LaneValue(settings.stepOffsets, step, 0);
    case ArpeggiatorStepTool::Velocity:
        return LaneValue(settings.stepVelocityOffsets, step, 0);
    case ArpeggiatorStepTool::Gate:
        return LaneValue(settings.stepGateLength, step, 100);
    case ArpeggiatorStepTool::TimingOffset:
        return LaneValue(settings.stepTimingOffsetsMs, step, 0);
    case ArpeggiatorStepTool::Mute:
        return LaneValue(settings.stepMuted, step, 0);
    case ArpeggiatorStepTool::Tie:
        return LaneValue(settings.stepTies, step, 0);
    default:
        return 0;
    }
}

// The fallbacks must match those in ReadToolValue, because WriteLane skips a write that equals the
// fallback of a missing entry. With 0 instead of 100 for the gate, setting a missing step to 0
// would be dropped and the step would go on reading as 100.
void WriteToolValue(ArpeggiatorSettings& settings, ArpeggiatorStepTool tool, std::uint64_t step, int value)
{
    switch (tool) {
    case ArpeggiatorStepTool::Cursor:
        WriteLane(settings, settings.stepOffsets, step, value, 0);
        break;
    case ArpeggiatorStepTool::Velocity:
        WriteLane(settings, settings.stepVelocityOffsets, step, value, 0);
        break;
    case ArpeggiatorStepTool::Gate:
        WriteLane(settings, settings.stepGateLength, step, value, 100);
        break;
    case ArpeggiatorStepTool::TimingOffset:
        WriteLane(settings, settings.stepTimingOffsetsMs, step, value, 0);
        break;
    case ArpeggiatorStepTool::Mute:
        WriteLane(settings, settings.stepMuted, step, value, 0);
        break;
    case ArpeggiatorStepTool::Tie:
        WriteLane(settings, settings.stepTies, step, value, 0);
        break;
    default:
        break;
    }
}

// What a Shift-click on the plot puts back.
int ResetValue(ArpeggiatorStepTool tool)
{
    // The same values that missing lane entries read as, so a reset step looks like one that was
    // never set.
    return tool == ArpeggiatorStepTool::Gate ? 100 : 0;
}

bool IsMuted(const ArpeggiatorSettings& settings, std::uint64_t step)
{
    return LaneValue(settings.stepMuted, step, 0) != 0;
}

// 0 leaves the step untied, 1 joins it to the next step in one group, and 2 is legato: the group
// ends here and a mark is drawn at the border.
int TieValue(const ArpeggiatorSettings& settings, std::uint64_t step)
{
    return LaneValue(settings.stepTies, step, 0);
}

int RoundToInt(double value)
{
    // Halves are rounded away from zero, so bars above and below the zero line behave alike: 2.5
    // becomes 3 and -2.5 becomes -3.
    return static_cast<int>(std::lround(value));
}

// ---- Drawing pieces -----------------------------------------------------------

void AddCentredText(ImDrawList* drawList, float centreX, float top, const std::string& text, ImU32 colour)
{
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // The position is cut to whole pixels to keep the glyphs from blurring.
    drawList->AddText(ImVec2(std::floor(centreX - size.x * 0.5f), std::floor(top)), colour, text.c_str());
}

// The step's velocity swatch in the colour of the offset of `groupStart`.
// Returns whether the mouse is over it (only with `hitTest`).
bool DrawVelocitySwatch(ImDrawList* drawList, const ArpeggiatorSettings& settings, std::uint64_t groupStart,
                        bool dimmed, bool hitTest, float centreX, const LaneGeometry& lane, float stepWidth,
                        const ImVec2& mouse)
{
    // The colour comes from the group's first step, so all swatches of a tied group look the same.
    const ImVec4 colour = GetArpeggiatorVelocityColour(LaneValue(settings.stepVelocityOffsets, groupStart, 0));
    const ImVec4 fill = WithAlpha(colour, dimmed ? 0.45f : 1.0f);
    const ImVec4 border = WithAlpha(colour, dimmed ? 0.55f : 0.75f);
    const float height = SwatchHeight();
    // The swatch shows no range, so the second colour and the two zero positions have no effect.
    return DrawArpeggiatorStepSwatch(drawList, fill, fill, border, false, hitTest, centreX, VelocitySwatchTop(lane),
                                     SwatchWidth(stepWidth), height, height * 0.5f, 0.0f, 0.0f, mouse.x, mouse.y);
}

// ---- Gestures -----------------------------------------------------------------

// A gesture stored in the step area no longer fits the settings: they were
// replaced (undo, preset load, remote program change) or the pattern
// changed length while the mouse was held. It ends without writing.
void EndGesturesThatNoLongerFit(ImGuiStorage* storage, const StepAreaIds& ids, std::uint32_t shownSteps)
{
    // The defaults describe an untouched storage: -1 for a step index and 0 for a flag both mean
    // that no such gesture runs.
    const bool stored = storage->GetInt(ids.random.step, -1) >= 0 ||
                        storage->GetInt(ids.random.barFirstStep, -1) >= 0 ||
                        storage->GetInt(ids.random.muteActive, 0) != 0 ||
                        storage->GetInt(ids.random.tieActive, 0) != 0;
    // A press in a 16-step pattern stores 16. If a preset with 8 steps arrives while the button is
    // held, the numbers differ and the drag ends before it can write to steps it was not started
    // on.
    if (stored && storage->GetInt(ids.gestureSteps, -1) != static_cast<int>(shownSteps))
        EndAllGestures(storage, ids);
}

void StartBarDrag(ImGuiStorage* storage, const StepAreaIds& ids, std::uint64_t firstStep, std::uint64_t count,
                  ArpeggiatorStepTool tool, const LaneGeometry& lane, float stepWidth)
{
    // The other gestures are cleared first. UpdateStoredGestures looks at the range drag before
    // the bar drag, so a leftover step there would take over this one.
    storage->SetInt(ids.random.step, -1);
    storage->SetBool(ids.random.resetPending, false);
    storage->SetInt(ids.random.muteActive, 0);
    storage->SetInt(ids.random.tieActive, 0);
    storage->SetInt(ids.random.barFirstStep, static_cast<int>(firstStep));
    // No step has been set by this drag yet, so the first update paints just the step under the
    // mouse and not a ramp from an earlier drag.
    storage->SetInt(ids.barStep, -1);
    storage->SetInt(ids.barStepCount, static_cast<int>(count));
    storage->SetInt(ids.barTool, static_cast<int>(tool));
    // The pressed row's geometry is kept with the gesture. The drag is worked out after the rows,
    // and it stays tied to this row when the pointer leaves it or the row is scrolled out of view.
    storage->SetFloat(ids.barLaneLeft, lane.left);
    storage->SetFloat(ids.barStepWidth, stepWidth);
    storage->SetFloat(ids.barPlotTop, lane.plotTop);
    storage->SetFloat(ids.barPlotBottom, lane.plotBottom);
    storage->SetFloat(ids.barZeroY, lane.zeroY);
    storage->SetFloat(ids.barValueRange, static_cast<float>(BarFullScale(tool)));
}

// Where the mouse lies over a row's plot: the step under it (relative).
bool StepUnderMouse(const ImVec2& mouse, const LaneGeometry& lane, std::uint64_t count, float stepWidth,
                    std::uint64_t* step)
{
    // The left and top edges belong to the plot, the right and bottom ones do not. `count` must be
    // at least 1, because count - 1 is unsigned below.
    if (mouse.x < lane.left || mouse.x >= lane.right || mouse.y < lane.plotTop || mouse.y >= lane.plotBottom)
        return false;
    // With the lane starting at x 100 and steps 64 wide, a mouse at 250 gives 150 / 64 = 2.34 and
    // so step 2. The clamp catches rounding at the right edge.
    const double s = std::trunc((mouse.x - lane.left) / stepWidth);
    *step = static_cast<std::uint64_t>(std::clamp(s, 0.0, static_cast<double>(count - 1)));
    return true;
}

std::string StepStateTooltip(std::uint64_t absoluteStep, bool muted)
{
    return fmt::format("{}: {}", Format("processor.step_tooltip", absoluteStep + 1),
                       Get(muted ? "processor.step_muted" : "processor.step_unmuted"));
}

const char* TieTooltipKey(int tie)
{
    // Values above 2 are described as legato, and negative ones like 0 as untied.
    switch (std::min(tie, 2)) {
    case 1:
        return "processor.step_tied";
    case 2:
        return "processor.step_legato";
    default:
        return "processor.step_untied";
    }
}

// ---- One row of value lanes ---------------------------------------------------

struct GridContext {
    // The context only refers to the settings and ids of DrawArpeggiatorStepsSection, so it must
    // not be kept beyond that call.
    ArpeggiatorSettings& settings;
    std::uint64_t processorId;
    ArpeggiatorStepTool tool;
    const StepAreaIds& ids;
    ImGuiStorage* storage;
    std::uint32_t shownSteps;
    float stepWidth;
    float stepsPerBar;
};

// The order of drawing is the order of layers: backgrounds and bars, then swatches, numbers and
// labels, then the playing glow, then the outlines. Clicks are handled after that, so a value
// changed on the plot shows fully in the next frame.
void DrawValueRow(GridContext& grid, std::uint64_t row, std::uint64_t stepsPerRow)
{
    ArpeggiatorSettings& settings = grid.settings;
    const ImGuiIO& io = ImGui::GetIO();
    const float lh = Lh();
    const float stepWidth = grid.stepWidth;
    const ArpeggiatorStepTool tool = grid.tool;
    const std::uint64_t firstStep = row * stepsPerRow;
    // The last row may be shorter: 20 steps at 8 per row leave 20 - 16 = 4 for row 2.
    const std::uint64_t count = std::min<std::uint64_t>(grid.shownSteps - firstStep, stepsPerRow);

    // Every row uses the same button name, so the row number keeps their ids apart.
    ImGui::PushID(static_cast<int>(row));
    // One button covers the whole lane, swatches included. Single steps are found from the mouse
    // position, and while the button is held as the active item a drag does not move the window.
    ImGui::InvisibleButton("##step_pitch_lane", ImVec2(static_cast<float>(count) * stepWidth, LaneHeight()));
    ItemProbe::Note("arp_step_lane", row);
    const bool laneHovered = ImGui::IsItemHovered();
    // 1.86 reports a button's press on release; the grid acts on the press.
    const bool laneClicked = ImGui::IsItemActivated();
    const LaneGeometry lane = LaneGeometryOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Whatever the press starts belongs to a pattern of this many steps.
    if (laneClicked)
        grid.storage->SetInt(grid.ids.gestureSteps, static_cast<int>(grid.shownSteps));
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(ImVec2(lane.left, lane.top), ImVec2(lane.right, lane.bottom),
                            ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
    const ImVec2 mouse = io.MousePos;
    const float rounding = 4.0f / 16.0f * lh;

    // Groups: background and one value bar spanning the group.
    const ArpeggiatorStepGroups groups = BuildArpeggiatorStepGroups(settings, firstStep, count, lane.left, stepWidth);
    // Remembers where each bar was drawn, so the loop over the steps can tell whether a number
    // lies on a bar and needs the other colour.
    struct BarSpan {
        std::uint64_t groupStart;
        float top;
        float bottom;
    };
    std::vector<BarSpan> barSpans;
    for (const ArpeggiatorStepGroup& group : groups.groups) {
        DrawArpeggiatorStepGroupBackground(drawList, settings, group, lane.plotTop, lane.plotBottom);
        if (!IsBarTool(tool))
            continue;
        const int value = ReadToolValue(settings, tool, group.groupStart);
        float from = lane.zeroY;
        float to = lane.zeroY;
        // The gate grows from the bottom and uses the full plot height: 50 fills half of it.
        if (tool == ArpeggiatorStepTool::Gate) {
            from = lane.plotBottom;
            to = lane.plotBottom - static_cast<float>(value) * (lane.plotBottom - lane.plotTop) / 100.0f;
        } else {
            // The other tools grow from the zero line in the middle, with half the plot for each
            // direction: a velocity of 127 reaches the top and -127 the bottom.
            to = lane.zeroY - static_cast<float>(value) * (lane.plotBottom - lane.zeroY) /
                                  static_cast<float>(BarFullScale(tool));
        }
        // Stored values beyond the full scale stay inside the plot.
        to = std::clamp(to, lane.plotTop, lane.plotBottom);
        // A bar of no height is left out and records no span, so the number keeps its colour for
        // the bare group.
        if (to == from)
            continue;
        const ImVec4& colour =
            IsMuted(settings, group.groupStart) ? g_uiContrastColors.mutedStepBar : g_uiContrastColors.stepBar;
        drawList->AddRectFilled(ImVec2(group.leftX, std::min(from, to)), ImVec2(group.rightX, std::max(from, to)),
                                Colour(colour), rounding, group.corners);
        barSpans.push_back({group.groupStart, std::min(from, to), std::max(from, to)});
    }

    // Per step: swatches, number and label.
    const ArpeggiatorStepRandomRange range = GetArpeggiatorStepRandomRange(settings, tool);
    for (std::uint64_t s = 0; s < count; ++s) {
        const std::uint64_t a = firstStep + s;
        // Values are read from the group's first step, while the position and the number come from
        // the step itself. A tied group thus repeats the same value under each of its numbers.
        const std::uint64_t g = GetArpeggiatorGridGroupStart(settings, static_cast<std::uint32_t>(a));
        const bool muted = IsMuted(settings, g);
        const float centreX = lane.left + (static_cast<float>(s) + 0.5f) * stepWidth;

        const bool overVelocity =
            DrawVelocitySwatch(drawList, settings, g, muted, laneHovered, centreX, lane, stepWidth, mouse);
        // Gets the group's first step, so dragging any swatch of a tied group changes the one
        // range they share.
        DrawArpeggiatorStepBipolarControl(range, tool, static_cast<std::uint32_t>(g), muted, laneHovered, laneClicked,
                                          centreX, RandomSwatchTop(lane), SwatchWidth(stepWidth), SwatchHeight(),
                                          mouse.x, mouse.y, drawList, grid.storage, grid.ids.random);
        const float numberCentre = StepNumberCentreY(lane.plotBottom);
        bool overBar = false;
        for (const BarSpan& span : barSpans)
            overBar = overBar || (span.groupStart == g && numberCentre >= span.top && numberCentre <= span.bottom);
        DrawStepNumber(drawList, a, centreX, lane.plotBottom, overBar, muted);
        std::string label;
        if (tool == ArpeggiatorStepTool::TimingOffset) {
            label = fmt::format("{:+} ms", LaneValue(settings.stepTimingOffsetsMs, g, 0));
        } else {
            // In C++ the remainder keeps the sign, so 12 is added before the second one: an offset
            // of -1 gives 11 and -13 gives 11 too, both valid indices into the names.
            const int offset = LaneValue(settings.stepOffsets, g, 0);
            label = Tavrin::kNoteNames[((offset % 12) + 12) % 12];
        }
        AddCentredText(drawList, centreX, lane.plotTop + 4.0f / 16.0f * lh, label, Colour(g_uiColors.text));

        // A Shift press on this swatch resets the velocity under whichever value tool is chosen,
        // apart from the tie tool. It also ends the gestures, so the press does not go on as a
        // drag.
        if (overVelocity && tool != ArpeggiatorStepTool::Tie &&
            !IsArpeggiatorStepRandomDragActive(grid.storage, grid.ids.random)) {
            if (laneClicked && io.KeyShift) {
                WriteLane(settings, settings.stepVelocityOffsets, g, 0, 0);
                EndAllGestures(grid.storage, grid.ids);
            }
            Tooltip::SetItem("%s", Format("processor.step_velocity_value", a + 1,
                                          LaneValue(settings.stepVelocityOffsets, g, 0))
                                       .c_str());
        }
    }

    // Drawn over bars and labels but before the outlines, so the glow does not hide the groups'
    // borders.
    DrawArpeggiatorStepHighlights(drawList, grid.processorId, groups, firstStep, lane.left, stepWidth, lane.plotTop,
                                  lane.plotBottom);
    DrawArpeggiatorStepGroupOutlines(drawList, settings, groups, lane.plotTop, lane.plotBottom);

    // Clicks and hover on the plot.
    std::uint64_t s = 0;
    if (laneHovered && StepUnderMouse(mouse, lane, count, stepWidth, &s)) {
        const std::uint64_t a = firstStep + s;
        // Ties decide where groups begin, so the tie tool must reach the pressed step itself. All
        // other tools write to the group's first step, where the value is read back.
        const std::uint64_t target =
            tool == ArpeggiatorStepTool::Tie ? a : GetArpeggiatorGridGroupStart(settings, static_cast<std::uint32_t>(a));
        ImGuiStorage* storage = grid.storage;
        const StepAreaIds& ids = grid.ids;
        if (laneClicked) {
            if (io.KeyShift) {
                // A reset is finished with the press; without ending the gestures, a stroke could
                // paint over the value just put back.
                WriteToolValue(settings, tool, target, ResetValue(tool));
                EndAllGestures(storage, ids);
            } else if (tool == ArpeggiatorStepTool::Mute) {
                // The new state is fixed by the first step pressed. The stroke then gives this
                // same state to every step it passes, instead of toggling each one.
                const int state = IsMuted(settings, target) ? 0 : 1;
                WriteToolValue(settings, tool, target, state);
                // This has to come before the flags are set, because it clears them.
                EndAllGestures(storage, ids);
                storage->SetInt(ids.random.muteActive, 1);
                storage->SetInt(ids.muteTarget, state);
                storage->SetInt(ids.muteStep, static_cast<int>(target));
            } else if (tool == ArpeggiatorStepTool::Tie) {
                // Each press goes one further: untied, tied, legato, then untied again. The result
                // is also what the stroke paints.
                const int tie = (TieValue(settings, a) + 1) % 3;
                WriteToolValue(settings, tool, a, tie);
                EndAllGestures(storage, ids);
                storage->SetInt(ids.random.tieActive, 1);
                storage->SetInt(ids.tieTarget, tie);
            } else if (IsBarTool(tool)) {
                // Nothing is written here. UpdateStoredGestures runs later in the same frame,
                // finds the stored drag and sets the first value.
                StartBarDrag(storage, ids, firstStep, count, tool, lane, stepWidth);
            }
        }
        // A range drag shows its own tooltip, which the one for the step under the mouse would
        // otherwise compete with.
        if (!IsArpeggiatorStepRandomDragActive(storage, ids.random)) {
            if (tool == ArpeggiatorStepTool::Mute) {
                Tooltip::SetItem("%s", StepStateTooltip(a, IsMuted(settings, target)).c_str());
            } else if (tool == ArpeggiatorStepTool::Tie) {
                Tooltip::SetItem("%s", Format(TieTooltipKey(TieValue(settings, a)), a + 1).c_str());
            } else if (IsBarTool(tool)) {
                Tooltip::SetItem("%s",
                                 Format(ValueTooltipKey(settings, tool), a + 1, ReadToolValue(settings, tool, target))
                                     .c_str());
            }
        }
    }

    // Paint strokes cross rows: the lane under the mouse need not be the
    // one that was pressed. Every step of this row that the pointer passed
    // since the frame before is painted.
    ImGuiStorage* storage = grid.storage;
    const StepAreaIds& ids = grid.ids;
    // Read after the click handling, so a stroke that began in this frame counts at once.
    const bool muting = storage->GetInt(ids.random.muteActive, 0) != 0;
    const bool tying = storage->GetInt(ids.random.tieActive, 0) != 0;
    // Hover is of no use here: while the pressed lane is the active item, ImGui reports the other
    // lanes as not hovered. Each row therefore tests the pointer's path against its own rectangle.
    if (io.MouseDown[ImGuiMouseButton_Left] && (muting || tying)) {
        PaintStroke::ForEachPoint(
            PaintStroke::FramePath(), ImVec2(lane.left, lane.plotTop), ImVec2(lane.right, lane.plotBottom),
            [&](ImVec2 point) {
                std::uint64_t passed = 0;
                if (!StepUnderMouse(point, lane, count, stepWidth, &passed))
                    return;
                const std::uint64_t a = firstStep + passed;
                if (muting) {
                    const std::uint64_t g = GetArpeggiatorGridGroupStart(settings, static_cast<std::uint32_t>(a));
                    WriteToolValue(settings, ArpeggiatorStepTool::Mute, g,
                                   storage->GetInt(ids.muteTarget, 0) != 0 ? 1 : 0);
                    // Remembered for the tooltip that UpdateStoredGestures shows during the
                    // stroke.
                    storage->SetInt(ids.muteStep, static_cast<int>(g));
                }
                // The painted tie goes to the step itself. It changes the grouping, which the
                // drawing takes up in the next frame.
                if (tying)
                    WriteToolValue(settings, ArpeggiatorStepTool::Tie, a,
                                   std::clamp(storage->GetInt(ids.tieTarget, 0), 0, 2));
            });
    }

    // Takes its own line below the lane. Its width is that of the row's steps, so the bar marks
    // stand exactly under them.
    DrawArpeggiatorBarIndicator(settings, firstStep, count, stepWidth, static_cast<float>(count) * stepWidth,
                                IndicatorHeight(), grid.stepsPerBar);
    ImGui::PopID();
}

// What the stored drags do while the button is held, and the end of every
// gesture when it is let go.
void UpdateStoredGestures(GridContext& grid)
{
    ArpeggiatorSettings& settings = grid.settings;
    ImGuiStorage* storage = grid.storage;
    const StepAreaIds& ids = grid.ids;
    const ImGuiIO& io = ImGui::GetIO();
    const int shownSteps = static_cast<int>(grid.shownSteps);
    const int randomStep = storage->GetInt(ids.random.step, -1);

    // Letting go ends every gesture. The one change made at this point is the reset of a random
    // range: Shift was down at the press and no drag followed, so both ends return to 0.
    if (!io.MouseDown[ImGuiMouseButton_Left]) {
        const ArpeggiatorStepTool randomTool = ToolFromInt(storage->GetInt(ids.random.tool, 0));
        if (storage->GetBool(ids.random.resetPending, false) && randomStep >= 0 && randomStep < shownSteps &&
            IsBarTool(randomTool)) {
            // The IsBarTool test above guarantees that both lane pointers are set, since
            // GetArpeggiatorStepRandomRange fills them for those four tools.
            const ArpeggiatorStepRandomRange range = GetArpeggiatorStepRandomRange(settings, randomTool);
            WriteLane(settings, *range.minimum, static_cast<std::uint64_t>(randomStep), 0, 0);
            WriteLane(settings, *range.maximum, static_cast<std::uint64_t>(randomStep), 0, 0);
        }
        EndAllGestures(storage, ids);
        return;
    }

    const ImVec2 mouse = io.MousePos;
    const int barFirst = storage->GetInt(ids.random.barFirstStep, -1);
    // The branches exclude each other in this order, so at most one gesture acts per frame.
    if (randomStep >= 0 && randomStep < shownSteps) {
        const ArpeggiatorStepTool randomTool = ToolFromInt(storage->GetInt(ids.random.tool, 0));
        const ArpeggiatorStepRandomRange range = GetArpeggiatorStepRandomRange(settings, randomTool);
        if (!range.HasLanes())
            return;
        float delta = 0.0f;
        // ImGui reports no drag until the pointer has passed its threshold, so a slight tremble
        // neither changes the range nor cancels a pending reset.
        if (ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).x != 0.0f) {
            // The distance is measured from the press and divided by the pixels per unit. A swatch
            // 44 pixels wide with a magnitude of 100 has 0.22 pixels per unit, so 11 pixels are 50
            // units. The lower limit prevents a division by zero.
            delta = (mouse.x - storage->GetFloat(ids.random.origin, mouse.x)) /
                    std::max(storage->GetFloat(ids.random.scale, 0.0f), 0.001f);
            storage->SetBool(ids.random.resetPending, false);
        }
        int low = 0;
        int high = 0;
        // Starts from the pair stored at the press and not from last frame's result, so rounding
        // does not add up during a long drag.
        ApplyBipolarRangeDrag(storage->GetInt(ids.random.minimum, 0), storage->GetInt(ids.random.maximum, 0),
                              -range.magnitude, range.magnitude, delta, io.KeyShift, &low, &high);
        const auto step = static_cast<std::uint64_t>(randomStep);
        WriteLane(settings, *range.minimum, step, low, 0);
        WriteLane(settings, *range.maximum, step, high, 0);
        Tooltip::Set("%s\n\n%s", Format(range.tooltipKey, step + 1, low, high).c_str(),
                     Get("processor.step_randomness_range_tooltip"));
    } else if (barFirst >= 0 && barFirst < shownSteps) {
        const int count = storage->GetInt(ids.barStepCount, 0);
        // The whole pressed row must still lie inside the pattern, otherwise the step worked out
        // below could be past its end.
        if (count <= 0 || barFirst + count > shownSteps) {
            EndAllGestures(storage, ids);
            return;
        }
        const ArpeggiatorStepTool tool = ToolFromInt(storage->GetInt(ids.barTool, 0));
        const float left = storage->GetFloat(ids.barLaneLeft, 0.0f);
        const float stepWidth = storage->GetFloat(ids.barStepWidth, 1.0f);
        const float plotTop = storage->GetFloat(ids.barPlotTop, 0.0f);
        const float plotBottom = storage->GetFloat(ids.barPlotBottom, 1.0f);
        const float zeroY = storage->GetFloat(ids.barZeroY, 0.5f);
        const int range = static_cast<int>(storage->GetFloat(ids.barValueRange, 0.0f));
        // Left or right of the row the drag holds on to its first or last step, so the pointer may
        // leave the lane without losing the gesture.
        const double s = std::clamp<double>(std::trunc((mouse.x - left) / std::max(stepWidth, 1.0f)), 0.0,
                                    static_cast<double>(count - 1));
        const std::uint64_t a = static_cast<std::uint64_t>(barFirst) + static_cast<std::uint64_t>(s);
        int value = 0;
        if (tool == ArpeggiatorStepTool::Gate) {
            const double height = std::max(plotBottom - plotTop, 1.0f);
            // With a plot 200 pixels high, a mouse 50 pixels above the bottom gives 25 percent.
            value = std::clamp(RoundToInt(100.0 * (plotBottom - mouse.y) / height), 0, 100);
        } else {
            // The divisor is the whole plot height: the bar's end moves at
            // half the mouse's speed, so the full scale lies half a plot
            // beyond the plot's edge.
            const double height = std::max(2.0 * (plotBottom - zeroY), 1.0);
            // For velocity in a plot 200 pixels high, 50 pixels above the zero line gives 127 * 50
            // / 200 = 31.75, rounded to 32.
            value = std::clamp(RoundToInt(range * (zeroY - mouse.y) / height), -range, range);
        }
        if (!IsBarTool(tool))
            return;
        // Every step from the one the frame before set to this one gets its
        // share of the straight ramp between their values, so a quick
        // sweep leaves no bar behind.
        const int last = storage->GetInt(ids.barStep, -1);
        // False in the first frame of a drag, when the stored step is -1. The ramp then starts and
        // ends at the current step.
        const bool goesOn = last >= barFirst && last < barFirst + count;
        // The ramp from step 3 at 10 to step 5 at 20 passes step 4 at 15. Steps of a tied group
        // all write to the group's first step, so the last one visited decides its value.
        PaintStroke::ForEachRampPoint(goesOn ? static_cast<std::uint64_t>(last) : a,
                                      goesOn ? storage->GetInt(ids.barValue, value) : value, a, value,
                                      [&](std::uint64_t step, int v) {
                                          WriteToolValue(settings, tool,
                                                         GetArpeggiatorGridGroupStart(
                                                             settings, static_cast<std::uint32_t>(step)),
                                                         v);
                                      });
        // Becomes the start of the next frame's ramp.
        storage->SetInt(ids.barStep, static_cast<int>(a));
        storage->SetInt(ids.barValue, value);
        Tooltip::Set("%s", Format(ValueTooltipKey(settings, tool), a + 1, value).c_str());
    } else if (storage->GetInt(ids.random.muteActive, 0) != 0) {
        // The painting itself happens in DrawValueRow. Here only the tooltip is shown, for the
        // step painted last and with the state the stroke paints.
        const int last = storage->GetInt(ids.muteStep, -1);
        if (last >= 0 && last < shownSteps)
            Tooltip::Set("%s", StepStateTooltip(static_cast<std::uint64_t>(last),
                                                storage->GetInt(ids.muteTarget, 0) != 0)
                                   .c_str());
    }
}

void DrawValueLanes(GridContext& grid)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const RowLayout layout = LayoutRows(grid.shownSteps, ImGui::GetContentRegionAvail().x, grid.stepWidth);
    // Must equal the height that DrawValueRow really uses: the lane, the bar indicator and the
    // item spacing after each. The clipper places the rows by this number, so a mismatch would
    // shift them while scrolling.
    const float rowHeight = LaneHeight() + IndicatorHeight() + 2.0f * style.ItemSpacing.y;

    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(layout.rows), rowHeight);
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row)
            DrawValueRow(grid, static_cast<std::uint64_t>(row), layout.stepsPerRow);
    }
    clipper.End();
    // After the rows, so a press of this frame takes effect at once, and outside the clipper loop,
    // so a drag goes on even when its row is not drawn.
    UpdateStoredGestures(grid);
}

// The tool row: keys 1 to 7 and the seven tool buttons. Returns the tool.
ArpeggiatorStepTool DrawToolRow(ArpeggiatorSettings& settings, ImGuiStorage* storage, const StepAreaIds& ids)
{
    const ImGuiIO& io = ImGui::GetIO();
    // The chosen tool is kept in window storage, so it lasts from frame to frame without being
    // part of the settings.
    ArpeggiatorStepTool tool = ToolFromInt(storage->GetInt(ids.tool, 0));

    // Keys reach the grid only while its editor has the focus and no text
    // field takes them.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) && !io.WantTextInput && !io.KeyCtrl &&
        !io.KeyAlt && !io.KeySuper && !io.KeyShift) {
        for (int key = 1; key <= kArpeggiatorStepToolCount; ++key) {
            if (ImGuiCompat::IsDigitKeyPressed(key)) {
                // The key counts button positions, not tool numbers, so it goes through the same
                // order table as the buttons below.
                tool = kArpeggiatorStepToolOrder[key - 1];
                storage->SetInt(ids.tool, static_cast<int>(tool));
            }
        }
    }

    const float width = 30.0f / 16.0f * Lh();
    for (int position = 0; position < kArpeggiatorStepToolCount; ++position) {
        const ArpeggiatorStepTool candidate = kArpeggiatorStepToolOrder[position];
        const int number = static_cast<int>(candidate);
        if (position > 0)
            ImGui::SameLine();
        // The id is built from the tool's number, so a button keeps its identity if the order
        // changes. The tooltip shows the position instead, which is the key to press.
        const std::string label = fmt::format("##arp_tool_{}", number);
        const std::string tooltip = fmt::format("{} ({})", Get(kTools[number].tooltipKey), position + 1);
        if (DrawKnobButton(label.c_str(), kTools[number].icon, KnobMode::Inline, width, candidate == tool, nullptr,
                           tooltip.c_str(), nullptr)) {
            tool = candidate;
            storage->SetInt(ids.tool, number);
        }
        ItemProbe::Note("arp_tool", static_cast<std::uint64_t>(number));
    }
    if (tool == ArpeggiatorStepTool::Cc)
        DrawArpeggiatorCcToolControls(settings);
    ImGui::Spacing();
    return tool;
}

} // namespace

// ---- Shared pieces --------------------------------------------------------------

namespace ArpeggiatorStepGrid {

float StepWidth()
{
    return 4.0f * Lh();
}

float LaneHeight()
{
    return 190.0f / 16.0f * Lh();
}

float IndicatorHeight()
{
    return 12.0f / 16.0f * Lh();
}

// At least one step goes in a row, even where the window is narrower than a step. With 700 pixels
// and steps of 64 there are 10 per row, and 25 steps need (25 - 1) / 10 + 1 = 3 rows.
RowLayout LayoutRows(std::uint32_t stepCount, float availableWidth, float stepWidth)
{
    RowLayout layout;
    // Without a usable width, stepsPerRow keeps the default of RowLayout.
    if (stepWidth > 0.0f && availableWidth > 0.0f)
        layout.stepsPerRow = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::floor(availableWidth / stepWidth)));
    const std::uint64_t steps = std::max<std::uint32_t>(stepCount, 1);
    layout.rows = (steps - 1) / layout.stepsPerRow + 1;
    return layout;
}

LaneGeometry LaneGeometryOf(const ImVec2& min, const ImVec2& max)
{
    const float lh = Lh();
    LaneGeometry lane;
    lane.left = min.x;
    lane.right = max.x;
    lane.top = min.y;
    lane.bottom = max.y;
    lane.plotTop = min.y + 2.0f / 16.0f * lh;
    // The strip of 22 sixteenths below the plot holds both swatches, each 8 high: velocity from 3
    // to 11 and the random range from 12 to 20. Changing one of these numbers means checking the
    // others.
    lane.plotBottom = max.y - 22.0f / 16.0f * lh;
    // Exactly the middle, so both directions of a bar have the same room.
    lane.zeroY = (lane.plotTop + lane.plotBottom) * 0.5f;
    return lane;
}

// ImGui mixes the current id stack into each id. These calls must therefore be made at the same
// window and stack level in every frame, or a running gesture would not be found again; the
// section makes them before any row pushes its number.
StepAreaIds MakeStepAreaIds()
{
    StepAreaIds ids;
    ids.tool = ImGui::GetID("arp_step_tool");
    ids.random = MakeArpeggiatorStepRandomDragIds();
    ids.barStepCount = ImGui::GetID("arp_bar_drag_step_count");
    ids.barTool = ImGui::GetID("arp_bar_drag_tool");
    ids.barLaneLeft = ImGui::GetID("arp_bar_drag_lane_left");
    ids.barStepWidth = ImGui::GetID("arp_bar_drag_step_width");
    ids.barPlotTop = ImGui::GetID("arp_bar_drag_plot_top");
    ids.barPlotBottom = ImGui::GetID("arp_bar_drag_plot_bottom");
    ids.barZeroY = ImGui::GetID("arp_bar_drag_zero_y");
    ids.barValueRange = ImGui::GetID("arp_bar_drag_value_range");
    ids.barStep = ImGui::GetID("arp_bar_drag_step");
    ids.barValue = ImGui::GetID("arp_bar_drag_value");
    ids.muteTarget = ImGui::GetID("arp_mute_drag_target");
    ids.muteStep = ImGui::GetID("arp_mute_drag_step");
    ids.tieTarget = ImGui::GetID("arp_tie_drag_target");
    ids.gestureSteps = ImGui::GetID("arp_drag_pattern_steps");
    ids.ccSelectedLane = ImGui::GetID("arp_cc_selected_lane");
    ids.ccDragPoint = ImGui::GetID("arp_cc_drag_point");
    ids.ccDragValue = ImGui::GetID("arp_cc_drag_value");
    ids.ccDragLane = ImGui::GetID("arp_cc_drag_lane");
    ids.ccDragTotal = ImGui::GetID("arp_cc_drag_total");
    return ids;
}

// Clears only what marks a bar, range, mute or tie gesture as running. The geometry and values
// stored beside the marks may stay, because they are read only while a mark is set. The chosen
// tool is left alone as well.
void EndAllGestures(ImGuiStorage* storage, const StepAreaIds& ids)
{
    storage->SetInt(ids.random.step, -1);
    storage->SetBool(ids.random.resetPending, false);
    storage->SetInt(ids.random.barFirstStep, -1);
    storage->SetInt(ids.random.muteActive, 0);
    storage->SetInt(ids.muteStep, -1);
    storage->SetInt(ids.random.tieActive, 0);
}

ImVec4 WithAlpha(ImVec4 colour, float alpha)
{
    colour.w = alpha;
    return colour;
}

float StepNumberCentreY(float plotBottom)
{
    // Uses the same distance and text height as DrawStepNumber. If the two drift apart, the test
    // for a bar behind the number looks at the wrong place.
    return plotBottom - 6.0f / 16.0f * Lh() - 0.5f * ImGui::GetTextLineHeight();
}

void DrawStepNumber(ImDrawList* drawList, std::uint64_t absoluteStep, float centreX, float plotBottom, bool overBar,
                    bool muted)
{
    // Steps count from 0 inside and from 1 on screen, with at least two digits: step 0 shows as
    // 01.
    const std::string text = fmt::format("{:02d}", absoluteStep + 1);
    const float top = plotBottom - 6.0f / 16.0f * Lh() - ImGui::GetTextLineHeight();
    // The disabled-text colour, as far as the bar or the group behind the
    // number lets it be read.
    const UiContrastColors& c = g_uiContrastColors;
    const ImVec4& colour = overBar ? (muted ? c.stepNumberOnMutedBar : c.stepNumberOnBar)
                                   : (muted ? c.stepNumberOnMutedGroup : c.stepNumberOnGroup);
    AddCentredText(drawList, centreX, top, text, Colour(colour));
}

float SwatchWidth(float stepWidth)
{
    return 0.68f * stepWidth;
}

float SwatchHeight()
{
    return 8.0f / 16.0f * Lh();
}

float VelocitySwatchTop(const LaneGeometry& lane)
{
    return lane.plotBottom + 3.0f / 16.0f * Lh();
}

float RandomSwatchTop(const LaneGeometry& lane)
{
    return lane.plotBottom + 12.0f / 16.0f * Lh();
}

} // namespace ArpeggiatorStepGrid

// ---- Values as the grid reads them ---------------------------------------------

ArpeggiatorStepRandomDragIds MakeArpeggiatorStepRandomDragIds()
{
    // The marks of bar, mute and tie gestures belong to this set too, so that a press on a random
    // swatch can cancel them without knowing the grid's other ids.
    ArpeggiatorStepRandomDragIds ids;
    ids.step = ImGui::GetID("arp_random_drag_step");
    ids.tool = ImGui::GetID("arp_random_drag_tool");
    ids.origin = ImGui::GetID("arp_random_drag_origin");
    ids.scale = ImGui::GetID("arp_random_drag_scale");
    ids.minimum = ImGui::GetID("arp_random_drag_minimum");
    ids.maximum = ImGui::GetID("arp_random_drag_maximum");
    ids.resetPending = ImGui::GetID("arp_random_drag_reset_pending");
    ids.barFirstStep = ImGui::GetID("arp_bar_drag_first_step");
    ids.muteActive = ImGui::GetID("arp_mute_drag_active");
    ids.tieActive = ImGui::GetID("arp_tie_drag_active");
    return ids;
}

std::uint32_t GetArpeggiatorGridStepCount(const ArpeggiatorSettings& settings)
{
    // The result is at least 1, which the wrap-around in BuildArpeggiatorStepGroups and the
    // unsigned count - 1 of the rows depend on.
    return std::clamp<std::uint32_t>(settings.stepCount, 1, Tavrin::kMaxArpeggiatorStepCount);
}

std::uint32_t GetArpeggiatorGridGroupStart(const ArpeggiatorSettings& settings, std::uint32_t step)
{
    const std::uint32_t start = GetArpeggiatorTieGroupStart(settings, step);
    // A start outside the shown pattern is replaced by the step itself, so callers can use the
    // result as a step of the grid.
    return start < GetArpeggiatorGridStepCount(settings) ? start : step;
}

ArpeggiatorStepRandomRange GetArpeggiatorStepRandomRange(ArpeggiatorSettings& settings, ArpeggiatorStepTool tool)
{
    // Points into the given settings, so the result should be used at once and not kept. For mute,
    // tie and CC it stays empty, which HasLanes reports. The number in each case is the limit in
    // both directions.
    ArpeggiatorStepRandomRange range;
    switch (tool) {
    case ArpeggiatorStepTool::Cursor:
        range = {&settings.stepPitchRandomnessMin, &settings.stepPitchRandomnessMax, 12,
                 settings.scaleMode ? "processor.step_pitch_degrees_randomness_value"
                                    : "processor.step_pitch_randomness_value"};
        break;
    case ArpeggiatorStepTool::Velocity:
        range = {&settings.stepVelocityRandomnessMin, &settings.stepVelocityRandomnessMax, 127,
                 "processor.step_velocity_randomness_value"};
        break;
    case ArpeggiatorStepTool::Gate:
        range = {&settings.stepGateRandomnessMin, &settings.stepGateRandomnessMax, 100,
                 "processor.step_gate_randomness_value"};
        break;
    case ArpeggiatorStepTool::TimingOffset:
        range = {&settings.stepTimingRandomnessMinMs, &settings.stepTimingRandomnessMaxMs, 100,
                 "processor.step_timing_randomness_value"};
        break;
    default:
        break;
    }
    return range;
}

ImVec4 GetArpeggiatorVelocityColour(int offset)
{
    // Offsets from -63 to 63 are spread over 0 to 1, with 0 in the middle at 0.5. Anything further
    // out keeps the end colour.
    const float t = std::clamp((static_cast<float>(offset) + 63.0f) / 126.0f, 0.0f, 1.0f);
    // Blue runs to green in the lower half and green to red in the upper one. Both halves give
    // (0.18, 0.78, 0.38) at the middle, so there is no jump at offset 0.
    if (t < 0.5f) {
        const float u = 2.0f * t;
        return ImVec4(0.18f, 0.48f + 0.30f * u, 0.96f - 0.58f * u, 1.0f);
    }
    const float u = 2.0f * t - 1.0f;
    return ImVec4(0.18f + 0.76f * u, 0.78f - 0.54f * u, 0.38f - 0.18f * u, 1.0f);
}

float GetArpeggiatorStepsPerBar(const ArpeggiatorSettings& settings)
{
    const std::uint8_t row = Tavrin::NormalizeArpeggiatorStepRateIndex(settings.stepRateIndex);
    // A bar is 384 clock units long, so a rate of 24 units gives 16 steps per bar. The result need
    // not be whole: 36 units give about 10.67.
    return 384.0f / static_cast<float>(Tavrin::kArpeggiatorStepRates[row].clockUnits);
}

std::vector<ArpeggiatorBarSegment> GetArpeggiatorBarSegments(std::uint32_t stepCount, std::uint64_t firstStep,
                                                             std::uint64_t count, float stepsPerBar)
{
    std::vector<ArpeggiatorBarSegment> segments;
    // Written as a negated comparison so that NaN is turned away along with zero and negative
    // values.
    if (!(stepsPerBar > 0.0f) || count == 0)
        return segments;
    const double perBar = stepsPerBar;
    const double rowStart = static_cast<double>(firstStep);
    const double rowEnd = static_cast<double>(firstStep + count);
    // The first and last bar that touch the row. With 4 steps per bar and a row of steps 10 to 17,
    // floor(2.5) = 2 and ceil(4.5) - 1 = 4, so bars 2 to 4 are looked at.
    const auto first = static_cast<std::int64_t>(std::floor(rowStart / perBar));
    const auto last = static_cast<std::int64_t>(std::ceil(rowEnd / perBar)) - 1;
    for (std::int64_t i = first; i <= last; ++i) {
        const double start = static_cast<double>(i) * perBar;
        const double end = start + perBar;
        // A bar the pattern does not complete gets no segment. In a pattern of 18 steps, the bar
        // from 16 to 20 is left out. The tiny tolerance absorbs rounding when a bar is not a whole
        // number of steps.
        if (end > static_cast<double>(stepCount) + 0.000001)
            continue;
        // Cut to the row and counted from its left edge: the bar from 8 to 12 becomes 0 to 2 in a
        // row that starts at step 10.
        segments.push_back({static_cast<float>(std::max(start, rowStart) - rowStart),
                            static_cast<float>(std::min(end, rowEnd) - rowStart)});
    }
    return segments;
}

// ---- Groups and drawing helpers --------------------------------------------------

ArpeggiatorStepGroups BuildArpeggiatorStepGroups(const ArpeggiatorSettings& settings, std::uint64_t firstStep,
                                                 std::uint64_t count, float originX, float stepWidth)
{
    ArpeggiatorStepGroups result;
    const std::uint64_t n = GetArpeggiatorGridStepCount(settings);
    const float inset = Lh() / 16.0f;
    std::uint64_t f = 0;
    while (f < count) {
        std::uint64_t last = f;
        // A tie of 1 pulls in the next step, so ties of 1, 1, 0, 0 give one group of steps 0 to 2
        // and another of step 3. The row's end cuts a group, which then goes on in the next row.
        while (last + 1 < count && TieValue(settings, firstStep + last) == 1)
            ++last;
        const std::uint64_t c = last + 1;
        const int endTie = TieValue(settings, firstStep + last);
        // The step before the first one is the last of the pattern, so a tie there opens the first
        // group to the left. Adding n keeps the unsigned sum from going below zero.
        const int prevTie = TieValue(settings, (firstStep + f + n - 1) % n);
        if (endTie == 2)
            result.separators.push_back(originX + static_cast<float>(c) * stepWidth);

        ArpeggiatorStepGroup group;
        // On an open side the group has square corners and no inset, so the two halves of a cut
        // group look connected.
        const bool openLeft = prevTie == 1;
        const bool openRight = endTie == 1;
        group.corners = openLeft && openRight ? ImDrawFlags_RoundCornersNone
                        : openLeft            ? ImDrawFlags_RoundCornersRight
                        : openRight           ? ImDrawFlags_RoundCornersLeft
                                              : ImDrawFlags_RoundCornersAll;
        group.leftX = originX + static_cast<float>(f) * stepWidth + (openLeft ? 0.0f : inset);
        group.rightX = originX + static_cast<float>(c) * stepWidth - (openRight ? 0.0f : inset);
        // For a group continued from the row above, this step lies in that earlier row. The bar
        // and the mute state are looked up by it, so both parts agree.
        group.groupStart = GetArpeggiatorGridGroupStart(settings, static_cast<std::uint32_t>(firstStep + f));
        // Both ends are counted within the row, and lastStep is part of the group.
        group.firstStep = f;
        group.lastStep = last;
        result.groups.push_back(group);
        f = c;
    }
    return result;
}

void DrawArpeggiatorStepGroupBackground(ImDrawList* drawList, const ArpeggiatorSettings& settings,
                                        const ArpeggiatorStepGroup& group, float top, float bottom)
{
    const ImVec4 colour =
        IsMuted(settings, group.groupStart) ? g_uiColors[UiColor_Frame] : WithAlpha(g_uiColors.accent, 0.24f);
    drawList->AddRectFilled(ImVec2(group.leftX, top), ImVec2(group.rightX, bottom), Colour(colour),
                            4.0f / 16.0f * Lh(), group.corners);
}

void DrawArpeggiatorStepGroupOutlines(ImDrawList* drawList, const ArpeggiatorSettings& settings,
                                      const ArpeggiatorStepGroups& groups, float top, float bottom)
{
    const float lh = Lh();
    for (const ArpeggiatorStepGroup& group : groups.groups) {
        const ImVec4 colour =
            IsMuted(settings, group.groupStart) ? g_uiColors[UiColor_Outline] : WithAlpha(g_uiColors.accent, 0.62f);
        drawList->AddRect(ImVec2(group.leftX, top), ImVec2(group.rightX, bottom), Colour(colour), 4.0f / 16.0f * lh,
                          group.corners, lh / 16.0f);
    }
    const float mid = (top + bottom) * 0.5f;
    for (const float x : groups.separators) {
        drawList->AddRectFilled(ImVec2(x - 5.0f / 16.0f * lh, mid - 6.0f / 16.0f * lh),
                                ImVec2(x + 5.0f / 16.0f * lh, mid + 6.0f / 16.0f * lh),
                                Colour(WithAlpha(g_uiColors.accent, 0.9f)), 3.0f / 16.0f * lh);
    }
}

float GetArpeggiatorStepHighlightAlpha(double nowMs, std::uint64_t playedMs)
{
    // Zero marks a step that has not been played.
    if (playedMs == 0)
        return 0.0f;
    // A time slightly ahead of this frame's clock counts as just played.
    const double age = std::max(0.0, nowMs - static_cast<double>(playedMs));
    if (age >= kHighlightFadeMs)
        return 0.0f;
    const double fade = 1.0 - age / kHighlightFadeMs;
    // Squaring makes the light drop quickly and then fade out softly: 0.45 at first, but 0.45 *
    // 0.25 = 0.1125 after half the time.
    return static_cast<float>(0.45 * fade * fade);
}

void DrawArpeggiatorStepHighlights(ImDrawList* drawList, std::uint64_t processorId,
                                   const ArpeggiatorStepGroups& groups, std::uint64_t firstStep, float originX,
                                   float stepWidth, float top, float bottom)
{
    const auto found = g_arpeggiatorStepHighlights.find(processorId);
    if (found == g_arpeggiatorStepHighlights.end())
        return;
    const std::vector<std::uint64_t>& times = found->second.stepTimes;
    // Nanoseconds become milliseconds, the unit in which the played times are compared.
    const double now = static_cast<double>(Midi::SteadyNowNs()) / 1.0e6;
    const ImVec4 base = UiMix(g_uiColors.accent, g_uiColors.text, 0.35f);
    const float rounding = 4.0f / 16.0f * Lh();
    for (const ArpeggiatorStepGroup& group : groups.groups) {
        for (std::uint64_t s = group.firstStep; s <= group.lastStep; ++s) {
            const std::uint64_t a = firstStep + s;
            // The recorded times may cover fewer steps than the pattern has; those beyond the end
            // stay dark.
            if (a >= times.size())
                break;
            const float alpha = GetArpeggiatorStepHighlightAlpha(now, times[a]);
            if (alpha <= 0.0f)
                continue;
            // As long as a step is still lit, another frame is requested, so the fade goes on
            // without any input.
            Tavrin::RequestAnimationFrame();
            ImDrawFlags corners = 0;
            // Steps light up one by one, so only the outer steps of a group take over its rounded
            // corners.
            if (s == group.firstStep)
                corners |= group.corners & ImDrawFlags_RoundCornersLeft;
            if (s == group.lastStep)
                corners |= group.corners & ImDrawFlags_RoundCornersRight;
            // ImGui reads a flag value of 0 as all corners rounded, so square corners have to be
            // asked for explicitly.
            if (corners == 0)
                corners = ImDrawFlags_RoundCornersNone;
            // Trimmed to the group's edges, so the glow keeps the same inset as the background.
            const float left = std::max(originX + static_cast<float>(s) * stepWidth, group.leftX);
            const float right = std::min(originX + static_cast<float>(s + 1) * stepWidth, group.rightX);
            drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom),
                                    Colour(WithAlpha(base, alpha)), rounding, corners);
        }
    }
}

void DrawArpeggiatorBarIndicator(const ArpeggiatorSettings& settings, std::uint64_t firstStep, std::uint64_t count,
                                 float stepWidth, float width, float height, float stepsPerBar)
{
    // Reserves the space in the layout; the strip is then painted over the rectangle this item
    // received.
    ImGui::Dummy(ImVec2(width, height));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float rounding = 0.35f * height;
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_FrameBg), rounding);
    const ImU32 colour = Colour(g_uiColors[UiColor_FrameActive]);
    for (const ArpeggiatorBarSegment& segment :
         GetArpeggiatorBarSegments(GetArpeggiatorGridStepCount(settings), firstStep, count, stepsPerBar)) {
        drawList->AddRectFilled(ImVec2(min.x + segment.start * stepWidth, min.y),
                                ImVec2(min.x + segment.end * stepWidth, max.y), colour, rounding);
    }
}

bool IsInsideArpeggiatorStepSwatch(float centreX, float top, float width, float height, float rounding, float mouseX,
                                   float mouseY)
{
    const float left = centreX - width * 0.5f;
    const float right = centreX + width * 0.5f;
    const float bottom = top + height;
    if (mouseX < left || mouseX >= right || mouseY < top || mouseY >= bottom)
        return false;
    // The radius can be at most half the shorter side, as otherwise the inner rectangle measured
    // below would turn inside out.
    const float r = std::max(0.0f, std::min(std::min(width, height) * 0.5f, rounding));
    // The distance to the rectangle that remains when the radius is taken off each side. For a
    // swatch of 40 by 8 with radius 4, the outermost corner has dx = dy = 4, and 32 > 16 puts it
    // outside.
    const float dx = std::max({left + r - mouseX, 0.0f, mouseX - (right - r)});
    const float dy = std::max({top + r - mouseY, 0.0f, mouseY - (bottom - r)});
    return dx * dx + dy * dy <= r * r;
}

bool DrawArpeggiatorStepSwatch(ImDrawList* drawList, const ImVec4& fillColour, const ImVec4& rangeColour,
                               const ImVec4& borderColour, bool hasRange, bool hitTest, float centreX, float top,
                               float width, float height, float rounding, float rangeStartX, float rangeEndX,
                               float mouseX, float mouseY)
{
    const float lh = Lh();
    const float left = centreX - width * 0.5f;
    const float right = centreX + width * 0.5f;
    const float bottom = top + height;
    drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), Colour(fillColour), rounding);
    if (hasRange) {
        if (rangeStartX != rangeEndX) {
            // The ends are sorted and kept inside the swatch, so a reversed or oversized pair
            // still draws a proper band.
            const float from = std::clamp(std::min(rangeStartX, rangeEndX), left, right);
            const float to = std::clamp(std::max(rangeStartX, rangeEndX), left, right);
            if (to > from)
                drawList->AddRectFilled(ImVec2(from, top), ImVec2(to, bottom), Colour(rangeColour), rounding);
        } else {
            // A range with equal ends has no width to fill, so a thin line marks its place.
            const float x = std::clamp(rangeStartX, left, right);
            drawList->AddLine(ImVec2(x, top + lh / 16.0f), ImVec2(x, bottom - lh / 16.0f), Colour(rangeColour),
                              1.5f / 16.0f * lh);
        }
    }
    // Drawn last, so the band does not cover the border.
    drawList->AddRect(ImVec2(left, top), ImVec2(right, bottom), Colour(borderColour), rounding, 0, 1.0f);
    return hitTest && IsInsideArpeggiatorStepSwatch(centreX, top, width, height, rounding, mouseX, mouseY);
}

void DrawArpeggiatorStepBipolarControl(const ArpeggiatorStepRandomRange& range, ArpeggiatorStepTool tool,
                                       std::uint32_t step, bool dimmed, bool hoverEnabled, bool clicked,
                                       float centreX, float top, float width, float height, float mouseX,
                                       float mouseY, ImDrawList* drawList, ImGuiStorage* storage,
                                       const ArpeggiatorStepRandomDragIds& dragIds)
{
    const bool hasLanes = range.HasLanes();
    const int minimum = hasLanes ? LaneValue(*range.minimum, step, 0) : 0;
    const int maximum = hasLanes ? LaneValue(*range.maximum, step, 0) : 0;
    const float half = width * 0.5f;
    // Pixels per unit, chosen so that the largest value reaches the swatch's edge: with a
    // magnitude of 12 and half a width of 24 pixels, -6 lies 12 pixels left of the centre.
    const float scale = range.magnitude != 0 ? half / static_cast<float>(range.magnitude) : 0.0f;

    const ImVec4 toolColour = !hasLanes                             ? g_uiColors[UiColor_Outline]
                              : tool == ArpeggiatorStepTool::Velocity ? g_uiColors[UiColor_Info]
                                                                      : g_uiColors[UiColor_Warning];
    const ImVec4 band = WithAlpha(toolColour, toolColour.w * (dimmed ? 0.45f : 1.0f));
    const ImVec4 border = WithAlpha(toolColour, dimmed ? 0.35f : 0.65f);
    // Without lanes the swatch is drawn empty and takes no mouse, so the code below runs only for
    // tools that have a range.
    const bool over = DrawArpeggiatorStepSwatch(drawList, g_uiColors[UiColor_Frame], band, border, hasLanes,
                                                hoverEnabled && hasLanes, centreX, top, width, height, height * 0.5f,
                                                centreX + static_cast<float>(minimum) * scale,
                                                centreX + static_cast<float>(maximum) * scale, mouseX, mouseY);
    if (!over)
        return;
    if (clicked) {
        // A press starts a single gesture, so the marks of the others are cleared first.
        storage->SetInt(dragIds.muteActive, 0);
        storage->SetInt(dragIds.tieActive, 0);
        storage->SetInt(dragIds.barFirstStep, -1);
        storage->SetInt(dragIds.step, static_cast<int>(step));
        storage->SetInt(dragIds.tool, static_cast<int>(tool));
        storage->SetFloat(dragIds.origin, mouseX);
        // The scale and the pair are recorded at the press, and the whole drag is worked out from
        // them.
        storage->SetFloat(dragIds.scale, scale);
        storage->SetInt(dragIds.minimum, minimum);
        storage->SetInt(dragIds.maximum, maximum);
        // The reset waits for the release, because a Shift press may also be the start of a drag
        // with Shift held.
        storage->SetBool(dragIds.resetPending, ImGui::GetIO().KeyShift);
    }
    if (!IsArpeggiatorStepRandomDragActive(storage, dragIds)) {
        Tooltip::SetItem("%s\n%s", Format(range.tooltipKey, step + 1, minimum, maximum).c_str(),
                         Get("processor.step_randomness_range_tooltip"));
    }
}

bool IsArpeggiatorStepRandomDragActive(ImGuiStorage* storage, const ArpeggiatorStepRandomDragIds& dragIds)
{
    // The button is tested too, because a stored step remains until the release is handled;
    // without that test it would still suppress tooltips in the release frame.
    return ImGui::GetIO().MouseDown[ImGuiMouseButton_Left] && storage->GetInt(dragIds.step, -1) >= 0;
}

// ---- The section -------------------------------------------------------------------

void DrawArpeggiatorStepsSection(Route& route, Tavrin::Processor& processor)
{
    (void)route;
    ArpeggiatorSettings& settings = processor.settings;
    // This storage belongs to the current window, so every open editor has its own tool and
    // gestures.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const StepAreaIds ids = MakeStepAreaIds();
    const std::uint32_t shownSteps = GetArpeggiatorGridStepCount(settings);
    // Has to run before anything reads the stored gestures, because the settings may have been
    // replaced since the last frame.
    EndGesturesThatNoLongerFit(storage, ids, shownSteps);

    const ArpeggiatorStepTool tool = DrawToolRow(settings, storage, ids);
    if (tool == ArpeggiatorStepTool::Cc) {
        DrawArpeggiatorCcLaneView(settings, processor.uniqueId);
        // The CC view returns before UpdateStoredGestures would run, so the release of the button
        // is handled here. Otherwise a gesture begun with another tool could come back to life
        // after switching.
        if (!ImGui::GetIO().MouseDown[ImGuiMouseButton_Left])
            EndAllGestures(storage, ids);
        return;
    }
    GridContext grid{settings,   processor.uniqueId, tool, ids, storage, shownSteps, StepWidth(),
                     GetArpeggiatorStepsPerBar(settings)};
    DrawValueLanes(grid);
}
