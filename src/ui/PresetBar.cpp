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
        if (bar.refresh)
            bar.refresh();
        OpenFilteredPopup(kFilteredPopupId, *bar.filter);
    }
    ItemProbe::Note(bar.loadProbe, bar.probeKey);
    Tooltip::SetItem("%s", Get(bar.loadTooltipKey));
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
    DrawPresetSavePopup(bar.savePopupId, bar.nameInputId, bar.nameBuffer, bar.nameBufferSize, *bar.metadata, bar.save,
                        bar.popupSaveTooltipKey, false, nullptr, *bar.savePopup);
}
