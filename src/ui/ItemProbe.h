// A seam for interface tests. Windows name the controls a test may want to
// press or read right after drawing them ("duplicate_route" of route 42);
// while a test has switched the probe on, each named item's rectangle, its
// toolkit id and the frame it was drawn in are kept. Switched off (always,
// in the program) a note costs one test of a flag. Main thread only.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string_view>

namespace ItemProbe {

struct Item {
    ImRect rect;      // screen coordinates of the item
    ImGuiID id = 0;   // the toolkit id (0 for plain text)
    int frame = -1;   // ImGui::GetFrameCount() when it was drawn
    bool disabled = false; // drawn disabled (takes no input, drawn faded)
};

// Records the last submitted item under (name, key); `key` tells rows apart
// (a route id, a list index).
void Note(std::string_view name, std::uint64_t key = 0);

// Tests: switch recording on or off (off forgets everything), and read.
void Enable(bool on);
// Null when the item was never drawn since recording began.
const Item* Find(std::string_view name, std::uint64_t key = 0);
// Whether the item was drawn in the toolkit frame that ran last.
bool DrawnInLastFrame(std::string_view name, std::uint64_t key = 0);
void ResetForTesting();

} // namespace ItemProbe
