/*
 * Draws the form for saving a preset, along with the icon tables, list builders and name check
 * that go with it. DrawPresetSavePopup runs once per frame while open: it copies the group into
 * the state's buffer when the popup appears, lets the group, icon and colour pickers edit, writes
 * the group back to the metadata, then checks the name before offering Save. Icon and colour go
 * straight into the caller's metadata, and nothing here undoes them when the form closes unsaved.
 * Writing the preset is left to the save callback, whose result decides whether the form closes.
 */
#include "ui/routing/PresetSavePopup.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Platform.h"
#include "app/Utf8Text.h"
#include "model/FileNames.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

// This table, kPresetIconIds and kPresetIconLabelKeys are parallel: one index selects the glyph,
// the id and the label key of the same icon. A new icon has to go in at the same position in all
// three and kPresetIconCount raised with it, because std::array fills a missing entry with a null
// pointer without an error.
const std::array<const char*, kPresetIconCount> kPresetIcons = {
    "\xEF\x80\x85", // U+F005 star
    "\xEF\x80\x84", // U+F004 heart
    "\xEF\x81\xAD", // U+F06D fire
    "\xEF\x81\xAC", // U+F06C leaf
    "\xEF\x83\x82", // U+F0C2 cloud
    "\xEF\x86\x85", // U+F185 sun
    "\xEF\x86\x86", // U+F186 moon
    "\xEF\x83\xA7", // U+F0E7 bolt
    "\xEF\x8E\xA5", // U+F3A5 gem
    "\xEF\x94\xA1", // U+F521 crown
    "\xEF\x84\xB5", // U+F135 rocket
    "\xEF\x85\x8E", // U+F14E compass
    "\xEF\x83\xAB", // U+F0EB lightbulb
    "\xEF\x80\xAE", // U+F02E bookmark
    "\xEF\x80\xA4", // U+F024 flag
    "\xEF\x80\xAB", // U+F02B tag
    "\xEF\x82\x91", // U+F091 trophy
    "\xEF\x84\xAE", // U+F12E puzzle
    "\xEF\x85\x80", // U+F140 bullseye
    "\xEF\x81\xAE", // U+F06E eye
    "\xEF\x9B\xA2", // U+F6E2 ghost
    "\xEF\x9B\x95", // U+F6D5 dragon
    "\xEF\x94\xAD", // U+F52D feather
    "\xEF\x8B\x9C", // U+F2DC snowflake
    "\xEF\x94\xB4", // U+F534 infinity
    "\xEF\x97\x92", // U+F5D2 atom
    "\xEF\x97\x9C", // U+F5DC brain
    "\xEF\x95\xB7", // U+F577 fingerprint
    "\xEF\x86\xB0", // U+F1B0 paw
    "\xEF\x9B\xBA", // U+F6FA mask
    "\xEF\x91\x81", // U+F441 chess knight
    "\xEF\x9E\xB6", // U+F7B6 mug hot
    "\xEF\x80\xB0", // U+F030 camera
    "\xEF\x82\xAC", // U+F0AC globe
    "\xEF\x87\x98", // U+F1D8 paper plane
    "\xEF\x84\xBD", // U+F13D anchor
    "\xEF\x88\x99", // U+F219 diamond
    "\xEF\x83\xB3", // U+F0F3 bell
};

// These strings are what the icon picker stores in the metadata, so changing one makes presets
// that carry the old id fall back to the first icon.
const std::array<const char*, kPresetIconCount> kPresetIconIds = {
    "star",      "heart",     "fire",     "leaf",        "cloud",       "sun",     "moon",    "bolt",
    "gem",       "crown",     "rocket",   "compass",     "lightbulb",   "bookmark", "flag",   "tag",
    "trophy",    "puzzle",    "bullseye", "eye",         "ghost",       "dragon",  "feather", "snowflake",
    "infinity",  "atom",      "brain",    "fingerprint", "paw",         "mask",    "chess_knight",
    "mug_hot",   "camera",    "globe",    "paper_plane", "anchor",      "diamond", "bell",
};

const std::array<const char*, kPresetIconCount> kPresetIconLabelKeys = {
    "preset.icon.star",        "preset.icon.heart",       "preset.icon.fire",     "preset.icon.leaf",
    "preset.icon.cloud",       "preset.icon.sun",         "preset.icon.moon",     "preset.icon.bolt",
    "preset.icon.gem",         "preset.icon.crown",       "preset.icon.rocket",   "preset.icon.compass",
    "preset.icon.lightbulb",   "preset.icon.bookmark",    "preset.icon.flag",     "preset.icon.tag",
    "preset.icon.trophy",      "preset.icon.puzzle",      "preset.icon.bullseye", "preset.icon.eye",
    "preset.icon.ghost",       "preset.icon.dragon",      "preset.icon.feather",  "preset.icon.snowflake",
    "preset.icon.infinity",    "preset.icon.atom",        "preset.icon.brain",    "preset.icon.fingerprint",
    "preset.icon.paw",         "preset.icon.mask",        "preset.icon.chess_knight",
    "preset.icon.mug_hot",     "preset.icon.camera",      "preset.icon.globe",    "preset.icon.paper_plane",
    "preset.icon.anchor",      "preset.icon.diamond",     "preset.icon.bell",
};

// Linear search by id: "moon" gives 6. An empty or unknown id gives 0, the star, so the result can
// index the icon tables without a further check.
std::size_t PresetIconIndex(std::string_view id)
{
    for (std::size_t i = 0; i < kPresetIconIds.size(); ++i)
        if (id == kPresetIconIds[i])
            return i;
    return 0;
}

// Built afresh on each call, since the labels depend on the language and the icon colour is copied
// from the current g_uiColors.
std::vector<FilteredPopupItem> PresetIconPickerItems()
{
    std::vector<FilteredPopupItem> items;
    items.reserve(kPresetIconCount);
    for (std::size_t i = 0; i < kPresetIconCount; ++i) {
        FilteredPopupItem item;
        item.label = Tavrin::Localization::Get(kPresetIconLabelKeys[i]);
        item.id = static_cast<std::int64_t>(i);
        item.icon = kPresetIcons[i];
        item.iconColor = g_uiColors.text;
        item.useIconColor = true;
        items.push_back(std::move(item));
    }
    return items;
}

// One row per preset in the order given. All rows carry id 0, so a pick cannot be told by its id;
// the label carries the preset's name.
std::vector<FilteredPopupItem> BuildPresetPopupItems(const std::vector<Tavrin::PresetInfo>& infos)
{
    std::vector<FilteredPopupItem> items;
    items.reserve(infos.size());
    for (const Tavrin::PresetInfo& info : infos) {
        FilteredPopupItem item;
        item.label = info.name;
        item.id = 0;
        item.icon = kPresetIcons[PresetIconIndex(info.metadata.icon)];
        item.iconColor = ImVec4(info.metadata.color[0], info.metadata.color[1], info.metadata.color[2], 1.0f);
        item.useIconColor = true;
        item.group = info.metadata.group.empty() ? std::string("Default") : info.metadata.group;
        items.push_back(std::move(item));
    }
    return items;
}

void OpenPresetsFolder()
{
    const std::filesystem::path folder = PresetFolderPath(false);
    if (folder.empty())
        return;
    // The error_code overload reports a failure here instead of throwing out of the UI frame.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec); // a failure shows when opening
    Tavrin::Platform::OpenPath(folder);
}

void CopyTextCut(char* buffer, std::size_t size, std::string_view text)
{
    if (buffer == nullptr || size == 0)
        return;
    // One byte is held back for the terminator, so a 64-byte buffer receives at most 63 bytes of
    // text; without the subtraction the closing zero could land past the end.
    const std::size_t length = Tavrin::Utf8PrefixLength(text, size - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// Blank names, the empty one included, are caught first. After that IsValidPresetName alone
// decides, and the later tests only pick the reason: for a refused name, ".." gives the dots key,
// "a/b" the slash key, and whatever is left the control-character key. Null means the name can be
// used.
const char* PresetNameProblemKey(std::string_view name)
{
    const bool blank = std::all_of(name.begin(), name.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    });
    if (blank)
        return "preset.name_empty";
    if (Tavrin::IsValidPresetName(name))
        return nullptr;
    if (name == "." || name == "..")
        return "preset.name_dots";
    if (name.find('/') != std::string_view::npos)
        return "preset.name_slash";
    return "preset.name_control_characters";
}

namespace {

bool IsEmptyText(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

// The field writes into state.groupName while the user types, so OK has nothing to apply and only
// closes the popup. DrawPresetSavePopup carries the text into the metadata after this call.
void DrawGroupPicker(PresetSavePopupState& state)
{
    ImGui::PushID("preset_group_picker");
    const std::string label = NormalizePresetGroup(state.groupName);
    if (DrawToolButton(label.c_str(), Icons::kFolder, ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog,
                       ToolButtonEmphasis::Normal))
        ImGui::OpenPopup("##preset_group_popup");
    ItemProbe::Note("preset_group_button");
    Tooltip::SetItem("%s", Tavrin::Localization::Get("preset.group_tooltip"));

    if (ImGui::BeginPopup("##preset_group_popup")) {
        // Focus is taken on the first frame only; asking every frame would pull it back from the
        // OK button.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        // Fifteen text lines wide, so the field scales with the font: 240 pixels at a line height
        // of 16, 360 at 24.
        ImGui::SetNextItemWidth(240.0f / 16.0f * ImGui::GetTextLineHeight());
        ImGui::InputText("##preset_group_name", state.groupName, sizeof state.groupName);
        ItemProbe::Note("preset_group_name");
        ImGui::SameLine();
        if (DrawToolButton(Tavrin::Localization::Get("common.ok"), Icons::kCheck, ToolButtonSegment::Standalone,
                           false, ToolButtonSize::Dialog, ToolButtonEmphasis::Strong))
            ImGui::CloseCurrentPopup();
        ItemProbe::Note("preset_group_ok");
        Tooltip::SetItem("%s", Tavrin::Localization::Get("preset.group_done_tooltip"));
        CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

void DrawIconPicker(Tavrin::PresetMetadata& metadata, PresetSavePopupState& state)
{
    ImGui::PushID("preset_icon_picker");
    const std::size_t current = PresetIconIndex(metadata.icon);
    const std::string name = Tavrin::Localization::Get(kPresetIconLabelKeys[current]);
    const char* iconTooltip = Tavrin::Localization::Get("preset.icon_tooltip");
    const char* caption = Tavrin::Localization::Get("preset.icon_label");
    if (IsEmptyText(caption))
        caption = iconTooltip;
    std::string faceTooltip = name;
    if (name.empty())
        faceTooltip = iconTooltip;
    else if (IsEmptyText(caption))
        faceTooltip = name + "\n\n" + iconTooltip;

    if (DrawKnobButton(caption, kPresetIcons[current], KnobMode::Small, 0.0f, false, nullptr, faceTooltip.c_str(),
                       iconTooltip))
        OpenFilteredPopup(kFilteredPopupId, state.iconFilter);
    ItemProbe::Note("preset_icon_button");

    // The list is built only while the popup is open. The test comes after the press was handled,
    // so a popup opened just now can be drawn in the same frame.
    if (ImGui::IsPopupOpen(kFilteredPopupId)) {
        const std::vector<FilteredPopupItem> items = PresetIconPickerItems();
        DrawFilteredPopup(
            kFilteredPopupId, items, state.iconFilter, Tavrin::Localization::Get("common.no_matches"),
            [&name](const FilteredPopupItem& item) { return item.label == name; },
            [&metadata](const FilteredPopupItem& item) {
                if (item.id >= 0 && item.id < static_cast<std::int64_t>(kPresetIconCount))
                    metadata.icon = kPresetIconIds[static_cast<std::size_t>(item.id)];
            });
    }
    ImGui::PopID();
}

void DrawColorPicker(Tavrin::PresetMetadata& metadata)
{
    ImGui::PushID("preset_color_picker");
    if (DrawToolButton(Tavrin::Localization::Get("preset.color_label"), Icons::kPalette,
                       ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog, ToolButtonEmphasis::Normal))
        ImGui::OpenPopup("##preset_color_picker_popup");
    ItemProbe::Note("preset_color_button");
    Tooltip::SetItem("%s", Tavrin::Localization::Get("preset.color_tooltip"));
    if (ImGui::BeginPopup("##preset_color_picker_popup")) {
        // ColorPicker3 writes the three floats in place, so each change is in the metadata at once
        // and there is no confirm step.
        ImGui::ColorPicker3("##preset_color", metadata.color.data(),
                            ImGuiColorEditFlags_NoSmallPreview | ImGuiColorEditFlags_NoSidePreview);
        // Also while a number field of the picker is being typed in.
        CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }
    ImGui::PopID();
}

} // namespace

// Returns true only in the frame in which save succeeded. The open pointer may be null; when
// given, it is set to false on both a successful save and Escape.
bool DrawPresetSavePopup(const char* popupId, const char* nameInputId, char* nameBuffer, std::size_t nameBufferSize,
                         Tavrin::PresetMetadata& metadata, const std::function<bool()>& save,
                         const char* saveTooltipKey, bool modal, bool* open, PresetSavePopupState& state)
{
    // Both forms return without EndPopup when the popup is not showing, since Dear ImGui wants
    // that call only after a Begin that returned true.
    if (modal) {
        if (!PrepareModalPopup(popupId, open != nullptr && *open, false))
            return false;
        if (!ImGuiCompat::BeginPopupModal(popupId, open, ImGuiWindowFlags_AlwaysAutoResize))
            return false;
    } else if (!ImGui::BeginPopup(popupId)) {
        return false;
    }

    const bool appearing = ImGui::IsWindowAppearing();
    if (appearing)
        ImGui::SetKeyboardFocusHere();
    ImGui::InputText(nameInputId, nameBuffer, nameBufferSize);
    ItemProbe::NoteText("preset_name", 0, nameBuffer);

    // Must happen on the appearing frame and before the group is written back below: otherwise
    // text left from an earlier use would replace metadata.group. Copying on later frames would
    // overwrite what the user is typing.
    if (appearing)
        CopyTextCut(state.groupName, sizeof state.groupName, NormalizePresetGroup(metadata.group));

    DrawGroupPicker(state);
    ImGui::SameLine();
    DrawIconPicker(metadata, state);
    ImGui::SameLine();
    DrawColorPicker(metadata);

    // Done every frame, so save already sees the current group when Save is clicked further down.
    metadata.group = NormalizePresetGroup(state.groupName);

    DrawUiSeparator();
    // A name that cannot be a file is never offered to `save`: Save waits,
    // and the reason stands beside it.
    const char* problemKey = PresetNameProblemKey(nameBuffer != nullptr ? nameBuffer : "");
    if (problemKey != nullptr) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(g_uiColors.warning, "%s %s", Icons::kTriangleExclamation,
                           Tavrin::Localization::Get(problemKey));
        ItemProbe::Note("preset_name_problem");
        ImGui::SameLine();
    }
    const char* saveLabel = Tavrin::Localization::Get("common.save");
    AlignToolButtonsRight({saveLabel}, false);
    bool saved = false;
    ImGui::BeginDisabled(problemKey != nullptr);
    const bool saveClicked = DrawToolButton(saveLabel, Icons::kFloppyDisk, ToolButtonSegment::Standalone, false,
                                            ToolButtonSize::Dialog, ToolButtonEmphasis::Strong);
    ImGui::EndDisabled();
    if (saveClicked && problemKey == nullptr) {
        // An empty std::function would throw when called, so it is tested first. When save returns
        // false the form stays open with the entries intact.
        if (save && save()) {
            saved = true;
            if (open != nullptr)
                *open = false;
            ImGui::CloseCurrentPopup();
        }
    }
    ItemProbe::Note("preset_save_button");
    if (!IsEmptyText(saveTooltipKey))
        Tooltip::SetItem("%s", Tavrin::Localization::Get(saveTooltipKey));

    // Escape closes either form at once, also while the name is being typed,
    // as the modal form's close button does.
    if (!saved && PopupEscapePressed()) {
        if (open != nullptr)
            *open = false;
        ImGui::CloseCurrentPopup();
    }
    // Needed on every path that got past Begin, also after CloseCurrentPopup, which closes the
    // popup but does not end its window for this frame.
    ImGui::EndPopup();
    return saved;
}
