// The route drawn as a small graph between the input and output columns of
// its ports table: a node beside each port, a hub in the middle and curved
// links, lit while messages can flow, flashing when a port sees a message.
// A click on a port's node mutes or unmutes that port. Main thread only,
// inside the configuration window (the helpers work anywhere).
#pragma once

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "model/Route.h"

// Where a port's node goes: the screen point beside its selector.
struct RoutePathAnchor {
    std::uint64_t portId = 0;
    ImVec2 point{0.0f, 0.0f};
};

// Fade of a link after activity at `activityMs` (steady ms): 1 at the
// moment of the message, smoothly down to 0 after 500 ms; 0 for no activity
// (below 1) and for a time after `nowMs`.
float RoutePathGlow(std::uint64_t activityMs, std::uint64_t nowMs);

// A port can carry messages on this side: not muted, known, available,
// enabled and of a fitting direction (0, or 1 for inputs, 2 for outputs).
bool IsRoutePortLive(const std::vector<Port>& ports, std::uint64_t portId, bool input,
                     const std::vector<std::uint64_t>& muted);

struct RoutePathLiveness {
    bool inputsLive = false;  // an enabled route with at least one live input
    bool outputsLive = false; // ... and with at least one live output
};
RoutePathLiveness ComputeRoutePathLiveness(const Route& route, const std::vector<Port>& ports,
                                           const std::vector<RoutePathAnchor>& inputs,
                                           const std::vector<RoutePathAnchor>& outputs);

// Whether the path is drawn: anchors on both sides and a gap of at least
// 8 `unit` between the rightmost input anchor and the leftmost output one.
bool RoutePathFits(const std::vector<RoutePathAnchor>& inputs, const std::vector<RoutePathAnchor>& outputs,
                   float unit);

// One node: a hover halo (and the hand cursor) when hovered, the disc in the
// lit or idle colour, and an outline in the text colour.
void DrawRouteNode(ImDrawList* drawList, const ImVec2& centre, float radius, bool lit, bool hovered, ImU32 litColour,
                   ImU32 idleColour);

// Draws the path of `route` into the current window between the anchors
// the ports table recorded (nothing when RoutePathFits is false). Port nodes
// are 20 x 20 px buttons; a click toggles the port in the route's mute list
// of its side.
void DrawRoutePath(Route& route, const std::vector<RoutePathAnchor>& inputs,
                   const std::vector<RoutePathAnchor>& outputs);
