// A headless toolkit around one or more route configuration windows: a
// private application-data folder, a port list of known ports, the routes
// in g_routes with their windows open, and the item probe switched on.
#pragma once

#include "ui/WidgetTestSupport.h"

#include "app/Log.h"
#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/routing/RouteConfigurationWindow.h"
#include "ui/routing/RoutePortsSection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TavrinTest {

// Ports of the fixture: two inputs, two outputs, one of both directions,
// and the odd ones (unavailable, disabled).
inline constexpr std::uint64_t kInA = 101, kInB = 102, kOutA = 201, kOutB = 202, kOutC = 203, kBoth = 300,
                               kInOff = 401, kInDisabled = 402, kOutOff = 501, kUnknown = 999;

inline Port MakePort(std::uint64_t id, const char* name, std::uint8_t direction, bool available = true,
                     bool enabled = true)
{
    Port port;
    port.uniqueId = id;
    port.name = name;
    port.direction = direction;
    port.available = available;
    port.enabled = enabled;
    return port;
}

class RouteWindowTest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ResetState();
        g_ports = {MakePort(kInA, "In A", 1),           MakePort(kInB, "In B", 1),
                   MakePort(kOutA, "Out A", 2),         MakePort(kOutB, "Out B", 2),
                   MakePort(kOutC, "Out C", 2),         MakePort(kBoth, "Both", 0),
                   MakePort(kInOff, "In Off", 1, false), MakePort(kInDisabled, "In Disabled", 1, true, false),
                   MakePort(kOutOff, "Out Off", 2, false)};
        probe = std::make_unique<ItemProbeScope>();
    }
    void TearDown() override
    {
        probe.reset();
        ResetState();
        WidgetTest::TearDown();
    }

    static void ResetState()
    {
        ProgramState::ResetForTesting();
        Presets::ResetForTesting();
        Dock::ResetForTesting();
        RouteConfigurationWindow::ResetForTesting();
        RoutePortsSection::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        g_editorState = EditorState{};
    }

    // Appends a route with its configuration window open; returns its index.
    static std::size_t AddRoute(Route route)
    {
        g_editorState.routeStates[route.uniqueId].configurationVisible = true;
        g_routes.push_back(std::move(route));
        return g_routes.size() - 1;
    }

    // The frame's loop over the routes, each window at its own place.
    static std::function<void()> DrawWindows()
    {
        return [] {
            for (std::size_t i = 0; i < g_routes.size(); ++i) {
                if (!g_editorState.routeStates[g_routes[i].uniqueId].configurationVisible)
                    continue;
                ImGui::SetNextWindowPos(ImVec2(10.0f + 20.0f * static_cast<float>(i), 10.0f), ImGuiCond_Always);
                RenderRouteConfigurationWindow(&g_routes[i]);
            }
        };
    }

    // Shows the windows large enough for every section, settled (the
    // children sized to their content).
    void Show()
    {
        const auto draw = DrawWindows();
        ui->Frame(draw);
        ui->Frame([&] {
            for (const Route& route : g_routes)
                ImGui::SetWindowSize(("###route_config_" + std::to_string(route.uniqueId)).c_str(),
                                     ImVec2(900.0f, 780.0f));
            draw();
        });
        ui->Frames(3, draw);
    }

    // Clicks a control of the windows, then lets them settle.
    void ClickAt(ImVec2 pos)
    {
        const auto draw = DrawWindows();
        ui->Click(pos, draw);
        ui->Frames(2, draw);
    }

    static Route& RouteAt(std::size_t index) { return g_routes[index]; }

    TempAppData appData;
    std::unique_ptr<ItemProbeScope> probe;
};

} // namespace TavrinTest
