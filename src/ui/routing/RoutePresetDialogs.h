// The route-set preset dialogs (save, load, previous routes): the flags that
// open them and their filter texts. The main menu sets a flag (clearing the
// dialog's filter); the dialog clears its flag when it closes. Main thread
// only.
#pragma once

#include <cstddef>

inline constexpr std::size_t kRoutePresetFilterSize = 128;

extern bool g_saveRoutesDialogVisible;
extern bool g_loadRoutesDialogVisible;
extern bool g_previousRoutesDialogVisible;
// Zero-terminated filter texts of the load and the previous-routes dialog.
extern char g_routePresetFilter[kRoutePresetFilterSize];
extern char g_previousRouteFilter[kRoutePresetFilterSize];

namespace RoutePresetDialogs {
void ResetForTesting();
}
