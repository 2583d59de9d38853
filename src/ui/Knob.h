// Rotary knobs: their size classes and the drawing pieces the knob
// variants, tool buttons and section headers share. Main thread only,
// inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string_view>

// The size class of a knob (also sizes tool buttons). Any other value is
// read as Large.
enum class KnobMode : std::int32_t {
    Large = 0,   // 84 px x the interface scale
    Small = 1,   // 48 px x the interface scale
    Inline = 2,  // the frame height
    Compact = 3, // 0.8 x the frame height, whole pixels
};

// The diameter of a knob of this size class, in pixels.
float KnobDiameter(KnobMode mode);

// The end of the visible part of a label: its first "##", or its
// terminating zero.
const char* KnobLabelEnd(const char* label);

// Where to draw `text` (of measured size `textSize` at `fontSize`) so that it
// is centred on `centre`. A single visible glyph is centred by its ink box,
// so lone icons sit optically centred; anything else by `textSize`.
ImVec2 CenterKnobTextPosition(const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                              const ImVec2& textSize);

// Draws `text` centred as above, on whole physical pixels, without the
// toolkit's own snapping of text positions.
void AddKnobCenterText(ImDrawList* drawList, const ImVec2& centre, ImFont* font, float fontSize, std::string_view text,
                       const ImVec2& textSize, ImU32 colour);
