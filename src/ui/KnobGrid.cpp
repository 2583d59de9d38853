#include "ui/KnobGrid.h"

#include "ui/Theme.h"

void DrawHeaderIconSurface(ImDrawList* drawList, const ImVec2& centre, float size, bool highlighted)
{
    if (drawList == nullptr)
        return;
    const float half = size * 0.5f;
    const ImVec2 min(centre.x - half, centre.y - half);
    const ImVec2 max(centre.x + half, centre.y + half);
    const float rounding = ImGui::GetTextLineHeight() * 6.0f / 16.0f;
    ImVec4 fill = g_uiColors.accent;
    fill.w = highlighted ? 0.18f : 0.10f;
    ImVec4 outline = g_uiColors.accent;
    outline.w = 0.32f;
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(fill), rounding);
    drawList->AddRect(min, max, ImGui::GetColorU32(outline), rounding, 0, ImGui::GetStyle().ChildBorderSize);
}
