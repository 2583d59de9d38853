#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/HeadlessImGui.h"
#include "ui/DockLayout.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/MainFrame.h"
#include "ui/UiTestState.h"
#include "ui/WindowWidgets.h"

namespace {

// The eight tool windows in the frame's drawing order.
constexpr std::array<const char*, 8> kToolWindows = {
    "remote_control", "routing", "midi_ports", "onscreen_keyboard", "global_scale", "visualizer", "log", "settings",
};

// The frame's dock step and the tool windows drawn through the layer, plus
// optional dynamic windows that dock like route configuration windows.
struct Frame {
    std::map<std::string, bool> visible;
    std::map<std::string, bool> began;
    std::vector<std::string> dynamicWindows;
    // Titles other than "T " + id, and short tab labels.
    std::map<std::string, std::string> titles;
    std::map<std::string, std::string> tabLabels;

    Frame()
    {
        for (const char* id : kToolWindows)
            visible[id] = true;
    }

    void Window(const std::string& id)
    {
        const auto named = titles.find(id);
        const std::string title = (named != titles.end() ? named->second : "T " + id) + "###" + id;
        if (const auto label = tabLabels.find(id); label != tabLabels.end())
            Dock::SetNextWindowTabLabel(label->second);
        began[id] = Dock::Begin(title.c_str(), &visible[id]);
        if (began[id]) {
            DrawWindowTitleBarHelp(id + "_help");
            ImGui::TextUnformatted(id.c_str());
        }
        Dock::End();
    }

    void Draw()
    {
        began.clear();
        Tavrin::MainFrame::LayOutDockSpace();
        for (const char* id : kToolWindows)
            if (visible[id])
                Window(id);
        for (const std::string& id : dynamicWindows) {
            SetDefaultDockForDynamicWindow();
            Window(id);
        }
        Dock::EndLayout();
    }

    std::vector<std::string> Shown() const
    {
        std::vector<std::string> shown;
        for (const auto& [id, on] : began)
            if (on)
                shown.push_back(id);
        return shown;
    }
};

ImVec2 Center(const ImRect& rect)
{
    return rect.GetCenter();
}

class DockLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TavrinTest::ResetUiFoundation();
        Dock::ResetForTesting();
        Tavrin::MainFrame::ResetForTesting();
        Tooltip::ResetForTesting();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        Dock::RegisterSettingsHandler(ui->Context());
    }
    void TearDown() override
    {
        ui.reset();
        Dock::ResetForTesting();
        Tavrin::MainFrame::ResetForTesting();
        TavrinTest::RestoreUiFoundation();
    }

    void Frames(int count)
    {
        ui->Frames(count, [this] { frame.Draw(); });
    }
    // A fresh context (as after a restart) that reads `ini`.
    void Restart(const std::string& ini)
    {
        ui.reset();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        Dock::RegisterSettingsHandler(ui->Context());
        ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
    }

    float FrameHeight() const { return ImGui::GetFrameHeight(); }
    Dock::NodeInfo Leaf(const char* window) const { return Dock::GetNodeInfo(Dock::GetWindowNode(window)); }
    // The part of a window's tab in view.
    ImRect Tab(const char* window) const
    {
        ImRect rect;
        EXPECT_TRUE(Dock::GetTabRect(window, &rect)) << window;
        rect.ClipWithFull(Leaf(window).tabRegion);
        return rect;
    }
    ImGuiWindow* ToolkitWindow(const char* id) const
    {
        return ImGui::FindWindowByID(ImHashStr(("###" + std::string(id)).c_str()));
    }

    std::unique_ptr<TavrinTest::HeadlessImGui> ui;
    Frame frame;
};

TEST_F(DockLayoutTest, DefaultLayoutShowsOneTabPerLeafAndLeavesTheStatusStripFree)
{
    Frames(1);
    // The first frame already shows each leaf's first tab.
    EXPECT_EQ(frame.Shown(), (std::vector<std::string>{"midi_ports", "onscreen_keyboard", "routing"}));
    Frames(2);
    EXPECT_EQ(frame.Shown(), (std::vector<std::string>{"midi_ports", "onscreen_keyboard", "routing"}));

    const Dock::NodeInfo left = Leaf("routing");
    const Dock::NodeInfo right = Leaf("midi_ports");
    const Dock::NodeInfo bottom = Leaf("onscreen_keyboard");
    EXPECT_EQ(left.tabs, (std::vector<std::string>{"routing", "settings", "remote_control", "global_scale",
                                                   "visualizer", "log"}));
    EXPECT_EQ(left.selected, "routing");
    EXPECT_EQ(Dock::GetWindowNode("routing"), g_defaultLeftDockNodeId);
    EXPECT_EQ(Dock::GetWindowNode("midi_ports"), g_defaultRightDockNodeId);
    EXPECT_EQ(g_dockLayoutRestoredFrame, -1) << "only a requested rebuild marks the frame";

    const float height = 800.0f - FrameHeight();
    EXPECT_FLOAT_EQ(bottom.rect.Max.y, height) << "one frame height stays free for the status bar";
    EXPECT_FLOAT_EQ(left.rect.Min.y, 0.0f);
    EXPECT_NEAR(left.rect.GetHeight() / height, 0.67f, 0.01f);
    EXPECT_NEAR(bottom.rect.GetHeight() / height, 0.33f, 0.01f);
    EXPECT_NEAR(left.rect.GetWidth() / 1280.0f, 0.60f, 0.01f);
    EXPECT_NEAR(right.rect.GetWidth() / 1280.0f, 0.40f, 0.01f);
    EXPECT_FLOAT_EQ(bottom.rect.GetWidth(), 1280.0f);

    // A docked window fills its leaf below the strip.
    const ImGuiWindow* routing = ToolkitWindow("routing");
    ASSERT_NE(routing, nullptr);
    EXPECT_FLOAT_EQ(routing->Pos.y, left.rect.Min.y + FrameHeight());
    EXPECT_FLOAT_EQ(routing->Size.x, left.rect.GetWidth());
    EXPECT_FLOAT_EQ(routing->Pos.y + routing->Size.y, left.rect.Max.y);
    EXPECT_EQ(routing->Flags & ImGuiWindowFlags_NoTitleBar, ImGuiWindowFlags_NoTitleBar);
}

TEST_F(DockLayoutTest, TabClickSelectsAndFocuses)
{
    Frames(2);
    ui->Click(Center(Tab("log")), [this] { frame.Draw(); });
    EXPECT_EQ(frame.Shown(), (std::vector<std::string>{"log", "midi_ports", "onscreen_keyboard"}));
    EXPECT_EQ(Leaf("log").selected, "log");
    ASSERT_NE(GImGui->NavWindow, nullptr);
    EXPECT_EQ(GImGui->NavWindow, ToolkitWindow("log"));

    // The strip's trailing help button explains the selected window.
    const Dock::NodeInfo left = Leaf("log");
    ui->SetMousePos(ImVec2(left.rect.Max.x - FrameHeight() * 0.5f, left.rect.Min.y + FrameHeight() * 0.5f));
    Frames(1);
    EXPECT_EQ(Tooltip::LastFrameForTesting(), ImGui::GetFrameCount());
    EXPECT_EQ(Tooltip::LastTextForTesting(), "log_help");
}

TEST_F(DockLayoutTest, ClosingALeafsWindowsGivesItsPlaceAwayAndReopeningRestoresIt)
{
    Frames(2);
    const float leftWidth = Leaf("routing").rect.GetWidth();
    // The close button sits at the trailing end of the tab.
    const ImRect tab = Tab("midi_ports");
    ui->Click(ImVec2(tab.Max.x - ImGui::GetStyle().FramePadding.x - ImGui::GetFontSize() * 0.5f, tab.GetCenter().y),
              [this] { frame.Draw(); });
    Frames(1);
    EXPECT_FALSE(frame.visible["midi_ports"]) << "the tab's close button clears the window's flag";
    Frames(2);
    EXPECT_FLOAT_EQ(Leaf("routing").rect.GetWidth(), 1280.0f);
    EXPECT_FALSE(Leaf("midi_ports").rect.GetWidth() > 0.0f);

    frame.visible["midi_ports"] = true; // the menu shows it again
    Frames(1);
    EXPECT_FALSE(frame.began["midi_ports"]) << "its leaf was hidden when the frame began";
    Frames(1);
    EXPECT_TRUE(frame.began["midi_ports"]);
    EXPECT_FLOAT_EQ(Leaf("routing").rect.GetWidth(), leftWidth) << "the old ratio is kept";

    // A window coming back becomes its leaf's selected tab and takes focus.
    frame.visible["log"] = false;
    Frames(2);
    frame.visible["log"] = true;
    Frames(2);
    EXPECT_TRUE(frame.began["log"]);
    EXPECT_FALSE(frame.began["routing"]);
    EXPECT_EQ(GImGui->NavWindow, ToolkitWindow("log"));
}

TEST_F(DockLayoutTest, SplitterAndSelectionSurviveARestart)
{
    Frames(2);
    const Dock::NodeInfo left = Leaf("routing");
    const float splitterX = left.rect.Max.x + 1.0f;
    const float y = left.rect.GetCenter().y;
    ui->Drag(ImVec2(splitterX, y), ImVec2(500.0f, y), 4, [this] { frame.Draw(); });
    Frames(1);
    const float draggedWidth = Leaf("routing").rect.GetWidth();
    EXPECT_NEAR(draggedWidth, 500.0f, 2.0f);
    ui->Click(Center(Tab("visualizer")), [this] { frame.Draw(); });
    EXPECT_EQ(Leaf("routing").selected, "visualizer");

    const std::string ini = ImGui::SaveIniSettingsToMemory();
    Restart(ini);
    Frames(3);
    EXPECT_FLOAT_EQ(Leaf("routing").rect.GetWidth(), draggedWidth);
    EXPECT_EQ(Leaf("routing").selected, "visualizer");
    EXPECT_TRUE(frame.began["visualizer"]);
    EXPECT_FALSE(frame.began["routing"]);
}

TEST_F(DockLayoutTest, EmptyOrUntrustworthyLayoutsAreRebuilt)
{
    char root[16];
    std::snprintf(root, sizeof root, "0x%08X", Tavrin::MainFrame::DockSpaceId());
    const std::string r = root;
    const std::string split = "[TavrinDock][Node " + r + "]\nParent=0x00000000\nSplit=X\nRatio=0.300000\n";
    const std::string leafA = "[TavrinDock][Node 0x0000000A]\nParent=" + r + "\nTab=routing\nSelected=routing\n";
    const std::string leafB = "[TavrinDock][Node 0x0000000B]\nParent=" + r + "\nTab=midi_ports\n";
    const struct {
        const char* what;
        std::string ini;
    } cases[] = {
        {"empty root", "[TavrinDock][Node " + r + "]\nParent=0x00000000\n"},
        {"unknown child", split + "Children=0x0000000A,0x0000000C\n" + leafA + leafB},
        {"ratio outside (0,1)",
         "[TavrinDock][Node " + r + "]\nParent=0x00000000\nSplit=X\nRatio=1.500000\nChildren=0x0000000A,0x0000000B\n" +
             leafA + leafB},
        {"cycle", split + "Children=0x0000000A,0x0000000B\n" + leafA +
                      "[TavrinDock][Node 0x0000000B]\nParent=0x0000000D\nSplit=Y\nRatio=0.5\nChildren=0x0000000D,0x0000000E\n"
                      "[TavrinDock][Node 0x0000000D]\nParent=0x0000000B\nSplit=Y\nRatio=0.5\nChildren=0x0000000B,0x0000000E\n"
                      "[TavrinDock][Node 0x0000000E]\nParent=0x0000000B\n"},
        {"window in two leaves", split + "Children=0x0000000A,0x0000000B\n" + leafA +
                                     "[TavrinDock][Node 0x0000000B]\nParent=" + r + "\nTab=routing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Restart(c.ini);
        frame = Frame{};
        Frames(2);
        EXPECT_NEAR(Leaf("routing").rect.GetWidth() / 1280.0f, 0.60f, 0.01f);
        EXPECT_EQ(Leaf("routing").tabs.size(), 6u);
        EXPECT_EQ(frame.Shown(), (std::vector<std::string>{"midi_ports", "onscreen_keyboard", "routing"}));
    }

    // The same file with sound references is taken as it stands.
    Restart(split + "Children=0x0000000A,0x0000000B\n" + leafA + leafB);
    Frames(2);
    EXPECT_EQ(Dock::GetWindowNode("routing"), 0x0000000Au);
    EXPECT_NEAR(Leaf("routing").rect.GetWidth() / 1280.0f, 0.30f, 0.01f);
}

TEST_F(DockLayoutTest, AWindowOpenOnTheFirstFrameComesForwardUnlessTheLayoutFileChoseAnother)
{
    // Restored open from the editor state, unknown to the layout: in front.
    frame.dynamicWindows = {"route_config_1"};
    Frames(2);
    EXPECT_EQ(Leaf("routing").selected, "route_config_1");
    EXPECT_TRUE(frame.began["route_config_1"]);
    EXPECT_FALSE(frame.began["routing"]);

    // The user left the routing tab in front: after a restart it still is.
    ui->Click(Center(Tab("routing")), [this] { frame.Draw(); });
    Frames(1);
    const std::string ini = ImGui::SaveIniSettingsToMemory();
    Restart(ini);
    Frames(3);
    EXPECT_EQ(Leaf("routing").selected, "routing");
    EXPECT_TRUE(frame.began["routing"]);
    EXPECT_FALSE(frame.began["route_config_1"]);
}

TEST_F(DockLayoutTest, DynamicWindowsDockLeftOnFirstUseAndAgainOnlyOnReset)
{
    Frames(2);
    frame.dynamicWindows = {"route_config_1"};
    Frames(2);
    EXPECT_EQ(Dock::GetWindowNode("route_config_1"), g_defaultLeftDockNodeId);
    EXPECT_TRUE(frame.began["route_config_1"]) << "a new window opens as the selected tab";
    EXPECT_FALSE(frame.began["routing"]);

    // Dragged off its strip it floats, and stays floating.
    const ImRect tab = Tab("route_config_1");
    ui->Drag(tab.GetCenter(), ImVec2(tab.GetCenter().x + 40.0f, tab.GetCenter().y + 5.0f * FrameHeight()), 6,
             [this] { frame.Draw(); });
    Frames(3);
    EXPECT_EQ(Dock::GetWindowNode("route_config_1"), 0u);
    EXPECT_TRUE(frame.began["route_config_1"]);
    EXPECT_TRUE(frame.began["routing"]) << "its leaf shows the next tab";

    // Restoring the layout re-docks it, on the frame that says so.
    g_restoreDefaultDockLayout = true;
    int restoredOn = -1;
    ui->Frame([&] {
        restoredOn = ImGui::GetFrameCount();
        frame.Draw();
    });
    EXPECT_FALSE(g_restoreDefaultDockLayout);
    EXPECT_EQ(g_dockLayoutRestoredFrame, restoredOn);
    EXPECT_NE(g_defaultLeftDockNodeId, 0u);
    EXPECT_EQ(Dock::GetWindowNode("route_config_1"), g_defaultLeftDockNodeId);
    EXPECT_EQ(Dock::GetWindowNode("log"), g_defaultLeftDockNodeId);
}

TEST_F(DockLayoutTest, TabDraggedOffFloatsUnderThePointerAndDropsIntoALeaf)
{
    Frames(2);
    const ImRect tab = Tab("log");
    const ImVec2 size = [&] {
        const ImRect content = Leaf("log").rect;
        return ImVec2(content.GetWidth(), content.GetHeight() - FrameHeight());
    }();
    const ImVec2 from = tab.GetCenter();
    // Away from the leaf's strip and drop box: let go there, it floats.
    const ImVec2 to(120.0f, 360.0f);
    ui->Drag(from, to, 8, [this] { frame.Draw(); });
    Frames(1);
    EXPECT_EQ(Dock::GetWindowNode("log"), 0u);
    ImGuiWindow* log = ToolkitWindow("log");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(frame.began["log"]);
    EXPECT_FLOAT_EQ(log->Size.x, size.x) << "it floats at its docked size";
    EXPECT_FLOAT_EQ(log->Size.y, size.y);
    // Held by its title bar, but too tall to hang from the pointer there: it
    // stays wholly above the status bar, under the pointer's column.
    const ImRect dockSpace(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 800.0f - FrameHeight()));
    ASSERT_GT(to.y + size.y, dockSpace.Max.y);
    EXPECT_TRUE(dockSpace.Contains(log->Rect()));
    EXPECT_FLOAT_EQ(log->Rect().Max.y, dockSpace.Max.y);
    EXPECT_TRUE(log->TitleBarRect().Min.x <= to.x && to.x <= log->TitleBarRect().Max.x);
    EXPECT_EQ(log->Flags & ImGuiWindowFlags_NoTitleBar, 0);
    // Drawn in front of the docked windows, which are in front of the strips.
    const auto order = [](const ImGuiWindow* w) {
        const ImVector<ImGuiWindow*>& windows = GImGui->Windows;
        return std::find(windows.begin(), windows.end(), w) - windows.begin();
    };
    EXPECT_GT(order(log), order(ToolkitWindow("routing")));
    EXPECT_GT(order(ToolkitWindow("routing")), order(ImGui::FindWindowByName("##TavrinDockSpace")));

    // Moved by its title bar onto the right leaf's drop box and let go.
    const ImVec2 grab(log->Pos.x + 30.0f, log->Pos.y + log->TitleBarHeight() * 0.5f);
    const ImRect right0 = Leaf("midi_ports").rect;
    const ImVec2 over(right0.GetCenter().x, right0.GetCenter().y + FrameHeight() * 0.5f);
    ui->Drag(grab, over, 6, [this] { frame.Draw(); });
    Frames(1);
    const Dock::NodeInfo right = Leaf("midi_ports");
    EXPECT_EQ(Dock::GetWindowNode("log"), Dock::GetWindowNode("midi_ports"));
    EXPECT_EQ(right.tabs, (std::vector<std::string>{"midi_ports", "log"}));
    EXPECT_EQ(right.selected, "log");
    EXPECT_TRUE(frame.began["log"]);
    EXPECT_FALSE(frame.began["midi_ports"]);
}

// Where a carried window is let go decides where it goes, whether or not a
// frame showed it there held: a tab torn off in the last frame the button
// was held (all the input queue gives a drag let go right behind its last
// motion), and a release away from the point the frame before previewed. A
// tab torn off near the bottom, where the window cannot hang from the
// pointer, is still carried by its title bar; the only tab of a pane torn
// off and let go at once goes where the user saw the pane it was let go
// over, though the panes take the emptied one's place in that frame.
TEST_F(DockLayoutTest, ACarriedWindowDocksWhereItIsLetGo)
{
    Frames(2);
    // The middle of a pane, as the default layout has it.
    const auto dropBox = [this](const char* window) {
        const ImRect pane = Leaf(window).rect;
        return ImVec2(pane.GetCenter().x, pane.GetCenter().y + FrameHeight() * 0.5f);
    };
    const ImRect right = Leaf("midi_ports").rect;
    const ImVec2 upper(right.Max.x - 40.0f, right.Min.y + 3.0f * FrameHeight());
    const ImVec2 nearTheBottom(right.Max.x - 40.0f, right.Max.y - 10.0f);
    struct Case {
        const char* name;
        const char* window;
        // Where frames show the pointer with the button held (the first
        // tears the tab off), then where it is let go; the pane it ends in,
        // known by another of its windows (none: it floats).
        std::vector<ImVec2> held;
        ImVec2 letGo;
        const char* joins;
    };
    const Case cases[] = {
        {"torn off over the drop box and let go in the next frame", "log", {dropBox("midi_ports")},
         dropBox("midi_ports"), "midi_ports"},
        {"carried over the drop box, let go away from it", "log", {dropBox("midi_ports"), dropBox("midi_ports")}, upper,
         nullptr},
        {"carried away from the drop box, let go over it", "log", {upper, upper}, dropBox("midi_ports"),
         "midi_ports"},
        {"torn off near the bottom, carried over the drop box and let go there", "log",
         {nearTheBottom, dropBox("midi_ports"), dropBox("midi_ports")}, dropBox("midi_ports"), "midi_ports"},
        {"the only tab of its pane torn off over another's drop box and let go in the next frame", "midi_ports",
         {dropBox("routing")}, dropBox("routing"), "routing"},
    };
    const auto draw = [this] { frame.Draw(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_restoreDefaultDockLayout = true;
        Frames(2);
        ASSERT_EQ(Dock::GetNodeInfo(g_defaultRightDockNodeId).tabs, std::vector<std::string>{"midi_ports"})
            << "the default layout is back";
        ui->SetMousePos(Tab(c.window).GetCenter());
        ui->Frame(draw);
        ui->SetMouseButton(0, true);
        ui->Frame(draw);
        for (const ImVec2 point : c.held) {
            ui->SetMousePos(point);
            ui->Frame(draw);
        }
        ASSERT_EQ(Dock::GetWindowNode(c.window), 0u) << "it was torn off";
        ui->SetMousePos(c.letGo);
        ui->SetMouseButton(0, false);
        Frames(2);
        EXPECT_EQ(Dock::GetWindowNode(c.window), c.joins != nullptr ? Dock::GetWindowNode(c.joins) : 0u);
    }
}

} // namespace

namespace {

TEST_F(DockLayoutTest, AWindowThatShowsNothingPassesNoSettingsOn)
{
    Frames(2);
    ImVec2 plainSize;
    ui->Frame([&] {
        frame.Draw();
        bool open = true;
        ImGui::SetNextWindowSize(ImVec2(333.0f, 333.0f), ImGuiCond_Always);
        EXPECT_FALSE(Dock::Begin("T settings###settings", &open)) << "an unselected tab";
        Dock::End();
        ImGui::SetNextWindowSize(ImVec2(150.0f, 120.0f), ImGuiCond_FirstUseEver);
        ImGui::Begin("plain");
        plainSize = ImGui::GetWindowSize();
        ImGui::End();
    });
    EXPECT_FLOAT_EQ(plainSize.x, 150.0f);
    EXPECT_FLOAT_EQ(plainSize.y, 120.0f);
}

} // namespace

namespace {

TEST_F(DockLayoutTest, TabsReorderByDragAndFocusWindowSelects)
{
    Frames(2);
    // Dragging "settings" right past "remote_control" swaps the two.
    const ImRect settings = Tab("settings");
    const ImRect remote = Tab("remote_control");
    ui->Drag(settings.GetCenter(), ImVec2(remote.Max.x - 2.0f, settings.GetCenter().y), 6, [this] { frame.Draw(); });
    EXPECT_EQ(Leaf("routing").tabs, (std::vector<std::string>{"routing", "remote_control", "settings",
                                                               "global_scale", "visualizer", "log"}));
    EXPECT_NE(Dock::GetWindowNode("settings"), 0u) << "a drag along the strip keeps the tab docked";

    Dock::FocusWindow("###global_scale");
    Frames(1);
    EXPECT_TRUE(frame.began["global_scale"]);
    EXPECT_EQ(GImGui->NavWindow, ToolkitWindow("global_scale"));

    // A node that is not a leaf takes no window: it floats.
    ui->Frame([this] {
        frame.Draw();
        bool open = true;
        Dock::SetNextWindowDock(Tavrin::MainFrame::DockSpaceId(), true);
        EXPECT_TRUE(Dock::Begin("T editor###editor", &open));
        EXPECT_FALSE(Dock::IsCurrentWindowDocked());
        Dock::End();
    });
    EXPECT_EQ(Dock::GetWindowNode("editor"), 0u);
}

} // namespace

namespace {

// A floating window that shows itself in the frame a modal popup opens, drawn
// after the modal (a route window opened by the action that also asks a
// question), appears behind the modal (begun as every modal of the program
// is, through ImGuiCompat) instead of tripping the toolkit's check for a
// blocking modal; the modal keeps the focus. Twice: the window first made,
// then shown again.
TEST_F(DockLayoutTest, AFloatingWindowAppearingAsAModalOpensStaysBehindIt)
{
    Frames(2);
    bool floatingOpen = true;
    ImGuiWindow* modal = nullptr;
    const auto draw = [&](bool ask, bool floating) {
        Tavrin::MainFrame::LayOutDockSpace();
        for (const char* id : kToolWindows)
            frame.Window(id);
        if (ask && !ImGui::IsPopupOpen("Question"))
            ImGui::OpenPopup("Question");
        modal = nullptr;
        if (ImGuiCompat::BeginPopupModal("Question", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            modal = ImGui::GetCurrentWindow();
            ImGui::TextUnformatted("Sure?");
            if (!ask)
                ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        if (floating) {
            if (Dock::Begin("Floating###floating", &floatingOpen))
                ImGui::TextUnformatted("route");
            Dock::End();
        }
        Dock::EndLayout();
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "made" : "shown again");
        ui->Frame([&] { draw(true, true); });
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(GImGui->NavWindow, modal);
        ImGuiWindow* window = ImGui::FindWindowByName("Floating###floating");
        ASSERT_NE(window, nullptr);
        EXPECT_LT(GImGui->Windows.index_from_ptr(GImGui->Windows.find(window)),
                  GImGui->Windows.index_from_ptr(GImGui->Windows.find(modal)))
            << "the window is drawn over the modal";
        ui->Frames(3, [&] { draw(false, false); });
        EXPECT_TRUE(GImGui->OpenPopupStack.empty());
    }
}

} // namespace

namespace {

// Forty per-route windows in the left pane, titled like route configuration
// windows and labelled with their route's name; "Bass" and "Lead" first.
class CrowdedPaneTest : public DockLayoutTest {
protected:
    static std::string RouteWindow(int i) { return "route_config_" + std::to_string(i); }
    static std::string RouteName(int i)
    {
        return i == 0 ? "Bass" : (i == 1 ? "Lead" : "Route " + std::to_string(i));
    }
    void OpenFortyRouteWindows()
    {
        Frames(2);
        for (int i = 0; i < 40; ++i) {
            frame.dynamicWindows.push_back(RouteWindow(i));
            frame.titles[RouteWindow(i)] = "Route configuration (" + RouteName(i) + ")";
            frame.tabLabels[RouteWindow(i)] = RouteName(i);
        }
        Frames(3);
    }
    // The tabs wholly inside the strip's tab region this frame.
    std::vector<std::string> TabsInView() const
    {
        const Dock::NodeInfo leaf = Leaf("routing");
        std::vector<std::string> shown;
        for (const std::string& tab : leaf.tabs) {
            ImRect rect;
            if (Dock::GetTabRect(tab.c_str(), &rect) && rect.Min.x >= leaf.tabRegion.Min.x - 0.5f &&
                rect.Max.x <= leaf.tabRegion.Max.x + 0.5f)
                shown.push_back(tab);
        }
        return shown;
    }
    bool SelectedInView() const
    {
        const std::vector<std::string> shown = TabsInView();
        return std::find(shown.begin(), shown.end(), Leaf("routing").selected) != shown.end();
    }
    void ClickAt(ImVec2 at) { ui->Click(at, [this] { frame.Draw(); }); }
};

TEST_F(CrowdedPaneTest, EveryTabOfAFortyWindowPaneIsReachableAndTheSelectedOneInView)
{
    OpenFortyRouteWindows();
    Dock::NodeInfo leaf = Leaf("routing");
    ASSERT_EQ(leaf.tabs.size(), 46u);
    EXPECT_EQ(leaf.selected, RouteWindow(39)) << "the last window opened comes to the front";
    EXPECT_TRUE(SelectedInView());
    EXPECT_GT(leaf.listButton.GetWidth(), 0.0f);
    EXPECT_GT(leaf.forwardButton.GetWidth(), 0.0f);
    EXPECT_LE(leaf.tabRegion.Max.x, leaf.backButton.Min.x) << "the buttons take their own place on the strip";

    // Too narrow for their titles, the tabs show their route's name, whole.
    const std::vector<std::string> inView = TabsInView();
    ASSERT_FALSE(inView.empty());
    for (const std::string& tab : inView) {
        const std::string text = Dock::GetTabText(tab.c_str());
        if (tab.rfind("route_config_", 0) != 0)
            continue;
        const int i = std::stoi(tab.substr(13));
        EXPECT_EQ(text, RouteName(i)) << tab;
        EXPECT_GE(Tab(tab.c_str()).GetWidth(), ImGui::CalcTextSize(text.c_str()).x + 2.0f * ImGui::GetStyle().FramePadding.x)
            << tab;
    }

    // The arrows walk the whole strip: from the start every tab comes into
    // view, and the selection stays.
    std::set<std::string> seen;
    for (int step = 0; step < 60 && Leaf("routing").backButton.GetWidth() > 0.0f; ++step) {
        const std::vector<std::string> before = TabsInView();
        ClickAt(Leaf("routing").backButton.GetCenter());
        if (TabsInView() == before)
            break;
    }
    EXPECT_EQ(TabsInView().front(), "routing") << "back at the start";
    for (int step = 0; step < 80; ++step) {
        const std::vector<std::string> shown = TabsInView();
        seen.insert(shown.begin(), shown.end());
        ClickAt(Leaf("routing").forwardButton.GetCenter());
        if (TabsInView() == shown)
            break;
    }
    EXPECT_EQ(seen.size(), 46u) << "every tab came into view";
    EXPECT_EQ(Leaf("routing").selected, RouteWindow(39));

    // The wheel over the strip scrolls it back.
    const std::vector<std::string> atEnd = TabsInView();
    ui->SetMousePos(Leaf("routing").tabRegion.GetCenter());
    ui->SetMouseWheel(3.0f);
    Frames(1);
    ui->SetMouseWheel(0.0f);
    Frames(1);
    EXPECT_NE(TabsInView(), atEnd);

    // Picking a window from the list, found by typing, selects it and brings
    // its tab into view.
    ItemProbe::Enable(true);
    ClickAt(Leaf("routing").listButton.GetCenter());
    Frames(2); // the filter field takes the keyboard once the list shows
    ui->AddText("(Route 20)");
    Frames(3);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("filtered_popup_row", 6 + 20)); // after the six tool windows
    ClickAt(ItemProbe::Find("filtered_popup_row", 6 + 20)->rect.GetCenter());
    ItemProbe::Enable(false);
    Frames(1);
    EXPECT_EQ(Leaf("routing").selected, RouteWindow(20));
    EXPECT_TRUE(frame.began[RouteWindow(20)]);
    EXPECT_TRUE(SelectedInView());

    // So does a window brought forward by the program.
    Dock::FocusWindow("###route_config_3");
    Frames(2);
    EXPECT_EQ(Leaf("routing").selected, RouteWindow(3));
    EXPECT_TRUE(SelectedInView());
}

// A tab half scrolled out of the strip shows the start of its label inside
// the strip, cut with "...", and its whole title as its tooltip.
TEST_F(CrowdedPaneTest, AHalfHiddenTabShowsTheStartOfItsLabelInView)
{
    OpenFortyRouteWindows();
    const auto halfHidden = [this]() -> std::string {
        const Dock::NodeInfo leaf = Leaf("routing");
        for (const std::string& tab : leaf.tabs) {
            ImRect rect;
            if (Dock::GetTabRect(tab.c_str(), &rect) && rect.Min.x < leaf.tabRegion.Min.x - 1.0f &&
                rect.Max.x > leaf.tabRegion.Min.x + 2.0f * FrameHeight())
                return tab;
        }
        return {};
    };
    // Scrolled to the last tab, the strip starts inside one; else a notch
    // of the wheel at a time brings one there.
    for (int notch = 0; notch < 20 && halfHidden().empty(); ++notch) {
        ui->SetMousePos(Leaf("routing").tabRegion.GetCenter());
        ui->SetMouseWheel(0.3f);
        Frames(1);
        ui->SetMouseWheel(0.0f);
        Frames(1);
    }
    const std::string tab = halfHidden();
    ASSERT_FALSE(tab.empty()) << "no tab lies across the start of the strip";
    const Dock::NodeInfo leaf = Leaf("routing");

    // No glyph is drawn left of the strip's tab region: the label moved into
    // view rather than being cut at the region's edge.
    const ImVec2 white = GImGui->DrawListSharedData.TexUvWhitePixel;
    int glyphVerticesInView = 0;
    int glyphVerticesBefore = 0;
    ImDrawData* data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if (v.pos.y < leaf.tabRegion.Min.y || v.pos.y > leaf.tabRegion.Max.y || (v.uv.x == white.x && v.uv.y == white.y))
                continue;
            if (v.pos.x < leaf.tabRegion.Min.x - 0.5f)
                ++glyphVerticesBefore;
            else if (v.pos.x < Tab(tab.c_str()).Max.x)
                ++glyphVerticesInView;
        }
    }
    EXPECT_EQ(glyphVerticesBefore, 0) << "glyphs under the strip's start";
    EXPECT_GT(glyphVerticesInView, 0) << "the half hidden tab shows its label";

    // Resting on the tab past the tooltip's delay.
    ui->SetMousePos(Tab(tab.c_str()).GetCenter());
    Frames(20);
    EXPECT_EQ(Tooltip::LastTextForTesting(), frame.titles[tab]);
}

TEST_F(DockLayoutTest, TabTitlesFollowALanguageChangeInTheSameFrame)
{
    Frames(2);
    EXPECT_EQ(Dock::GetTabText("routing"), "T routing");
    frame.titles["routing"] = "Routage";
    frame.titles["log"] = "Journal";
    Frames(1);
    EXPECT_EQ(Dock::GetTabText("routing"), "Routage");
    EXPECT_EQ(Dock::GetTabText("log"), "Journal") << "unselected tabs too";
}

// Torn off near the bottom and carried over the status bar, or stretched
// towards it, a floating window stays wholly above it in every frame.
TEST_F(DockLayoutTest, AFloatingWindowStaysAboveTheStatusBarWhileCarriedAndResized)
{
    // As with the program's back end: the pointer shows the resize cursors,
    // so windows resize by their edges too.
    ui->IO().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    Frames(2);
    const ImRect dockSpace(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 800.0f - FrameHeight()));
    int framesOutside = 0;
    const auto draw = [&] {
        frame.Draw();
        const ImGuiWindow* log = ToolkitWindow("log");
        if (log != nullptr && Dock::GetWindowNode("log") == 0 && frame.began["log"] &&
            !dockSpace.Contains(log->Rect()))
            ++framesOutside;
    };
    const ImVec2 statusBar(400.0f, 800.0f - FrameHeight() * 0.5f);
    ui->Drag(Tab("log").GetCenter(), statusBar, 8, draw);
    ui->Frames(2, draw);
    ImGuiWindow* log = ToolkitWindow("log");
    ASSERT_NE(log, nullptr);
    ASSERT_EQ(Dock::GetWindowNode("log"), 0u) << "it floats";
    EXPECT_EQ(framesOutside, 0) << "carried and let go over the status bar";
    EXPECT_FLOAT_EQ(log->Rect().Max.y, dockSpace.Max.y);

    // Lifted by its title bar, then its lower right corner pulled far down;
    // then its lower edge pulled up, and far down again.
    const ImVec2 title(log->Pos.x + 40.0f, log->Pos.y + log->TitleBarHeight() * 0.5f);
    ui->Drag(title, ImVec2(title.x, title.y - 250.0f), 4, draw);
    ui->Frames(2, draw);
    const float top = log->Pos.y;
    ASSERT_LT(log->Rect().Max.y, dockSpace.Max.y - 200.0f);
    const auto pull = [&](ImVec2 grip, float dy) {
        ui->Drag(grip, ImVec2(grip.x + 60.0f, grip.y + dy), 6, draw);
        ui->Frames(2, draw);
    };
    pull(ImVec2(log->Rect().Max.x - 3.0f, log->Rect().Max.y - 3.0f), 400.0f);
    EXPECT_EQ(framesOutside, 0) << "resized by its corner towards the status bar";
    EXPECT_FLOAT_EQ(log->Pos.y, top) << "its top stays where it was";
    EXPECT_FLOAT_EQ(log->Rect().Max.y, dockSpace.Max.y) << "it grew down to the status bar";
    pull(ImVec2(log->Rect().GetCenter().x, log->Rect().Max.y - 1.0f), -300.0f);
    ASSERT_LT(log->Rect().Max.y, dockSpace.Max.y - 200.0f);
    pull(ImVec2(log->Rect().GetCenter().x, log->Rect().Max.y - 1.0f), 400.0f);
    EXPECT_EQ(framesOutside, 0) << "resized by its lower edge towards the status bar";
    EXPECT_FLOAT_EQ(log->Pos.y, top);
    EXPECT_FLOAT_EQ(log->Rect().Max.y, dockSpace.Max.y);
}

TEST_F(DockLayoutTest, AFloatingWindowFitsInsideTheMainWindowAndStaysThereWhenItShrinks)
{
    Frames(2);
    // Torn off the full-width keyboard pane, held and carried to the right.
    const ImRect tab = Tab("onscreen_keyboard");
    ui->SetMousePos(tab.GetCenter());
    Frames(1);
    ui->SetMouseButton(0, true);
    Frames(1);
    const ImVec2 off(tab.GetCenter().x, tab.Min.y - 3.0f * FrameHeight());
    ui->SetMousePos(off);
    Frames(2);
    ASSERT_EQ(Dock::GetWindowNode("onscreen_keyboard"), 0u);
    const ImGuiWindow* keyboard = ToolkitWindow("onscreen_keyboard");
    ASSERT_NE(keyboard, nullptr);
    const ImRect dockSpace(ImVec2(0.0f, 0.0f), ImVec2(1280.0f, 800.0f - FrameHeight()));
    EXPECT_LE(keyboard->Size.x, 0.75f * 1280.0f + 0.5f);
    EXPECT_TRUE(dockSpace.Contains(keyboard->Rect())) << "it starts inside the main window";
    EXPECT_TRUE(keyboard->TitleBarRect().Contains(off)) << "held by its title bar";
    const float height = keyboard->Size.y;
    // Let go with its right part over the edge, it comes back inside.
    const ImVec2 to(1250.0f, 300.0f);
    ui->SetMousePos(to);
    Frames(2);
    EXPECT_TRUE(keyboard->TitleBarRect().Contains(to)) << "while carried it follows the pointer";
    ui->SetMouseButton(0, false);
    Frames(2);
    EXPECT_TRUE(dockSpace.Contains(keyboard->Rect())) << "its close button on screen";
    EXPECT_NEAR(keyboard->Pos.y + keyboard->TitleBarHeight() * 0.5f, to.y, 1.0f) << "moved sideways only";
    EXPECT_FLOAT_EQ(keyboard->Size.y, height);

    // A window floating from its first use asks for more than the screen.
    const auto drawWithEditor = [this] {
        frame.Draw();
        bool open = true;
        ImGui::SetNextWindowSize(ImVec2(1024.0f, 640.0f), ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSizeConstraints(ImVec2(800.0f, 500.0f), ImVec2(FLT_MAX, FLT_MAX));
        if (Dock::Begin("T editor###editor", &open))
            ImGui::TextUnformatted("editor");
        Dock::End();
    };
    // The main window shrinks to its smallest size.
    ui->IO().DisplaySize = ImVec2(720.0f, 480.0f);
    ui->Frames(3, drawWithEditor);
    const ImRect small(ImVec2(0.0f, 0.0f), ImVec2(720.0f, 480.0f - FrameHeight()));
    for (const char* id : {"onscreen_keyboard", "editor"}) {
        SCOPED_TRACE(id);
        const ImGuiWindow* window = ToolkitWindow(id);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(small.Contains(window->Rect())) << "wholly inside, however large it asked to be";
    }
}

} // namespace
