// The knob-button popup of the route configuration window: a knob button
// that shows the current choice on its face and opens a filtered list of the
// choices. Voice splitting, a trigger's message and output, the processor
// kind and the clock source are all chosen this way. Main thread only,
// inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/FilteredPopup.h"

struct KnobButtonPopup {
    const char* scope = "";     // id scope of its own (several popups share one window)
    const char* caption = "";   // shown under the knob; empty = none
    const char* face = "";      // glyph or short text on the face
    std::string_view current;   // label of the current row; empty = none marked
    const char* help = "";      // the control's help text
    const char* emptyListText = nullptr; // shown for an empty list
    // The button's hover text; empty = the current label, a blank line and
    // the help text (the help alone without a current label).
    std::string_view tooltip;
    // The toolkit's text colour while the button is drawn (null: as it is).
    const ImVec4* textColour = nullptr;
};

// Draws the control, and its popup when open: a press empties `filter` and
// opens the list over `items`, with the row whose label is the current
// label marked. Returns the id of the row picked this frame. The item
// probe knows the button as (scope, probeKey).
std::optional<std::int64_t> DrawKnobButtonPopup(const KnobButtonPopup& control,
                                                const std::vector<FilteredPopupItem>& items,
                                                FilteredPopupFilter& filter, std::uint64_t probeKey = 0);
