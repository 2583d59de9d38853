// The inputs and outputs table of a route's configuration window: one row
// per port with its selector, its chain editor button, its remove button
// and, for outputs of a voice-splitting route, its voice index; add buttons
// below each column. The body itself is DrawRoutePortsSection
// (RouteSections.h). Main thread only (the list builders work anywhere).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/Route.h"
#include "ui/FilteredPopup.h"

// Ports the add popup of one side offers: every available, enabled port of
// g_ports whose direction fits the side (0 fits both) and which the route
// does not list on that side yet, in g_ports order.
std::vector<FilteredPopupItem> AddRoutePortCandidates(const Route& route, bool input);

// Ports the selector of the row of `portId` offers: the row's own port
// (whatever its state) and every available, enabled port not listed on that
// side, each of a fitting direction, in g_ports order.
std::vector<FilteredPopupItem> ReplaceRoutePortCandidates(const Route& route, std::uint64_t portId, bool input);

// Puts `newId` in the place of `oldId` on one side. An output takes its
// effective voice index along; mutes, chains and editor states stay keyed by
// the old id. False (nothing changed) when the ids are equal, `oldId` is no
// longer listed or `newId` already is.
bool ReplaceRoutePort(Route& route, std::uint64_t oldId, std::uint64_t newId, bool input);

// What a row's selector shows: the port's display name ("ports.missing" for
// a port g_ports does not know) in the warning colour for an unknown,
// unavailable or disabled port, else in the success colour when the route
// holds a non-empty chain for it on that side and in the text colour when
// not.
enum class RoutePortLabelColour { Text, Success, Warning };
struct RoutePortSelectorLook {
    std::string label;
    RoutePortLabelColour colour = RoutePortLabelColour::Text;
};
RoutePortSelectorLook RoutePortSelectorLookOf(const Route& route, std::uint64_t portId, bool input);

// The voice knob's label: the text of "routing.output_voice_index_format"
// with `n`, cut to 127 bytes.
std::string FormatOutputVoiceIndexLabel(int n);

namespace RoutePortsSection {
// Empties the filters of the add popups and the selectors.
void ResetForTesting();
} // namespace RoutePortsSection
