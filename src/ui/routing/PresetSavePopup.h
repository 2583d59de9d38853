// Preset display metadata (group, icon, colour) as every preset bar shows
// and edits it: the fixed table of preset icons, the items of the preset
// load pickers and of the icon picker, and the one popup through which
// route sets, single routes, modifier chains and arpeggiator settings are
// named and saved. Main thread only, inside a frame (the tables and item
// builders work anywhere once the texts are loaded).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "model/Presets.h"
#include "ui/FilteredPopup.h"

inline constexpr std::size_t kPresetIconCount = 38;

// Three parallel tables, indexed alike: the glyph (UTF-8), the id written
// to preset files (metadata "icon") and the localisation key of the name.
extern const std::array<const char*, kPresetIconCount> kPresetIcons;
extern const std::array<const char*, kPresetIconCount> kPresetIconIds;
extern const std::array<const char*, kPresetIconCount> kPresetIconLabelKeys;

// The position of `id` in kPresetIconIds (exact comparison); 0 (the star)
// for every id not in the table, the default "sliders" included.
std::size_t PresetIconIndex(std::string_view id);

// The 38 icons in table order: label = the localised name, id = the index,
// the glyph in the text colour.
std::vector<FilteredPopupItem> PresetIconPickerItems();

// One picker item per preset in the given order: label = the name (a
// choice is identified by its label; every id is 0), the preset's glyph in
// its colour, and its group ("Default" when empty) as the heading.
std::vector<FilteredPopupItem> BuildPresetPopupItems(const std::vector<Tavrin::PresetInfo>& infos);

// Copies `text` into a zero-terminated buffer of `size` bytes, cut to at most
// size - 1 bytes at the start of a UTF-8 character, so a long name never
// ends in half a character.
void CopyTextCut(char* buffer, std::size_t size, std::string_view text);

// Makes the presets folder if need be and opens it in the file manager;
// nothing without an application-data folder. A folder that cannot be made
// shows as a failure to open it.
void OpenPresetsFolder();

// The working state of one calling site of the save popup, kept by the
// caller as a function-local static and shared by every popup of that site.
struct PresetSavePopupState {
    char groupName[128] = "Default"; // the group field's text
    char iconFilter[kFilteredPopupFilterSize] = {}; // the icon picker's filter
};

// Why `name` cannot be saved as a preset, as the localisation key of the
// reason; null when it can. A name of white space only counts as empty (it
// would show as a blank row in every preset list); beyond that the rule is
// Tavrin::IsValidPresetName's, with one reason each for "." and "..", a '/'
// and control characters.
const char* PresetNameProblemKey(std::string_view name);

// Draws the save popup `popupId` for one frame: the name field (focused when
// the popup appears) on the caller's buffer, the group, icon and colour
// pickers editing `metadata` in place, and Save, which calls `save`. While
// the name cannot be saved (PresetNameProblemKey) Save is disabled and the
// reason shows beside it. True from `save` closes the popup (and clears
// *open), false keeps it open with its contents. Modal: the popup is shown while *open is true (waiting, as
// every modal does, while the message box or another popup shows), and its
// title-bar close button clears *open. Not modal: the caller opens it with
// ImGui::OpenPopup(popupId) in the same id scope, and `open` may be null.
// Whatever was chosen stays in `metadata` when the popup closes unsaved.
// Returns true in the frame a save succeeded.
bool DrawPresetSavePopup(const char* popupId, const char* nameInputId, char* nameBuffer, std::size_t nameBufferSize,
                         Tavrin::PresetMetadata& metadata, const std::function<bool()>& save,
                         const char* saveTooltipKey, bool modal, bool* open, PresetSavePopupState& state);
