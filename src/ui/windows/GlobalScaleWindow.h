// The global scale window: the one scale that every modifier and arpeggiator
// following the global scale snaps to, chosen by root and named scale or
// edited pitch class by pitch class on a small keyboard, and the lock that
// keeps it when a route preset is loaded. Main thread only, inside a frame
// (the helpers work anywhere on the main thread).
#pragma once

#include <cstdint>
#include <string>

#include <imgui.h>

#include "model/Modifier.h"
#include "ui/FilteredPopup.h"

// Draws the window while the editor state's `globalScaleVisible` is set;
// called every frame by the frame driver.
void RenderGlobalScaleWindow();

// The key set the window's keyboard edits: its notes 0 to 11 mirror the
// global pitch-class mask (all 128 notes set and the range 0 to 11 at start).
extern Tavrin::KeyMask g_globalScaleKeyboardMask;
// The pitch mask last mirrored into the keyboard (0x0FFF at start); a pitch
// mask that differs was changed elsewhere (preset load, undo, redo).
extern std::uint16_t g_globalScaleKeyboardMaskSeen;
// The filter texts of the root and the scale type lists.
extern FilteredPopupFilter g_globalScaleRootFilter;
extern FilteredPopupFilter g_globalScaleFilter;

namespace GlobalScaleWindow {

// Puts `pitchMask` into notes 0 to 11 of the keyboard mask (the other 116
// notes unchanged), sets its range to 0 to 11 and remembers the mask as seen.
void MirrorPitchMaskIntoKeyboard(std::uint16_t pitchMask);

// The named scale the window shows for `pitchMask` at `root` (taken modulo
// 12): the stored type when its mask matches, else the first of the 120 that
// does; -1 when none does (a custom set of pitch classes).
int ShownScaleIndex(std::uint8_t storedType, std::uint8_t root, std::uint16_t pitchMask);

// A choice from the root or the scale type list: stores it in the editor
// state, then sets the global pitch mask (and the keyboard) to the stored
// scale at the stored root.
void ChooseRoot(std::uint8_t root);
void ChooseScaleType(std::uint8_t scaleType);

// ---- Test hooks -------------------------------------------------------------
//
// Controls named for ItemProbe: "global_scale_lock", "global_scale_root" and
// "global_scale_type".

// What the last frame that drew the window's contents showed.
struct Shown {
    std::string rootLabel;
    std::string typeLabel;
    int frame = -1; // the toolkit frame it was drawn in
};
const Shown& ShownForTesting();

// The keyboard mask, its seen mask, the filters and the shown record back to
// their start.
void ResetForTesting();

} // namespace GlobalScaleWindow
