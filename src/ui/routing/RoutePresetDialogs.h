// The route-set preset dialogs (save, load, previous routes): the flags that
// open them, their filter texts, the picker items of the saved route-set
// presets, and the dialogs themselves. The main menu sets a flag (clearing
// the dialog's filter); the dialog clears its flag when it closes. Loading
// only queues the request (RequestLoadRoutes); the next tick replaces the
// route set. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "ui/FilteredPopup.h"

inline constexpr std::size_t kRoutePresetFilterSize = 128;

extern bool g_saveRoutesDialogVisible;
extern bool g_loadRoutesDialogVisible;
extern bool g_previousRoutesDialogVisible;
// Zero-terminated filter texts of the load and the previous-routes dialog.
extern char g_routePresetFilter[kRoutePresetFilterSize];
extern char g_previousRouteFilter[kRoutePresetFilterSize];

// g_routePresetInfos as filtered-popup items (the routing window's load
// picker), rebuilt together with that list.
extern std::vector<FilteredPopupItem> g_routePresetItems;
// RefreshRoutePresetList, then g_routePresetItems from the new list. The
// interface refreshes the saved route-set presets only through this.
void RefreshRoutePresetListAndItems();

// The save, load and previous-routes dialogs, in this order, each while its
// flag is set; once per frame, after the routing window.
void RenderRoutePresetDialogs();
// Next-window settings of the load and previous-routes dialogs: at least
// 460/16 text line heights wide, growing with their contents.
void SetRoutePresetDialogMinimumWidth();
// A separator and a right-aligned Cancel button; true when it was clicked.
bool DrawRoutePresetDialogCancelButton();

namespace RoutePresetDialogs {
void ResetForTesting();
}
