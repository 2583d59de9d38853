// The first row of every arpeggiator editor: load and save arpeggiator
// presets (".arpeggiator.json" in the "presets" folder), copy and paste
// settings between arpeggiators, open the presets folder and go back to the
// settings of a new arpeggiator. It changes only the settings it is given:
// the processor's id, source port and active flag are not its business.
// Every editor shares one working state (the preset list, the load filter,
// the save popup's name and metadata) and one clipboard, both kept until the
// program ends. Main thread only, inside a frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/Presets.h"
#include "model/Processor.h"
#include "ui/FilteredPopup.h"
#include "ui/routing/PresetSavePopup.h"

inline constexpr std::size_t kArpeggiatorPresetNameBufferSize = 128;

// The working state shared by every arpeggiator editor's preset bar.
struct ArpeggiatorPresetBarState {
    // True while the lists below are current; false makes the next drawn
    // bar read the folder again.
    bool refreshPresets = false;
    std::vector<std::string> presets;            // names, folder order
    std::vector<Tavrin::PresetInfo> presetInfos; // with metadata, by group then name
    std::vector<FilteredPopupItem> presetItems;  // rows of the load popup
    FilteredPopupFilter presetFilter{};          // the load popup's filter
    char newArpeggiatorPresetName[kArpeggiatorPresetNameBufferSize] = {};
    Tavrin::PresetMetadata newArpeggiatorPresetMetadata;
    PresetSavePopupState savePopup;
};
ArpeggiatorPresetBarState& ArpeggiatorPresetState();

// The settings clipboard of every arpeggiator editor; Paste stays disabled
// until something was copied.
extern Tavrin::ArpeggiatorSettings g_arpeggiatorSettingsClipboard;
extern bool g_hasArpeggiatorSettingsClipboard;

// Draws the bar for the settings of the editor `id` (the editor's window id
// without "###processor_editor_"; it names the save popup).
void DrawArpeggiatorPresetBar(Tavrin::ArpeggiatorSettings& settings, std::string_view id);

// The item-probe key under which an editor's bar and controls name their
// items (tests tell the windows apart by it).
std::uint64_t ArpeggiatorEditorProbeKey(std::string_view id);

// Rebuilds the lists from the "presets" folder and marks them current.
// Without the application-data folder the names stay as they were.
void RefreshArpeggiatorPresetList();

// Loads the preset `name` into `settings` (a file without "settings" gives
// the settings of a new arpeggiator; the step storage is completed). A
// missing, unreadable or malformed file leaves them as they were, without a
// message. Either way the save popup's name becomes `name` (cut to fit) and,
// when the list knows the preset, its metadata the preset's.
void LoadArpeggiatorPreset(Tavrin::ArpeggiatorSettings& settings, std::string_view name);

// Writes `settings` as the preset named by the save popup's field with its
// metadata; true when written (the list is then rebuilt on the next frame).
// A refused name or a failed write is logged by the preset writer.
bool SaveArpeggiatorPreset(const Tavrin::ArpeggiatorSettings& settings);

void CopyArpeggiatorSettings(const Tavrin::ArpeggiatorSettings& settings);
// Nothing without a copy; otherwise every field, lanes and controller lanes
// included, then the step storage is completed.
void PasteArpeggiatorSettings(Tavrin::ArpeggiatorSettings& settings);
// The settings of a new arpeggiator: four steps, no controller lanes.
void InitializeArpeggiatorSettings(Tavrin::ArpeggiatorSettings& settings);

namespace ArpeggiatorPresets {
// Back to the start: empty lists, filter and name, default metadata, an
// empty clipboard.
void ResetForTesting();
} // namespace ArpeggiatorPresets
