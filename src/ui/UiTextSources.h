// The user's own texts the interface shows, handed to the fonts (NoteUiText)
// so that every character in them is baked: route names and scripts, port
// names, preset names, remote-control mappings and the settings' names.
// Main thread only, once per frame before the windows are drawn.
#pragma once

#include <cstdint>

namespace Tavrin::Ui {

// Notes the route texts when `routesHash` (the frame's hash of the live
// routes) differs from the last one noted, and the other names every time
// (they are few and short). A character new to the fonts is baked by the
// next rebuild, between frames.
void NoteUserTexts(std::uint64_t routesHash);

// Forgets the routes hash last noted (tests).
void ResetUserTextsForTesting();

} // namespace Tavrin::Ui
