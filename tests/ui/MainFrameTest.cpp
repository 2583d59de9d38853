#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/CoreEntryPoints.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MenuBridge.h"
#include "app/ProgramState.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/UndoHistory.h"
#include "support/HeadlessImGui.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/MainFrame.h"
#include "ui/UiTestState.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/RoutePresetDialogs.h"
#include "ui/windows/AboutDialog.h"
#include "ui/windows/MessageBox.h"
#include "ui/windows/WelcomeDialog.h"
#include "ui/windows/SettingsWindow.h"

namespace {

using Tavrin::MainFrame::MakePortChainEditorLabels;

TEST(MainFrameLabelsTest, PortChainEditorTitleAndId)
{
    struct Case {
        bool input;
        const char* word;
        const char* port;
        const char* title;
        const char* id;
        ModifierPreviewStage stage;
    };
    const Case cases[] = {
        {true, "Input", "Keys", "Input: Keys", "input_modifiers_7_42", ModifierPreviewStage::InputPort},
        {false, "Output.", "Synth", "Output: Synth", "output_modifiers_7_42", ModifierPreviewStage::OutputPort},
        // Only one full stop goes.
        {true, "In..", "P", "In.: P", "input_modifiers_7_42", ModifierPreviewStage::InputPort},
        // The ideographic full stop (three bytes), also when it is the whole word.
        {true, "\xe5\x85\xa5\xe5\x8a\x9b\xe3\x80\x82", "P", "\xe5\x85\xa5\xe5\x8a\x9b: P", "input_modifiers_7_42",
         ModifierPreviewStage::InputPort},
        {false, "\xe3\x80\x82", "P", ": P", "output_modifiers_7_42", ModifierPreviewStage::OutputPort},
        // A last byte of a full stop alone is not one.
        {true, "\x82", "P", "\x82: P", "input_modifiers_7_42", ModifierPreviewStage::InputPort},
        {true, "", "Missing", ": Missing", "input_modifiers_7_42", ModifierPreviewStage::InputPort},
    };
    for (const Case& c : cases) {
        const auto labels = MakePortChainEditorLabels(c.input, 7, 42, c.word, c.port);
        EXPECT_EQ(labels.title, c.title) << c.word;
        EXPECT_EQ(labels.id, c.id) << c.word;
        EXPECT_EQ(labels.stage, c.stage) << c.word;
    }
    // Ids are full unsigned decimals.
    EXPECT_EQ(MakePortChainEditorLabels(false, ~0ull, ~1ull, "O", "P").id,
              "output_modifiers_18446744073709551615_18446744073709551614");
}

class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TavrinTest::ResetUiFoundation();
        ProgramState::ResetForTesting();
        ChangeHashes::ResetForTesting();
        UndoHistory::ResetForTesting();
        Tavrin::MainFrame::ResetForTesting();
        ResetDialogs();
        Dock::ResetForTesting();
        // The settings window lists no real audio drivers here.
        SettingsWindow::SetAudioDriverListerForTesting([] { return std::vector<Tavrin::AudioPlayback::OutputDriver>{}; });
        g_editorState = EditorState{};
        g_savedEditorStateHash = HashEditorState();
    }
    void TearDown() override
    {
        SettingsWindow::ResetForTesting();
        Dock::ResetForTesting();
        Tavrin::MainFrame::ResetForTesting();
        ResetDialogs();
        ProgramState::ResetForTesting();
        UndoHistory::ResetForTesting();
        g_editorState = EditorState{};
        TavrinTest::RestoreUiFoundation();
    }

    // The frame hands its requests to the dialogs, which stay open until
    // closed: a dialog left open would cover the next test's windows.
    static void ResetDialogs()
    {
        AboutDialog::ResetForTesting();
        WelcomeDialog::ResetForTesting();
        MessageBox::ResetForTesting();
    }

    TavrinTest::TempAppData appData;
};

TEST_F(MainFrameTest, DrawingEveryWindowChangesNoRouteAndConsumesRequests)
{
    TavrinTest::HeadlessImGui ui;
    Route route;
    route.inputs = {42};
    route.outputs = {43};
    Tavrin::Processor processor;
    route.processors.push_back(processor);
    g_routes = {route, Route{}};
    RouteState& state = g_editorState.routeStates[route.uniqueId];
    state.configurationVisible = true;
    state.editorVisible = true;
    state.inputModifierEditors[42].editorVisible = true;   // no chain for the port yet
    state.outputModifierEditors[43].modifierPreviewVisible = true;
    state.processorEditors[processor.uniqueId].editorVisible = true;
    g_editorState.logVisible = g_editorState.visualizerVisible = g_editorState.globalScaleVisible = true;
    g_editorState.remoteControlVisible = g_editorState.settingsVisible = true;
    g_showAboutWindow = true;
    g_showWelcomeDialog = true;

    const std::uint64_t before = HashAllRoutes(false);
    ui.Frames(12, [] { Tavrin::RenderUserInterface(); });

    EXPECT_EQ(HashAllRoutes(false), before);
    EXPECT_TRUE(g_routes[0].inputModifiers.empty()) << "opening an editor must not add a chain";
    EXPECT_TRUE(g_routes[0].outputModifiers.empty());
    EXPECT_EQ(g_undoRedoStack.size(), 1u) << "no undo step for merely drawing";
    EXPECT_EQ(g_editorState.routeStates.count(g_routes[1].uniqueId), 0u) << "drawing a route adds no state";
    EXPECT_FALSE(g_showAboutWindow);
    EXPECT_FALSE(g_showWelcomeDialog);
}

TEST_F(MainFrameTest, TheStatusBarAlertBringsTheLogForwardEvenBehindAnotherTab)
{
    // The default layout docks the log as a tab behind the routing window.
    for (const bool logOpen : {true, false}) {
        SCOPED_TRACE(logOpen ? "log open behind a tab" : "log closed");
        TavrinTest::HeadlessImGui ui;
        Dock::ResetForTesting();
        ItemProbe::Enable(true);
        g_editorState = EditorState{};
        g_editorState.logVisible = logOpen;
        g_logEntries = {LogEntry{LogEntry::Level::Error, "failed", {}}};
        const auto frame = [] { Tavrin::RenderUserInterface(); };

        ui.Frames(3, frame);
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame("log_alert"));
        ASSERT_FALSE(ItemProbe::DrawnInLastFrame("log_clear"));
        ui.Click(TavrinTest::ProbeCenter("log_alert"), frame);
        ui.Frames(2, frame);
        EXPECT_TRUE(g_editorState.logVisible);
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame("log_clear")) << "the log's own contents are drawn";
        ItemProbe::ResetForTesting();
    }
    g_logEntries.clear();
}

TEST_F(MainFrameTest, TheRoutingWindowsEditButtonOpensTheRoutesConfigurationWindow)
{
    // The default layout on a 1280x800 window, with the widest cells the
    // table has: a route whose ports are gone (the warning tag) and a module
    // count in every tag.
    TavrinTest::HeadlessImGuiOptions options;
    options.displaySize = ImVec2(1280.0f, 800.0f);
    TavrinTest::HeadlessImGui ui(options);
    TavrinTest::ItemProbeScope probe;
    Route route;
    route.name = "Edited";
    route.inputs = {0xDEAD01};
    route.outputs = {0xDEAD02};
    route.modifiers.resize(3);
    route.processors.resize(1);
    g_routes = {route, Route{}};
    const auto frame = [] { Tavrin::RenderUserInterface(); };
    ui.Frames(3, frame);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_preset_load", route.uniqueId));
    // Every row control lies inside the routing window, none behind a
    // horizontal scroll.
    const ImGuiWindow* routing = ImGui::FindWindowByID(ImHashStr("###routing"));
    ASSERT_NE(routing, nullptr);
    for (const char* control : {"enable_route", "edit_route", "duplicate_route", "remove_route", "move_route_down"}) {
        const ItemProbe::Item* item = ItemProbe::Find(control, route.uniqueId);
        ASSERT_NE(item, nullptr) << control;
        EXPECT_LE(item->rect.Max.x, routing->InnerRect.Max.x) << control;
    }

    ui.Click(TavrinTest::ProbeCenter("edit_route", route.uniqueId), frame);
    ui.Frames(3, frame);
    EXPECT_TRUE(g_editorState.routeStates[route.uniqueId].configurationVisible);
    // It takes its tab in the left pane at once, showing its preset bar and
    // the ports section.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_load", route.uniqueId));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("add_input", route.uniqueId));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_preset_load", g_routes[1].uniqueId));
}

TEST_F(MainFrameTest, ArpeggiatorsOfEqualIdsInTwoRoutesGetAWindowEach)
{
    TavrinTest::HeadlessImGui ui;
    // Two routes read from a file may hold processors of one id.
    Tavrin::Processor processor;
    processor.uniqueId = 77;
    Route first;
    first.name = "First";
    first.processors = {processor};
    Route second;
    second.name = "Second";
    second.processors = {processor};
    g_routes = {first, second};
    for (const Route& route : g_routes)
        g_editorState.routeStates[route.uniqueId].processorEditors[77].editorVisible = true;

    const std::uint64_t before = HashAllRoutes(false);
    ui.Frames(6, [] { Tavrin::RenderUserInterface(); });

    std::vector<std::string> windows;
    for (const Route& route : g_routes) {
        const std::string window = "processor_editor_processor_" + std::to_string(route.uniqueId) + "_77";
        EXPECT_NE(Dock::GetWindowNode(window.c_str()), 0u) << route.name;
        windows.push_back(window);
    }
    const Dock::NodeInfo node = Dock::GetNodeInfo(Dock::GetWindowNode(windows[0].c_str()));
    for (const std::string& window : windows)
        EXPECT_EQ(std::count(node.tabs.begin(), node.tabs.end(), window), 1) << window;
    EXPECT_EQ(HashAllRoutes(false), before);
}

// ---- Modal dialogs and the windows that appear beside them ------------------
//
// The toolkit (1.86, built with its assertions) checks, when a window, a
// tooltip or a popup appears outside an open modal dialog, which modal it
// must stay behind, looking only among the modals shown in the previous
// frame; finding none, it aborts the program. A dialog that opens in a frame
// in which something drawn after it appears gets there: the pointer comes
// to rest on a port's shortened name (its tooltip shows at once, in the ports
// window, drawn after the dialogs) in the same batch of input as the key or
// request that opens the dialog.

class ModalOrderTest : public MainFrameTest {
protected:
    void SetUp() override
    {
        MainFrameTest::SetUp();
        // The windows' real texts: a port's name is shortened to its cell.
        Tavrin::Localization::ResetForTesting();
        ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
        RoutePresetDialogs::ResetForTesting();
        Tooltip::ResetForTesting();
        Tavrin::MenuBridge::ResetForTesting();
        Tavrin::MenuBridge::BuildMainMenu();
    }
    void TearDown() override
    {
        Tavrin::MenuBridge::ResetForTesting();
        Tooltip::ResetForTesting();
        RoutePresetDialogs::ResetForTesting();
        g_ports.clear();
        Tavrin::Localization::ResetForTesting();
        MainFrameTest::TearDown();
    }

    // A key equivalent as the host hands it over, before the frame that
    // takes the key.
    static void Shortcut(char key, bool shift = false)
    {
        ASSERT_TRUE(Tavrin::MenuBridge::HandleKeyEquivalent(key, true, shift, false, false)) << key;
    }

    // The open modal dialog in front, or null.
    static ImGuiWindow* OpenModal()
    {
        ImGuiWindow* modal = nullptr;
        for (const ImGuiPopupData& popup : GImGui->OpenPopupStack)
            if (popup.Window != nullptr && (popup.Window->Flags & ImGuiWindowFlags_Modal) != 0)
                modal = popup.Window;
        return modal;
    }

    static std::ptrdiff_t DisplayOrder(const ImGuiWindow* window)
    {
        const ImVector<ImGuiWindow*>& windows = GImGui->Windows;
        return std::find(windows.begin(), windows.end(), window) - windows.begin();
    }

    static void Frame(TavrinTest::HeadlessImGui& ui) { ui.Frame([] { Tavrin::RenderUserInterface(); }); }
    static void Frames(TavrinTest::HeadlessImGui& ui, int count)
    {
        ui.Frames(count, [] { Tavrin::RenderUserInterface(); });
    }
};

TEST_F(ModalOrderTest, ADialogOpeningAsTheTooltipUnderThePointerAppearsKeepsTheFrontAndTheFocus)
{
    struct Case {
        const char* dialog;
        std::function<void()> open;
    };
    const Case cases[] = {
        {"save (Ctrl+S)", [] { Shortcut('s'); }},
        {"load (Ctrl+O)", [] { Shortcut('o'); }},
        {"recent (Ctrl+Shift+O)", [] { Shortcut('o', true); }},
        {"about", [] { g_showAboutWindow = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        TavrinTest::HeadlessImGui ui;
        TavrinTest::ItemProbeScope probe;
        Dock::ResetForTesting();
        ResetDialogs();
        RoutePresetDialogs::ResetForTesting();
        Port port;
        port.endpointName = std::string(200, 'N');
        port.name = "Port";
        port.direction = 1;
        port.available = true;
        g_ports = {port};
        ui.SetMousePos(ImVec2(2.0f, 780.0f));
        Frames(ui, 3);
        const ItemProbe::Item* name = ItemProbe::Find("port_endpoint", port.uniqueId);
        ASSERT_NE(name, nullptr);
        ASSERT_GT(ImGui::CalcTextSize(name->text.c_str()).x, name->rect.GetWidth()) << "the name is shortened";
        ASSERT_EQ(OpenModal(), nullptr);

        // One batch of input: the pointer comes to rest on the port's
        // shortened name (its tooltip shows at once) and the dialog opens.
        ui.SetMousePos(name->rect.GetCenter());
        c.open();
        Frame(ui);
        ImGuiWindow* dialog = OpenModal();
        ASSERT_NE(dialog, nullptr) << "the dialog opens";
        EXPECT_EQ(GImGui->NavWindow, dialog) << "the dialog takes the keyboard";
        if (ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00"); tooltip != nullptr && tooltip->Active) {
            EXPECT_LT(DisplayOrder(tooltip), DisplayOrder(dialog)) << "nothing shows over the dialog";
        }

        Frames(ui, 3);
        EXPECT_EQ(OpenModal(), dialog) << "the dialog stays";
        EXPECT_EQ(GImGui->NavWindow, dialog);
        EXPECT_NE(Tooltip::LastFrameForTesting(), ImGui::GetFrameCount())
            << "the window behind the dialog shows no tooltip";
    }
}

} // namespace
