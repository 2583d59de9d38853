// The main window frame's one-shot requests and dock ids, shared by the
// frame driver, the dock layer, the main menu and the windows that dock by
// them. Main thread only.
#pragma once

#include <imgui.h>

// Set by the menu's "restore default layout"; the next frame rebuilds the
// default dock layout and clears it.
extern bool g_restoreDefaultDockLayout;
// The nodes that hold the routing window (left) and the MIDI ports window
// (right); 0 = none. They follow wherever the user docks those two windows.
// Windows created later (route configuration, editors) dock left by default,
// modifier previews right.
extern ImGuiID g_defaultLeftDockNodeId;
extern ImGuiID g_defaultRightDockNodeId;
// The toolkit frame count of the frame on which the default layout was last
// rebuilt on request; -1 before any. Dynamic windows re-dock on that frame.
extern int g_dockLayoutRestoredFrame;
// Requests to open the about and the welcome dialog; the next frame hands
// them to the dialogs and clears them.
extern bool g_showAboutWindow;
extern bool g_showWelcomeDialog;
