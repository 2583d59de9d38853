// The on-screen keyboard window: plays notes and the sustain pedal with the
// mouse into the routes through the on-screen keyboard input, and shows what
// its monitoring target plays: the lit keys, the notes or the chord they
// form, and the three pedals. It also chooses whether the monitored notes
// sound on the built-in piano. Its settings live in g_editorState, its held
// notes in OnscreenKeyboardNotes.h. Main thread only, inside a frame.
#pragma once

#include <imgui.h>

#include <string>

#include "model/EditorState.h"

inline const ImVec2 kInitialKeyboardWindowSize(1280.0f, 260.0f);

// Draws the window (or, while it cannot be seen, lets go of every note it
// holds).
void RenderKeyboardWindow();

namespace KeyboardWindow {

// The notes line for the target's held keys: the chord they form, else
// their sorted names ("C3, D3"), else the localised "no notes" text.
// Valid until the next frame or language change.
std::string_view NotesLine(const MonitoringTarget& target);

// Empties the playback popup's filter text.
void ResetForTesting();

} // namespace KeyboardWindow
