#include "ui/ItemProbe.h"

#include <map>
#include <string>
#include <utility>

namespace ItemProbe {

namespace {

bool g_enabled = false;

std::map<std::pair<std::string, std::uint64_t>, Item>& Items()
{
    static std::map<std::pair<std::string, std::uint64_t>, Item> items;
    return items;
}

} // namespace

void Note(std::string_view name, std::uint64_t key)
{
    if (!g_enabled)
        return;
    const ImGuiContext& g = *GImGui;
    Item item;
    item.rect = g.LastItemData.Rect;
    item.id = g.LastItemData.ID;
    item.frame = g.FrameCount;
    item.disabled = (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
    Items()[{std::string(name), key}] = item;
}

void Enable(bool on)
{
    g_enabled = on;
    Items().clear();
}

const Item* Find(std::string_view name, std::uint64_t key)
{
    const auto it = Items().find({std::string(name), key});
    return it == Items().end() ? nullptr : &it->second;
}

bool DrawnInLastFrame(std::string_view name, std::uint64_t key)
{
    const Item* item = Find(name, key);
    // Between frames the count is that of the frame that ran last.
    return item != nullptr && item->frame == GImGui->FrameCount;
}

void ResetForTesting()
{
    Enable(false);
}

} // namespace ItemProbe
