// The MIDI ports window: every port the program knows (system sources and
// destinations, the loopback pairs, the on-screen keyboard), present or not.
// The user enables inputs, gives ports their own names (a loopback's name is
// also the name of its endpoints) and removes ports that are gone. Main
// thread only, inside a frame (the helpers work anywhere on the main thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "model/EditorState.h"
#include "model/Route.h"

// Draws the window while the editor state's `portsVisible` is set; called
// every frame by the frame driver.
void RenderPortsWindow();

namespace PortsWindow {

// The colour of bidirectional ports and of the program's own ports, and
// that colour as the list draws it: made legible on the theme's background.
inline const ImVec4 kPortListPurple{0.757f, 0.333f, 1.0f, 1.0f};
const ImVec4& PortListPurple();

// The program's loopback ports (known by their slot, never by a name, which
// any program can give a port).
bool IsInternalPort(const Port& port);
// Internal ports and the on-screen keyboard are always in use: their
// toggle cannot change.
bool IsPortToggleLocked(const Port& port);

// Whether the list shows the port under the editor state's filter switches
// and the filter text (ASCII case ignored, in the endpoint name, the name or
// the custom name). Directions other than 0 to 2 are always shown.
bool IsPortListed(const Port& port, const EditorState& state, std::string_view filterText);

// The rename field's first text: the display name, cut to at most `maxBytes`
// bytes without splitting a UTF-8 character.
std::string RenameFieldText(const Port& port, std::size_t maxBytes);

// Gives the port `portId` the custom name `text` (empty: its own name again).
// A loopback's name goes to every port of its slot, both sides; the
// program's own endpoints are then recreated under it. Saves the ports.
void RenamePort(std::uint64_t portId, std::string_view text);

// Removes every unavailable port with this id (order kept); saves the ports
// when the list got shorter. True when it did.
bool RemoveUnavailablePort(std::uint64_t portId);
// Removes every unavailable port (order kept); saves the ports when the
// list got shorter, and brings the connections up to date in any case.
void ClearUnavailablePorts();

// ---- Test hooks -------------------------------------------------------------
//
// Controls named for ItemProbe: "ports_clear_unavailable", and per port id
// "port_toggle", "port_rename", "port_remove" and, while the rename popup is
// open, "port_rename_save".

// What the last frame that drew the window's contents showed of one row.
struct ShownRow {
    std::uint64_t portId = 0;
    std::string directionGlyph;
    ImVec4 directionColour{0.0f, 0.0f, 0.0f, 0.0f};
    std::string directionTooltipKey;
    std::string endpointText;
    std::string portText;
    std::string typeText;
    bool toggleDisabled = false;
    const char* toggleTooltipKey = "";
    bool removeDisabled = false;
};
struct Shown {
    std::vector<ShownRow> rows;
    int frame = -1;
};
const Shown& ShownForTesting();

// Empties the filter and rename texts and the shown record.
void ResetForTesting();

} // namespace PortsWindow
