// Tool buttons: an icon glyph on a softly accent-tinted rounded surface with
// an accent outline, drawn over an invisible toolkit button. Four sizes,
// joinable into segmented rows, with a selected state; toggles flip a bool.
// Main thread only, inside a frame.
//
// The toolkit id of a button is "##tool_" + label, so two buttons with the
// same label in one id scope are one button to the toolkit: push ids.
#pragma once

#include <imgui.h>

#include <initializer_list>

// Where a button sits in a joined row. Each button draws its own left edge,
// so a row has single separating lines.
enum class ToolButtonSegment : int {
    Standalone = 0, // all corners rounded, full outline
    Left = 1,       // left corners rounded; top, left and bottom lines
    Middle = 2,     // square; top, bottom and left lines
    Right = 3,      // right corners rounded; all four lines
};

enum class ToolButtonSize : int {
    Large = 0,  // a small knob's diameter, label below the icon
    Normal = 1, // a square of the frame height
    Small = 2,  // a square of 0.8 x the frame height
    Dialog = 3, // frame height, icon and label side by side
};

enum class ToolButtonEmphasis : int {
    Normal = 0, // outline alpha 0.32
    Strong = 1, // outline alpha 0.55
};

// The diameter D of a button of this size (the height of its surface).
float ToolButtonDiameter(ToolButtonSize size);

// A tool button; true when pressed. The label (up to "##") shows on large
// and dialog buttons and is part of the id for every size; `icon` is a
// UTF-8 glyph (empty draws none).
bool DrawToolButton(const char* label, const char* icon, ToolButtonSegment segment = ToolButtonSegment::Standalone,
                    bool selected = false, ToolButtonSize size = ToolButtonSize::Normal,
                    ToolButtonEmphasis emphasis = ToolButtonEmphasis::Normal);

// A normal-size toggle showing the on or off glyph, selected while on. A
// click flips *value; a Shift-click sets it to `valueWithShift` (callers
// pass the default, giving a Shift-click reset). True when *value changed.
bool DrawToolToggle(const char* label, bool* value, ToolButtonSegment segment, bool valueWithShift);

// The width of a dialog tool button with this label.
float DialogToolButtonWidth(const char* label);

// The width of a row of buttons with these labels (large ones, or dialog
// ones), the spacing between them included.
float ToolButtonRowWidth(std::initializer_list<const char*> labels, bool large);

// Moves the cursor so that a row of buttons with these labels (large ones,
// or dialog ones) ends at the right edge of the available region. Starts a
// new line first when the row does not fit and the line already holds
// items; never at the start of a line.
void AlignToolButtonsRight(std::initializer_list<const char*> labels, bool large);
