// Rows of controls that wrap: an item stays on the line of the item before
// it while it fits in what is left of that line, and starts a new line
// otherwise, so that no control of a row falls off the window's edge. An
// item is measured as drawn and placed by its width of the frame before (on
// its first frame it is taken to fit). Main thread only, inside a window.
#pragma once

// Before one item of a row: places the cursor. `first`: the row's first
// item, which starts where the cursor is. `spacing` < 0: the style's item
// spacing. The item itself is one group: what is drawn until EndWrapItem.
void BeginWrapItem(const char* id, bool first, float spacing = -1.0f);
void EndWrapItem();
