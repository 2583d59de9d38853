// The section bodies of a route's configuration window drawn on their own
// in a plain window, with the route window fixture's ports, the worker's
// queue open and empty, and readers of what was drawn and queued.
#pragma once

#include "ui/routing/RouteWindowTestSupport.h"

#include <imgui_internal.h>

#include <functional>
#include <vector>

#include "engine/BackendWorker.h"
#include "ui/routing/RouteProcessorsSection.h"
#include "ui/routing/RouteSections.h"
#include "ui/routing/RouteSettingsSection.h"

namespace TavrinTest {

class RouteSectionTest : public RouteWindowTest {
protected:
    void SetUp() override
    {
        RouteWindowTest::SetUp();
        BackendWorker::ResetForTesting();
        RouteSettingsSection::ResetForTesting();
        RouteProcessorsSection::ResetForTesting();
        Route route;
        route.uniqueId = 7;
        AddRoute(std::move(route));
    }
    void TearDown() override
    {
        RouteProcessorsSection::ResetForTesting();
        RouteSettingsSection::ResetForTesting();
        BackendWorker::ResetForTesting();
        RouteWindowTest::TearDown();
    }

    static Route& TheRoute() { return g_routes.front(); }

    // The body of one section in a window of its own, as wide as a route
    // window made wide.
    static std::function<void()> Body(void (*section)(Route&))
    {
        return InWindow(ImVec2(0, 0), ImVec2(900, 700), [section] { section(TheRoute()); }, "sections");
    }

    // Opens the knob-button popup (scope, key) and picks its row `row`.
    void Pick(const std::function<void()>& draw, const char* scope, std::uint64_t key, std::size_t row)
    {
        ui->Frames(2, draw);
        ui->Click(ProbeCenter(scope, key), draw);
        ui->Frame(draw);
        ui->Click(ProbeCenter("filtered_popup_row", row), draw);
        ui->Frames(2, draw);
    }

    // Every command the worker would take, in order.
    static std::vector<BackendCommand> DrainCommands()
    {
        std::vector<BackendCommand> commands;
        BackendCommand command;
        while (g_backendCommands.TryDequeue(command))
            commands.push_back(command);
        return commands;
    }

    // Whether the window drew anything in exactly `colour` (alpha included:
    // tool buttons draw tints of the accent) inside `rect` in the frame that
    // ran last.
    static bool DrawnInColour(const char* window, const ImRect& rect, const ImVec4& colour)
    {
        const ImGuiWindow* host = ImGui::FindWindowByName(window);
        if (host == nullptr)
            return false;
        const ImU32 wanted = ImGui::ColorConvertFloat4ToU32(colour);
        for (const ImDrawVert& v : host->DrawList->VtxBuffer) {
            if (rect.Contains(v.pos) && v.col == wanted)
                return true;
        }
        return false;
    }
};

} // namespace TavrinTest
