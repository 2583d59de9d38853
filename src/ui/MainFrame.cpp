#include "ui/MainFrame.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/CoreEntryPoints.h"
#include "app/FrameCoreDuties.h"
#include "app/Localization.h"
#include "app/ProgramState.h"
#include "app/Redraw.h"
#include "midi/MidiSession.h"
#include "model/EditorState.h"
#include "model/ModelClock.h"
#include "ui/DockLayout.h"
#include "ui/ImGuiSetup.h"
#include "ui/Theme.h"
#include "ui/ToolkitFrames.h"
#include "ui/UiTextSources.h"
#include "ui/editors/ModifierEditor.h"
#include "ui/editors/ArpeggiatorEditor.h"
#include "ui/routing/RouteConfigurationWindow.h"
#include "ui/routing/RoutePresetDialogs.h"
#include "ui/routing/RoutingWindow.h"
#include "ui/windows/AboutDialog.h"
#include "ui/windows/KeyboardWindow.h"
#include "ui/windows/LogNotifications.h"
#include "ui/windows/LogWindow.h"
#include "ui/windows/MessageBox.h"
#include "ui/windows/SettingsWindow.h"
#include "ui/windows/StatusBar.h"
#include "ui/windows/VisualizerWindow.h"
#include "ui/windows/WelcomeDialog.h"
#include "ui/windows/GlobalScaleWindow.h"
#include "ui/windows/PortsWindow.h"
#include "ui/windows/RemoteControlWindow.h"

bool g_restoreDefaultDockLayout = false;
ImGuiID g_defaultLeftDockNodeId = 0;
ImGuiID g_defaultRightDockNodeId = 0;
int g_dockLayoutRestoredFrame = -1;
bool g_showAboutWindow = false;
bool g_showWelcomeDialog = false;

namespace Tavrin::MainFrame {

namespace {

// The toolkit versions with docking name the main viewport 0x11111111; ours
// has no viewport ids, so the layout file keeps addressing the same node.
constexpr ImGuiID kMainViewportId = 0x11111111;

// The default layout's tabs of the left node, in tab order.
constexpr std::array<const char*, 6> kDefaultLeftWindows = {
    "###routing", "###settings", "###remote_control", "###global_scale", "###visualizer", "###log",
};

// The default layout's shares: the keyboard pane takes the lower third of
// the dock space, the MIDI ports window the right 40 % of the rest.
constexpr float kKeyboardPaneRatio = 0.33f;
constexpr float kPortsPaneRatio = 0.40f;

} // namespace

void LayOutDockSpace()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiID root = DockSpaceId();
    const ImVec2 size(viewport->WorkSize.x, std::max(0.0f, viewport->WorkSize.y - ImGui::GetFrameHeight()));

    const bool requested = g_restoreDefaultDockLayout;
    g_restoreDefaultDockLayout = false;
    if (requested || !Dock::NodeExists(root) || Dock::IsNodeEmpty(root)) {
        Dock::RemoveNode(root);
        Dock::AddRootNode(root, size);
        ImGuiID bottom = 0;
        ImGuiID top = 0;
        Dock::SplitNode(root, ImGuiDir_Down, kKeyboardPaneRatio, &bottom, &top);
        ImGuiID right = 0;
        ImGuiID left = 0;
        Dock::SplitNode(top, ImGuiDir_Right, kPortsPaneRatio, &right, &left);
        for (const char* window : kDefaultLeftWindows)
            Dock::DockWindow(window, left);
        Dock::DockWindow("###midi_ports", right);
        Dock::DockWindow("###onscreen_keyboard", bottom);
        Dock::FinishLayout(root);
        g_defaultLeftDockNodeId = left;
        g_defaultRightDockNodeId = right;
        if (requested)
            g_dockLayoutRestoredFrame = ImGui::GetFrameCount();
    } else {
        if (const ImGuiID node = Dock::GetWindowNode("routing"))
            g_defaultLeftDockNodeId = node;
        if (const ImGuiID node = Dock::GetWindowNode("midi_ports"))
            g_defaultRightDockNodeId = node;
    }
    Dock::BeginLayout(root, viewport->WorkPos,
                      ImVec2(viewport->WorkPos.x + size.x, viewport->WorkPos.y + size.y));
}

namespace {

std::string PortDisplayNameOrMissing(std::uint64_t portId)
{
    for (const Port& port : g_ports)
        if (port.uniqueId == portId)
            return GetPortDisplayName(port);
    return Localization::Get("ports.missing");
}

// The route at `index` while it is still the route with `routeId` (a window
// may have changed the route list); null otherwise.
Route* RouteAt(std::size_t index, std::uint64_t routeId)
{
    if (index >= g_routes.size() || g_routes[index].uniqueId != routeId)
        return nullptr;
    return &g_routes[index];
}

// The port chain editors of one side of a route. Opening an editor over a
// port that has no chain yet must not change the route set (its hash, the
// undo history, the backups, the quit question), so the editor gets a
// scratch chain that joins the route only once something was put into it.
void DrawPortChainEditors(std::size_t index, std::uint64_t routeId, bool input)
{
    Route* route = RouteAt(index, routeId);
    if (!route)
        return;
    // Most routes have no port chain editor: nothing to copy then.
    if (const auto state = g_editorState.routeStates.find(routeId);
        state == g_editorState.routeStates.end()
        || (input ? state->second.inputModifierEditors : state->second.outputModifierEditors).empty())
        return;
    const std::vector<std::uint64_t> portIds = input ? route->inputs : route->outputs;
    const char* directionKey = input ? "ports.direction_input" : "ports.direction_output";
    for (const std::uint64_t portId : portIds) {
        route = RouteAt(index, routeId);
        if (!route)
            return;
        auto stateIt = g_editorState.routeStates.find(routeId);
        if (stateIt == g_editorState.routeStates.end())
            return;
        auto& editors = input ? stateIt->second.inputModifierEditors : stateIt->second.outputModifierEditors;
        auto entry = editors.find(portId);
        if (entry == editors.end() || !(entry->second.editorVisible || entry->second.modifierPreviewVisible))
            continue;

        const PortChainEditorLabels labels = MakePortChainEditorLabels(
            input, routeId, portId, Localization::Get(directionKey), PortDisplayNameOrMissing(portId));
        auto& chains = input ? route->inputModifiers : route->outputModifiers;
        if (auto chain = chains.find(portId); chain != chains.end()) {
            RenderModifierEditor(route, labels.id, &chain->second, &entry->second, labels.title, labels.stage,
                                 portId);
            continue;
        }
        std::vector<Tavrin::Modifier> scratch;
        RenderModifierEditor(route, labels.id, &scratch, &entry->second, labels.title, labels.stage, portId);
        if (scratch.empty())
            continue;
        if (Route* after = RouteAt(index, routeId)) {
            auto& chainsAfter = input ? after->inputModifiers : after->outputModifiers;
            chainsAfter[portId] = std::move(scratch);
        }
    }
}

// Every route's configuration window, then its chain editors and processor
// editors. By index, and each route found again after every window, so a
// window that changes the route list never leaves a dangling reference.
void DrawRouteWindows()
{
    for (std::size_t index = 0; index < g_routes.size(); ++index) {
        const std::uint64_t routeId = g_routes[index].uniqueId;
        // A route's entry in the editor state is made by the user's action
        // that opens one of its windows; a route without one has them all
        // closed, and drawing never adds one (the editor state would change,
        // and with it "editor.json", merely because a route was drawn).
        const auto state = g_editorState.routeStates.find(routeId);
        if (state == g_editorState.routeStates.end())
            continue;
        if (state->second.configurationVisible)
            RenderRouteConfigurationWindow(&g_routes[index]);

        Route* route = RouteAt(index, routeId);
        if (!route)
            continue;
        // The configuration window may have changed the editor state's map.
        if (const auto again = g_editorState.routeStates.find(routeId);
            again != g_editorState.routeStates.end()
            && (again->second.editorVisible || again->second.modifierPreviewVisible))
            RenderModifierEditor(route, {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);

        for (std::size_t p = 0;; ++p) {
            route = RouteAt(index, routeId);
            if (!route || p >= route->processors.size())
                break;
            Tavrin::Processor& processor = route->processors[p];
            auto stateIt = g_editorState.routeStates.find(routeId);
            if (stateIt == g_editorState.routeStates.end())
                break;
            auto entry = stateIt->second.processorEditors.find(processor.uniqueId);
            if (entry == stateIt->second.processorEditors.end() || !entry->second.editorVisible)
                continue;
            // The route's id is part of the window's: two routes read from a
            // file may hold processors of one id, and their editors must not
            // share a window.
            // On the stack: built for every open editor every frame.
            fmt::basic_memory_buffer<char, 64> id;
            fmt::format_to(std::back_inserter(id), "processor_{}_{}", routeId, processor.uniqueId);
            RenderArpeggiatorProcessorEditor(*route, processor, std::string_view(id.data(), id.size()), entry->second);
        }

        DrawPortChainEditors(index, routeId, true);
        DrawPortChainEditors(index, routeId, false);
    }
}

} // namespace

ImGuiID DockSpaceId()
{
    char hostName[64];
    std::snprintf(hostName, sizeof hostName, "WindowOverViewport_%08X", kMainViewportId);
    return ImHashStr("DockSpace", 0, ImHashStr(hostName, 0, 0));
}

PortChainEditorLabels MakePortChainEditorLabels(bool input, std::uint64_t routeId, std::uint64_t portId,
                                                std::string_view directionWord, std::string_view portName)
{
    constexpr std::string_view kIdeographicFullStop = "\xe3\x80\x82";
    if (!directionWord.empty() && directionWord.back() == '.')
        directionWord.remove_suffix(1);
    else if (directionWord.size() >= kIdeographicFullStop.size()
             && directionWord.substr(directionWord.size() - kIdeographicFullStop.size()) == kIdeographicFullStop)
        directionWord.remove_suffix(kIdeographicFullStop.size());

    PortChainEditorLabels labels;
    labels.id = std::string(input ? "input_modifiers" : "output_modifiers") + "_" + std::to_string(routeId) + "_"
                + std::to_string(portId);
    labels.title = std::string(directionWord) + ": " + std::string(portName);
    labels.stage = input ? ModifierPreviewStage::InputPort : ModifierPreviewStage::OutputPort;
    return labels;
}

void ResetForTesting()
{
    g_restoreDefaultDockLayout = false;
    g_defaultLeftDockNodeId = 0;
    g_defaultRightDockNodeId = 0;
    g_dockLayoutRestoredFrame = -1;
    g_showAboutWindow = false;
    g_showWelcomeDialog = false;
}

} // namespace Tavrin::MainFrame

namespace Tavrin {

void RenderUserInterface()
{
    // 1. Theme and scale.
    if (g_uiThemeChangePending) {
        g_uiThemeChangePending = false;
        ApplyUiTheme();
    }
    ApplyUiScale(false);

    // 2. and 6. to 8.: the lazy editor-state save, the route snapshot, the
    // periodic backup and the undo step. Steps 3 to 5 touch neither the
    // routes nor the editor state, so they run together here.
    const std::uint64_t routesHash =
        FrameCoreDuties::Run(ModelClock::SteadyMs(), ImGui::IsMouseDown(ImGuiMouseButton_Left));
    // The user's texts the windows below show: a character the fonts have
    // not baked yet is baked before the next frame.
    Ui::NoteUserTexts(routesHash);

    // 3. System appearance, asked again when its next check is due.
    if (Ui::CheckSystemAppearance())
        RequestRedraw();
    if (const std::optional<double> next = Ui::SecondsUntilSystemAppearanceCheck())
        RequestRedrawIn(*next);

    // 4. Dock space and default layout.
    MainFrame::LayOutDockSpace();

    // 5. About dialog.
    if (g_showAboutWindow) {
        g_showAboutWindow = false;
        OpenAboutWindow();
    }
    RenderAboutWindow();

    // 9. to 17.: the windows.
    RenderRemoteControlWindow();
    RenderRoutingWindow(routesHash);
    RenderRoutePresetDialogs();
    MainFrame::DrawRouteWindows();
    RenderPortsWindow();
    RenderKeyboardWindow();
    RenderGlobalScaleWindow();
    RenderVisualizerWindow();
    RenderLogWindow();
    RenderSettingsWindow();
    Dock::EndLayout();

    // 18. to 21.: the overlays.
    RenderStatusBar();
    RenderMessageBox();
    if (g_showWelcomeDialog) {
        g_showWelcomeDialog = false;
        OpenWelcomeDialog();
    }
    DrawWelcomeDialog();
    RenderLogNotifications();

    // A one-shot request made in this frame after its step had passed (a
    // window's button, the status bar) is taken by the next frame: one is
    // drawn for it.
    if (g_uiThemeChangePending || g_restoreDefaultDockLayout || g_showAboutWindow || g_showWelcomeDialog)
        RequestRedraw();
    // The frames the toolkit needs to settle what this one started.
    Ui::RequestFramesForToolkit();
}

} // namespace Tavrin
