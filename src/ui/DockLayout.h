// The dock layout: Dear ImGui 1.86 has no docking, so the main window's tool
// windows are laid out by this small layer of ours. Windows that can dock
// begin and end through it instead of ImGui::Begin/End; everything else
// (popups, tooltips, the status bar, toasts) uses the toolkit directly.
//
// Windows are keyed by the text after "###" in their title, so a language
// change never moves one. Main thread only.
#pragma once

#include <imgui.h>

#include <cstdint>

// Kept by the frame driver. The nodes of the default layout that hold the
// routing window (left) and the MIDI ports window (right); 0 = none. Windows
// created later (route configuration, editors) dock into them by default.
extern ImGuiID g_defaultLeftDockNodeId;
extern ImGuiID g_defaultRightDockNodeId;
// The toolkit frame on which the default layout was rebuilt on request; -1
// before any.
extern int g_dockLayoutRestoredFrame;
// Set by the menu's "restore default layout"; the frame driver rebuilds the
// layout at its next frame and clears it.
extern bool g_restoreDefaultDockLayout;

namespace Dock {

// Like ImGui::Begin: End must follow every Begin, whatever it returned. Returns
// false (and nothing should be submitted) for a collapsed window, an
// unselected tab, or a window whose leaf was hidden at the frame's start.
bool Begin(const char* title, bool* open = nullptr, ImGuiWindowFlags flags = 0);
void End();

// Docks the next window that begins into `node`: when `always`, or when the
// layer has no record of that window yet (its first use ever). A node that is
// not a leaf is ignored and the window floats.
void SetNextWindowDock(ImGuiID node, bool always);

// Whether the current window (between Begin and End) is a tab of a node.
bool IsCurrentWindowDocked();
// The help text key shown by the trailing help button of the current
// window's tab strip while its tab is selected.
void SetCurrentWindowHelp(const char* key);
// Selects the window's tab (by the id after "###"), or brings a floating
// window to the front.
void FocusWindow(const char* id);

// The frame's layout pass: the dock space covers `min`..`max` (screen
// coordinates). BeginLayout at the start of the frame's windows, EndLayout
// after the last docked window.
void BeginLayout(ImGuiID rootId, ImVec2 min, ImVec2 max);
void EndLayout();

void ResetForTesting();

} // namespace Dock
