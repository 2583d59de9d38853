// The shared editor of a key set: optional range knobs, a row of bulk
// selection buttons with a summary, and the piano keyboard on which keys are
// clicked and dragged. Modifier and arpeggiator filters edit 128 notes and
// a note range; the global scale edits 12 pitch classes. Main thread only,
// inside a frame.
#pragma once

#include <cstdint>

#include "model/Modifier.h"

// mask: edited in place. routeId: the route whose notes the keyboard lights.
// pitchClassView, rangeGiven, firstNote, lastNote, noteNames and root go to
// the keyboard (DrawPianoKeyboard). showRangeKnobs adds start and end knobs
// for the set's note range.
void DrawKeyMaskSelectionControls(Tavrin::KeyMask& mask, std::uint64_t routeId, bool pitchClassView, bool rangeGiven,
                                  std::uint8_t firstNote, std::uint8_t lastNote, bool noteNames, std::uint8_t root,
                                  bool showRangeKnobs);

namespace KeyMaskControls {

// The bulk actions of the buttons row, in button order.
enum class BulkAction : int { None = 0, SelectAll, Clear, Invert, WhiteKeys, BlackKeys };

// Applies an action to all 128 notes, or to the 12 pitch-class bits (0-11 of
// m0) in the pitch-class view; the range is left alone.
void ApplyBulkAction(Tavrin::KeyMask& mask, BulkAction action, bool pitchClassView);

// The set bits inside the range: min..max (capped at 127), or min..11 in the
// pitch-class view; 0 when the range is empty.
int CountSelectedKeys(const Tavrin::KeyMask& mask, bool pitchClassView);

} // namespace KeyMaskControls
