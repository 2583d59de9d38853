// Knob grids and collapsing section headers. Main thread only, inside a
// frame.
#pragma once

#include <imgui.h>

// The square icon plate of a section header (and of the filtered-popup
// header button): side `size`, centred on `centre`, accent-tinted, a little
// stronger when highlighted.
void DrawHeaderIconSurface(ImDrawList* drawList, const ImVec2& centre, float size, bool highlighted);
