// The controller lanes of the step grid: the lane controls on the tool row
// and the painting surface that replaces the value lanes under the CC tool.
#include "ui/editors/ArpeggiatorStepGrid.h"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/PaintStroke.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

namespace {

using Tavrin::ArpeggiatorCcLane;
using Tavrin::ArpeggiatorSettings;
using Tavrin::Localization::Format;
using Tavrin::Localization::Get;
using namespace ArpeggiatorStepGrid;

// The text line height. Sizes in the lane view and on the tool row are fractions of it (30/16 for
// a control's width, 4/16 for a bar's rounding, 1.5/16 for the curve), so they grow with the font.
float Lh()
{
    return ImGui::GetTextLineHeight();
}

// Keeps the next control of the tool row on the current line when it fits
// there after `gap` (plus the item spacing); otherwise it starts a new line.
void PlaceOnToolRow(float gap, float width)
{
    // Measures from the right edge of the item submitted last, so it has to run between that item
    // and the one it places. With a spacing of 8, a gap of 16 and a width of 30, an item that
    // ended at x = 400 needs the content to reach 454. Without SameLine the cursor already stands
    // on the next line.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // GetWindowContentRegionMax counts from the window's corner, while item rectangles are in
    // screen coordinates, hence the window position.
    const float contentRight = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (contentRight >= ImGui::GetItemRectMax().x + spacing + gap + width)
        ImGui::SameLine(0.0f, spacing + gap);
}

// Bars, step number contrast, tooltip and curve read their points through here, so they agree on
// the default value handed over with the index.
int PointValue(const ArpeggiatorCcLane& lane, std::uint64_t index)
{
    return LaneValue(lane.values, index, Tavrin::kDefaultArpeggiatorCcValue);
}

// At least 1, because the result is a divisor: the point width is the step width over it, and the
// tooltip splits a point index with / and %.
std::uint64_t Subdivisions(const ArpeggiatorCcLane& lane)
{
    return std::max<std::uint64_t>(lane.subdivisions, 1);
}

// Each knob edits a clamped local copy, and the lane is written only when the knob reports a
// change. An out-of-range stored value is therefore shown at the limit but stays as it is until
// the knob is turned.
void DrawLaneKnobs(ArpeggiatorSettings& settings, ArpeggiatorCcLane& lane, float width)
{
    const float lh = Lh();
    PlaceOnToolRow(lh, width);
    int controller = std::min<int>(lane.controller, 127);
    if (DrawKnob("##arp_cc_controller", &controller, 0, 127, Get("processor.cc_controller_format"), KnobMode::Inline,
                 width, 1))
        lane.controller = static_cast<std::uint8_t>(controller);
    ItemProbe::Note("arp_cc_controller");

    PlaceOnToolRow(0.0f, width);
    // Channels are stored from 0 and shown from 1: a stored 9 shows as 10 and is written back as
    // 9.
    int channel = std::min<int>(lane.channel, 15) + 1;
    if (DrawKnob("##arp_cc_channel", &channel, 1, 16, Get("processor.cc_channel_format"), KnobMode::Inline, width, 1))
        lane.channel = static_cast<std::uint8_t>(channel - 1);
    ItemProbe::Note("arp_cc_channel");

    PlaceOnToolRow(0.0f, width);
    int subdivisions = std::clamp<int>(lane.subdivisions, 1, 8);
    if (DrawKnob("##arp_cc_subdivisions", &subdivisions, 1, 8, Get("processor.cc_subdivisions_format"),
                 KnobMode::Inline, width, Tavrin::kDefaultArpeggiatorCcSubdivisions)) {
        lane.SetSubdivisions(settings.stepCount, static_cast<std::uint8_t>(subdivisions));
        // The resampled lane covers the pattern; the storage keeps every lane
        // as long as the longest.
        settings.EnsureStepStorage(0);
    }
    ItemProbe::Note("arp_cc_subdivisions");
}

// One row of the selected lane.
void DrawCcRow(ArpeggiatorSettings& settings, int laneIndex, std::uint64_t processorId, const StepAreaIds& ids,
               ImGuiStorage* storage, std::uint64_t row, std::uint64_t stepsPerRow, std::uint32_t shownSteps,
               float stepWidth)
{
    // Input is handled before anything but the background is drawn, so a painted value shows in
    // the same frame. Indices count over the whole pattern: with 4 points per step, 16 steps per
    // row and 20 steps shown, row 1 has firstStep 16, count 4, rowStart 64, rowPoints 16, and
    // total is 80. The row must start below shownSteps, or the unsigned subtraction for count
    // wraps.
    ArpeggiatorCcLane& lane = settings.ccLanes[static_cast<std::size_t>(laneIndex)];
    const ImGuiIO& io = ImGui::GetIO();
    const float lh = Lh();
    const std::uint64_t n = Subdivisions(lane);
    const std::uint64_t total = n * shownSteps;
    const std::uint64_t firstStep = row * stepsPerRow;
    const std::uint64_t count = std::min<std::uint64_t>(shownSteps - firstStep, stepsPerRow);
    const std::uint64_t rowStart = firstStep * n;
    const std::uint64_t rowPoints = count * n;
    const float pointWidth = stepWidth / static_cast<float>(n);

    // The rows share one button label; the row number on the ID stack keeps their IDs apart.
    ImGui::PushID(static_cast<int>(row));
    ImGui::InvisibleButton("##step_cc_lane", ImVec2(static_cast<float>(count) * stepWidth, LaneHeight()));
    ItemProbe::Note("arp_cc_row", row);
    // These queries and the item rectangle below refer to the last submitted item, so they must be
    // read before another item is added.
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const bool pressed = ImGui::IsItemActivated();
    const LaneGeometry geometry = LaneGeometryOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(ImVec2(geometry.left, geometry.top), ImVec2(geometry.right, geometry.bottom),
                            ImGui::GetColorU32(ImGuiCol_FrameBg), ImGui::GetStyle().FrameRounding);
    const float plotHeight = geometry.plotBottom - geometry.plotTop;

    const ImVec2 mouse = io.MousePos;
    // The point under the mouse, clamped while still a double: a held mouse may be left of the
    // row, and a negative value must not reach the unsigned cast. With points 10 wide and 16 in
    // the row, 25 from the left gives point 2, and 500 gives 15.
    const double j = std::clamp<double>(std::floor((mouse.x - geometry.left) / pointWidth), 0.0,
                                static_cast<double>(rowPoints - 1));
    const std::uint64_t g = rowStart + static_cast<std::uint64_t>(j);

    // A stroke starts with the press in this row and paints while it is
    // held; an ended stroke (settings replaced under it) waits for the next
    // press.
    if (held) {
        // Height above the plot's bottom scaled to 0..127: 16 pixels up in a plot of 64 is 31.75,
        // which rounds to 32. Dragging beyond the plot holds at 0 or 127.
        const int value =
            std::clamp(static_cast<int>(std::lround(127.0 * (geometry.plotBottom - mouse.y) / plotHeight)), 0, 127);
        // -1 means that no stroke is running; otherwise this is the pattern-wide index of the
        // point painted last.
        const int stored = storage->GetInt(ids.ccDragPoint, -1);
        if (pressed || stored >= 0) {
            // A press starts and ends its ramp on the same point. Later frames start from the
            // stored point and value, which joins the points a fast mouse jumped over.
            std::uint64_t previous = g;
            int previousValue = value;
            if (!pressed) {
                previous = static_cast<std::uint64_t>(stored);
                previousValue = storage->GetInt(ids.ccDragValue, value);
            }
            // The stroke skips indices beyond the lane's storage, so the storage is extended
            // before painting.
            if (lane.values.size() < total)
                settings.EnsureStepStorage(0);
            PaintArpeggiatorCcStroke(lane, rowStart, rowPoints, previous, previousValue, g, value);
            storage->SetInt(ids.ccDragPoint, static_cast<int>(g));
            storage->SetInt(ids.ccDragValue, value);
            // The lane and the total are kept with the point so that DrawArpeggiatorCcLaneView can
            // tell, before the next frame's rows, whether the stored index still means the same
            // place.
            storage->SetInt(ids.ccDragLane, laneIndex);
            storage->SetInt(ids.ccDragTotal, static_cast<int>(total));
        }
    }

    // Bars: n per step, rounded at the bottom only at the groups' outer ends.
    const float rounding = 4.0f / 16.0f * lh;
    const ArpeggiatorStepGroups groups =
        BuildArpeggiatorStepGroups(settings, firstStep, count, geometry.left, stepWidth);
    for (const ArpeggiatorStepGroup& group : groups.groups)
        DrawArpeggiatorStepGroupBackground(drawList, settings, group, geometry.plotTop, geometry.plotBottom);
    for (const ArpeggiatorStepGroup& group : groups.groups) {
        // The whole group takes its mute state from its first step. groupStart indexes the
        // pattern, whereas the group's firstStep and lastStep count from the start of this row.
        const bool muted = LaneValue(settings.stepMuted, group.groupStart, 0) != 0;
        const ImU32 colour =
            ImGui::GetColorU32(muted ? g_uiContrastColors.mutedStepBar : g_uiContrastColors.stepBar);
        for (std::uint64_t s = group.firstStep; s <= group.lastStep; ++s) {
            // The outer steps of a group use the group's own edges and the inner ones the plain
            // grid. The bars share what is left: if a step 40 wide begins 2 late at the group's
            // left edge, its 4 bars are 9.5 wide instead of 10.
            const float x0 =
                s == group.firstStep ? group.leftX : geometry.left + static_cast<float>(s) * stepWidth;
            const float x1 =
                s == group.lastStep ? group.rightX : geometry.left + static_cast<float>(s + 1) * stepWidth;
            const float barWidth = (x1 - x0) / static_cast<float>(n);
            for (std::uint64_t k = 0; k < n; ++k) {
                const int v = PointValue(lane, (firstStep + s) * n + k);
                if (v <= 0)
                    continue;
                ImDrawFlags corners = 0;
                if (s == group.firstStep && k == 0 && (group.corners & ImDrawFlags_RoundCornersBottomLeft) != 0)
                    corners |= ImDrawFlags_RoundCornersBottomLeft;
                if (s == group.lastStep && k + 1 == n && (group.corners & ImDrawFlags_RoundCornersBottomRight) != 0)
                    corners |= ImDrawFlags_RoundCornersBottomRight;
                // The toolkit rounds all four corners when no corner flag is given, so square bars
                // must ask for none explicitly.
                if (corners == 0)
                    corners = ImDrawFlags_RoundCornersNone;
                const float top = geometry.plotBottom - static_cast<float>(std::min(v, 127)) * plotHeight / 127.0f;
                const float left = x0 + static_cast<float>(k) * barWidth;
                drawList->AddRectFilled(ImVec2(left, top), ImVec2(left + barWidth, geometry.plotBottom), colour,
                                        rounding, corners);
            }
        }
    }

    DrawArpeggiatorStepHighlights(drawList, processorId, groups, firstStep, geometry.left, stepWidth,
                                  geometry.plotTop, geometry.plotBottom);
    const ArpeggiatorStepRandomRange noRange;
    for (std::uint64_t s = 0; s < count; ++s) {
        const std::uint64_t a = firstStep + s;
        // The number's mute state and the velocity swatch's colour are read at the group's start,
        // so steps of one group look alike.
        const std::uint32_t groupStart = GetArpeggiatorGridGroupStart(settings, static_cast<std::uint32_t>(a));
        const float centreX = geometry.left + (static_cast<float>(s) + 0.5f) * stepWidth;
        // The bar under the middle of the step decides the number's colour.
        const int middle = PointValue(lane, a * n + n / 2);
        // Screen y grows downwards, so the number lies over the bar when the bar's top is at or
        // above the number's centre. The point tested is n / 2: index 2 of 4, 1 of 3, or 0 of 1.
        const float barTop =
            geometry.plotBottom - static_cast<float>(std::clamp(middle, 0, 127)) * plotHeight / 127.0f;
        const bool overBar = middle > 0 && barTop <= StepNumberCentreY(geometry.plotBottom);
        DrawStepNumber(drawList, a, centreX, geometry.plotBottom, overBar,
                       LaneValue(settings.stepMuted, groupStart, 0) != 0);
        const ImVec4 colour = GetArpeggiatorVelocityColour(LaneValue(settings.stepVelocityOffsets, groupStart, 0));
        const float height = SwatchHeight();
        DrawArpeggiatorStepSwatch(drawList, WithAlpha(colour, 0.45f), WithAlpha(colour, 0.45f),
                                  WithAlpha(colour, 0.55f), false, false, centreX, VelocitySwatchTop(geometry),
                                  SwatchWidth(stepWidth), height, height * 0.5f, 0.0f, 0.0f, mouse.x, mouse.y);
        DrawArpeggiatorStepBipolarControl(noRange, ArpeggiatorStepTool::Cc, groupStart, true, false, false, centreX,
                                          RandomSwatchTop(geometry), SwatchWidth(stepWidth), height, mouse.x, mouse.y,
                                          drawList, storage, ids.random);
    }
    DrawArpeggiatorStepGroupOutlines(drawList, settings, groups, geometry.plotTop, geometry.plotBottom);

    // Built after the stroke has written its values and drawn after the bars and outlines, so that
    // the line is up to date and stays visible over them.
    const std::vector<ImVec2> curve = BuildArpeggiatorCcCurve(lane, total, rowStart, rowPoints, geometry.left,
                                                              pointWidth, geometry.plotTop, geometry.plotBottom);
    drawList->AddPolyline(curve.data(), static_cast<int>(curve.size()), ImGui::GetColorU32(g_uiColors.text),
                          ImDrawFlags_None, 1.5f / 16.0f * lh);

    if (hovered || held) {
        // Turns the point index into a step and a point within it, both from 1: g = 66 with n = 4
        // is step 17, point 3. The value is read after painting, so a drag shows what it has just
        // written.
        const std::string& text = Format("processor.cc_point_value", g / n + 1, g % n + 1, PointValue(lane, g));
        if (held)
            Tooltip::Set("%s", text.c_str());
        else
            Tooltip::SetItem("%s", text.c_str());
    }

    DrawArpeggiatorBarIndicator(settings, firstStep, count, stepWidth, static_cast<float>(count) * stepWidth,
                                IndicatorHeight(), GetArpeggiatorStepsPerBar(settings));
    ImGui::PopID();
}

} // namespace

// Takes the first controller of the sequence that no lane uses. The channel is not compared, so a
// controller in use on one channel counts as used on all of them.
std::uint8_t NextArpeggiatorCcController(const ArpeggiatorSettings& settings)
{
    for (const std::uint8_t controller : kArpeggiatorCcControllerSequence) {
        const bool used = std::any_of(settings.ccLanes.begin(), settings.ccLanes.end(),
                                      [&](const ArpeggiatorCcLane& lane) { return lane.controller == controller; });
        if (!used)
            return controller;
    }
    // With the whole sequence in use the result repeats a controller; callers can't rely on it
    // being unique.
    return 1;
}

// Returns -1 without lanes, otherwise a valid index: a stored 3 with two lanes left gives 1. Both
// the storage and the hashed ID belong to the current window and ID stack, so this must be called
// in the same scope as DrawArpeggiatorCcToolControls, which stores the selection.
int GetSelectedArpeggiatorCcLane(const ArpeggiatorSettings& settings)
{
    if (settings.ccLanes.empty())
        return -1;
    const int stored = ImGui::GetStateStorage()->GetInt(ImGui::GetID("arp_cc_selected_lane"), 0);
    return std::clamp(stored, 0, static_cast<int>(settings.ccLanes.size()) - 1);
}

// Writes the ramp between two points of the pattern, both given as pattern-wide indices. Points
// outside the row or past the lane's storage are skipped, so a stroke can't spill into another row
// or grow the lane.
void PaintArpeggiatorCcStroke(ArpeggiatorCcLane& lane, std::uint64_t rowStart, std::uint64_t rowPoints,
                              std::uint64_t previous, int previousValue, std::uint64_t current, int value)
{
    PaintStroke::ForEachRampPoint(previous, previousValue, current, value, [&](std::uint64_t i, int v) {
        if (i >= rowStart && i < rowStart + rowPoints && i < lane.values.size())
            lane.values[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v, 0, 127));
    });
}

// Gives one vertex per point plus a closing one at the row's right edge, which has the value of
// the point that follows. With 80 points in all, a row from 64 with 16 points closes on (64 + 16)
// % 80 = 0, the pattern's first point. No points give an empty curve, which also avoids the modulo
// by zero.
std::vector<ImVec2> BuildArpeggiatorCcCurve(const ArpeggiatorCcLane& lane, std::uint64_t totalPoints,
                                            std::uint64_t rowStart, std::uint64_t rowPoints, float left,
                                            float pointWidth, float plotTop, float plotBottom)
{
    std::vector<ImVec2> curve;
    if (totalPoints == 0)
        return curve;
    curve.reserve(static_cast<std::size_t>(rowPoints + 1));
    const float height = plotBottom - plotTop;
    for (std::uint64_t k = 0; k <= rowPoints; ++k) {
        const int v = std::min(PointValue(lane, (rowStart + k) % totalPoints), 127);
        curve.emplace_back(left + static_cast<float>(k) * pointWidth,
                           plotBottom - static_cast<float>(v) * height / 127.0f);
    }
    return curve;
}

// Clicks change the local `selected`, which is stored once near the end. Adding or removing a lane
// thus affects the remove button and the knobs of this same frame, while the numbered buttons
// follow in the next.
void DrawArpeggiatorCcToolControls(ArpeggiatorSettings& settings)
{
    const float lh = Lh();
    const float width = 30.0f / 16.0f * lh;
    const ImGuiID selectedId = ImGui::GetID("arp_cc_selected_lane");
    int selected = GetSelectedArpeggiatorCcLane(settings);
    const int laneCount = static_cast<int>(settings.ccLanes.size());

    for (int i = 0; i < laneCount; ++i) {
        const ArpeggiatorCcLane& lane = settings.ccLanes[static_cast<std::size_t>(i)];
        PlaceOnToolRow(i == 0 ? lh : 0.0f, width);
        const std::string label = fmt::format("##arp_cc_lane_{}", i);
        const std::string number = std::to_string(i + 1);
        // A copy: the knob button may format texts of its own.
        const std::string tooltip =
            Format("processor.cc_lane_tooltip", i + 1, static_cast<int>(lane.controller), lane.channel + 1);
        if (DrawKnobButton(label.c_str(), number.c_str(), KnobMode::Inline, width, i == selected, nullptr,
                           tooltip.c_str(), nullptr))
            selected = i;
        ItemProbe::Note("arp_cc_lane", static_cast<std::uint64_t>(i));
    }

    // The wider gap goes before the first control of this group, which is the add button when
    // there are no lane buttons.
    PlaceOnToolRow(laneCount == 0 ? lh : 0.0f, width);
    // Read once before the button: BeginDisabled and the test after the click must agree even
    // though the click changes the lane count. The test itself keeps the limit independent of what
    // the disabled button returns.
    const bool full = settings.ccLanes.size() >= Tavrin::kMaxArpeggiatorCcLanes;
    ImGui::BeginDisabled(full);
    if (DrawKnobButton("##arp_cc_add_lane", Icons::kCirclePlus, KnobMode::Inline, width, false, nullptr,
                       Get("processor.cc_add_lane_tooltip"), nullptr) &&
        !full) {
        ArpeggiatorCcLane lane;
        // Chosen before the lane is added, so that the new lane's own controller doesn't count as
        // used.
        lane.controller = NextArpeggiatorCcController(settings);
        lane.channel = 0;
        lane.subdivisions = Tavrin::kDefaultArpeggiatorCcSubdivisions;
        settings.ccLanes.push_back(lane);
        settings.EnsureStepStorage(0);
        selected = static_cast<int>(settings.ccLanes.size()) - 1;
    }
    ImGui::EndDisabled();
    ItemProbe::Note("arp_cc_add_lane");

    if (selected >= 0) {
        PlaceOnToolRow(0.0f, width);
        if (DrawKnobButton("##arp_cc_remove_lane", Icons::kTrash, KnobMode::Inline, width, false, nullptr,
                           Get("processor.cc_remove_lane_tooltip"), nullptr)) {
            settings.ccLanes.erase(settings.ccLanes.begin() + selected);
            const int remaining = static_cast<int>(settings.ccLanes.size());
            // The index stays, so the following lane moves into the selection; removing the last
            // of three goes from 2 to 1, and removing the only lane gives -1.
            selected = remaining > 0 ? std::min(selected, remaining - 1) : -1;
        }
        ItemProbe::Note("arp_cc_remove_lane");
    }
    // An empty list is stored as 0, not -1, so a lane added later by other means is selected at
    // once.
    ImGui::GetStateStorage()->SetInt(selectedId, std::max(selected, 0));

    // The reference is taken only now, because adding or erasing above may move the lanes in
    // memory.
    if (selected >= 0)
        DrawLaneKnobs(settings, settings.ccLanes[static_cast<std::size_t>(selected)], width);
}

// Ends a stale stroke first, then lets each row handle input and draw itself, and clears the
// stroke last once the button is up. The stroke lives in the window's state storage, shared by all
// rows.
void DrawArpeggiatorCcLaneView(ArpeggiatorSettings& settings, std::uint64_t processorId)
{
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const StepAreaIds ids = MakeStepAreaIds();
    const bool mouseDown = ImGui::GetIO().MouseDown[ImGuiMouseButton_Left];
    const int selected = GetSelectedArpeggiatorCcLane(settings);
    if (selected < 0) {
        DrawWrappedText(Get("processor.cc_no_lanes"), UiQuietTextColor());
        // Without this, a stroke could survive the removal of the last lane.
        storage->SetInt(ids.ccDragPoint, -1);
        return;
    }

    const std::uint32_t shownSteps = GetArpeggiatorGridStepCount(settings);
    const std::uint64_t total = Subdivisions(settings.ccLanes[static_cast<std::size_t>(selected)]) * shownSteps;
    // A stroke whose lane changed under it (another lane, other
    // subdivisions, another pattern length) ends without writing.
    if (storage->GetInt(ids.ccDragPoint, -1) >= 0 &&
        (storage->GetInt(ids.ccDragLane, -1) != selected ||
         storage->GetInt(ids.ccDragTotal, -1) != static_cast<int>(total)))
        storage->SetInt(ids.ccDragPoint, -1);

    const float stepWidth = StepWidth();
    // The rows follow the available width, so a row's number and its first point may change when
    // the window is resized; the stroke is therefore stored by pattern-wide index.
    const RowLayout layout = LayoutRows(shownSteps, ImGui::GetContentRegionAvail().x, stepWidth);
    for (std::uint64_t row = 0; row < layout.rows; ++row)
        DrawCcRow(settings, selected, processorId, ids, storage, row, layout.stepsPerRow, shownSteps, stepWidth);

    if (!mouseDown)
        storage->SetInt(ids.ccDragPoint, -1);
}
