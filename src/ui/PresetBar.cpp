/*
 * Draws the Load and Save pair and the "..." menu of a preset bar from a record the caller fills.
 * A click on a button only opens a popup; the picker and the save popup are submitted on every
 * call, which is what keeps them alive across frames, and they receive the record's callbacks to
 * act with. Popup ids depend on the id stack, so each popup is opened and drawn in the same id
 * scope.
 */
#include "ui/PresetBar.h"

#include <imgui.h>

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

void DrawPresetLoadSaveButtons(const PresetLoadSaveButtons& bar)
{
    using Tavrin::Localization::Get;

    ImGui::PushID(bar.loadScopeId);
    const char* loadLabel = Get("routing.load_preset_label");
    if (loadLabel[0] == '\0')
        loadLabel = Get(bar.loadFallbackKey);
    if (DrawToolButton(loadLabel, Icons::kFolderOpen, ToolButtonSegment::Left, false, ToolButtonSize::Large,
                       ToolButtonEmphasis::Normal)) {
        // The list is read again before the popup opens, so its first frame already shows the new
        // rows.
        if (bar.refresh)
            bar.refresh();
        OpenFilteredPopup(kFilteredPopupId, *bar.filter);
    }
    ItemProbe::Note(bar.loadProbe, bar.probeKey);
    Tooltip::SetItem("%s", Get(bar.loadTooltipKey));
    // Items and filter are dereferenced even while the popup is closed, so the caller must set
    // both.
    DrawFilteredPopup(kFilteredPopupId, *bar.items, *bar.filter, bar.emptyText ? bar.emptyText() : nullptr, {},
                      bar.load);
    ImGui::PopID();

    ImGui::SameLine(0.0f, 0.0f);
    if (DrawToolButton(Get("routing.save_preset_label"), Icons::kFloppyDisk, ToolButtonSegment::Right, false,
                       ToolButtonSize::Large, ToolButtonEmphasis::Normal)) {
        if (bar.beforeSaveOpens)
            bar.beforeSaveOpens();
        ImGui::OpenPopup(bar.savePopupId);
    }
    ItemProbe::Note(bar.saveProbe, bar.probeKey);
    Tooltip::SetItem("%s", Get(bar.saveTooltipKey));
    // Drawn outside the Load scope, as it was opened there; metadata and savePopup must not be
    // null.
    DrawPresetSavePopup(bar.savePopupId, bar.nameInputId, bar.nameBuffer, bar.nameBufferSize, *bar.metadata, bar.save,
                        bar.popupSaveTooltipKey, false, nullptr, *bar.savePopup);
}

void DrawPresetMoreActions(const PresetMoreActions& more)
{
    using Tavrin::Localization::Get;

    if (more.scopeId != nullptr)
        ImGui::PushID(more.scopeId);
    if (DrawToolButton(more.buttonId, Icons::kEllipsis, ToolButtonSegment::Standalone, false, ToolButtonSize::Normal,
                       ToolButtonEmphasis::Normal))
        ImGui::OpenPopup(more.popupId);
    ItemProbe::Note(more.moreProbe, more.probeKey);
    Tooltip::SetItem("%s", Get(more.buttonTooltipKey));
    if (ImGui::BeginPopup(more.popupId)) {
        if (IconMenuItem(Icons::kFolder, Get("routing.open_folder_label")))
            OpenPresetsFolder();
        ItemProbe::Note(more.openFolderProbe, more.probeKey);
        Tooltip::SetItem("%s", Get(more.openFolderTooltipKey));
        ImGui::Separator();
        // The item stands first in the condition, so it is drawn even without a callback.
        if (IconMenuItem(Icons::kRotateLeft, Get("routing.initialize_label")) && more.initialize)
            more.initialize();
        ItemProbe::Note(more.initializeProbe, more.probeKey);
        Tooltip::SetItem("%s", Get(more.initializeTooltipKey));
        ImGui::EndPopup();
    }
    if (more.scopeId != nullptr)
        ImGui::PopID();
}
