// Knob-shaped widgets for actions, switches and choices, so that rows of
// knobs can mix values, switches, lists and buttons: a push button drawn as
// a knob face with an icon (a tool button in the small sizes), an on/off
// knob and a knob that steps through named items. Main thread only, inside
// a frame.
#pragma once

#include "ui/Knob.h"

#include <imgui.h>

// While true, every DrawKnobButton is drawn in knob shape whatever its mode
// (rows of parameter knobs set it around their buttons and restore it).
extern bool g_parameterRowKnobButtons;

// A push button. Drawn as a knob face with `icon` for KnobMode::Large, while
// g_parameterRowKnobButtons is set, or for KnobMode::Inline with a visible
// caption; otherwise as a tool button (normal size without a caption,
// dialog size inside a popup, else large). A knob-shaped button acts on the
// press. `colour` (may be null) colours the icon; `active` draws the button
// selected. `tooltip` shows over the face, `captionTooltip` over the
// caption (empty: a built hint). Afterwards the last item is the button, so
// item queries of the caller refer to it.
bool DrawKnobButton(const char* label, const char* icon, KnobMode mode, float width, bool active,
                    const ImVec4* colour, const char* tooltip, const char* captionTooltip);

// An on/off knob editing *value: a press flips it, Shift and press sets
// `defaultValue`. In KnobMode::Inline it is a tool toggle.
void DrawKnobToggle(const char* label, bool* value, KnobMode mode, float width, bool defaultValue);

// A knob over `count` named items editing the index *index. A drag previews
// the item on the face and in the tooltip and commits it on release; Shift
// and press sets `defaultIndex` at once. A stored index outside the list is
// corrected (and reported as a change). `descriptions` (may be null) are
// shown in the hover tooltip instead of the names; `showItemName` draws the
// current name at the face's centre. Nothing is drawn for a missing or empty
// list. Returns true when *index changed.
bool DrawKnobCombo(const char* label, int* index, const char* const* names, int count, KnobMode mode, float width,
                   int defaultIndex, const char* helpKey, const char* tooltip, const char* const* descriptions,
                   bool showItemName);
