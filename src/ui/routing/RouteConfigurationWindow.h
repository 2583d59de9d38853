// The configuration window of one route: the bar of single-route presets
// (load, save, presets folder, initialize) and four collapsible sections
// (settings, triggers, processors, inputs and outputs). It edits the live
// route in place. Every route's window shares one working state: the preset
// list, the load filter, the save popup's name and metadata. Main thread
// only, inside a frame.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/Presets.h"
#include "model/Route.h"
#include "ui/FilteredPopup.h"
#include "ui/routing/PresetSavePopup.h"

// First-use size of a configuration window; it never gets smaller than the
// minimum.
inline const ImVec2 kInitialRouteConfigurationWindowSize{615.0f, 481.0f};
inline const ImVec2 kMinimumRouteConfigurationWindowSize{480.0f, 460.0f};

inline constexpr std::size_t kRoutePresetNameBufferSize = 128;

// The working state shared by every route's configuration window.
struct RouteConfigurationWorkingState {
    std::vector<std::string> presets;              // single-route preset names, folder order
    std::vector<Tavrin::PresetInfo> presetInfos;   // with metadata, by group then name
    std::vector<FilteredPopupItem> presetItems;    // rows of the load popup
    bool refreshPresets = false;                   // the three lists are current
    FilteredPopupFilter presetFilter{};            // the load popup's filter
    char newRoutePresetName[kRoutePresetNameBufferSize] = {}; // the save popup's name field
    Tavrin::PresetMetadata newRoutePresetMetadata; // what the save popup offers
    PresetSavePopupState savePopup;
};
RouteConfigurationWorkingState& RouteConfigurationState();

// Draws the window of `route` for this frame (the frame calls it for every
// route whose configuration window is open). Null draws nothing.
void RenderRouteConfigurationWindow(Route* route);

// The window's title: icon, "Route", the route's name in parentheses, and
// the stable id "###route_config_<id>".
const std::string& RouteConfigurationWindowTitle(const Route& route);

// Rebuilds the preset lists from the "presets" folder (".route.json" files)
// and marks them current. Without the application-data folder the names stay
// as they were; an unreadable folder gives an empty list and a warning.
void RefreshSingleRoutePresetList();

// Loads the preset `name` into `route`: the whole route comes from the file
// except its id; every modifier and processor gets a fresh id; the window
// state of the route stays. A missing or unreadable file changes nothing.
// Either way the save popup's name becomes the route's name and, when the
// list knows the preset, its metadata the preset's.
void LoadSingleRoutePreset(Route& route, std::string_view name);

// Writes `route` as the preset named by the save popup's field with its
// metadata; true when written (the list is then rebuilt on the next frame).
bool SaveSingleRoutePreset(const Route& route);

// Puts a default route in the place of `route`, keeping its id, and closes
// the route's modifier, preview, port-chain and processor editors. The
// configuration window stays open.
void InitializeRoute(Route& route);

namespace RouteConfigurationWindow {
// Back to the start: empty lists, filters and name, default metadata.
void ResetForTesting();
} // namespace RouteConfigurationWindow
