// The pieces every preset bar is made of: the Load and Save pair at its
// head (the route configuration window, the arpeggiator editor, the
// modifier editor), where Load opens the picker of the site's presets and
// Save the site's save popup, and the "..." menu (those and the routing
// window). What differs between the sites (ids, probes, texts, the lists
// and what a choice, a save or initialising does) comes in one record.
// Main thread only, inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/Presets.h"
#include "ui/FilteredPopup.h"
#include "ui/routing/PresetSavePopup.h"

struct PresetLoadSaveButtons {
    const char* loadScopeId = "";       // id scope of the Load button and its picker
    const char* loadFallbackKey = "";   // Load's text while "routing.load_preset_label" is empty
    const char* loadTooltipKey = "";
    const char* loadProbe = "";         // item probe names of the two buttons,
    const char* saveProbe = "";         // both under probeKey
    std::uint64_t probeKey = 0;
    const char* saveTooltipKey = "";

    // The load picker: its rows and filter, the text while it lists
    // nothing (asked after Load may have read the list again; null, or null
    // returned: the picker's own), what Load does before the picker opens
    // (read the list again) and what choosing a row does.
    const std::vector<FilteredPopupItem>* items = nullptr;
    FilteredPopupFilter* filter = nullptr;
    const char* (*emptyText)() = nullptr;
    std::function<void()> refresh;
    FilteredPopupAction load;

    // The save popup (see DrawPresetSavePopup; never modal here) and what
    // Save does before it opens (null: nothing).
    const char* savePopupId = "";
    const char* nameInputId = "";
    char* nameBuffer = nullptr;
    std::size_t nameBufferSize = 0;
    Tavrin::PresetMetadata* metadata = nullptr;
    std::function<bool()> save;
    const char* popupSaveTooltipKey = "";
    PresetSavePopupState* savePopup = nullptr;
    std::function<void()> beforeSaveOpens;
};

// Draws Load and Save as one segmented pair on the current line, the
// picker and the save popup; the cursor ends after Save on the same line's
// item flow (the caller adds SameLine for what follows).
void DrawPresetLoadSaveButtons(const PresetLoadSaveButtons& bar);

// The "..." button of a preset bar and its menu: open the presets folder,
// then, past a separator, initialise what the bar edits.
struct PresetMoreActions {
    const char* scopeId = nullptr; // id scope of the button and its menu (null: the caller's)
    const char* buttonId = "##more";
    const char* popupId = "##actions";
    const char* buttonTooltipKey = "common.more_actions_tooltip";
    const char* moreProbe = "";        // item probe names of the button and the
    const char* openFolderProbe = "";  // two entries, all under probeKey
    const char* initializeProbe = "";
    std::uint64_t probeKey = 0;
    const char* openFolderTooltipKey = "";
    const char* initializeTooltipKey = "";
    std::function<void()> initialize;
};

void DrawPresetMoreActions(const PresetMoreActions& more);
