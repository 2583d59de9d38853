/*
 * Measures the captions to size the panel, paints its plate, then walks the captions again,
 * putting the cursor in place for the caller's drawer column by column. Both walks share one width
 * rule, so the columns add up to the plate's width.
 */
#include "ui/KnobPanel.h"

#include <algorithm>

#include <imgui.h>

#include "ui/Knob.h"
#include "ui/Theme.h"

void DrawKnobPanel(const char* id, std::initializer_list<const char*> captions, KnobColumnDrawer drawColumn)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float L = ImGui::GetTextLineHeight();
    const float diameter = KnobDiameter(KnobMode::Small);
    // Each column is as wide as its caption or its knob, plus a line height.
    // Measured again where the columns are placed, so drawing a panel every
    // frame keeps no list of them.
    const auto columnWidth = [&](const char* caption) {
        const char* text = caption != nullptr ? caption : "";
        return std::max(ImGui::CalcTextSize(text, KnobLabelEnd(text)).x, diameter) + L;
    };
    float width = 0.0f;
    for (const char* caption : captions)
        width += columnWidth(caption);
    const ImVec2 size(width, style.ItemSpacing.y + diameter + L + L / 4.0f);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 corner(origin.x + size.x, origin.y + size.y);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float rounding = 6.0f / 16.0f * L;
    const ImVec4 fill = UiAccentTint(0.10f);
    ImVec4 outline = g_uiColors.accent;
    outline.w = 0.32f;
    drawList->AddRectFilled(origin, corner, ImGui::GetColorU32(fill), rounding);
    drawList->AddRect(origin, corner, ImGui::GetColorU32(outline), rounding, 0, style.ChildBorderSize);

    ImGui::BeginGroup();
    ImGui::PushID(id);
    float columnStart = 0.0f;
    int column = 0;
    for (const char* caption : captions) {
        // With L 16, diameter 40 and captions 30 and 60 wide, the columns are 56 and 76 wide, so
        // the second knob starts at 56 + 8 = 64.
        ImGui::SetCursorScreenPos(ImVec2(origin.x + columnStart + L / 2.0f, origin.y + L / 8.0f));
        ImGui::PushID(column);
        drawColumn(column);
        ImGui::PopID();
        columnStart += columnWidth(caption);
        ++column;
    }
    ImGui::PopID();
    // The drawer may leave the cursor anywhere; back at the origin, the dummy covers the whole
    // plate and gives the group its size.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
    ImGui::EndGroup();
}
