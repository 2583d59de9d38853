// The windows the frame draws whose own units are not in the program yet.
// Each is a stand-in with its final name and signature that draws nothing.
//
// A window's own unit replaces its stand-in: move the declaration into the
// unit's header, delete the stand-in here and in PendingWindows.cpp, and
// include that header in MainFrame.cpp. Main thread only, inside a frame.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "model/EditorState.h"
#include "model/Route.h"
#include "ui/ModifierPreviewStage.h"

// ---- Dialogs -----------------------------------------------------------------

// The about dialog; the frame opens it when the menu asked for it.
void OpenAboutWindow();
void RenderAboutWindow();
// The welcome dialog; the frame opens it when start-up or the menu asked.
void OpenWelcomeDialog();
void DrawWelcomeDialog();

// ---- Overlays -------------------------------------------------------------------

void RenderStatusBar();
