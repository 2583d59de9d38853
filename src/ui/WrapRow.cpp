/*
 * Lays items out in a wrapping row, placing each by the width it had when last drawn.
 * BeginWrapItem looks that width up and opens a group; EndWrapItem closes it and stores the new
 * width, so calls must pair, innermost first.
 */
#include "ui/WrapRow.h"

#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace {

// The items begun and not ended yet (an item may hold a row of its own).
std::vector<ImGuiID>& OpenItems()
{
    static std::vector<ImGuiID> items;
    return items;
}

} // namespace

void BeginWrapItem(const char* id, bool first, float spacing)
{
    const ImGuiID key = ImGui::GetID(id);
    if (!first) {
        const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
        const float gap = spacing < 0.0f ? ImGui::GetStyle().ItemSpacing.x : spacing;
        const float width = ImGui::GetStateStorage()->GetFloat(key, 0.0f);
        const float start = window->DC.CursorPosPrevLine.x + gap;
        // Previous item ending at 180, gap 8, width 60: stays on the line if the right edge is at
        // least 248. An unmeasured item counts as 0 wide.
        if (start + width <= ImGui::GetContentRegionMaxAbs().x)
            ImGui::SameLine(0.0f, gap);
    }
    OpenItems().push_back(key);
    ImGui::BeginGroup();
}

void EndWrapItem()
{
    ImGui::EndGroup();
    std::vector<ImGuiID>& items = OpenItems();
    if (items.empty())
        return;
    ImGui::GetStateStorage()->SetFloat(items.back(), ImGui::GetItemRectSize().x);
    items.pop_back();
}
