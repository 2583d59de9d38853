/*
 * Draws a knob that edits two integers as one range and tells the caller whether either of them
 * changed. Each frame the stored pair is first put within its bounds, then the press, drag,
 * release and popup may alter it, and the face, arc and text are drawn last, from the final
 * values. What a press must remember between frames (the range it began with, whether it may drag,
 * whether a reset is pending) lives in ImGui's window storage under ids derived from the label.
 * The drag arithmetic keeps no state: each result follows from the starting range and the whole
 * movement since the press.
 */
#include "ui/BipolarKnob.h"

#include "app/Localization.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace {

// A vertical drag of this many pixels moves the range by the whole span.
constexpr double kDragPixelsForRange = 200.0;

// Clamps to [lo, hi]; when the bounds cross, the lower one wins.
double ClampLowFirst(double v, double lo, double hi)
{
    // The order of min and max settles crossed bounds, which std::clamp does not allow: v = 5 with
    // lo = 3 and hi = 1 gives 3.
    return std::max(lo, std::min(v, hi));
}

// A null or empty `format` falls back to "%d..%d". Any other must consume exactly two ints, which
// the compiler cannot check with the warnings off; longer text is cut to `size`.
void PrintRange(char* buffer, std::size_t size, const char* format, int low, int high)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    std::snprintf(buffer, size, format != nullptr && format[0] != '\0' ? format : "%d..%d", low, high);
#pragma GCC diagnostic pop
}

} // namespace

void ApplyBipolarRangeDrag(int startLow, int startHigh, int minimum, int maximum, float delta, bool symmetric,
                           int* low, int* high)
{
    if (low == nullptr || high == nullptr)
        return;
    if (minimum > maximum)
        std::swap(minimum, maximum);
    const double lo0 = std::clamp(startLow, minimum, maximum);
    const double hi0 = std::clamp(startHigh, minimum, maximum);
    // NaN would pass through the clamps into the conversion to int, so it counts as no movement;
    // infinite amounts are stopped by the clamps.
    const double amount = std::isnan(delta) ? 0.0 : delta;
    double lo = lo0;
    double hi = hi0;
    if (symmetric) {
        // Room is the distance to the nearer bound, so both ends stop together. With bounds
        // -50..50 and a start of -10..20, room is 30: an amount of 45 gives -40..50, and -100 is
        // held at -15, which gives 5..5.
        const double room = std::max(0.0, std::min(maximum - hi0, lo0 - minimum));
        const double a = ClampLowFirst(amount, -(hi0 - lo0) / 2.0, room);
        lo = lo0 - a;
        hi = hi0 + a;
    } else {
        // Limiting the amount instead of each end keeps the width: -10..20 within -50..50 moved by
        // 100 goes only 30, to 20..50.
        const double a = ClampLowFirst(amount, minimum - lo0, maximum - hi0);
        lo = lo0 + a;
        hi = hi0 + a;
    }
    int l = std::clamp(static_cast<int>(std::round(lo)), minimum, maximum);
    int h = std::clamp(static_cast<int>(std::round(hi)), minimum, maximum);
    if (l > h)
        std::swap(l, h);
    *low = l;
    *high = h;
}

bool DrawBipolarKnob(const char* label, int* low, int* high, int minimum, int maximum, const char* format,
                     const char* helpKey, const char* lowLabel, const char* highLabel, KnobMode mode, float width)
{
    if (label == nullptr || low == nullptr || high == nullptr || minimum > maximum)
        return false;
    // Taken before the corrections below, so that a corrected value counts as a change.
    const int lowBefore = *low;
    const int highBefore = *high;

    // Stored values out of bounds or out of order are put right.
    *low = std::clamp(*low, minimum, maximum);
    *high = std::clamp(*high, minimum, maximum);
    if (*low > *high)
        std::swap(*low, *high);

    const float diameter = KnobDiameter(mode);
    const KnobCellLayout cell = LayoutKnobCell(label, diameter, width, false);
    const ImGuiIO& io = ImGui::GetIO();
    ImGuiStorage* storage = ImGui::GetStateStorage();

    // The storage ids, the button and the popup all depend on this scope; opening and beginning
    // the popup must both stay inside it.
    ImGui::PushID(label);
    const ImGuiID startLowId = ImGui::GetID("##range_minimum_start");
    const ImGuiID startHighId = ImGui::GetID("##range_maximum_start");
    const ImGuiID resetPendingId = ImGui::GetID("##reset_pending");
    const ImGuiID dragEnabledId = ImGui::GetID("##drag_enabled");

    ImGui::InvisibleButton("##bipolar_knob", cell.itemSize);
    // Read straight after the button, before the popup's fields become the last item.
    const ImGuiID knobId = ImGui::GetItemID();
    const bool hovered = IsKnobFaceHovered(cell);
    const bool active = ImGui::IsItemActive();
    const bool clicked = ImGui::IsItemActivated();
    const bool released = ImGui::IsItemDeactivated();
    const bool doubleClick = clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

    if (clicked) {
        // A press on the item but off the face, or the second press of a double click, must not
        // move the range.
        storage->SetBool(dragEnabledId, hovered && !doubleClick);
        storage->SetBool(resetPendingId, hovered && io.KeyShift);
    }
    if (clicked && hovered) {
        if (doubleClick) {
            ImGui::OpenPopup("##bipolar_knob_values");
        } else {
            // Every drag frame starts again from these values, so rounding does not build up from
            // frame to frame.
            storage->SetFloat(startLowId, static_cast<float>(*low));
            storage->SetFloat(startHighId, static_cast<float>(*high));
        }
    }
    const bool dragEnabled = active && storage->GetBool(dragEnabledId, false);

    // Movement past the drag threshold, in any direction, makes the press a
    // drag (no reset); below it the press stays a click.
    const bool pastThreshold = ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    const bool dragging = dragEnabled && !doubleClick && pastThreshold;
    if (active && dragEnabled && !doubleClick && !ImGui::IsPopupOpen("##bipolar_knob_values") && pastThreshold) {
        storage->SetBool(resetPendingId, false);
        // Upward movement is negative, hence the negative divisor: with a span of 100, 20 pixels
        // up gives -20 * 100 / -200 = +10.
        const float dy = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left).y;
        const int startLow = static_cast<int>(std::round(storage->GetFloat(startLowId, static_cast<float>(*low))));
        const int startHigh = static_cast<int>(std::round(storage->GetFloat(startHighId, static_cast<float>(*high))));
        // Shift is read every frame: pressing or releasing it switches the
        // mode in the middle of a drag.
        ApplyBipolarRangeDrag(startLow, startHigh, minimum, maximum,
                              static_cast<float>(dy * (maximum - minimum) / -kDragPixelsForRange), io.KeyShift, low,
                              high);
    }

    if (released) {
        // Still set only if Shift was down at the press and no drag began since.
        if (storage->GetBool(resetPendingId, false)) {
            // Zero, kept inside bounds that do not hold it.
            *low = std::clamp(0, minimum, maximum);
            *high = *low;
            storage->SetBool(resetPendingId, false);
        }
        storage->SetBool(dragEnabledId, false);
    }

    char text[128];
    PrintRange(text, sizeof(text), format, *low, *high);
    // While dragging, the text stays up even when the pointer has left the face.
    if (hovered || dragging) {
        if (dragging)
            Tooltip::Set("%s", text);
        else
            Tooltip::SetItem("%s", text);
    }

    if (ImGui::BeginPopup("##bipolar_knob_values")) {
        const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll;
        const float fieldWidth = ImGui::GetTextLineHeight() * 160.0f / 16.0f;
        bool close = false;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(lowLabel != nullptr ? lowLabel : "");
        ImGui::SameLine();
        // Only in the popup's first frame; repeated, it would pull the keyboard back from the
        // second field.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        ImGui::SetNextItemWidth(fieldWidth);
        int newLow = *low;
        // Each field is limited by the other end, so the pair stays in order: with -10..20,
        // entering 30 as the low value gives 20.
        if (KnobFieldEntered(ImGui::InputInt("##minimum", &newLow, 0, 0, flags))) {
            *low = std::clamp(newLow, minimum, *high);
            close = true;
        }
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(highLabel != nullptr ? highLabel : "");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(fieldWidth);
        int newHigh = *high;
        if (KnobFieldEntered(ImGui::InputInt("##maximum", &newHigh, 0, 0, flags))) {
            *high = std::clamp(newHigh, *low, maximum);
            close = true;
        }
        if (close)
            ImGui::CloseCurrentPopup();
        else
            CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }

    const bool changed = *low != lowBefore || *high != highBefore;
    if (changed)
        MarkKnobItemEdited(knobId);
    ImGui::PopID();

    const std::string_view hint = Tavrin::Localization::Get("common.bipolar_knob_tooltip");
    const std::string_view hintHelp =
        helpKey != nullptr && helpKey[0] != '\0' ? std::string_view(Tavrin::Localization::Get(helpKey)) : std::string_view();

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float r = cell.radius;
    DrawKnobFace(drawList, cell.centre, r, hovered, dragEnabled, false);
    // Widened before subtracting, so that far apart bounds do not overflow int. Equal bounds give
    // a span of 0, and the arc then collapses to its start instead of dividing by zero.
    const double span = static_cast<double>(maximum) - minimum;
    // Positions along the arc run from 0 to 1: -10..20 within -50..50 gives 0.4 and 0.7.
    const float from = span > 0.0 ? static_cast<float>((*low - minimum) / span) : 0.0f;
    const float to = span > 0.0 ? static_cast<float>((*high - minimum) / span) : 0.0f;
    DrawKnobArc(drawList, cell.centre, r, diameter, from, to, from, true, to, true, false, 0.0f);

    // Printed again because the popup may have changed the values since the tooltip's text.
    PrintRange(text, sizeof(text), format, *low, *high);
    ImFont* font = ImGui::GetFont();
    float size = 0.8f * ImGui::GetTextLineHeight();
    ImVec2 textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
    // Text wider than 1.5 radii is scaled to fit: at radius 20 the limit is 30, so a width of 40
    // takes three quarters of the size.
    if (textSize.x > 1.5f * r && textSize.x > 0.0f) {
        size *= 1.5f * r / textSize.x;
        textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text);
    }
    AddKnobCenterText(drawList, cell.centre, font, size, text, textSize,
                      UiQuietTextColorU32(hovered || dragEnabled));

    DrawKnobCaption(label, KnobLabelEnd(label), cell.captionPos, cell.captionSize, hint, cell.shownCaption, hintHelp);
    return changed;
}
