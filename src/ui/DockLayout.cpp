// Until the layout itself lands, every window floats: Begin and End are the
// toolkit's own and nothing is ever docked.
#include "ui/DockLayout.h"

ImGuiID g_defaultLeftDockNodeId = 0;
ImGuiID g_defaultRightDockNodeId = 0;
int g_dockLayoutRestoredFrame = -1;
bool g_restoreDefaultDockLayout = false;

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

void ResetForTesting()
{
    g_defaultLeftDockNodeId = 0;
    g_defaultRightDockNodeId = 0;
    g_dockLayoutRestoredFrame = -1;
    g_restoreDefaultDockLayout = false;
}

} // namespace Dock
