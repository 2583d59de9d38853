#include "ui/routing/RouteSections.h"

void DrawRouteProcessorsSection(Route&) {}
