// A seam for interface tests. Windows name the controls a test may want to
// press or read right after drawing them ("duplicate_route" of route 42);
// while the probe is on, each named item's rectangle, its toolkit id, the
// frame it was drawn in and what the window told about it (a number such as
// a light's glow, a text such as a row's label) are kept. Switched off (the
// program's usual state) a note costs one test of a flag. Main thread only.
//
// Headless tests switch it on themselves. The real program switches it on
// when $TAVRIN_ITEM_DUMP names a file: after every drawn frame that file is
// replaced by a text dump of the frame (see DescribeFrame), so a test that
// drives the program with real input finds its controls where the program
// drew them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ItemProbe {

struct Item {
    ImRect rect;      // screen coordinates of the item
    ImRect clip;      // what its window showed around it (an item outside was scrolled away)
    ImGuiID id = 0;   // the toolkit id (0 for plain text)
    int frame = -1;   // ImGui::GetFrameCount() when it was drawn
    bool disabled = false; // drawn disabled (takes no input, drawn faded)
    double value = std::numeric_limits<double>::quiet_NaN();
    std::string text;
    // Characters of `text` the font it was drawn with had no glyph for (a
    // question mark on screen).
    int missingGlyphs = 0;
};

// Records the last submitted item under (name, key); `key` tells rows apart
// (a route id, a list index).
void Note(std::string_view name, std::uint64_t key = 0);
// The same with a number or a text a test reads back.
void Note(std::string_view name, std::uint64_t key, double value);
void NoteText(std::string_view name, std::uint64_t key, std::string_view text);
// An area that is not the last item (a knob's face inside its cell), with
// the toolkit id of the item it belongs to.
void NoteRect(std::string_view name, std::uint64_t key, const ImRect& rect, double value, ImGuiID id = 0);

// Whether notes are kept (a caller may skip work that only feeds a note).
bool IsEnabled();

// Tests: switch recording on or off (off forgets everything), and read.
void Enable(bool on);
// Null when the item was never drawn since recording began.
const Item* Find(std::string_view name, std::uint64_t key = 0);
// Whether the item was drawn in the toolkit frame that ran last.
bool DrawnInLastFrame(std::string_view name, std::uint64_t key = 0);
// The keys of the items of that name drawn in the frame that ran last.
std::vector<std::uint64_t> KeysDrawnInLastFrame(std::string_view name);
void ResetForTesting();

// ---- The program's dump -----------------------------------------------------

// The file $TAVRIN_ITEM_DUMP names, read once; empty when it is unset.
// Switches recording on when it is set.
const std::filesystem::path& DumpPathFromEnvironment();

// Where the window is on the screen (root coordinates) and how large, for a
// dump: tests move the system pointer, the items are in window coordinates.
struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The frame that ran last as lines of text:
//   frame <n>
//   window <x> <y> <width> <height>
//   pointer <x> <y> <left> <right> <middle>   (the toolkit's view of the mouse)
//   state <hovered id> <active id> <popups open> <text input wanted> "<hovered window>"
//   missing_glyphs <n>   (texts noted with a character their font had no
//                         glyph for, counted over every frame since the start)
//   item <name> <key> <x0> <y0> <x1> <y1> <clip x0> <clip y0> <clip x1> <clip y1> <id> <frame>
//        <value|-> "<text>"
// Items drawn in earlier frames are listed too, with their own frame.
std::string DescribeFrame(const WindowPlacement& window);
// Replaces `path` by DescribeFrame's text (written beside it, then renamed,
// so a reader never sees half a dump). False when it could not be written.
bool WriteDump(const std::filesystem::path& path, const WindowPlacement& window);

} // namespace ItemProbe
