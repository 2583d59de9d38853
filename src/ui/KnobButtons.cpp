/*
 * Draws the push button, switch and list variants of a knob. The button paints its own face over
 * an invisible item, or hands over to a tool button in the small shapes, while the switch and the
 * list turn their value into a double, run it through DrawKnobImpl and convert the result back.
 * The list holds a dragged choice in the window's state storage between frames and writes it to
 * the caller's index when the drag ends. The order of item calls matters in the button, because
 * hover and press queries refer to the last item and the caption adds another one.
 */
#include "ui/KnobButtons.h"

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ToolButtons.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

bool g_parameterRowKnobButtons = false;

namespace {

bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}


} // namespace

bool DrawKnobButton(const char* label, const char* icon, KnobMode mode, float width, bool active,
                    const ImVec4* colour, const char* tooltip, const char* captionTooltip)
{
    if (label == nullptr)
        return false;
    if (icon == nullptr)
        icon = "";
    // False for a label such as "##play", whose visible part ends where it starts.
    const bool hasCaption = KnobLabelEnd(label) != label;
    const bool knobShape =
        IsLargeKnobMode(mode) || g_parameterRowKnobButtons || (mode == KnobMode::Inline && hasCaption);

    if (!knobShape) {
        ToolButtonSize size = ToolButtonSize::Large;
        if (!hasCaption)
            size = ToolButtonSize::Normal;
        else if (GImGui->CurrentWindow != nullptr && (GImGui->CurrentWindow->Flags & ImGuiWindowFlags_Popup) != 0)
            size = ToolButtonSize::Dialog;
        // The push and the pop below share one condition, which keeps the style stack balanced.
        if (colour != nullptr)
            ImGui::PushStyleColor(ImGuiCol_Text, *colour);
        const bool pressed =
            DrawToolButton(label, icon, ToolButtonSegment::Standalone, active, size, ToolButtonEmphasis::Normal);
        if (colour != nullptr)
            ImGui::PopStyleColor();
        // A tool button has no separate caption area, so one hint serves the whole item, with
        // `captionTooltip` as the fallback.
        const char* hint = !IsEmpty(tooltip) ? tooltip : captionTooltip;
        if (!IsEmpty(hint))
            Tooltip::SetItem("%s", hint);
        return pressed;
    }

    const float diameter = KnobDiameter(mode);
    const KnobCellLayout cell = LayoutKnobCell(label, diameter, width, true);
    ImGuiContext& g = *GImGui;
    // Read from the flags of the enclosing block, so a button inside a disabled block still draws
    // but shows no hover or selected state and reports no press.
    const bool enabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;

    // The whole label is the id scope, so "Run##a" and "Run##b" are separate buttons under the
    // same caption.
    ImGui::PushID(label);
    ImGui::InvisibleButton("##knob_button", cell.itemSize);
    ImGui::PopID();
    // Saved before DrawKnobCaption submits its own item, and put back at the end. The three
    // queries below must also run before the caption, while the button is still the last item.
    const ImGuiLastItemData buttonItem = g.LastItemData;
    const bool hovered = IsKnobFaceHovered(cell);
    const bool pressedNow = ImGui::IsItemActivated();
    const bool hoveredForTooltip = hovered && enabled && !IsEmpty(tooltip) && ImGuiCompat::IsItemHoveredForTooltip();

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float r = cell.radius;
    DrawKnobFace(drawList, cell.centre, r, hovered && enabled, active && enabled, active && enabled);

    if (icon[0] != '\0') {
        // A face of 84 px gives an icon size of 35.28 px.
        float size = 0.42f * diameter;
        // Icons this large come from the icon font baked at a larger size.
        ImFont* font = Tavrin::Ui::FontForIconText(icon, size);
        ImVec2 textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, icon);
        // Limits wide icon text to 1.5 radii. With d = 84 the radius is 40 and the limit 60 px, so
        // text 80 px wide is scaled by 0.75 to a size of 26.46 and measured again for centring.
        // The second test keeps a zero width out of the division.
        if (textSize.x > 1.5f * r && textSize.x > 0.0f) {
            size *= 1.5f * r / textSize.x;
            textSize = font->CalcTextSizeA(size, FLT_MAX, 0.0f, icon);
        }
        // Disabled, the block's alpha quiets it.
        ImU32 iconColour = ImGui::GetColorU32(ImGuiCol_Text);
        // Both forms of GetColorU32 apply the style's alpha, so a caller's colour is dimmed in a
        // disabled block just as the text colour is.
        if (colour != nullptr)
            iconColour = ImGui::GetColorU32(*colour);
        AddKnobCenterText(drawList, cell.centre, font, size, icon, textSize, iconColour);
    }

    if (hoveredForTooltip)
        Tooltip::Set("%s", tooltip);

    const std::string_view hint = !IsEmpty(captionTooltip)
                                      ? std::string_view(captionTooltip)
                                      : std::string_view(Tavrin::Localization::Format("common.knob_button_tooltip", cell.caption));
    DrawKnobCaption(label, KnobLabelEnd(label), cell.captionPos, cell.captionSize, hint, cell.shownCaption);

    // The caller's item queries (hovered, tooltip, context menu) refer to
    // the button, not to its caption.
    g.LastItemData = buttonItem;
    // The item also covers the caption, so activation alone is not enough: requiring the face
    // hover makes a press on the caption do nothing.
    return hovered && enabled && pressedNow;
}

void DrawKnobToggle(const char* label, bool* value, KnobMode mode, float width, bool defaultValue)
{
    if (label == nullptr || value == nullptr)
        return;
    if (mode == KnobMode::Inline) {
        DrawToolToggle(label, value, ToolButtonSegment::Standalone, defaultValue);
        return;
    }
    const char* const names[2] = {Icons::kToggleOff, Icons::kToggleOn};
    const char* const tooltips[2] = {Tavrin::Localization::Get("common.off"), Tavrin::Localization::Get("common.on")};
    // The switch travels through the knob as 0 or 1, which also indexes the two icon names and the
    // two tooltips. The result is cut at 0.5 to get the bool back.
    double v = *value ? 1.0 : 0.0;
    DrawKnobImpl(label, &v, 0.0, 1.0, true, "%d", KnobDiameter(mode), names, width, true, true, false, false,
                 defaultValue ? 1.0 : 0.0, nullptr, tooltips, nullptr, nullptr, nullptr, nullptr, 0.0);
    *value = v >= 0.5;
    Tooltip::SetItem("%s", Tavrin::Localization::Get("common.knob_toggle_tooltip"));
}

bool DrawKnobCombo(const char* label, int* index, const char* const* names, int count, KnobMode mode, float width,
                   int defaultIndex, const char* helpKey, const char* tooltip, const char* const* descriptions,
                   bool showItemName)
{
    if (label == nullptr || index == nullptr || names == nullptr || count <= 0)
        return false;
    // With 5 items a stored 7 becomes 4 and `corrected` is true, so the caller hears of the change
    // even if nobody touches the knob.
    const int current = std::clamp(*index, 0, count - 1);
    const bool corrected = current != *index;

    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The ids are made inside the label's scope, so combos with different labels in one window
    // keep separate pending state.
    ImGui::PushID(label);
    const ImGuiID pendingValueId = ImGui::GetID("##combo_pending_value");
    const ImGuiID pendingDragId = ImGui::GetID("##combo_pending_drag");
    ImGui::PopID();

    // *index stays at its old value during a drag, so the knob has to be fed last frame's preview
    // or it would jump back each frame. The clamp covers a list that has become shorter since
    // then.
    int shown = current;
    if (storage->GetBool(pendingDragId, false))
        shown = std::clamp(storage->GetInt(pendingValueId, current), 0, count - 1);

    double v = shown;
    bool dragging = false;
    // The equal range is allowed so that a list of one item, where both ends are 0, still draws.
    DrawKnobImpl(label, &v, 0.0, static_cast<double>(count - 1), true, nullptr, KnobDiameter(mode), names, width,
                 false, showItemName, true, IsLargeKnobMode(mode), defaultIndex, helpKey, descriptions, &dragging,
                 tooltip, nullptr, nullptr, 0.0);
    const int chosen = std::clamp(static_cast<int>(v), 0, count - 1);
    // Stored after the knob has run, for the next frame. On the release frame `shown` was still
    // taken from the pending value, so `chosen` holds the previewed item and is committed below,
    // and the flag stored here ends the preview.
    storage->SetBool(pendingDragId, dragging);
    storage->SetInt(pendingValueId, chosen);

    *index = dragging ? current : chosen;
    // A drag from item 1 to item 3 returns false while it lasts and true on the frame it ends.
    // Releasing on the starting item returns false, unless the stored index had to be corrected.
    return corrected || (!dragging && chosen != current);
}
