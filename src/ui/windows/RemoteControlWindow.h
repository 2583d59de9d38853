// The remote control window: program changes on an input port that load a
// route-set preset, and controllers on an input port that set one of the 32
// script macro values. It edits g_remoteControlConfig in place; mappings act
// at once, macros once they are published to the engine's tables. Main
// thread only, inside a frame (the helpers work anywhere on the main
// thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "model/RemoteControl.h"

// Draws the window while the editor state's `remoteControlVisible` is set;
// called every frame by the frame driver.
void RenderRemoteControlWindow();

inline constexpr std::size_t kMaxRemoteControlMappings = 128;

// The value an entry of `list` may take on `portId` for its `member`
// (RemoteControlMapping::programIndex or RemoteControlMacro::ccNumber):
// `wanted` when no other entry of that port uses it, else the lowest value
// 0 to 127 that no other entry of that port uses, else `wanted` when all 128
// are taken. The entry at `skipIndex` is not compared; the list's size
// compares every entry.
template <typename Entry>
int ResolveRemoteControlValue(const std::vector<Entry>& list, std::int32_t Entry::*member, std::size_t skipIndex,
                              std::uint64_t portId, int wanted)
{
    bool used[128] = {};
    bool wantedTaken = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i == skipIndex || list[i].inputPortId != portId)
            continue;
        const std::int32_t value = list[i].*member;
        if (value == wanted)
            wantedTaken = true;
        if (value >= 0 && value < 128)
            used[value] = true;
    }
    if (!wantedTaken)
        return wanted;
    for (int value = 0; value < 128; ++value)
        if (!used[value])
            return value;
    return wanted;
}

// Removes macro `index` and moves the live macro values of the later slots
// down one with their macros; the freed last slot reads 0. An index past the
// list is ignored.
void RemoveRemoteControlMacro(std::size_t index);

namespace RemoteControlWindow {

// ---- Test hooks -------------------------------------------------------------
//
// Controls named for ItemProbe: "add_remote_mapping", "add_remote_macro";
// per row index "remove_mapping", "remote_mapping_input", "program_index",
// "remote_route_preset", "remove_macro", "remote_macro_input", "macro_cc"
// and "macro_value". A picker's name covers its button (the square at its
// left end) and its label.

// What the last frame that drew the window's contents showed.
struct ShownPicker {
    std::string label;
    bool missing = false; // drawn in the warning colour
};
struct ShownRow {
    ShownPicker input;
    ShownPicker preset;    // mappings: the preset picker
    std::string macroName; // macros: "macro(n)"
};
struct Shown {
    bool addMappingDisabled = false;
    bool addMacroDisabled = false;
    bool noPresetsWarning = false;
    bool noInputsText = false;
    std::vector<ShownRow> mappings;
    std::vector<ShownRow> macros;
    std::vector<std::string> presetItems; // the preset picker's rows
    int frame = -1;
};
const Shown& ShownForTesting();

// Forgets the preset list, the filters, the warning and the shown record.
void ResetForTesting();

} // namespace RemoteControlWindow
