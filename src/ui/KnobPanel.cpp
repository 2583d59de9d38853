#include "ui/KnobPanel.h"

#include <algorithm>
#include <vector>

#include <imgui.h>

#include "ui/Knob.h"
#include "ui/Theme.h"

void DrawKnobPanel(const char* id, std::initializer_list<const char*> captions,
                   const std::function<void(int column)>& drawColumn)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float L = ImGui::GetTextLineHeight();
    const float diameter = KnobDiameter(KnobMode::Small);
    std::vector<float> columnStarts;
    float width = 0.0f;
    for (const char* caption : captions) {
        columnStarts.push_back(width);
        const char* text = caption != nullptr ? caption : "";
        width += std::max(ImGui::CalcTextSize(text, KnobLabelEnd(text)).x, diameter) + L;
    }
    const ImVec2 size(width, style.ItemSpacing.y + diameter + L + L / 4.0f);

    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 corner(origin.x + size.x, origin.y + size.y);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const float rounding = 6.0f / 16.0f * L;
    ImVec4 fill = g_uiColors.accent;
    fill.w = 0.10f;
    ImVec4 outline = g_uiColors.accent;
    outline.w = 0.32f;
    drawList->AddRectFilled(origin, corner, ImGui::GetColorU32(fill), rounding);
    drawList->AddRect(origin, corner, ImGui::GetColorU32(outline), rounding, 0, style.ChildBorderSize);

    ImGui::BeginGroup();
    ImGui::PushID(id);
    for (std::size_t column = 0; column < columnStarts.size(); ++column) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + columnStarts[column] + L / 2.0f, origin.y + L / 8.0f));
        ImGui::PushID(static_cast<int>(column));
        drawColumn(static_cast<int>(column));
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
    ImGui::EndGroup();
}
