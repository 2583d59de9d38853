// A row of small knobs on one softly tinted, outlined panel: the on-screen
// keyboard's control groups and the note-range knobs of key filters. Main
// thread only, inside a frame.
#pragma once

#include <functional>
#include <initializer_list>

// Draws the panel at the cursor and one column per caption (already
// localised): each column is max(caption width, small knob diameter) + L
// wide, the panel ItemSpacing.y + d + L + L/4 high (L the text line
// height). `drawColumn(i)` draws column i's knob with the cursor at the
// column's knob position, inside the id scope `id` and the inner id i.
// Afterwards the panel is one item of its size.
void DrawKnobPanel(const char* id, std::initializer_list<const char*> captions,
                   const std::function<void(int column)>& drawColumn);
