// Rotary knobs: their size classes and the drawing pieces the knob
// variants, tool buttons and section headers share. Main thread only,
// inside a frame.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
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

// Whether a mode is drawn as KnobMode::Large (which every unknown value is).
bool IsLargeKnobMode(KnobMode mode);

// ---- The knob core and its wrappers -----------------------------------------
//
// A knob edits a value (and optionally a second one) in place:
// - a vertical drag of 200 px sweeps the whole range (up raises it);
// - Shift and press sets the default at once and a drag continues from it;
//   on a knob with a second value, Shift and drag edits the second value
//   and a Shift-click without moving resets both;
// - a press on an on/off knob flips it;
// - a double click on the face opens a number field (not on on/off or
//   choice knobs).
// Only the face square counts as hovered: the caption belongs to the item
// but a press there neither drags nor flips. Press-time state lives in the
// window's state storage under the label's id scope, so two knobs with one
// label in one window share it.

// The knob core. Returns true when the value or the second value changed
// this frame. Draws nothing and returns false when minimum > maximum, or
// minimum == maximum without `allowEqualRange`.
//  label            caption up to "##"; the whole label is the id scope
//  value            edited in place
//  integer          values round half away from zero; texts print an int
//  format           printf format of the value (null: "%d" or "%.6f")
//  diameter         face diameter in pixels
//  itemNames        choice knob: the value indexes these (maximum - minimum
//                   + 1 entries); null for a plain knob
//  width            cell width; 0 or less = the caption's width
//  toggle           on/off knob: a press flips between minimum and maximum
//  showItemName     draw the current item name at the face's centre
//  allowEqualRange  draw a knob whose minimum equals its maximum
//  showValueText    draw the value (or wrapped item name) inside the face
//  defaultValue     what Shift and press sets
//  helpKey          localisation key appended to the caption hint (null or
//                   empty for none)
//  itemTooltips     shown instead of the item names in the hover tooltip
//  dragging         out: a drag of this knob is in progress (may be null)
//  captionTooltip   replaces the built caption hint when not empty
//  secondaryValue   a second handle edited with Shift (may be null)
//  rangeTooltipKey  localisation key formatting both values in the hover
//                   tooltip (null or empty for none)
//  secondaryDefault what a Shift-click resets the second value to
bool DrawKnobImpl(const char* label, double* value, double minimum, double maximum, bool integer, const char* format,
                  float diameter, const char* const* itemNames, float width, bool toggle, bool showItemName,
                  bool allowEqualRange, bool showValueText, double defaultValue, const char* helpKey,
                  const char* const* itemTooltips, bool* dragging, const char* captionTooltip,
                  double* secondaryValue, const char* rangeTooltipKey, double secondaryDefault);

// An integer knob of the mode's diameter; the value is printed inside the
// face only for KnobMode::Large. Returns true when *value changed.
bool DrawKnob(const char* label, int* value, int minimum, int maximum, const char* format, KnobMode mode,
              float width = 0.0f, int defaultValue = 0, bool allowEqualRange = false, const char* helpKey = nullptr);

// A float knob; as above, minimum == maximum is never drawn.
bool DrawKnob(const char* label, float* value, float minimum, float maximum, const char* format, KnobMode mode,
              float width = 0.0f, float defaultValue = 0.0f, const char* helpKey = nullptr);

// ---- Drawing pieces (also used by knob buttons, the range knob, the
// arpeggiator step grid and controller lanes) ---------------------------------

// The face: shadow, rim, face disc and its inner disc, outline and the
// highlight along the upper rim. `active` takes the pressed face colour;
// `emphasised` draws an accent outline.
void DrawKnobFace(ImDrawList* drawList, const ImVec2& centre, float radius, bool hovered, bool active,
                  bool emphasised);

// The 270-degree track and the value arc from `from` to `to` (fractions of
// the sweep, 0..1), marker dots at `marker` and `marker2` when shown, and,
// with `secondary`, an inner arc up to `secondaryFraction`.
void DrawKnobArc(ImDrawList* drawList, const ImVec2& centre, float radius, float diameter, float from, float to,
                 float marker, bool showMarker, float marker2, bool showMarker2, bool secondary,
                 float secondaryFraction);

// The caption under a knob: an item "##knob_caption" in the label's id
// scope over the caption rectangle, the hint `tooltip` on hover (when not
// empty) and `shownText` (the caption, maybe shortened), brighter while
// hovered. Nothing for an empty caption. A non-empty `tooltipHelp` is added
// to the hint after a blank line (joined only when the hint shows).
void DrawKnobCaption(const char* label, const char* labelEnd, const ImVec2& position, const ImVec2& size,
                     std::string_view tooltip, std::string_view shownText, std::string_view tooltipHelp = {});

// The size of an ellipsis-free caption and the knob cell laid out around a
// face: shared by the knob core, the knob button and the range knob.
struct KnobCellLayout {
    ImVec2 origin;          // the cursor's screen position
    float diameter = 0.0f;  // d
    float cellWidth = 0.0f; // W
    std::string_view caption;   // the label up to "##"
    std::string shownCaption;   // the caption, maybe cut with "..."
    ImVec2 captionSize{0.0f, 0.0f};
    float gap = 0.0f;       // between face and caption
    ImVec2 centre;
    float radius = 0.0f;    // r = d / 2 - 2
    ImVec2 faceMin;
    ImVec2 faceMax;
    ImVec2 itemSize;        // the knob item: W x (d + caption + gap)
    ImVec2 captionPos;
};

// Lays out a knob cell at the cursor. `shortenCaption` cuts a caption wider
// than the cell with "...".
KnobCellLayout LayoutKnobCell(const char* label, float diameter, float width, bool shortenCaption);

// True when the mouse is over the face square of the last item (the toolkit
// hovers the item too, so a popup or another window on top hides the face).
bool IsKnobFaceHovered(const KnobCellLayout& cell);

// After a number field with ImGuiInputTextFlags_EnterReturnsTrue: true when
// Enter was pressed in it. The toolkit's field reports Enter only when the
// number changed (`reported`); Enter on an unchanged number counts too, so
// a value popup always closes on Enter.
bool KnobFieldEntered(bool reported);

// The face square of the knob drawn last (screen coordinates) and the
// toolkit id of its item, for tests that press it.
ImRect LastKnobFaceRect();
ImGuiID LastKnobId();

// Tells the toolkit that the knob item `id` was edited this frame.
void MarkKnobItemEdited(ImGuiID id);
