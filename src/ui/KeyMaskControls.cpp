#include "ui/KeyMaskControls.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "app/Localization.h"
#include "model/EditorState.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobPanel.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

constexpr std::uint64_t kPitchClassBits = 0xFFF;

// The notes of one key colour as the two words of a key set: 0x54A per
// octave for the black keys, repeated over the 128 notes.
struct KeyBits {
    std::uint64_t m0 = 0;
    std::uint64_t m1 = 0;
};

KeyBits BlackKeyBits()
{
    KeyBits bits;
    for (int note = 0; note < 128; ++note) {
        if (Tavrin::IsBlackKey(note))
            (note < 64 ? bits.m0 : bits.m1) |= std::uint64_t{1} << (note % 64);
    }
    return bits;
}

// The range knobs in their tinted box. The range is read clamped (a file
// may hold up to 255 in either bound) and written only when a knob moved, so
// drawing never changes the set.
void DrawRangeKnobs(Tavrin::KeyMask& mask)
{
    int start = std::min<int>(mask.min, 127);
    int end = std::clamp<int>(mask.max, start, 127);
    const char* startCaption = Tavrin::Localization::Get("keyboard.range_start_label");
    const char* endCaption = Tavrin::Localization::Get("keyboard.range_end_label");

    const char* const* names = KeyboardNoteNames();
    bool changed = false;
    DrawKnobPanel("note_range_controls", {startCaption, endCaption}, [&](int column) {
        if (column == 0) {
            // The start never passes the end: its list stops at the end.
            changed |= DrawKnobCombo(startCaption, &start, names, end + 1, KnobMode::Small, 0.0f, std::min(end, 21),
                                     "modifier.note_range_start_tooltip", nullptr, nullptr, false);
            return;
        }
        // The end's list starts at the start; its index counts from there.
        int endIndex = end - start;
        if (DrawKnobCombo(endCaption, &endIndex, names + start, 128 - start, KnobMode::Small, 0.0f,
                          start > 108 ? 0 : 108 - start, "modifier.note_range_end_tooltip", nullptr, nullptr, false))
            changed = true;
        end = std::clamp(start + endIndex, start, 127);
    });
    if (changed) {
        mask.min = static_cast<std::uint8_t>(start);
        mask.max = static_cast<std::uint8_t>(end);
    }
}

// One button of the row with its tooltip; `textColour` recolours the glyph.
bool BulkButton(const char* id, const char* icon, ToolButtonSegment segment, const char* tooltipKey)
{
    const bool pressed = DrawToolButton(id, icon, segment, false, ToolButtonSize::Normal);
    Tooltip::SetItem("%s", Tavrin::Localization::Get(tooltipKey));
    return pressed;
}

// A key-colour button: a key of that colour, outlined so that a white key
// shows on a light theme and a black one on a dark theme (an icon in the
// text colour would show a black square for the white keys).
bool KeyColourButton(const char* id, const ImVec4& keyColour, ToolButtonSegment segment, const char* tooltipKey)
{
    const bool pressed = DrawToolButton(id, "", segment, false, ToolButtonSize::Normal);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float side = std::round(0.46f * (max.y - min.y));
    const ImVec2 p0(std::round((min.x + max.x - side) * 0.5f), std::round((min.y + max.y - side) * 0.5f));
    const ImVec2 p1(p0.x + side, p0.y + side);
    const float rounding = 0.12f * side;
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(p0, p1, ImGui::GetColorU32(keyColour), rounding);
    drawList->AddRect(p0, p1, ImGui::GetColorU32(g_uiContrastColors.keyGlyphOutline), rounding, 0,
                      std::max(1.0f, std::round(ImGuiCompat::StyleScale())));
    Tooltip::SetItem("%s", Tavrin::Localization::Get(tooltipKey));
    return pressed;
}

} // namespace

namespace KeyMaskControls {

void ApplyBulkAction(Tavrin::KeyMask& mask, BulkAction action, bool pitchClassView)
{
    static const KeyBits black = BlackKeyBits();
    if (pitchClassView) {
        const std::uint64_t blackClasses = Tavrin::kBlackKeyPitchClasses;
        switch (action) {
        case BulkAction::SelectAll: mask.m0 |= kPitchClassBits; break;
        case BulkAction::Clear: mask.m0 &= ~kPitchClassBits; break;
        case BulkAction::Invert: mask.m0 ^= kPitchClassBits; break;
        case BulkAction::WhiteKeys: mask.m0 = (mask.m0 & ~kPitchClassBits) | (kPitchClassBits & ~blackClasses); break;
        case BulkAction::BlackKeys: mask.m0 = (mask.m0 & ~kPitchClassBits) | blackClasses; break;
        case BulkAction::None: break;
        }
        return;
    }
    switch (action) {
    case BulkAction::SelectAll: mask.m0 = mask.m1 = ~std::uint64_t{0}; break;
    case BulkAction::Clear: mask.m0 = mask.m1 = 0; break;
    case BulkAction::Invert:
        mask.m0 = ~mask.m0;
        mask.m1 = ~mask.m1;
        break;
    case BulkAction::WhiteKeys:
        mask.m0 = ~black.m0;
        mask.m1 = ~black.m1;
        break;
    case BulkAction::BlackKeys:
        mask.m0 = black.m0;
        mask.m1 = black.m1;
        break;
    case BulkAction::None: break;
    }
}

int CountSelectedKeys(const Tavrin::KeyMask& mask, bool pitchClassView)
{
    const int lo = std::min<int>(mask.min, 127);
    const int hi = pitchClassView ? 11 : std::min<int>(mask.max, 127);
    int count = 0;
    for (int note = lo; note <= hi; ++note)
        count += PianoKeyboard::IsKeySet(mask, note) ? 1 : 0;
    return count;
}

} // namespace KeyMaskControls

void DrawKeyMaskSelectionControls(Tavrin::KeyMask& mask, std::uint64_t routeId, bool pitchClassView, bool rangeGiven,
                                  std::uint8_t firstNote, std::uint8_t lastNote, bool noteNames, std::uint8_t root,
                                  bool showRangeKnobs)
{
    using KeyMaskControls::BulkAction;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float L = ImGui::GetTextLineHeight();
    ImGui::BeginGroup();

    if (showRangeKnobs) {
        const float available = ImGui::GetContentRegionAvail().x;
        ImGui::BeginGroup();
        DrawRangeKnobs(mask);
        ImGui::EndGroup();
        const float rangeWidth = ImGui::GetItemRectSize().x;
        const float rowWidth = rangeWidth + 5.0f * ImGui::GetFrameHeight() + 3.0f * style.ItemSpacing.x +
                               170.0f / 16.0f * L + style.ItemSpacing.x;
        if (available > rowWidth)
            ImGui::SameLine();
    }

    // The buttons act on every note (or pitch class), whatever the range;
    // when several are pressed in one frame the last one wins.
    BulkAction action = BulkAction::None;
    ImGui::BeginGroup();
    if (BulkButton("##select_all_keys", Icons::kSquareCheck, ToolButtonSegment::Left, "modifier.select_all_keys"))
        action = BulkAction::SelectAll;
    ImGui::SameLine(0.0f, 0.0f);
    if (BulkButton("##clear_keys", Icons::kEraser, ToolButtonSegment::Middle, "modifier.clear_keys"))
        action = BulkAction::Clear;
    ImGui::SameLine(0.0f, 0.0f);
    if (BulkButton("##invert_keys", Icons::kArrowsRotate, ToolButtonSegment::Right, "modifier.invert_keys"))
        action = BulkAction::Invert;
    ImGui::SameLine();
    if (KeyColourButton("##white_keys", g_uiContrastColors.keyGlyphWhite, ToolButtonSegment::Left,
                        "modifier.select_white_keys"))
        action = BulkAction::WhiteKeys;
    ImGui::SameLine(0.0f, 0.0f);
    if (KeyColourButton("##black_keys", g_uiContrastColors.keyGlyphBlack, ToolButtonSegment::Right,
                        "modifier.select_black_keys"))
        action = BulkAction::BlackKeys;
    ImGui::EndGroup();
    KeyMaskControls::ApplyBulkAction(mask, action, pitchClassView);

    // "C3 to C7: 88 keys" over the set's range.
    const int lo = std::min<int>(mask.min, 127);
    const int hi = std::min<int>(mask.max, 127);
    const char* firstName = pitchClassView ? Tavrin::kNoteNames[mask.min % 12] : KeyboardNoteNames()[lo];
    const char* lastName = pitchClassView ? Tavrin::kNoteNames[mask.max % 12] : KeyboardNoteNames()[hi];
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    TextEllipsisWithTooltip(Tavrin::Localization::Format("modifier.keys_selected", firstName, lastName,
                                                         KeyMaskControls::CountSelectedKeys(mask, pitchClassView)),
                            nullptr, ImGui::GetContentRegionAvail().x);

    ImGui::Spacing();
    const MonitoringTarget target{routeId, ~std::uint64_t{0}, false};
    DrawPianoKeyboard(&mask, target, false, 100, 0, 0, 0, firstNote, lastNote, 0, rangeGiven, pitchClassView,
                      noteNames, root, false);
    // The keyboard, with the number of keys set in its range.
    ItemProbe::Note("key_mask_keyboard", routeId, KeyMaskControls::CountSelectedKeys(mask, pitchClassView));
    ImGui::EndGroup();
}
