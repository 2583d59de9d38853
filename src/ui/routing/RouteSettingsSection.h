// The route settings and triggers sections of a route's configuration
// window (the bodies are declared in RouteSections.h): what they share
// between windows, and what tests read of them. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Route.h"
#include "ui/FilteredPopup.h"

// The rows of a trigger's output list: "All" (-1), then each output of the
// route that g_ports knows as an available, enabled port able to send (an
// output or a port of both directions), in the route's order.
std::vector<FilteredPopupItem> TriggerOutputItems(const Route& route);

// What the output knob of a trigger aimed at `outputPortId` shows, given
// the rows above: the current row's label and the face ("All", the 1-based
// position among the listed outputs, or "?" with "Missing port").
struct TriggerOutputLook {
    std::string label;
    std::string face;
};
TriggerOutputLook TriggerOutputLookOf(const std::vector<FilteredPopupItem>& items, std::uint64_t outputPortId);

namespace RouteSettingsSection {

// What the triggers section showed of each trigger in its last frame.
struct ShownTrigger {
    std::string messageFace; // "N", "CC" or "PC"
    std::string note;        // the note's name (note messages)
    int velocity = -1;
    int controller = -1;
    int value = -1;
    int program = -1;
    TriggerOutputLook output;
};
const std::vector<ShownTrigger>& ShownTriggersForTesting();

// The rename text and the three filters back to empty.
void ResetForTesting();

} // namespace RouteSettingsSection
