// Until the layout itself lands, every window floats: Begin and End are the
// toolkit's own and nothing is ever docked.
#include "ui/DockLayout.h"

namespace Dock {

bool Begin(const char* title, bool* open, ImGuiWindowFlags flags)
{
    return ImGui::Begin(title, open, flags);
}

void End()
{
    ImGui::End();
}

void SetNextWindowDock(ImGuiID, bool) {}

bool IsCurrentWindowDocked()
{
    return false;
}

void SetCurrentWindowHelp(const char*) {}

void FocusWindow(const char*) {}

void BeginLayout(ImGuiID, ImVec2, ImVec2) {}

void EndLayout() {}

bool NodeExists(ImGuiID)
{
    return false;
}

bool IsNodeEmpty(ImGuiID)
{
    return true;
}

void RemoveNode(ImGuiID) {}

void AddRootNode(ImGuiID, ImVec2) {}

void SplitNode(ImGuiID, ImGuiDir, float, ImGuiID* outAtDir, ImGuiID* outOpposite)
{
    if (outAtDir)
        *outAtDir = 0;
    if (outOpposite)
        *outOpposite = 0;
}

void DockWindow(const char*, ImGuiID) {}

void FinishLayout(ImGuiID) {}

ImGuiID GetWindowNode(const char*)
{
    return 0;
}

void RegisterSettingsHandler(ImGuiContext*) {}

void ResetForTesting()
{
    g_defaultLeftDockNodeId = 0;
    g_defaultRightDockNodeId = 0;
    g_dockLayoutRestoredFrame = -1;
    g_restoreDefaultDockLayout = false;
}

} // namespace Dock
