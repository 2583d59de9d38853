// The scale settings of scale modifiers and arpeggiators in scale mode, and
// the list of the 120 named scales that every scale type picker offers (the
// global scale window's too). Main thread only.
#pragma once

#include <vector>

#include "ui/FilteredPopup.h"

// One row per named scale in table order: "bank / name", id = the scale
// index, no icon, no group. Built on first use and never changed.
const std::vector<FilteredPopupItem>& NoteScalePickerItems();
