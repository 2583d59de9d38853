// The keyboards' page of the gallery: the on-screen keyboard with lit and
// latched notes, a visualizer-like display keyboard, the key filter of a
// modifier in a wide and a narrow window, and the global scale's
// pitch-class keyboard.

#include "ui/WidgetGallery.h"

#include "app/EventPump.h"
#include "app/MonitoringData.h"
#include "app/OnscreenKeyboardNotes.h"
#include "ui/KeyMaskControls.h"
#include "ui/Knob.h"
#include "ui/PianoKeyboard.h"
#include "ui/WindowWidgets.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace TavrinTest {

namespace {

constexpr const char* kIconKeyboard = "\xEF\x84\x9C";    // U+F11C
constexpr const char* kIconFilter = "\xEF\x82\xB0";      // U+F0B0
constexpr const char* kIconGlobalScale = "\xEF\x80\x81"; // U+F001

struct KeyboardGalleryState {
    Tavrin::KeyMask filter;
    Tavrin::KeyMask narrowFilter;
    Tavrin::KeyMask scale;

    KeyboardGalleryState()
    {
        // C major plus a few sharps from C1 to C6.
        filter.m0 = 0xAB5AB5AB5AB5AB5ull | 0x0000400000400000ull;
        filter.m1 = 0xAB5AB5AB5AB5AB5ull >> 4;
        filter.min = 36;
        filter.max = 84;
        // A range read from a file that runs past the last note.
        narrowFilter.max = 200;
        // D major as pitch classes.
        scale.m0 = 0xAD6;
        scale.m1 = 0;
        scale.min = 0;
        scale.max = 11;
    }
};

KeyboardGalleryState g_keyboards;

void BeginWindow(const char* icon, const char* key, const char* id, ImVec2 pos, ImVec2 size)
{
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(WindowTitle(icon, key, id).c_str(), nullptr, ImGuiWindowFlags_NoSavedSettings);
}

// Notes held and fading on route 1, as the tick would have collected them.
std::vector<KeyHighlight> GalleryHighlights()
{
    const std::uint64_t now = EventPump::SteadyNowWholeMs();
    std::vector<KeyHighlight> highlights;
    const auto add = [&](int note, double velocity, bool held, std::uint64_t ago) {
        KeyHighlight h;
        for (NoteStage& stage : h.stages.stages)
            stage = {static_cast<std::uint8_t>(note), velocity};
        h.routeUniqueId = 1;
        h.held = held;
        h.releaseMs = held ? 0 : now - ago;
        highlights.push_back(h);
    };
    // A chord from soft to hard, and a black key.
    add(48, 20, true, 0);
    add(52, 64, true, 0);
    add(55, 110, true, 0);
    add(58, 127, true, 0);
    // Released 120 and 300 ms ago.
    add(64, 90, false, 120);
    add(67, 90, false, 300);
    return highlights;
}

} // namespace

void DrawKeyboardGallerySection(ImVec2 pos, ImVec2 size)
{
    // The gallery shows example notes without leaving them in the program.
    std::vector<KeyHighlight> highlights = GalleryHighlights();
    std::vector<OnscreenKeyboardNote> latched = {{72, 0, 72}, {76, 0, 76}, {70, 0, 70}};
    std::swap(g_keyHighlights, highlights);
    std::swap(g_latchedOnscreenKeyboardNotes, latched);

    const float gap = 6.0f;
    const MonitoringTarget all;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float L = ImGui::GetTextLineHeight();
    const float chrome = ImGui::GetFrameHeight() + 2.0f * style.WindowPadding.y;
    // Two columns: 62 % and the rest; keyboards are 0.1 of their width high.
    const float leftWidth = size.x * 0.62f - 0.5f * gap;
    const float rightWidth = size.x - leftWidth - gap;
    const float leftX = pos.x;
    const float rightX = pos.x + leftWidth + gap;
    const float leftKeys = 0.1f * (leftWidth - 2.0f * style.WindowPadding.x);
    const float rightKeys = 0.1f * (rightWidth - 2.0f * style.WindowPadding.x);
    const float knobBox = style.ItemSpacing.y + KnobDiameter(KnobMode::Small) + 1.25f * L;

    // Row 1: the on-screen keyboard playing and latching, and display
    // keyboards that only light notes, as the visualizer's does.
    const float row1 = chrome + 2.0f * leftKeys + 2.0f * style.ItemSpacing.y + 4.0f;
    BeginWindow(kIconKeyboard, "window.keyboard", "gallery_keyboard", ImVec2(leftX, pos.y), ImVec2(leftWidth, row1));
    DrawPianoKeyboard(nullptr, all, true, 100, 0, 0, 0, 21, 108, 0, false, false, false, 0, true);
    ImGui::Spacing();
    DrawPianoKeyboard(nullptr, all, true, 100, 0, 0, 0, 36, 72, 0, false, false, true, 0, true);
    ImGui::End();
    BeginWindow(kIconKeyboard, "window.visualizer", "gallery_display", ImVec2(rightX, pos.y), ImVec2(rightWidth, row1));
    DrawPianoKeyboard(nullptr, all, false, 100, 0, 0, 0, 0, 127, 0, false, false, false, 0, false);
    ImGui::Spacing();
    DrawPianoKeyboard(nullptr, all, false, 100, 0, 0, 0, 45, 67, 0, true, false, true, 0, false);
    ImGui::End();

    // Row 2: a modifier's key filter, wide (buttons beside the knobs) and
    // narrow (buttons below).
    const float top2 = pos.y + row1 + gap;
    const float row2 = chrome + knobBox + style.ItemSpacing.y + ImGui::GetFrameHeight() + 3.0f * style.ItemSpacing.y +
                       std::max(leftKeys, rightKeys) + 4.0f;
    BeginWindow(kIconFilter, "window.modifier_editor", "gallery_filter", ImVec2(leftX, top2), ImVec2(leftWidth, row2));
    DrawKeyMaskSelectionControls(g_keyboards.filter, 1, false, false, 0, 127, false, 0, true);
    ImGui::End();
    BeginWindow(kIconFilter, "window.modifier_editor", "gallery_filter_narrow", ImVec2(rightX, top2),
                ImVec2(rightWidth, row2));
    DrawKeyMaskSelectionControls(g_keyboards.narrowFilter, 1, false, false, 0, 127, false, 0, true);
    ImGui::End();

    // Row 3: the global scale's pitch classes with root D, wide and at the
    // smallest height.
    const float top3 = top2 + row2 + gap;
    const float row3 = pos.y + size.y - top3;
    BeginWindow(kIconGlobalScale, "window.global_scale", "gallery_global_scale", ImVec2(leftX, top3),
                ImVec2(leftWidth, row3));
    DrawKeyMaskSelectionControls(g_keyboards.scale, 1, true, true, 48, 83, true, 2, false);
    ImGui::End();
    BeginWindow(kIconGlobalScale, "window.global_scale", "gallery_global_scale_narrow", ImVec2(rightX, top3),
                ImVec2(rightWidth, row3));
    DrawKeyMaskSelectionControls(g_keyboards.scale, 1, true, true, 48, 83, true, 2, false);
    ImGui::End();

    std::swap(g_keyHighlights, highlights);
    std::swap(g_latchedOnscreenKeyboardNotes, latched);
}

void ResetKeyboardGallery()
{
    g_keyboards = KeyboardGalleryState{};
}

} // namespace TavrinTest
