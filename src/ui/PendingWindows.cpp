/*
 * Gives the dialogs and the status bar empty bodies: calling them draws nothing and changes no
 * state.
 */
#include "ui/PendingWindows.h"

// ---- Dialogs -----------------------------------------------------------------

void OpenAboutWindow() {}
void RenderAboutWindow() {}
void OpenWelcomeDialog() {}
void DrawWelcomeDialog() {}

// ---- Overlays -------------------------------------------------------------------

void RenderStatusBar() {}

