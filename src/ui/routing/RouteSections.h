// The section bodies of a route's configuration window. The window draws
// each section's collapsible header and, while it is open, the body inside
// a child sized to its content; the body edits the route in place. Main
// thread only, inside the configuration window.
#pragma once

#include "model/Route.h"

// Child "RouteSettingsChild": on/off, name, the route's modifier chain and
// voice splitting (RouteSettingsSection.cpp).
void DrawRouteSettingsSection(Route& route);
// Child "TriggersTableChild": the messages sent when a route set is loaded
// (RouteSettingsSection.cpp).
void DrawRouteTriggersSection(Route& route);
// Child "ProcessorsTableChild": the route's processors, its tempo light and
// its clock input (RouteProcessorsSection.cpp).
void DrawRouteProcessorsSection(Route& route);
// Child "RoutePortsTableChild": the inputs and outputs table and the route
// path between them (RoutePortsSection.cpp).
void DrawRoutePortsSection(Route& route);
