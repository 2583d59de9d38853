#include "ui/WidgetTestSupport.h"

#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/MainFrame.h"
#include "ui/routing/RoutePresetDialogs.h"
#include "ui/routing/RoutingWindow.h"

#include <SDL_scancode.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using TavrinTest::ProbeCenter;

Tavrin::Modifier MakeModifier(bool active)
{
    Tavrin::Modifier modifier;
    modifier.active = active;
    return modifier;
}

Tavrin::Processor MakeProcessor(bool active)
{
    Tavrin::Processor processor;
    processor.active = active;
    return processor;
}

Port MakePort(std::uint64_t id, bool available, bool enabled)
{
    Port port;
    port.uniqueId = id;
    port.available = available;
    port.enabled = enabled;
    return port;
}

// ---- Counting, filtering and validation -------------------------------------

TEST(RoutingWindowCounts, ChainCountsFollowTheirOwnRules)
{
    Route route;
    route.inputs = {1, 2};
    route.outputs = {3};
    route.modifiers = {MakeModifier(true), MakeModifier(false), MakeModifier(true)};
    route.inputModifiers[1] = {MakeModifier(true)};
    route.inputModifiers[2] = {MakeModifier(true), MakeModifier(false)};
    route.inputModifiers[9] = {MakeModifier(true)}; // no longer an input: not counted
    route.outputModifiers[3] = {MakeModifier(true), MakeModifier(true)};
    route.processors = {MakeProcessor(false), MakeProcessor(false)};

    RouteModuleCounts counts = CountRouteModules(route);
    EXPECT_EQ(counts.inputs, 2u);
    EXPECT_EQ(counts.outputs, 1u);
    EXPECT_EQ(counts.routeModifiers, 2u);
    EXPECT_EQ(counts.inputModifiers, 2u);
    EXPECT_EQ(counts.outputModifiers, 2u);
    EXPECT_EQ(counts.processors, 2u);
    EXPECT_FALSE(counts.anyProcessorActive);

    // The route's switch silences only its own chain's count.
    route.modifiersActive = false;
    route.processors[1].active = true;
    counts = CountRouteModules(route);
    EXPECT_EQ(counts.routeModifiers, 0u);
    EXPECT_EQ(counts.inputModifiers, 2u);
    EXPECT_EQ(counts.outputModifiers, 2u);
    EXPECT_TRUE(counts.anyProcessorActive);
}

TEST(RoutingWindowCounts, MaximaTakeEveryRouteAndFiltersCombine)
{
    Route big;
    big.name = "Big Split";
    big.enabled = false;
    big.inputs = {1, 2, 3};
    big.outputs = {4};
    big.outputModifiers[4] = {MakeModifier(true), MakeModifier(true), MakeModifier(true), MakeModifier(true)};
    Route small;
    small.name = "Lead";
    small.outputs = {5, 6};
    small.modifiers = {MakeModifier(true)};
    small.processors = {MakeProcessor(true)};
    Route plain;
    plain.name = "Pad";

    const std::vector<Route> routes = {big, small, plain};
    const RouteModuleCounts most = MaxRouteModuleCounts(routes);
    EXPECT_EQ(most.inputs, 3u);
    EXPECT_EQ(most.outputs, 2u);
    EXPECT_EQ(most.routeModifiers, 1u);
    EXPECT_EQ(most.outputModifiers, 4u);
    EXPECT_EQ(most.processors, 1u);

    struct Case {
        const char* filter;
        bool enabledOnly, modifiersOnly, processorsOnly;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"", false, false, false, {"Big Split", "Lead", "Pad"}},
        {"SPLIT", false, false, false, {"Big Split"}},
        {"a", false, false, false, {"Lead", "Pad"}},
        {"", true, false, false, {"Lead", "Pad"}},
        {"", false, true, false, {"Big Split", "Lead"}},
        {"", false, false, true, {"Lead"}},
        {"", true, true, false, {"Lead"}},
        {"pad", false, true, false, {}},
        {"zzz", false, false, false, {}},
    };
    for (const Case& c : cases) {
        EditorState state;
        state.showEnabledRoutesOnly = c.enabledOnly;
        state.showRoutesWithModifiersOnly = c.modifiersOnly;
        state.showRoutesWithProcessorsOnly = c.processorsOnly;
        std::vector<std::string> shown;
        for (const Route& route : routes)
            if (RoutePassesFilters(route, CountRouteModules(route), c.filter, state))
                shown.push_back(route.name);
        EXPECT_EQ(shown, c.shown) << "'" << c.filter << "' " << c.enabledOnly << c.modifiersOnly << c.processorsOnly;
    }
}

TEST(RoutingWindowCounts, UnknownAndUnavailablePortsWarnDisabledOnesDoNot)
{
    ProgramState::ResetForTesting();
    Tavrin::Localization::ResetForTesting();
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    g_ports = {MakePort(1, true, true), MakePort(2, true, false), MakePort(3, false, true)};
    struct Case {
        std::vector<std::uint64_t> inputs, outputs;
        bool warns;
    };
    const Case cases[] = {
        {{}, {}, false},     {{1}, {1}, false}, {{2}, {1, 2}, false}, // disabled but available
        {{3}, {}, true},     {{}, {1, 3}, true},                      // unavailable
        {{1}, {42}, true},   {{42}, {}, true},                        // unknown
    };
    for (const Case& c : cases) {
        Route route;
        route.inputs = c.inputs;
        route.outputs = c.outputs;
        const std::vector<RouteValidationResult> results = ValidateRoute(route);
        ASSERT_EQ(results.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(results[0].severity, 1);
            EXPECT_EQ(results[0].message, "Unavailable ports");
            EXPECT_EQ(results[0].tooltipKey, "routing.unavailable_ports_tooltip");
        }
    }
    ProgramState::ResetForTesting();
    Tavrin::Localization::ResetForTesting();
}

// ---- The window, headless -----------------------------------------------------

class RoutingWindowTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ProgramState::ResetForTesting();
        ChangeHashes::ResetForTesting();
        Presets::ResetForTesting();
        RoutePresetDialogs::ResetForTesting();
        RoutingWindow::ResetForTesting();
        Dock::ResetForTesting();
        Tavrin::Platform::SetUrlOpenerForTesting([this](const std::string& url) {
            openedUrls.push_back(url);
            return true;
        });
        g_editorState = EditorState{};
        g_editorState.routingVisible = true;
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
    }
    void TearDown() override
    {
        probe.reset();
        Tavrin::Platform::SetUrlOpenerForTesting(nullptr);
        Dock::ResetForTesting();
        RoutingWindow::ResetForTesting();
        RoutePresetDialogs::ResetForTesting();
        Presets::ResetForTesting();
        ChangeHashes::ResetForTesting();
        ProgramState::ResetForTesting();
        g_editorState = EditorState{};
        WidgetTest::TearDown();
    }

    // One frame of the window and the dialogs, as the frame driver calls them.
    std::function<void()> Draw()
    {
        return [] {
            if (g_editorState.routingVisible) {
                ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
                ImGui::SetNextWindowSizeConstraints(ImVec2(1200.0f, 780.0f), ImVec2(1200.0f, 780.0f));
            }
            RenderRoutingWindow(HashAllRoutes(false));
            RenderRoutePresetDialogs();
        };
    }

    Route& AddRoute(const std::string& name)
    {
        Route route;
        route.name = name;
        g_routes.push_back(route);
        return g_routes.back();
    }

    void SelectAllAndType(const char* text)
    {
        ui->SetModifiers(true, false);
        ui->PressKey(SDL_SCANCODE_A, Draw());
        ui->SetModifiers(false, false);
        if (text[0] == '\0')
            ui->PressKey(SDL_SCANCODE_BACKSPACE, Draw());
        else
            ui->AddText(text);
        ui->Frame(Draw());
    }

    // A point inside the window where nothing reacts to a click.
    static ImVec2 EmptySpot() { return ImVec2(1100.0f, 760.0f); }

    static bool AnyPopupOpen()
    {
        return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    }

    std::vector<std::uint64_t> RouteIds() const
    {
        std::vector<std::uint64_t> ids;
        for (const Route& route : g_routes)
            ids.push_back(route.uniqueId);
        return ids;
    }

    TavrinTest::TempAppData appData;
    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
    std::vector<std::string> openedUrls;
};

TEST_F(RoutingWindowTest, DrawingLeavesRoutesAndEditorStateAsTheyWere)
{
    g_ports = {MakePort(1, true, true), MakePort(2, false, true)};
    Route& a = AddRoute("Keys");
    a.inputs = {1};
    a.outputs = {2};
    a.modifiers = {MakeModifier(true)};
    a.inputModifiers[1] = {MakeModifier(true)};
    a.processors = {MakeProcessor(true)};
    Route& b = AddRoute(std::string(300, 'x')); // longer than the name field
    b.enabled = false;
    g_editorState.routeStates[g_routes[0].uniqueId].configurationVisible = true;
    g_editorState.showRoutesWithModifiersOnly = false;
    const std::uint64_t routesHash = HashAllRoutes(false);
    const std::uint64_t editorHash = HashEditorState();

    const auto draw = Draw();
    for (int i = 0; i < 12; ++i) {
        // Hover over every row's cells on the way.
        ui->SetMousePos(ImVec2(100.0f * static_cast<float>(i), 250.0f + 10.0f * static_cast<float>(i)));
        ui->Frame(draw);
    }
    EXPECT_EQ(HashAllRoutes(false), routesHash);
    EXPECT_EQ(HashEditorState(), editorHash);
    EXPECT_EQ(g_editorState.routeStates.size(), 1u);
    // The rows were drawn.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_name", g_routes[1].uniqueId));
}

TEST_F(RoutingWindowTest, DuplicatingTheLastRouteAppendsACopyWithNewIdsDrawnAtOnce)
{
    AddRoute("Bass");
    Route& last = AddRoute("Lead");
    last.inputs = {11};
    last.outputs = {12};
    last.modifiers = {MakeModifier(true)};
    last.inputModifiers[11] = {MakeModifier(true)};
    last.outputModifiers[12] = {MakeModifier(false)};
    last.processors = {MakeProcessor(true)};
    last.clockInputPortId = 11;
    const Route source = last;
    g_editorState.routeStates[source.uniqueId].configurationVisible = true;

    const auto draw = Draw();
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("duplicate_route", source.uniqueId), draw);

    ASSERT_EQ(g_routes.size(), 3u);
    EXPECT_EQ(g_routes[1], source);
    const Route& copy = g_routes[2];
    EXPECT_EQ(copy.name, "Lead copy");
    EXPECT_NE(copy.uniqueId, source.uniqueId);
    EXPECT_NE(copy.modifiers[0].uniqueId, source.modifiers[0].uniqueId);
    EXPECT_NE(copy.inputModifiers.at(11)[0].uniqueId, source.inputModifiers.at(11)[0].uniqueId);
    EXPECT_NE(copy.outputModifiers.at(12)[0].uniqueId, source.outputModifiers.at(12)[0].uniqueId);
    EXPECT_NE(copy.processors[0].uniqueId, source.processors[0].uniqueId);
    // Everything else is the source's.
    Route same = copy;
    same.uniqueId = source.uniqueId;
    same.name = source.name;
    same.modifiers[0].uniqueId = source.modifiers[0].uniqueId;
    same.inputModifiers[11][0].uniqueId = source.inputModifiers.at(11)[0].uniqueId;
    same.outputModifiers[12][0].uniqueId = source.outputModifiers.at(12)[0].uniqueId;
    same.processors[0].uniqueId = source.processors[0].uniqueId;
    EXPECT_EQ(same, source);
    // Its row came in the frame of the click; its editors start closed.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_name", copy.uniqueId));
    EXPECT_EQ(g_editorState.routeStates.count(copy.uniqueId), 0u);
}

TEST_F(RoutingWindowTest, MovesSwapWithTheNeighbourInTheFullListAndStopAtItsEnds)
{
    const std::uint64_t a = AddRoute("A").uniqueId;
    Route& hidden = AddRoute("B");
    hidden.enabled = false;
    const std::uint64_t b = hidden.uniqueId;
    const std::uint64_t c = AddRoute("C").uniqueId;
    g_editorState.showEnabledRoutesOnly = true;

    const auto draw = Draw();
    ui->Frames(2, draw);
    EXPECT_EQ(ItemProbe::Find("route_name", b), nullptr);

    // C, shown right below A, moves above the hidden B.
    ui->Click(ProbeCenter("move_route_up", c), draw);
    EXPECT_EQ(RouteIds(), (std::vector<std::uint64_t>{a, c, b}));
    // The first route cannot move up.
    ui->Click(ProbeCenter("move_route_up", a), draw);
    EXPECT_EQ(RouteIds(), (std::vector<std::uint64_t>{a, c, b}));
    // C is shown last but is not last: it moves below B, and then no further.
    ui->Click(ProbeCenter("move_route_down", c), draw);
    EXPECT_EQ(RouteIds(), (std::vector<std::uint64_t>{a, b, c}));
    ui->Click(ProbeCenter("move_route_down", c), draw);
    EXPECT_EQ(RouteIds(), (std::vector<std::uint64_t>{a, b, c}));

    // Removing keeps the route's window state.
    g_editorState.routeStates[c].configurationVisible = true;
    ui->Click(ProbeCenter("remove_route", c), draw);
    EXPECT_EQ(RouteIds(), (std::vector<std::uint64_t>{a, b}));
    EXPECT_EQ(g_editorState.routeStates.count(c), 1u);
}

TEST_F(RoutingWindowTest, InlineRename)
{
    const std::uint64_t id = AddRoute("Piano").uniqueId;
    const auto draw = Draw();
    ui->Frames(2, draw);
    const auto startEdit = [&] {
        // Apart from the last click, or the toolkit counts a third click.
        ui->Advance(1.0);
        ui->DoubleClick(ProbeCenter("route_name", id), draw);
        ui->Frames(2, draw);
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame("route_name_field", id));
    };

    // Escape keeps the old name.
    startEdit();
    SelectAllAndType("Organ");
    ui->PressKey(SDL_SCANCODE_ESCAPE, draw);
    ui->Frame(draw);
    EXPECT_EQ(g_routes[0].name, "Piano");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_name_field", id));

    // Enter commits.
    startEdit();
    SelectAllAndType("Organ");
    ui->PressKey(SDL_SCANCODE_RETURN, draw);
    ui->Frame(draw);
    EXPECT_EQ(g_routes[0].name, "Organ");
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_name_field", id));

    // A click elsewhere commits, an empty text too.
    startEdit();
    SelectAllAndType("");
    ui->Click(EmptySpot(), draw);
    ui->Frame(draw);
    EXPECT_EQ(g_routes[0].name, "");

    // A name longer than the field survives an edit left untouched.
    const std::string longName(300, 'n');
    g_routes[0].name = longName;
    ui->Frames(2, draw);
    startEdit();
    ui->Click(EmptySpot(), draw);
    ui->Frame(draw);
    EXPECT_EQ(g_routes[0].name, longName);
}

TEST_F(RoutingWindowTest, UnsavedMarksFollowSavesAndEdits)
{
    AddRoute("Keys");
    // Never saved: the route and the set count as changed.
    EXPECT_TRUE(IsRouteChangedSinceSave(g_routes[0]));
    const auto draw = Draw();
    ui->Frames(2, draw);
    const auto title = [] { return RoutingWindowTitle(HashAllRoutes(false)); };
    EXPECT_NE(title().find("Routing*###routing"), std::string::npos) << title();

    ASSERT_TRUE(SaveRoutes("Set", g_routePresetMetadata));
    ui->Frames(2, draw);
    EXPECT_FALSE(IsRouteChangedSinceSave(g_routes[0]));
    EXPECT_NE(title().find("Routing###routing"), std::string::npos) << title();

    // An edit marks the route and the set; a new route is marked at once.
    g_routes[0].enabled = false;
    AddRoute("New");
    ui->Frames(2, draw);
    EXPECT_TRUE(IsRouteChangedSinceSave(g_routes[0]));
    EXPECT_TRUE(IsRouteChangedSinceSave(g_routes[1]));
    EXPECT_NE(title().find("Routing*###routing"), std::string::npos) << title();
}

TEST_F(RoutingWindowTest, ToolBarLoadsSavesAddsAndClears)
{
    // Two presets on disk, one with its own metadata.
    Tavrin::PresetMetadata live;
    live.group = "Live";
    live.icon = "bell";
    live.color = {0.5f, 0.25f, 1.0f};
    ASSERT_TRUE(SaveRoutes("Stage", live));
    ASSERT_TRUE(SaveRoutes("Studio", Tavrin::PresetMetadata{}));

    const auto draw = Draw();
    ui->Frames(2, draw);
    // The first frame listed them.
    ASSERT_EQ(g_routePresetItems.size(), 2u);

    // Load: the pick is only requested, with the preset's name and metadata.
    ui->Click(ProbeCenter("load_routes"), draw);
    ui->Frames(2, draw);
    const std::size_t stage = g_routePresetItems[0].label == "Stage" ? 0 : 1;
    ui->Click(ProbeCenter("filtered_popup_row", stage), draw);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Stage", false, false}));
    EXPECT_STREQ(g_routePresetName, "Stage");
    EXPECT_EQ(g_routePresetMetadata, live);

    // Add.
    ui->Click(ProbeCenter("add_route"), draw);
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "My Route");

    // Save with an empty name: "Default" is filled in; a name that is no
    // file name is refused with its reason and the popup stays; a good one
    // saves and closes.
    g_routePresetName[0] = '\0';
    ui->Click(ProbeCenter("save_routes"), draw);
    ui->Frames(2, draw);
    EXPECT_STREQ(g_routePresetName, "Default");
    ui->Click(ProbeCenter("preset_name"), draw);
    SelectAllAndType("a/b");
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_TRUE(AnyPopupOpen());
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
    ui->Click(ProbeCenter("preset_name"), draw);
    SelectAllAndType("Night");
    ui->Click(ProbeCenter("preset_save_button"), draw);
    ui->Frames(2, draw);
    EXPECT_FALSE(AnyPopupOpen());
    EXPECT_TRUE(std::filesystem::is_regular_file(appData.AppDir() / "presets" / "Night.routes.json"));
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    // The list was rebuilt with the new preset.
    EXPECT_EQ(g_routePresetItems.size(), 3u);

    // More: the presets folder, then initialize.
    std::filesystem::remove_all(appData.AppDir() / "presets");
    ui->Click(ProbeCenter("more_actions"), draw);
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("open_presets_folder"), draw);
    EXPECT_TRUE(std::filesystem::is_directory(appData.AppDir() / "presets"));
    ASSERT_EQ(openedUrls.size(), 1u);
    EXPECT_NE(openedUrls[0].find("presets"), std::string::npos);
    ui->Click(ProbeCenter("more_actions"), draw);
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("initialize_routes"), draw);
    EXPECT_TRUE(g_routes.empty());
}

TEST_F(RoutingWindowTest, EditTogglesTheConfigurationWindowAndMakesItsStateOnlyWhenClicked)
{
    const std::uint64_t id = AddRoute("Keys").uniqueId;
    const auto draw = Draw();
    ui->Frames(3, draw);
    EXPECT_EQ(g_editorState.routeStates.count(id), 0u);
    ui->Click(ProbeCenter("edit_route", id), draw);
    ASSERT_EQ(g_editorState.routeStates.count(id), 1u);
    EXPECT_TRUE(g_editorState.routeStates.at(id).configurationVisible);
    ui->Click(ProbeCenter("edit_route", id), draw);
    EXPECT_FALSE(g_editorState.routeStates.at(id).configurationVisible);

    ui->Click(ProbeCenter("enable_route", id), draw);
    EXPECT_FALSE(g_routes[0].enabled);
}

// Every row action on the first, a middle and the last listed row, with and
// without a name filter that hides the routes in between: the action does
// what it says on the full list, and the table goes on drawing every listed
// row (a copy made on the first row the list draws must not upset the
// toolkit's list clipper, which measures that row alone).
TEST_F(RoutingWindowTest, RowActionsWorkOnTheFirstMiddleAndLastListedRows)
{
    enum class Action { Duplicate, Remove, MoveUp, MoveDown, Enable, Edit };
    struct Case {
        Action action;
        const char* name;
    };
    const Case actions[] = {{Action::Duplicate, "duplicate"}, {Action::Remove, "remove"},
                            {Action::MoveUp, "move up"},      {Action::MoveDown, "move down"},
                            {Action::Enable, "enable"},       {Action::Edit, "edit"}};
    // The listed rows are routes 0, 2 and 4; with the filter, 1 and 3 are
    // hidden between them.
    const char* const names[] = {"Keys 1", "Pad", "Keys 2", "Bass", "Keys 3"};
    const std::size_t targets[] = {0, 2, 4};

    for (const bool filtered : {false, true}) {
        for (const std::size_t target : targets) {
            for (const Case& c : actions) {
                SCOPED_TRACE(std::string(c.name) + " on route " + std::to_string(target) +
                             (filtered ? " with a filter" : ""));
                g_routes.clear();
                g_editorState.routeStates.clear();
                RoutingWindow::ResetForTesting();
                for (const char* name : names)
                    AddRoute(name);
                std::vector<std::uint64_t> expected = RouteIds();
                const std::uint64_t id = expected[target];
                const auto draw = Draw();
                ui->Frames(2, draw);
                if (filtered) {
                    ui->Click(ProbeCenter("routes_filter_text"), draw);
                    ui->AddText("keys");
                    ui->Frame(draw);
                    ui->PressKey(SDL_SCANCODE_RETURN, draw);
                    ui->Frames(2, draw);
                    ASSERT_FALSE(ItemProbe::DrawnInLastFrame("route_name", expected[1])) << "the filter hides Pad";
                }

                const char* control = nullptr;
                switch (c.action) {
                case Action::Duplicate: control = "duplicate_route"; break;
                case Action::Remove: control = "remove_route"; break;
                case Action::MoveUp: control = "move_route_up"; break;
                case Action::MoveDown: control = "move_route_down"; break;
                case Action::Enable: control = "enable_route"; break;
                case Action::Edit: control = "edit_route"; break;
                }
                ui->Click(ProbeCenter(control, id), draw);
                ui->Frames(2, draw);

                switch (c.action) {
                case Action::Duplicate:
                    ASSERT_EQ(g_routes.size(), 6u);
                    EXPECT_EQ(g_routes[target + 1].name, std::string(names[target]) + " copy");
                    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(target) + 1,
                                    g_routes[target + 1].uniqueId);
                    break;
                case Action::Remove:
                    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(target));
                    break;
                case Action::MoveUp:
                    if (target > 0)
                        std::swap(expected[target], expected[target - 1]);
                    break;
                case Action::MoveDown:
                    if (target + 1 < expected.size())
                        std::swap(expected[target], expected[target + 1]);
                    break;
                case Action::Enable:
                    EXPECT_FALSE(g_routes[target].enabled);
                    break;
                case Action::Edit:
                    EXPECT_TRUE(g_editorState.routeStates.at(id).configurationVisible);
                    break;
                }
                EXPECT_EQ(RouteIds(), expected);
                // Every route the filter lets through has its row, no other.
                for (const Route& route : g_routes) {
                    const bool listed = !filtered || route.name.find("Keys") == 0;
                    EXPECT_EQ(ItemProbe::DrawnInLastFrame("route_name", route.uniqueId), listed) << route.name;
                }
            }
        }
    }
}

// The inline name field commits what was typed whenever it stops being
// drawn while active, as when it loses focus: another tab of its pane comes
// to the front, its section is collapsed, or its window is closed.
TEST_F(RoutingWindowTest, ARenameCommitsWhenItsFieldStopsBeingDrawn)
{
    // The routing window docked as in the default layout, with the settings
    // window as a tab of the same pane.
    Dock::RegisterSettingsHandler(ui->Context());
    Tavrin::MainFrame::ResetForTesting();
    bool settingsVisible = true;
    const auto draw = [&settingsVisible] {
        Tavrin::MainFrame::LayOutDockSpace();
        RenderRoutingWindow(HashAllRoutes(false));
        if (Dock::Begin("Settings###settings", &settingsVisible))
            ImGui::TextUnformatted("settings");
        Dock::End();
        Dock::EndLayout();
    };
    const auto showRouting = [&] {
        Dock::FocusWindow("routing");
        ui->Frames(3, draw);
    };
    const auto rename = [&](std::uint64_t id, const char* text) {
        ui->Advance(1.0);
        ui->DoubleClick(ProbeCenter("route_name", id), draw);
        ui->Frames(2, draw);
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame("route_name_field", id));
        ui->SetModifiers(true, false);
        ui->PressKey(SDL_SCANCODE_A, draw);
        ui->SetModifiers(false, false);
        ui->AddText(text);
        ui->Frame(draw);
    };

    const std::uint64_t id = AddRoute("Piano").uniqueId;
    ui->Frames(3, draw);
    showRouting();

    // Another tab of the pane.
    rename(id, "Organ");
    ImRect tab;
    ASSERT_TRUE(Dock::GetTabRect("settings", &tab));
    ui->Click(tab.GetCenter(), draw);
    ui->Frames(2, draw);
    EXPECT_EQ(g_routes[0].name, "Organ");
    showRouting();
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_name_field", id)) << "the edit ended";
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_name", id));

    // The section collapsed (a press on its header closes it at once).
    rename(id, "Strings");
    ui->Click(ProbeCenter("routes_section_header"), draw);
    ui->Frames(2, draw);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_name", id));
    EXPECT_EQ(g_routes[0].name, "Strings");
    ui->Click(ProbeCenter("routes_section_header"), draw);
    ui->Frames(2, draw);

    // The window closed (from the menu), then opened again.
    rename(id, "Brass");
    g_editorState.routingVisible = false;
    ui->Frames(2, draw);
    EXPECT_EQ(g_routes[0].name, "Brass");
    g_editorState.routingVisible = true;
    showRouting();
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_name_field", id));

    // Escape still cancels, and an untouched field still keeps the name.
    rename(id, "Choir");
    ui->PressKey(SDL_SCANCODE_ESCAPE, draw);
    ui->Frames(2, draw);
    EXPECT_EQ(g_routes[0].name, "Brass");
    Tavrin::MainFrame::ResetForTesting();
}

// The save, load and recent-routes dialogs and the tool bar's own save
// popup close on one Escape, also while their name field is being typed in
// (which takes an Escape of its own in the toolkit). An Escape that closes a
// popup of a save form (the icon picker, the group field) closes only that.
TEST_F(RoutingWindowTest, OneEscapeClosesTheRouteSetDialogsAndPopups)
{
    ASSERT_TRUE(SaveRoutes("Stage", Tavrin::PresetMetadata{}));
    const auto draw = Draw();
    const auto popupsOpen = [] { return GImGui->OpenPopupStack.Size; };
    const auto escape = [&] {
        ui->PressKey(SDL_SCANCODE_ESCAPE, draw);
        ui->Frames(2, draw);
    };
    struct Dialog {
        const char* name;
        bool* flag;
    };
    for (const Dialog& dialog : {Dialog{"save", &g_saveRoutesDialogVisible}, Dialog{"load", &g_loadRoutesDialogVisible},
                                 Dialog{"recent", &g_previousRoutesDialogVisible}}) {
        SCOPED_TRACE(dialog.name);
        *dialog.flag = true;
        ui->Frames(3, draw);
        ASSERT_TRUE(AnyPopupOpen());
        escape();
        EXPECT_FALSE(*dialog.flag);
        EXPECT_FALSE(AnyPopupOpen());
    }

    // The save forms: the modal dialog and the tool bar's popup, alone and
    // with one of their pickers open.
    const auto openForm = [&](bool modal) {
        if (modal)
            g_saveRoutesDialogVisible = true;
        else
            ui->Click(ProbeCenter("save_routes"), draw);
        ui->Frames(3, draw);
    };
    for (const bool modal : {true, false}) {
        SCOPED_TRACE(modal ? "save dialog" : "save popup");
        openForm(modal);
        ASSERT_EQ(popupsOpen(), 1);
        const ItemProbe::Item* field = ItemProbe::Find("preset_name");
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(ImGui::GetActiveID(), field->id) << "the name is being typed in";
        escape();
        EXPECT_EQ(popupsOpen(), 0);
        EXPECT_FALSE(g_saveRoutesDialogVisible);

        for (const char* picker : {"preset_icon_button", "preset_group_button"}) {
            SCOPED_TRACE(picker);
            openForm(modal);
            ui->Click(ProbeCenter(picker), draw);
            ui->Frames(2, draw);
            ASSERT_EQ(popupsOpen(), 2);
            ASSERT_NE(ImGui::GetActiveID(), 0u) << "its field is being typed in";
            escape();
            EXPECT_EQ(popupsOpen(), 1) << "the picker closed, the form stays";
            EXPECT_EQ(g_saveRoutesDialogVisible, modal);
            escape();
            EXPECT_EQ(popupsOpen(), 0);
            EXPECT_FALSE(g_saveRoutesDialogVisible);
        }
    }
}

} // namespace
