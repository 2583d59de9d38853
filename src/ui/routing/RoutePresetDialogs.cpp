#include "ui/routing/RoutePresetDialogs.h"

bool g_saveRoutesDialogVisible = false;
bool g_loadRoutesDialogVisible = false;
bool g_previousRoutesDialogVisible = false;
char g_routePresetFilter[kRoutePresetFilterSize] = {};
char g_previousRouteFilter[kRoutePresetFilterSize] = {};

namespace RoutePresetDialogs {

void ResetForTesting()
{
    g_saveRoutesDialogVisible = false;
    g_loadRoutesDialogVisible = false;
    g_previousRoutesDialogVisible = false;
    g_routePresetFilter[0] = '\0';
    g_previousRouteFilter[0] = '\0';
}

} // namespace RoutePresetDialogs
