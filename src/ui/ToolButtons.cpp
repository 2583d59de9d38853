/*
 * Draws icon buttons by laying a transparent toolkit button for input and then painting the tinted
 * surface, outline, icon and label over it through the window's draw list. The toolkit button
 * comes first, because its held and hovered state picks the fill. Toggles are ordinary tool
 * buttons with the glyph and selected state taken from a bool. The row functions repeat the
 * drawing code's width formulas so a caller can place a row before drawing it, so a change to
 * padding or icon space has to be made in both. Sizes derive from the current text line and frame
 * height, so they follow the font in use.
 */
#include "ui/ToolButtons.h"

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/Knob.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

namespace {

ImVec4 AccentWithAlpha(float alpha)
{
    ImVec4 colour = g_uiColors.accent;
    colour.w = alpha;
    return colour;
}

// Measures only the part of the label before its id suffix; null counts as no width.
float LabelWidth(const char* label)
{
    if (label == nullptr)
        return 0.0f;
    return ImGui::CalcTextSize(label, KnobLabelEnd(label)).x;
}

// A value outside the enum gets all corners rounded, matching the full outline DrawSegmentOutline
// gives it.
ImDrawFlags CornersFor(ToolButtonSegment segment)
{
    switch (segment) {
    case ToolButtonSegment::Left:
        return ImDrawFlags_RoundCornersLeft;
    case ToolButtonSegment::Middle:
        return ImDrawFlags_RoundCornersNone;
    case ToolButtonSegment::Right:
        return ImDrawFlags_RoundCornersRight;
    case ToolButtonSegment::Standalone:
    default:
        return ImDrawFlags_RoundCornersAll;
    }
}

// A straight line between two points given as pixel centres (the draw
// list's own line call would move it by another half pixel).
void StrokeLine(ImDrawList* drawList, ImVec2 a, ImVec2 b, ImU32 colour, float thickness)
{
    drawList->PathLineTo(a);
    drawList->PathLineTo(b);
    drawList->PathStroke(colour, ImDrawFlags_None, thickness);
}

// The outline of one segment. Every segment owns its left edge, so in a
// joined row each separating line is drawn once, by the button to its
// right; a selected segment also draws its right edge, so its outline
// closes around it.
void DrawSegmentOutline(ImDrawList* drawList, ImVec2 min, ImVec2 max, ToolButtonSegment segment, float rounding,
                        ImU32 colour, float thickness, bool closed)
{
    if (segment == ToolButtonSegment::Standalone || segment < ToolButtonSegment::Standalone
        || segment > ToolButtonSegment::Right) {
        // AddRect insets by half a pixel itself, so the raw corners are passed here, unlike in the
        // paths below.
        drawList->AddRect(min, max, colour, rounding, ImDrawFlags_RoundCornersAll, thickness);
        return;
    }
    constexpr float kPi = std::numbers::pi_v<float>;
    // Lines half a pixel inside the edges, so they cover whole pixels.
    const float top = min.y + 0.5f;
    const float bottom = max.y - 0.5f;
    const float left = min.x + 0.5f;
    const float right = max.x - 0.5f;
    // Limits the radius to half the shorter side so the two arcs never overlap: a 10 x 20 surface
    // gives sides of 9 and 19, so a rounding of 6 becomes 4.5. A surface under one pixel would go
    // negative and gets 0.
    const float r = std::max(0.0f, std::min(rounding, std::min(right - left, bottom - top) * 0.5f));
    switch (segment) {
    case ToolButtonSegment::Left:
        // One open path from the top right, round the left side, to the bottom right. It runs to
        // max.x rather than the inset edge so the lines meet the next segment. With y pointing
        // down, 1.5 pi is up and pi is left.
        drawList->PathLineTo(ImVec2(max.x, top));
        drawList->PathArcTo(ImVec2(left + r, top + r), r, 1.5f * kPi, kPi);
        drawList->PathArcTo(ImVec2(left + r, bottom - r), r, kPi, 0.5f * kPi);
        drawList->PathLineTo(ImVec2(max.x, bottom));
        drawList->PathStroke(colour, ImDrawFlags_None, thickness);
        if (closed)
            StrokeLine(drawList, ImVec2(right, top), ImVec2(right, bottom), colour, thickness);
        break;
    case ToolButtonSegment::Right:
        drawList->PathLineTo(ImVec2(min.x, top));
        drawList->PathArcTo(ImVec2(right - r, top + r), r, -0.5f * kPi, 0.0f);
        drawList->PathArcTo(ImVec2(right - r, bottom - r), r, 0.0f, 0.5f * kPi);
        drawList->PathLineTo(ImVec2(min.x, bottom));
        drawList->PathStroke(colour, ImDrawFlags_None, thickness);
        // The path above is open on the left, so the separating line is added whether or not the
        // button is selected.
        StrokeLine(drawList, ImVec2(left, top), ImVec2(left, bottom), colour, thickness);
        break;
    case ToolButtonSegment::Middle:
    default:
        StrokeLine(drawList, ImVec2(min.x, top), ImVec2(max.x, top), colour, thickness);
        StrokeLine(drawList, ImVec2(min.x, bottom), ImVec2(max.x, bottom), colour, thickness);
        StrokeLine(drawList, ImVec2(left, top), ImVec2(left, bottom), colour, thickness);
        if (closed)
            StrokeLine(drawList, ImVec2(right, top), ImVec2(right, bottom), colour, thickness);
        break;
    }
}

} // namespace

float ToolButtonDiameter(ToolButtonSize size)
{
    switch (size) {
    case ToolButtonSize::Large:
        return KnobDiameter(KnobMode::Small);
    case ToolButtonSize::Small:
        // Rounded to whole pixels to keep the edges sharp: a frame height of 23 gives 18.4, so 18.
        return std::round(0.8f * ImGui::GetFrameHeight());
    case ToolButtonSize::Normal:
    case ToolButtonSize::Dialog:
    default:
        return ImGui::GetFrameHeight();
    }
}

// Adds half a line of padding on each side, an icon column of 0.6 frame heights, a gap of 6/16
// line and the label. With a line of 16, a frame of 22 and a label 40 wide: 16 + 13.2 + 6 + 40 =
// 75.2, rounded up to 76.
float DialogToolButtonWidth(const char* label)
{
    const float lineHeight = ImGui::GetTextLineHeight();
    return std::ceil(0.5f * lineHeight * 2.0f + 0.6f * ImGui::GetFrameHeight() + 6.0f / 16.0f * lineHeight
                     + LabelWidth(label));
}

bool DrawToolButton(const char* label, const char* icon, ToolButtonSegment segment, bool selected,
                    ToolButtonSize size, ToolButtonEmphasis emphasis)
{
    if (label == nullptr)
        label = "";
    if (icon == nullptr)
        icon = "";
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const float frameHeight = ImGui::GetFrameHeight();
    const float diameter = ToolButtonDiameter(size);
    const char* labelEnd = KnobLabelEnd(label);
    const ImVec2 labelSize = ImGui::CalcTextSize(label, labelEnd);

    ImVec2 buttonSize(diameter, diameter);
    if (size == ToolButtonSize::Large) {
        // Half a line of padding on each side of the label, but never narrower than the icon area.
        // With a line of 16, spacing 4, diameter 48 and a label 30 wide, the button is 48 wide and
        // 16 + 4 + 48 + 4 = 72 high.
        buttonSize.x = std::max(lineHeight + labelSize.x, diameter);
        buttonSize.y = labelSize.y + style.ItemSpacing.y + diameter + 4.0f / 16.0f * lineHeight;
    } else if (size == ToolButtonSize::Dialog) {
        buttonSize.x = DialogToolButtonWidth(label);
    }

    // Taken before the button is submitted, since that moves the cursor on.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec4 clear(0.0f, 0.0f, 0.0f, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_Button, clear);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, clear);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, clear);
    // Built on the stack: tool buttons are drawn in every row of most tables.
    fmt::basic_memory_buffer<char, 128> id;
    // The leading "##" keeps the toolkit from drawing the text itself. The whole label is
    // appended, suffix included, so equal visible labels can still differ in id.
    id.append(std::string_view("##tool_"));
    id.append(std::string_view(label));
    // Appending a view writes no terminator, and the toolkit reads a C string.
    id.push_back('\0');
    const bool pressed = ImGui::Button(id.data(), buttonSize);
    ImGui::PopStyleColor(3);

    // Both queries refer to the last submitted item, so no other item may come between the button
    // and here.
    const bool held = ImGui::IsItemActive();
    const bool hovered = ImGui::IsItemHovered();
    const float fillAlpha = held ? 0.24f : (hovered || selected) ? 0.18f : 0.10f;
    const float rounding = 6.0f / 16.0f * lineHeight;
    const ImVec2 max(p.x + buttonSize.x, p.y + buttonSize.y);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(p, max, ImGui::GetColorU32(UiAccentTint(fillAlpha)), rounding, CornersFor(segment));
    // A selected button shows it by its outline too: in the accent made to
    // stand out from the surface, not only by a slightly stronger tint.
    const float outlineAlpha = emphasis == ToolButtonEmphasis::Strong ? 0.55f : 0.32f;
    // Emphasis only affects unselected buttons; a selected one has its own outline colour.
    const ImU32 outline = ImGui::GetColorU32(selected ? g_uiContrastColors.selectedToolOutline
                                                      : AccentWithAlpha(outlineAlpha));
    DrawSegmentOutline(drawList, p, max, segment, rounding, outline, style.ChildBorderSize, selected);

    const ImU32 textColour = ImGui::GetColorU32(ImGuiCol_Text);
    if (icon[0] != '\0') {
        const float fontSize = (size == ToolButtonSize::Large ? 0.68f : 0.5f) * diameter;
        // The font depends on the drawn size: at a text size of 16, a large icon of 0.68 x 48 =
        // 32.6 passes the 1.25 x threshold and can use the large icon font, while a normal one of
        // 11 keeps the current font.
        ImFont* font = Tavrin::Ui::FontForIconText(icon, fontSize);
        const ImVec2 iconSize = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, icon);
        ImVec2 at;
        if (size == ToolButtonSize::Dialog) {
            // Centred within the icon column, so glyphs of different widths leave the labels
            // aligned.
            at.x = p.x + 0.5f * lineHeight + (0.6f * frameHeight - iconSize.x) * 0.5f;
            at.y = p.y + (diameter - iconSize.y) * 0.5f;
        } else {
            at.x = p.x + (buttonSize.x - iconSize.x) * 0.5f;
            at.y = p.y + (diameter - iconSize.y) * 0.5f;
            if (size == ToolButtonSize::Large)
                at.y += 3.0f / 16.0f * lineHeight;
        }
        drawList->AddText(font, fontSize, at, textColour, icon);
    }
    // Normal and small buttons draw no label; theirs only feeds the id.
    if (labelEnd != label) {
        if (size == ToolButtonSize::Large) {
            drawList->AddText(ImVec2(p.x + (buttonSize.x - labelSize.x) * 0.5f, p.y + style.ItemSpacing.y + diameter),
                              textColour, label, labelEnd);
        } else if (size == ToolButtonSize::Dialog) {
            drawList->AddText(ImVec2(p.x + 0.5f * lineHeight + 0.6f * frameHeight + 6.0f / 16.0f * lineHeight,
                                     p.y + (diameter - labelSize.y) * 0.5f),
                              textColour, label, labelEnd);
        }
    }
    return pressed;
}

bool DrawToolToggle(const char* label, bool* value, ToolButtonSegment segment, bool valueWithShift)
{
    // Stands in for a null pointer: the toggle draws as off and its new state is dropped on
    // return.
    bool scratch = false;
    if (value == nullptr)
        value = &scratch;
    const bool old = *value;
    const bool pressed = DrawToolButton(label, old ? Icons::kToggleOn : Icons::kToggleOff, segment, old,
                                        ToolButtonSize::Normal, ToolButtonEmphasis::Normal);
    // A Shift-click on a toggle already at that value is a press without a change, so it returns
    // false.
    const bool next = ImGui::GetIO().KeyShift ? valueWithShift : !old;
    bool changed = false;
    if (pressed) {
        *value = next;
        changed = next != old;
    }
    // Reads the value after the click, while the glyph above was drawn from the old one and
    // catches up next frame.
    Tooltip::SetItem("%s", Tavrin::Localization::Get(*value ? "common.on" : "common.off"));
    return changed;
}

float ToolButtonRowWidth(std::initializer_list<const char*> labels, bool large)
{
    const float lineHeight = ImGui::GetTextLineHeight();
    float total = 0.0f;
    for (const char* label : labels) {
        if (large)
            total += std::max(lineHeight + LabelWidth(label), 48.0f * ImGuiCompat::StyleScale());
        else
            total += DialogToolButtonWidth(label);
    }
    // Gaps lie only between buttons: widths 76, 60 and 70 with spacing 8 give 222. The size is
    // unsigned, so the check also keeps an empty list from wrapping below zero.
    if (labels.size() >= 2)
        total += static_cast<float>(labels.size() - 1) * ImGui::GetStyle().ItemSpacing.x;
    return total;
}

void AlignToolButtonsRight(std::initializer_list<const char*> labels, bool large)
{
    const float total = ToolButtonRowWidth(labels, large);

    // Where a line starts in this window, cell or indented block: a new line
    // there would only leave an empty line behind.
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    // In screen coordinates, like the cursor position it is compared with; the half pixel below
    // absorbs rounding.
    const float lineStart = window->Pos.x + window->DC.Indent.x + window->DC.ColumnsOffset.x;
    if (total > ImGui::GetContentRegionAvail().x && window->DC.CursorPos.x > lineStart + 0.5f)
        ImGui::NewLine();
    // The available width is asked for again because a new line may have changed it. With 300
    // available and a row of 222 the cursor moves 78; a row that is still too wide stays at the
    // line start instead of moving left.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - total));
}
