/*
 * Edits one scale that is held in three places: root and type in the editor state, the resulting
 * twelve-bit pitch mask in a global shared through load and store, and a copy of that mask in the
 * key set of the on-screen keyboard. A choice of root or type recomputes the mask and writes it to
 * the keyboard and the global; a key edit goes the other way and leaves root and type as they are.
 * The seen mask tells a change made elsewhere from the window's own edits, so the frame must
 * mirror such a change before it draws the keyboard.
 */
#include "ui/windows/GlobalScaleWindow.h"

#include <cstring>
#include <string>
#include <vector>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "engine/Scales.h"
#include "model/EditorState.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/KeyMaskControls.h"
#include "ui/KnobGrid.h"
#include "ui/NoteNames.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/ScaleModeProperties.h"

namespace {

constexpr std::uint16_t kPitchClassBits = 0x0FFF;
// No route has this id: the scale keyboard edits pitch classes and lights
// no notes.
constexpr std::uint64_t kKeyboardRouteId = ~std::uint64_t{1};
constexpr std::uint8_t kKeyboardFirstNote = 48;
constexpr std::uint8_t kKeyboardLastNote = 83;

Tavrin::KeyMask InitialKeyboardMask()
{
    Tavrin::KeyMask mask;
    mask.min = 0;
    mask.max = 11;
    return mask;
}

GlobalScaleWindow::Shown g_shown;

// The stored root as the engine uses it: a hand-edited root above 11 counts
// modulo 12 for the name too, so what is shown is what sounds.
std::uint8_t EffectiveRoot()
{
    return static_cast<std::uint8_t>(g_editorState.globalScaleRoot % 12);
}

// Turns root and type into the pitch mask and writes it to both copies. Because the mirror also
// records the mask as seen, the check in RenderGlobalScaleWindow does not take this change for one
// made elsewhere.
void StoreScale(std::uint8_t root, std::uint8_t scaleType)
{
    const std::uint16_t mask = Tavrin::GetAbsoluteNoteScalePitchMask(root, scaleType);
    GlobalScaleWindow::MirrorPitchMaskIntoKeyboard(mask);
    g_globalScalePitchMask.store(mask);
}

void DrawLock()
{
    const std::string label = std::string(Tavrin::Localization::Get("global_scale.lock_label")) + "##global_scale_lock";
    bool& locked = g_editorState.globalScaleLocked;
    if (DrawToolButton(label.c_str(), locked ? Icons::kLock : Icons::kLockOpen, ToolButtonSegment::Standalone, locked,
                       ToolButtonSize::Large))
        locked = !locked;
    ItemProbe::Note("global_scale_lock");
    // The state after this frame's press.
    Tooltip::SetItem("%s", Tavrin::Localization::Get(locked ? "global_scale.locked" : "global_scale.unlocked"));
}

void DrawRootButton()
{
    const std::uint8_t root = EffectiveRoot();
    std::string label = Tavrin::kNoteNames[root];
    if (label.empty())
        label = Tavrin::Localization::Get("modifier.scale_root");
    // Both choosers open a popup under the same kFilteredPopupId, so the pushed ID keeps the root
    // list and the type list apart. Opening and drawing must stay inside the same ID scope, or the
    // drawn popup would not be the opened one.
    ImGui::PushID("global_scale_root");
    if (DrawToolButton(label.c_str(), Icons::kMusic, ToolButtonSegment::Left, false, ToolButtonSize::Large))
        OpenFilteredPopup(kFilteredPopupId, g_globalScaleRootFilter);
    ItemProbe::Note("global_scale_root");
    g_shown.rootLabel = label;
    Tooltip::SetItem("%s", Tavrin::Localization::Get("modifier.scale_root"));
    DrawFilteredPopup(
        kFilteredPopupId, ScaleModeProperties::RootItems(), g_globalScaleRootFilter, nullptr,
        [&](const FilteredPopupItem& item) { return item.label == label; },
        [](const FilteredPopupItem& item) { GlobalScaleWindow::ChooseRoot(static_cast<std::uint8_t>(item.id)); });
    ImGui::PopID();
}

void DrawTypeButton()
{
    const std::uint8_t root = EffectiveRoot();
    const int shownIndex = GlobalScaleWindow::ShownScaleIndex(g_editorState.globalScaleType, root,
                                                              g_globalScalePitchMask.load());
    const std::vector<FilteredPopupItem>& items = NoteScalePickerItems();
    // The scale index serves both as the position in the item list and, below, as the id that
    // marks the current item. A custom set gives -1, which must never reach the subscript.
    std::string label = shownIndex >= 0 ? items[static_cast<std::size_t>(shownIndex)].label
                                        : std::string(Tavrin::Localization::Get("modifier.scale_source.custom"));
    if (label.empty())
        label = Tavrin::Localization::Get("modifier.scale_type");
    ImGui::PushID("global_scale_type");
    if (DrawToolButton(label.c_str(), Icons::kMusic, ToolButtonSegment::Right, false, ToolButtonSize::Large))
        OpenFilteredPopup(kFilteredPopupId, g_globalScaleFilter);
    ItemProbe::Note("global_scale_type");
    g_shown.typeLabel = label;
    Tooltip::SetItem("%s", Tavrin::Localization::Get("modifier.scale_type"));
    DrawFilteredPopup(
        kFilteredPopupId, items, g_globalScaleFilter, nullptr,
        [shownIndex](const FilteredPopupItem& item) { return item.id == shownIndex; },
        [](const FilteredPopupItem& item) {
            GlobalScaleWindow::ChooseScaleType(static_cast<std::uint8_t>(item.id));
        });
    ImGui::PopID();
}

void DrawKeyboardSection()
{
    // With the header folded the keys are neither drawn nor read back, so the pitch mask stays as
    // it is.
    if (!DrawKnobCollapsingHeader("global_scale_header", Icons::kMusic,
                                  Tavrin::Localization::Get("window.global_scale"), true, NoKnobHeaderControls{}, 0.0f,
                                  {}))
        return;
    ImGuiCompat::BeginChildAutoHeight("GlobalScaleContent");
    DrawKeyMaskSelectionControls(g_globalScaleKeyboardMask, kKeyboardRouteId, true, true, kKeyboardFirstNote,
                                 kKeyboardLastNote, true, EffectiveRoot(), false);
    ImGuiCompat::EndChildAutoHeight();
    // A key edit sets the pitch mask directly; an unchanged keyboard stores
    // nothing.
    const auto edited = static_cast<std::uint16_t>(g_globalScaleKeyboardMask.m0 & kPitchClassBits);
    // Recording the edit as seen before it is stored keeps the next frame from mirroring the
    // window's own change back into the keys.
    g_globalScaleKeyboardMaskSeen = edited;
    if (edited != g_globalScalePitchMask.load())
        g_globalScalePitchMask.store(edited);
}

} // namespace

Tavrin::KeyMask g_globalScaleKeyboardMask = InitialKeyboardMask();
// Starts equal to the low twelve bits of the full keyboard, so keyboard and seen mask agree before
// anything is mirrored.
std::uint16_t g_globalScaleKeyboardMaskSeen = kPitchClassBits;
FilteredPopupFilter g_globalScaleRootFilter = {};
FilteredPopupFilter g_globalScaleFilter = {};

void RenderGlobalScaleWindow()
{
    bool& visible = g_editorState.globalScaleVisible;
    if (!visible)
        return;
    ImGui::SetNextWindowSize(ImVec2(720.0f, 270.0f), ImGuiCond_FirstUseEver);
    const std::string& title = WindowTitle(Icons::kMusic, "window.global_scale", "global_scale");
    if (Dock::Begin(title.c_str(), &visible, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        DrawWindowTitleBarHelp("window.global_scale_help");
        DrawLock();
        ImGui::SameLine();
        DrawRootButton();
        // The engine's root follows the editor's while the window is open
        // (as stored: the engine takes it modulo 12 as the name does, and
        // start-up, preset loads and undo keep the two equal, so opening the
        // window changes no route hash).
        g_globalScaleRoot.store(g_editorState.globalScaleRoot);
        ImGui::SameLine(0.0f, 0.0f);
        DrawTypeButton();
        // Must run before the keyboard section. That section stores whatever the keys hold, so
        // with stale keys it would overwrite a mask set by a preset load or an undo.
        if (g_globalScalePitchMask.load() != g_globalScaleKeyboardMaskSeen)
            GlobalScaleWindow::MirrorPitchMaskIntoKeyboard(g_globalScalePitchMask.load());
        DrawKeyboardSection();
        g_shown.frame = ImGui::GetFrameCount();
    }
    Dock::End();
}

namespace GlobalScaleWindow {

void MirrorPitchMaskIntoKeyboard(std::uint16_t pitchMask)
{
    const std::uint16_t bits = pitchMask & kPitchClassBits;
    // Only the low twelve bits are replaced. With every note set, a mask of 0x0AB5 leaves notes 0,
    // 2, 4, 5, 7, 9 and 11 set in the first octave and note 12 upwards untouched.
    g_globalScaleKeyboardMask.m0 = (g_globalScaleKeyboardMask.m0 & ~std::uint64_t{kPitchClassBits}) | bits;
    g_globalScaleKeyboardMask.min = 0;
    g_globalScaleKeyboardMask.max = 11;
    // The mask is remembered whole, not cut to twelve bits, because the caller compares it with
    // the global value as stored.
    g_globalScaleKeyboardMaskSeen = pitchMask;
}

int ShownScaleIndex(std::uint8_t storedType, std::uint8_t root, std::uint16_t pitchMask)
{
    const auto r = static_cast<std::uint8_t>(root % 12);
    // The stored type is tried first because several named scales can share one set of pitch
    // classes, and the user's own choice should keep its name. A stored type past the end of the
    // list is shown as the last entry, which keeps the result usable as an index.
    if (Tavrin::GetAbsoluteNoteScalePitchMask(r, storedType) == pitchMask)
        return storedType < Tavrin::kNoteScaleCount ? storedType : Tavrin::kNoteScaleCount - 1;
    for (int index = 0; index < Tavrin::kNoteScaleCount; ++index)
        if (Tavrin::GetAbsoluteNoteScalePitchMask(r, static_cast<std::uint8_t>(index)) == pitchMask)
            return index;
    return -1;
}

void ChooseRoot(std::uint8_t root)
{
    g_editorState.globalScaleRoot = root;
    StoreScale(root, g_editorState.globalScaleType);
}

void ChooseScaleType(std::uint8_t scaleType)
{
    g_editorState.globalScaleType = scaleType;
    // The type is combined with the root modulo 12, so a stored root of 14 builds the scale on 2.
    StoreScale(EffectiveRoot(), scaleType);
}

const Shown& ShownForTesting()
{
    return g_shown;
}

void ResetForTesting()
{
    // Resets only what the window itself owns; the editor state and the global pitch mask keep
    // their values.
    g_globalScaleKeyboardMask = InitialKeyboardMask();
    g_globalScaleKeyboardMaskSeen = kPitchClassBits;
    std::memset(g_globalScaleRootFilter, 0, sizeof g_globalScaleRootFilter);
    std::memset(g_globalScaleFilter, 0, sizeof g_globalScaleFilter);
    g_shown = Shown{};
}

} // namespace GlobalScaleWindow
