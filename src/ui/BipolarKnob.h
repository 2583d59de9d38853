// A knob over a range of two integers around zero (randomisation amounts):
// dragging moves the whole range, Shift and drag widens or narrows it
// symmetrically, a Shift-click resets it to zero and a double click opens
// two number fields. Main thread only, inside a frame.
#pragma once

#include "ui/Knob.h"

// Edits low..high in place within [minimum, maximum] (minimum below
// maximum). `format` takes the two ints ("%+d..%+d"); `helpKey` is a
// localisation key; `lowLabel` and `highLabel` are the localised texts in
// front of the popup's two fields; `width` 0 or less takes the caption's
// width. Stored values outside the bounds or out of order are corrected in
// the first frame and reported. Returns true when low or high changed.
bool DrawBipolarKnob(const char* label, int* low, int* high, int minimum, int maximum, const char* format,
                     const char* helpKey, const char* lowLabel, const char* highLabel, KnobMode mode, float width);

// The range arithmetic of a drag, also used by the arpeggiator step grid's
// randomness handles. From the range at the start of the drag and an amount
// in value units: without `symmetric` the range moves without changing its
// width and stops at either bound; with it both ends move apart (positive)
// or together (negative, down to zero width), stopping when the nearer
// bound is reached. Results are rounded half away from zero, clamped to the
// bounds and put in order.
void ApplyBipolarRangeDrag(int startLow, int startHigh, int minimum, int maximum, float delta, bool symmetric,
                           int* low, int* high);
