// The scale settings of scale modifiers and arpeggiators in scale mode, and
// the list of the 120 named scales that every scale type picker offers (the
// global scale window's too). Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Modifier.h"
#include "ui/FilteredPopup.h"

// One row per named scale in table order: "bank / name", id = the scale
// index, no icon, no group. Built on first use and never changed.
const std::vector<FilteredPopupItem>& NoteScalePickerItems();

// Rows of a two-column property table (call between its begin and end):
// the scale source (custom or the global scale), the root and the scale
// type (only while custom) and the snapping mode, each an icon button that
// opens a filtered choice list beside the current choice. The four values
// are edited in place, only when the user picks a row: stored values out of
// range are shown clamped (root B, the last scale, the first snapping mode)
// and kept. `idPrefix` keeps the rows of different editors apart; the four
// filter texts are shared by every caller.
void DrawScaleModeProperties(bool& usesGlobal, std::uint8_t& root, std::uint8_t& scaleType,
                             Tavrin::ScaleSnappingMode& snappingMode, const char* idPrefix);

namespace ScaleModeProperties {

// What the last DrawScaleModeProperties call showed as the current choice
// of each row (empty for a row it did not draw).
struct Shown {
    std::string source;
    std::string root;
    std::string type;
    std::string snapping;
};
const Shown& ShownForTesting();

// Empties the shared filter texts and forgets what was shown.
void ResetForTesting();

// The twelve roots, C to B, with their numbers as ids (shared by the
// scale rows of the editors and the global scale window).
const std::vector<FilteredPopupItem>& RootItems();

} // namespace ScaleModeProperties
