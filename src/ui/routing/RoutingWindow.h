// The routing window: the live route set as a table (activity, name, port
// and module counts, warnings, row controls) under a tool bar that loads and
// saves route-set presets, adds routes, opens the presets folder and filters
// the list. Routes are created, renamed, enabled, duplicated, reordered and
// removed here; each route's configuration window is opened and closed from
// its row. Drawing alone changes neither the route set nor the editor state:
// every write follows a user's action. Main thread only, inside a frame (the
// counting and validation helpers work anywhere on the main thread).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/EditorState.h"
#include "model/Route.h"

// First-use size of the window (the layout file keeps the user's).
inline const ImVec2 kInitialRoutingWindowSize{807.0f, 369.0f};

// One warning shown in a route's row.
struct RouteValidationResult {
    std::int32_t severity = 0; // 0 information, 1 warning, 2 error
    std::string message;       // localised text of the tag
    std::string tooltipKey;    // localisation key of the tag's tooltip
};

// A warning when any input or output of the route is not a port of g_ports or
// names one that is unavailable; disabled ports raise none.
std::vector<RouteValidationResult> ValidateRoute(const Route& route);

// What a route's row counts.
struct RouteModuleCounts {
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    // Active modifiers of the route's own chain; 0 while the route's
    // modifiers are switched off.
    std::size_t routeModifiers = 0;
    // Active modifiers of the chains of the route's inputs (outputs); the
    // route's modifier switch does not apply to them.
    std::size_t inputModifiers = 0;
    std::size_t outputModifiers = 0;
    std::size_t processors = 0;  // active or not
    bool anyProcessorActive = false;
};
RouteModuleCounts CountRouteModules(const Route& route);
// The largest of each count over all routes (the column widths follow it,
// so filtering never makes a column jump).
RouteModuleCounts MaxRouteModuleCounts(const std::vector<Route>& routes);

// Whether a route is listed: its name holds `nameFilter` (ASCII case
// ignored; an empty filter passes all) and it passes each list filter of
// the editor state that is on.
bool RoutePassesFilters(const Route& route, const RouteModuleCounts& counts, const char* nameFilter,
                        const EditorState& state);

// Whether the route changed since the last save or load: it has no recorded
// hash, or its hash differs. Its row shows "*" after the name.
bool IsRouteChangedSinceSave(const Route& route);

// The window's title: glyph, text and "###routing", with "*" right after the
// text while `currentRoutesHash` differs from the hash of the last save or
// load (g_routesHash).
const std::string& RoutingWindowTitle(std::uint64_t currentRoutesHash);

// The window, while g_editorState.routingVisible is set. `currentRoutesHash`
// is this frame's HashAllRoutes(false); the title shows "*" while it differs
// from the hash of the last save or load.
void RenderRoutingWindow(std::uint64_t currentRoutesHash);

namespace RoutingWindow {
// Forgets the window's working state (preset list freshness, filters, the
// name being edited, the save popup's group and icon filter).
void ResetForTesting();
} // namespace RoutingWindow
