// The dock layout: Dear ImGui 1.86 has no docking, so the main window's tool
// windows are laid out by this small layer of ours. Windows that can dock
// begin and end through it instead of ImGui::Begin/End; everything else
// (popups, tooltips, the status bar, toasts) uses the toolkit directly.
//
// Windows are keyed by the text after "###" in their title, so a language
// change never moves one. Main thread only.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FrameGlobals.h"

struct ImGuiContext;

namespace Dock {

// Like ImGui::Begin: End must follow every Begin, whatever it returned. Returns
// false (and nothing should be submitted) for a collapsed window, an
// unselected tab, or a window whose leaf was hidden at the frame's start.
bool Begin(const char* title, bool* open = nullptr, ImGuiWindowFlags flags = 0);
void End();

// The short label of the next window's tab, shown while the tab is too
// narrow for the whole title: a per-route window names its route here, so
// that its tab says which route it belongs to. A `title` that is not empty
// stands for the window's title on its tab (for a window whose title does
// not name its route). Taken by the next Begin.
void SetNextWindowTabLabel(std::string_view label, std::string_view title = {});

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

// The frame's layout pass: the dock space `rootId` covers `min`..`max`
// (screen coordinates). BeginLayout before the first docked window of the
// frame, EndLayout after the last one; EndLayout draws the tab strips.
void BeginLayout(ImGuiID rootId, ImVec2 min, ImVec2 max);
void EndLayout();

// ---- Building a layout ------------------------------------------------------
// `window` is a title or the id after "###".

bool NodeExists(ImGuiID node);
// A node with neither children nor windows.
bool IsNodeEmpty(ImGuiID node);
// Removes the node and everything below it; their windows float where they
// were last drawn.
void RemoveNode(ImGuiID node);
// A new root node (an empty leaf) of the given size.
void AddRootNode(ImGuiID node, ImVec2 size);
// Splits a leaf in two, like the toolkit's builder: the child towards `dir`
// gets `ratioAtDir` of the node, the other the rest; the leaf's windows move
// to the opposite child. Both ids are 0 when `node` is not a leaf.
void SplitNode(ImGuiID node, ImGuiDir dir, float ratioAtDir, ImGuiID* outAtDir, ImGuiID* outOpposite);
// Appends the window as a tab of the leaf (moving it from where it was).
void DockWindow(const char* window, ImGuiID node);
// Ends a build: the first tab of every leaf is selected, the layout is saved.
void FinishLayout(ImGuiID rootId);
// The leaf the window is docked into; 0 when it floats or is unknown.
ImGuiID GetWindowNode(const char* window);

// ---- What the layout looks like now -----------------------------------------

struct NodeInfo {
    bool exists = false;
    bool isLeaf = false;
    ImGuiID parent = 0;
    ImGuiID children[2] = {0, 0};
    // Splits: the children lie side by side along this axis (X: left and
    // right); `ratio` is the first child's share.
    ImGuiAxis axis = ImGuiAxis_X;
    float ratio = 0.0f;
    // Leaves: the windows' ids in tab order and the selected one.
    std::vector<std::string> tabs;
    std::string selected;
    // Where the node was laid out this frame; empty while it is hidden.
    ImRect rect;
    // Leaves: where the strip drawn this frame shows its tabs, and its
    // buttons, empty when not shown: the list of every tab (while the tabs
    // do not fit at their natural width) and the scroll arrows (while they
    // do not fit at all).
    ImRect tabRegion;
    ImRect listButton;
    ImRect backButton;
    ImRect forwardButton;
};
NodeInfo GetNodeInfo(ImGuiID node);
// A docked window's tab on the strip drawn this frame (it may reach past the
// strip's tab region while scrolled); false when the window has no tab there
// or it is scrolled wholly out of view.
bool GetTabRect(const char* window, ImRect* rect);
// The text that tab shows: the title, or the short label while the tab is
// too narrow for the title; empty when the window has no tab there.
std::string GetTabText(const char* window);

// ---- The layout file ---------------------------------------------------------

// Adds the "TavrinDock" section to the context's layout file and starts from
// an empty layout. Every context registers once, before its first frame.
void RegisterSettingsHandler(ImGuiContext* context);

void ResetForTesting();

} // namespace Dock
