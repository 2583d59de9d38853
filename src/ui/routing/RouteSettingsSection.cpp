#include "ui/routing/RouteSections.h"

void DrawRouteSettingsSection(Route&) {}

void DrawRouteTriggersSection(Route&) {}
