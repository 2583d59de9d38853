/*
 * Draws sixteen round buttons that edit a 16-bit channel mask in place, alone or with the key-set
 * editor in a second group below. The selector area chooses one row or two, ends a finished drag,
 * takes the pointer's path for the frame and hands it to each button in turn. The pressed button
 * stores a drag flag and the state to paint in the window's storage, and buttons the path crosses
 * take on that state. Neither drawing function reports an edit, so a caller that must know
 * compares the masks itself.
 */
#include "ui/editors/ChannelKeyFilter.h"

#include <imgui.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/Localization.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/KeyMaskControls.h"
#include "ui/PaintStroke.h"
#include "ui/Knob.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"

namespace {

constexpr int kChannelCount = 16;
constexpr int kChannelsPerHalfRow = 8;

// Paint-drag state in the content group's window storage, so every editor
// window (and every group in it) drags on its own.
constexpr const char* kDragKey = "##channel_drag";
// Not cleared on release: it is read only while the drag flag is set, and the next press
// overwrites it.
constexpr const char* kDragTargetKey = "##channel_drag_target";

void DrawChannelButton(std::uint16_t& channelMask, int channel, float diameter, ImGuiID dragId, ImGuiID targetId,
                       const PaintStroke::Path& stroke)
{
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const auto bit = static_cast<std::uint16_t>(1u << channel);

    // All sixteen buttons share the label "##channel"; the pushed channel is what keeps their ids
    // apart.
    ImGui::PushID(channel);
    ImGui::InvisibleButton("##channel", ImVec2(diameter, diameter));
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImGuiID buttonId = ImGui::GetItemID();
    // Hovered also while the press that started the drag holds another
    // button active.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    // The toolkit reports a click on release; the drag starts at the press.
    if (ImGui::IsItemActivated() && ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        // Buttons with lower channel numbers have already run this frame, so they can join the
        // stroke only from the next frame on.
        storage->SetBool(dragId, true);
        // The target is the opposite of the pressed channel's state and stays fixed for the
        // stroke. With mask 0x0005, a press on channel index 1 stores 1; sliding on over 2 and 3
        // leaves 2 set and sets 3, giving 0x000F.
        storage->SetInt(targetId, (channelMask & bit) == 0 ? 1 : 0);
    }
    // The stroke paints every button the pointer passed since the frame
    // before, not only the one under it now.
    if (ImGui::IsMouseDown(ImGuiMouseButton_Left) && storage->GetBool(dragId, false) &&
        PaintStroke::Crosses(stroke, rect.Min, rect.Max)) {
        const bool enable = storage->GetInt(targetId, 0) != 0;
        // Assigning the target instead of flipping lets the pointer cross a button repeatedly
        // without undoing it.
        if (((channelMask & bit) != 0) != enable)
            channelMask = static_cast<std::uint16_t>(enable ? (channelMask | bit) : (channelMask & ~bit));
    }
    // Formatted only for the hovered button: sixteen texts a frame otherwise.
    if (hovered)
        Tooltip::SetItem("%s", Tavrin::Localization::Format("modifier.active_channels_tooltip", channel + 1).c_str());

    // Read after the stroke was applied, so the ring and the number show the new state in the same
    // frame.
    const bool enabled = (channelMask & bit) != 0;
    // 1 for an enabled channel.
    ItemProbe::NoteRect("channel_button", static_cast<std::uint64_t>(channel), rect, enabled ? 1.0 : 0.0, buttonId);
    const float s = ImGuiCompat::StyleScale();
    const ImVec2 centre(rect.Min.x + diameter * 0.5f, rect.Min.y + diameter * 0.5f);
    // The inset keeps the ring inside the hit area: 16 s - 1.5 s = 14.5 s, and half the line width
    // takes it to 15 s.
    const float radius = diameter * 0.5f - 1.5f * s;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddCircleFilled(centre, radius, ImGui::GetColorU32(hovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg));
    drawList->AddCircle(centre, radius, ImGui::GetColorU32(enabled ? g_uiColors.accent : g_uiColors.outline), 0, s);

    char number[4];
    const int length = std::snprintf(number, sizeof number, "%d", channel + 1);
    const std::string_view text(number, static_cast<std::size_t>(length));
    ImFont* font = ImGui::GetFont();
    const float fontSize = 0.9f * ImGui::GetTextLineHeight();
    const ImVec2 textSize = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    AddKnobCenterText(drawList, centre, font, fontSize, text, textSize,
                      UiQuietTextColorU32(enabled || hovered));
    ImGui::PopID();
}

} // namespace

namespace ChannelKeyFilter {

ChannelButtonMetrics CurrentChannelButtonMetrics()
{
    const float s = ImGuiCompat::StyleScale();
    return ChannelButtonMetrics{32.0f * s, 6.0f * s};
}

bool ChannelButtonsFitOneRow(float availableWidth)
{
    const ChannelButtonMetrics m = CurrentChannelButtonMetrics();
    // Sixteen diameters and fifteen gaps: 16 x 32 + 15 x 6 = 602 pixels at scale 1.
    return availableWidth >= kChannelCount * m.diameter + (kChannelCount - 1) * m.spacing;
}

} // namespace ChannelKeyFilter

void DrawChannelSelectorArea(std::uint16_t& channelMask, const char* id)
{
    BeginContentGroup(id, Tavrin::Localization::Get("modifier.active_channels"));
    const ChannelKeyFilter::ChannelButtonMetrics m = ChannelKeyFilter::CurrentChannelButtonMetrics();
    const bool oneRow = ChannelKeyFilter::ChannelButtonsFitOneRow(ImGui::GetContentRegionAvail().x);

    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Both ids are made before any button pushes its channel, so all buttons share one drag.
    const ImGuiID dragId = ImGui::GetID(kDragKey);
    const ImGuiID targetId = ImGui::GetID(kDragTargetKey);
    // A release anywhere (on a button or not) ends the paint stroke.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        storage->SetBool(dragId, false);

    const PaintStroke::Path stroke = PaintStroke::FramePath();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        // With two rows, channel indices 0 and 8 start a row; the others continue the line.
        const bool rowStart = channel == 0 || (!oneRow && channel == kChannelsPerHalfRow);
        if (!rowStart)
            ImGui::SameLine(0.0f, m.spacing);
        DrawChannelButton(channelMask, channel, m.diameter, dragId, targetId, stroke);
    }
    EndContentGroup();
}

void DrawChannelAndKeyMaskArea(std::uint16_t& channelMask, Tavrin::KeyMask& keyMask, std::uint64_t routeId,
                               const char* channelGroupId, const char* keyGroupId)
{
    DrawChannelSelectorArea(channelMask, channelGroupId);
    BeginContentGroup(keyGroupId, Tavrin::Localization::Get("modifier.note_range"));
    DrawKeyMaskSelectionControls(keyMask, routeId, false, false, 0, 127, false, 0, true);
    EndContentGroup();
    ItemProbe::Note("key_mask_area");
}
