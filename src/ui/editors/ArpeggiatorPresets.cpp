/*
 * Draws the preset bar of an arpeggiator editor and carries out its actions on the settings of the
 * editor being drawn. The lists, the popup's name and the clipboard are shared by all editors,
 * while the button callbacks are bound to one editor's settings for each call. The folder is read
 * only when the lists are marked stale, which is the case at the start and after a successful
 * save. Load, paste and initialise each replace the whole settings object and then complete its
 * step storage.
 */
#include "ui/editors/ArpeggiatorPresets.h"

#include <filesystem>
#include <system_error>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/Localization.h"
#include "app/Platform.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/PresetBar.h"
#include "ui/routing/PresetSavePopup.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

Tavrin::ArpeggiatorSettings g_arpeggiatorSettingsClipboard;
bool g_hasArpeggiatorSettingsClipboard = false;

namespace {

using Tavrin::Localization::Get;

ArpeggiatorPresetBarState g_state;

} // namespace

ArpeggiatorPresetBarState& ArpeggiatorPresetState()
{
    return g_state;
}

std::uint64_t ArpeggiatorEditorProbeKey(std::string_view id)
{
    // Only the text of the id is hashed, not ImGui's id stack, so the bar and the controls get the
    // same key although they are drawn in different windows.
    return ImHashStr(id.data(), id.size());
}

void DrawArpeggiatorPresetBar(Tavrin::ArpeggiatorSettings& settings, std::string_view id)
{
    const std::uint64_t probeKey = ArpeggiatorEditorProbeKey(id);
    // Done before the list is handed to the popup, so a preset saved in the frame before already
    // appears in it.
    if (!g_state.refreshPresets)
        RefreshArpeggiatorPresetList();

    const std::string& savePopupId =
        CachedTitle({"save_arpeggiator_preset_", id}, {Tavrin::Localization::Get("popup.save_preset")});
    // The callbacks capture `settings` by reference, so the shared popup state acts on the editor
    // whose bar is drawn.
    PresetLoadSaveButtons bar;
    bar.loadScopeId = "arpeggiator_presets";
    bar.loadFallbackKey = "processor.load_preset";
    bar.loadTooltipKey = "processor.load_preset";
    bar.loadProbe = "arpeggiator_preset_load";
    bar.saveProbe = "arpeggiator_preset_save";
    bar.probeKey = probeKey;
    bar.saveTooltipKey = "processor.save_preset_tooltip";
    bar.items = &g_state.presetItems;
    bar.filter = &g_state.presetFilter;
    // An empty popup has two causes: no presets exist, or the filter matches none of them.
    bar.emptyText = [] {
        return g_state.presetItems.empty() ? Get("processor.no_presets_available") : Get("common.no_matches");
    };
    bar.refresh = [] { RefreshArpeggiatorPresetList(); };
    bar.load = [&settings](const FilteredPopupItem& item) { LoadArpeggiatorPreset(settings, item.label); };
    bar.savePopupId = savePopupId.c_str();
    bar.nameInputId = "###new_arpeggiator_preset_name";
    bar.nameBuffer = g_state.newArpeggiatorPresetName;
    bar.nameBufferSize = sizeof g_state.newArpeggiatorPresetName;
    bar.metadata = &g_state.newArpeggiatorPresetMetadata;
    bar.save = [&settings] { return SaveArpeggiatorPreset(settings); };
    bar.popupSaveTooltipKey = "processor.save_preset_tooltip";
    bar.savePopup = &g_state.savePopup;
    DrawPresetLoadSaveButtons(bar);

    ImGui::SameLine();
    if (DrawToolButton(Get("processor.copy_label"), Icons::kClipboard, ToolButtonSegment::Left, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        CopyArpeggiatorSettings(settings);
    ItemProbe::Note("arpeggiator_copy", probeKey);
    Tooltip::SetItem("%s", Get("modifier.copy_settings"));

    ImGui::SameLine(0.0f, 0.0f);
    // Evaluated after the copy button, so a copy made in this frame enables paste at once.
    ImGui::BeginDisabled(!g_hasArpeggiatorSettingsClipboard);
    if (DrawToolButton(Get("processor.paste_label"), Icons::kPaste, ToolButtonSegment::Right, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        PasteArpeggiatorSettings(settings);
    ItemProbe::Note("arpeggiator_paste", probeKey);
    Tooltip::SetItem("%s", Get("modifier.paste_settings"));
    ImGui::EndDisabled();

    ImGui::SameLine();
    PresetMoreActions more;
    more.scopeId = "preset_actions";
    more.moreProbe = "arpeggiator_preset_more";
    more.openFolderProbe = "arpeggiator_open_folder";
    more.initializeProbe = "arpeggiator_initialize";
    more.probeKey = probeKey;
    more.openFolderTooltipKey = "processor.open_presets_folder";
    more.initializeTooltipKey = "processor.initialize_tooltip";
    more.initialize = [&settings] { InitializeArpeggiatorSettings(settings); };
    DrawPresetMoreActions(more);
}

void RefreshArpeggiatorPresetList()
{
    // Each list is built from the one before it: names, then infos, then popup rows. Rebuild all
    // three together.
    ListPresets(Tavrin::kArpeggiatorPresetSuffix, g_state.presets);
    g_state.presetInfos = MakePresetInfoList(g_state.presets, Tavrin::kArpeggiatorPresetSuffix);
    g_state.presetItems = BuildPresetPopupItems(g_state.presetInfos);
    g_state.refreshPresets = true;
}

void LoadArpeggiatorPreset(Tavrin::ArpeggiatorSettings& settings, std::string_view name)
{
    // The file is read into a separate object, so a failed read cannot leave the settings half
    // replaced.
    Tavrin::ArpeggiatorSettings loaded;
    if (ReadArpeggiatorPresetFile(name, loaded)) {
        settings = std::move(loaded);
        settings.EnsureStepStorage(0);
    }
    CopyTextCut(g_state.newArpeggiatorPresetName, sizeof g_state.newArpeggiatorPresetName, name);
    // If no entry has this name, the popup keeps the metadata it had.
    for (const Tavrin::PresetInfo& info : g_state.presetInfos) {
        if (info.name == name) {
            g_state.newArpeggiatorPresetMetadata = info.metadata;
            break;
        }
    }
}

bool SaveArpeggiatorPreset(const Tavrin::ArpeggiatorSettings& settings)
{
    if (!WriteArpeggiatorPresetFile(g_state.newArpeggiatorPresetName, settings,
                                    g_state.newArpeggiatorPresetMetadata))
        return false;
    // A failed write returns earlier and leaves the lists marked as they were.
    g_state.refreshPresets = false;
    return true;
}

void CopyArpeggiatorSettings(const Tavrin::ArpeggiatorSettings& settings)
{
    g_arpeggiatorSettingsClipboard = settings;
    g_hasArpeggiatorSettingsClipboard = true;
}

void PasteArpeggiatorSettings(Tavrin::ArpeggiatorSettings& settings)
{
    // The button is disabled in this case; the check covers direct calls.
    if (!g_hasArpeggiatorSettingsClipboard)
        return;
    settings = g_arpeggiatorSettingsClipboard;
    settings.EnsureStepStorage(0);
}

void InitializeArpeggiatorSettings(Tavrin::ArpeggiatorSettings& settings)
{
    settings = Tavrin::ArpeggiatorSettings{};
    settings.EnsureStepStorage(0);
}

namespace ArpeggiatorPresets {
void ResetForTesting()
{
    // A fresh state counts as stale, so the next bar reads the folder again.
    g_state = ArpeggiatorPresetBarState{};
    g_arpeggiatorSettingsClipboard = Tavrin::ArpeggiatorSettings{};
    g_hasArpeggiatorSettingsClipboard = false;
}
} // namespace ArpeggiatorPresets
