/*
 * Exercises the route configuration window and the preset functions behind it: loading, saving,
 * initialising a route and opening the presets folder. Tests fill the global route list and editor
 * state, write preset files below the fixture's app directory, then either click through the drawn
 * windows or call the functions directly. The results are read back from the route, the files and
 * one working state that the windows share. That state holds the preset list, which is read from
 * disk on demand, so a test that calls the load function directly refreshes the list first if it
 * expects a preset's metadata.
 */
#include "ui/routing/RouteWindowTestSupport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>

#include "app/Platform.h"
#include "engine/BackendWorker.h"
#include "model/ModelClock.h"

namespace {

using TavrinTest::kBoth;
using TavrinTest::kInA;
using TavrinTest::kInB;
using TavrinTest::kInOff;
using TavrinTest::kOutA;
using TavrinTest::kOutB;
using TavrinTest::kUnknown;
using TavrinTest::ProbeCenter;

// Empties the shared queue, so a second call returns just what was logged since the first. Tests
// use this to count the messages of a single step.
std::vector<std::string> DrainLog()
{
    std::vector<std::string> messages;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry))
        messages.push_back(entry.message);
    return messages;
}

Tavrin::Modifier ModifierWithTranspose(int transpose, bool active = true)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Transpose;
    // The field is 8 bits wide, so the int argument must lie between -128 and 127; the callers
    // here stay within 12 of zero.
    modifier.transpose = static_cast<std::int8_t>(transpose);
    modifier.active = active;
    return modifier;
}

// A route that uses every part the window shows.
Route BusyRoute()
{
    // Holds three modifiers, one in each kind of chain, which the id counts in the loading test
    // depend on. Muted ports are also listed as inputs or outputs.
    Route route;
    route.name = "Busy";
    route.voiceSplitting = 1;
    route.inputs = {kInA, kInOff, kUnknown};
    route.mutedInputs = {kInOff};
    route.outputs = {kOutA, kOutB, kBoth};
    route.mutedOutputs = {kOutB};
    route.outputVoiceIndices = {{kOutA, 2}, {kOutB, 0}};
    route.inputModifiers[kInA] = {ModifierWithTranspose(12)};
    // Assigning an empty list still creates the map entry, so this port has a chain without
    // modifiers, as opposed to having no chain.
    route.inputModifiers[kInOff] = {};
    route.outputModifiers[kOutB] = {ModifierWithTranspose(-12, false)};
    route.modifiers = {ModifierWithTranspose(1)};
    Tavrin::Processor processor;
    route.processors = {processor};
    RouteTrigger trigger;
    route.triggers = {trigger};
    return route;
}

class RouteConfigurationWindowTest : public TavrinTest::RouteWindowTest {
protected:
    std::filesystem::path Presets() const { return appData.AppDir() / "presets"; }

    // Writes raw text past the real preset writer, which is how the tests get malformed files. The
    // temporary stream closes at the end of its statement, so the text is on disk when the
    // function returns.
    void WritePresetText(const std::string& fileName, const std::string& text)
    {
        std::filesystem::create_directories(Presets());
        std::ofstream(Presets() / fileName, std::ios::binary) << text;
    }

    // A preset holding a route with modifiers in all three chain kinds and
    // a processor, stored under another name than the file's.
    void WriteRichPreset(const std::string& name, const char* icon)
    {
        Route route = BusyRoute();
        route.name = "Stored " + name;
        Tavrin::PresetMetadata metadata;
        metadata.group = "Live";
        metadata.icon = icon;
        metadata.color = {0.25f, 0.5f, 0.75f};
        // A failed ASSERT in a helper leaves just the helper; the calling test goes on without the
        // file.
        ASSERT_TRUE(WriteRoutePresetFile(name, route, metadata));
    }

    // Gathers modifier ids from all three chain kinds, but no processor ids. Being a set, it
    // collapses repeats, so a smaller size than expected reveals a shared id.
    static std::set<std::uint64_t> ChainIds(const Route& route)
    {
        std::set<std::uint64_t> ids;
        for (const Tavrin::Modifier& m : route.modifiers)
            ids.insert(m.uniqueId);
        for (const auto& chains : {route.inputModifiers, route.outputModifiers})
            for (const auto& [port, chain] : chains)
                for (const Tavrin::Modifier& m : chain)
                    ids.insert(m.uniqueId);
        return ids;
    }
};

// ImGui builds a window's id from the last "###" onward, so a name containing "###" must come
// before the route's own marker. The id used is the largest 64-bit value, which would print as -1
// if it passed through a signed type.
TEST_F(RouteConfigurationWindowTest, TitleKeepsItsIdWhateverTheName)
{
    Route route;
    route.uniqueId = 18446744073709551615ull;
    route.name = "Lead ### Synth";
    const std::string title = RouteConfigurationWindowTitle(route);
    EXPECT_EQ(title, IconLabel("\xEF\x93\x97", "routing.route") + " (Lead ### Synth)###route_config_18446744073709551615");
    EXPECT_EQ(title.substr(title.rfind("###")), "###route_config_18446744073709551615");
}

TEST_F(RouteConfigurationWindowTest, DrawingChangesNoRouteAndNoEditorState)
{
    const std::size_t busy = AddRoute(BusyRoute());
    Route plain;
    plain.name = "Plain";
    AddRoute(plain);
    // Activity that lights the links.
    auto activity = std::make_shared<std::unordered_map<std::uint64_t, RouteEntryUiState>>();
    (*activity)[RouteAt(busy).uniqueId].inputActivityMs[kInA] = Tavrin::ModelClock::SteadyMs();
    (*activity)[RouteAt(busy).uniqueId].outputActivityMs[kOutA] = Tavrin::ModelClock::SteadyMs();
    // Publishes the finished map as a whole; it is not touched afterwards. The end of the test
    // stores an empty one so that no activity is left behind.
    g_routeEntryUiSnapshot.Store(std::move(activity));

    // The baseline is taken before Show, so opening the window must leave routes and editor hash
    // alone just as drawing does.
    const std::vector<Route> before = g_routes;
    const std::uint64_t routesHash = HashAllRoutes(false);
    const std::uint64_t editorHash = HashEditorState();
    Show();
    ui->Frames(20, DrawWindows());
    // The ports section was drawn, path nodes included.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_path_input_node", kInA));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("output_voice_index", kOutA));
    EXPECT_EQ(g_routes, before);
    EXPECT_EQ(HashAllRoutes(false), routesHash);
    EXPECT_EQ(HashEditorState(), editorHash);
    g_routeEntryUiSnapshot.Store(std::make_shared<const std::unordered_map<std::uint64_t, RouteEntryUiState>>());
}

TEST_F(RouteConfigurationWindowTest, LoadingKeepsTheRouteIdAndGivesFreshModifierAndProcessorIds)
{
    WriteRichPreset("Rich", "bell");
    const std::size_t first = AddRoute(Route{});
    const std::size_t second = AddRoute(Route{});
    const std::uint64_t firstId = RouteAt(first).uniqueId;
    const std::uint64_t secondId = RouteAt(second).uniqueId;
    RouteState& state = g_editorState.routeStates[firstId];
    state.editorVisible = true;
    // No processor set up here has id 77. Its entry has to survive, which shows that loading does
    // not prune editor state.
    state.processorEditors[77].editorVisible = true;
    const RouteState stateBefore = state;

    RefreshSingleRoutePresetList();
    // A separate read keeps the ids as stored in the file, the baseline for telling fresh ids from
    // copied ones.
    Route fromFile;
    ASSERT_TRUE(ReadRoutePresetFile("Rich", fromFile));
    LoadSingleRoutePreset(RouteAt(first), "Rich");
    LoadSingleRoutePreset(RouteAt(second), "Rich");

    for (const std::size_t index : {first, second}) {
        // The loaded ids are copied into the expected route, so the single comparison below covers
        // every other compared field. The size check comes first because the loop indexes both
        // processor lists.
        Route expected = fromFile;
        Route loaded = RouteAt(index);
        EXPECT_EQ(loaded.uniqueId, index == first ? firstId : secondId);
        // Everything else comes from the file; only the ids differ.
        expected.uniqueId = loaded.uniqueId;
        ASSERT_EQ(loaded.processors.size(), expected.processors.size());
        for (std::size_t p = 0; p < loaded.processors.size(); ++p)
            expected.processors[p].uniqueId = loaded.processors[p].uniqueId;
        expected.modifiers[0].uniqueId = loaded.modifiers[0].uniqueId;
        expected.inputModifiers[kInA][0].uniqueId = loaded.inputModifiers[kInA][0].uniqueId;
        expected.outputModifiers[kOutB][0].uniqueId = loaded.outputModifiers[kOutB][0].uniqueId;
        EXPECT_EQ(loaded, expected);
        for (const std::uint64_t id : ChainIds(loaded))
            EXPECT_EQ(ChainIds(fromFile).count(id), 0u);
        EXPECT_NE(loaded.processors[0].uniqueId, fromFile.processors[0].uniqueId);
    }
    // The two routes share no modifier and no processor id.
    std::set<std::uint64_t> both = ChainIds(RouteAt(first));
    const std::set<std::uint64_t> secondIds = ChainIds(RouteAt(second));
    both.insert(secondIds.begin(), secondIds.end());
    // Three modifiers for each of two routes: one in the route's own chain, one on kInA and one on
    // kOutB. A shared id would make the set smaller than 6.
    EXPECT_EQ(both.size(), 6u);
    EXPECT_NE(RouteAt(first).processors[0].uniqueId, RouteAt(second).processors[0].uniqueId);
    // The window state stays; the save popup offers the stored name and
    // the preset's metadata.
    EXPECT_EQ(g_editorState.routeStates[firstId], stateBefore);
    RouteConfigurationWorkingState& working = RouteConfigurationState();
    EXPECT_STREQ(working.newRoutePresetName, "Stored Rich");
    EXPECT_EQ(working.newRoutePresetMetadata.group, "Live");
    EXPECT_EQ(working.newRoutePresetMetadata.icon, "bell");
    EXPECT_EQ(working.newRoutePresetMetadata.color, (std::array<float, 3>{0.25f, 0.5f, 0.75f}));
}

TEST_F(RouteConfigurationWindowTest, AFailedLoadLeavesTheRouteButStillFillsNameAndMetadata)
{
    const struct {
        const char* name;
        const char* text; // null: no file
    } cases[] = {
        {"Missing", nullptr},
        {"Broken", R"({"route": {"name": "x"}, "metadata": {"icon": "bell"})"},
        {"List", R"([{"route": {}}])"},
        {"NoRoute", R"({"metadata": {"icon": "bell"}})"},
        {"WrongType", R"({"route": {"name": 5, "inputs": "all"}, "metadata": {"icon": "bell"}})"},
        {"RouteNotObject", R"({"route": 7, "metadata": {"icon": "bell"}})"},
    };
    for (const auto& c : cases)
        if (c.text != nullptr)
            WritePresetText(std::string(c.name) + ".route.json", c.text);
    RefreshSingleRoutePresetList();
    AddRoute(BusyRoute());
    for (const auto& c : cases) {
        RouteConfigurationWorkingState& working = RouteConfigurationState();
        // Both fields are reset for each case, so a value left by the previous load cannot pass
        // for this one's result.
        std::snprintf(working.newRoutePresetName, sizeof working.newRoutePresetName, "%s", "typed");
        working.newRoutePresetMetadata = Tavrin::PresetMetadata{};
        const Route before = RouteAt(0);
        LoadSingleRoutePreset(RouteAt(0), c.name);
        EXPECT_EQ(RouteAt(0), before) << c.name;
        // The name offered is that of the route after the attempt. As the load failed, it is still
        // "Busy", not the typed text and not the preset's name.
        EXPECT_STREQ(working.newRoutePresetName, "Busy") << c.name;
        // Listed presets hand over the metadata their file holds.
        const bool listed = c.text != nullptr;
        // Metadata is read independently of the route: a wrong or absent route still yields
        // "bell". "Broken" lacks its closing brace and "List" has an array at the top, so neither
        // gives any metadata and the default "sliders" remains.
        const bool readable = listed && std::string(c.name) != "Broken" && std::string(c.name) != "List";
        EXPECT_EQ(working.newRoutePresetMetadata.icon, readable ? "bell" : "sliders") << c.name;
    }
    EXPECT_TRUE(DrainLog().empty());

    // A route lacking keys takes the defaults of a new route for them.
    WritePresetText("Sparse.route.json", R"({"route": {"name": "Only a name"}})");
    // The list was not refreshed after this file was written, yet the route loads: the route comes
    // from the file by name, without being looked up in the list.
    LoadSingleRoutePreset(RouteAt(0), "Sparse");
    Route expected;
    expected.uniqueId = RouteAt(0).uniqueId;
    expected.name = "Only a name";
    EXPECT_EQ(RouteAt(0), expected);
}

// Only the file's first JSON value counts: text after it (an editor's stray
// line, two files joined) is ignored, for the route and its metadata alike.
TEST_F(RouteConfigurationWindowTest, APresetWithTextAfterItsValueLoads)
{
    WritePresetText("Trailing.route.json",
                    R"({"route": {"name": "Appended", "inputs": [101]}, "metadata": {"icon": "bell"}}
{"route": {"name": "second value"}} and some words)");
    RefreshSingleRoutePresetList();
    AddRoute(BusyRoute());
    LoadSingleRoutePreset(RouteAt(0), "Trailing");
    // The text after the first value includes a complete second route, so a reader that took the
    // last value would show "second value" here.
    EXPECT_EQ(RouteAt(0).name, "Appended");
    EXPECT_EQ(RouteAt(0).inputs, std::vector<std::uint64_t>{kInA});
    EXPECT_EQ(RouteConfigurationState().newRoutePresetMetadata.icon, "bell");
    EXPECT_TRUE(DrainLog().empty());
}

TEST_F(RouteConfigurationWindowTest, LoadAndSaveThroughTheWindow)
{
    WriteRichPreset("Rich", "bell");
    Route route;
    route.name = "Mine";
    const std::size_t index = AddRoute(route);
    const std::uint64_t id = RouteAt(index).uniqueId;
    // Listed on the first frame.
    Show();
    RouteConfigurationWorkingState& working = RouteConfigurationState();
    EXPECT_EQ(working.presets, std::vector<std::string>{"Rich"});
    // Read this flag by its effect: true means the list has been read and is current, false means
    // it is due to be read again.
    EXPECT_TRUE(working.refreshPresets);

    // Load: the popup lists the preset; picking it loads it.
    ClickAt(ProbeCenter("route_preset_load", id));
    ClickAt(ProbeCenter("filtered_popup_row", 0));
    // The route takes the name stored inside the file, not the file name "Rich" that was picked in
    // the list.
    EXPECT_EQ(RouteAt(index).name, "Stored Rich");
    EXPECT_EQ(RouteAt(index).uniqueId, id);
    EXPECT_EQ(RouteAt(index).inputs, BusyRoute().inputs);

    // Save: the name field starts as the route's name.
    RouteAt(index).name = "Renamed";
    ClickAt(ProbeCenter("route_preset_save", id));
    EXPECT_STREQ(working.newRoutePresetName, "Renamed");
    ClickAt(ProbeCenter("preset_save_button"));
    Route written;
    ASSERT_TRUE(ReadRoutePresetFile("Renamed", written));
    // The comparison includes the ids, so saving writes them unchanged. Fresh ids are given out
    // when a preset is loaded, not when it is saved.
    EXPECT_EQ(written, RouteAt(index));
    // No icon was chosen in the popup. "bell" came with the earlier load and stayed in the working
    // state until this save.
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Renamed.route.json").icon, "bell");
    // The list was rebuilt after the save.
    EXPECT_TRUE(working.refreshPresets);
    EXPECT_EQ(working.presetInfos.size(), 2u);
}

TEST_F(RouteConfigurationWindowTest, RefusedSavesKeepTheListAndSayWhy)
{
    AddRoute(Route{});
    // Brings the list up to date so that the flag starts as true; otherwise the checks in the loop
    // could not show that a refusal leaves it alone.
    RefreshSingleRoutePresetList();
    RouteConfigurationWorkingState& working = RouteConfigurationState();
    for (const char* name : {"", "../outside", "a/b"}) {
        std::snprintf(working.newRoutePresetName, sizeof working.newRoutePresetName, "%s", name);
        EXPECT_FALSE(SaveSingleRoutePreset(RouteAt(0))) << name;
        EXPECT_TRUE(working.refreshPresets) << name;
        // Draining inside the loop ties exactly one message to each refused name.
        EXPECT_EQ(DrainLog().size(), 1u) << name;
    }
    // These are the paths the refused names would give: an empty name leaves just the suffix, and
    // "../outside" climbs from the presets folder into the app directory.
    EXPECT_FALSE(std::filesystem::exists(Presets() / ".route.json"));
    EXPECT_FALSE(std::filesystem::exists(appData.AppDir() / "outside.route.json"));

    std::snprintf(working.newRoutePresetName, sizeof working.newRoutePresetName, "%s", "Good");
    EXPECT_TRUE(SaveSingleRoutePreset(RouteAt(0)));
    // A successful save only marks the list as stale. The window reads it again while drawing,
    // which is why the flag is back to true in the test that saves by clicking.
    EXPECT_FALSE(working.refreshPresets);
}

TEST_F(RouteConfigurationWindowTest, InitializeKeepsTheIdAndTheWindowButClosesTheEditors)
{
    const std::size_t index = AddRoute(BusyRoute());
    const std::uint64_t id = RouteAt(index).uniqueId;
    // Opens an editor or preview at the route, input, output and processor level, so a level
    // missed when closing would show in the comparison below.
    RouteState& state = g_editorState.routeStates[id];
    state.editorVisible = true;
    state.modifierPreviewVisible = true;
    state.inputModifierEditors[kInA].editorVisible = true;
    state.outputModifierEditors[kOutB].modifierPreviewVisible = true;
    state.processorEditors[5].editorVisible = true;
    Show();

    ClickAt(ProbeCenter("route_preset_more", id));
    ClickAt(ProbeCenter("route_initialize", id));
    Route expected;
    expected.uniqueId = id;
    EXPECT_EQ(RouteAt(index), expected);
    // Compared with a new state where just the window is visible, so every other compared part of
    // the editor state must be back at its default.
    RouteState closed;
    closed.configurationVisible = true;
    EXPECT_EQ(g_editorState.routeStates[id], closed);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_load", id));

    // The new name is in the interface's language, as for an added route.
    ASSERT_TRUE(Tavrin::Localization::Load("ja-JP"));
    RouteAt(index).name = "Busy";
    InitializeRoute(RouteAt(index));
    EXPECT_EQ(RouteAt(index).name, Tavrin::Localization::Get("routing.new_route_name"));
    EXPECT_EQ(RouteAt(index).name, "\u30de\u30a4\u30eb\u30fc\u30c8");
    // Back to English, because other tests compare against literal English texts.
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
}

TEST_F(RouteConfigurationWindowTest, OpenFolderMakesAndOpensThePresetsFolder)
{
    const std::size_t index = AddRoute(Route{});
    const std::uint64_t id = RouteAt(index).uniqueId;
    Show();
    // Removed after the window is shown, so the folder found later must have been made by the menu
    // action.
    std::filesystem::remove_all(Presets());
    std::vector<std::string> opened;
    // Replaces the system's opener so that no file manager starts. The lambda refers to a local
    // vector, so it is taken out again before the test ends.
    Tavrin::Platform::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ClickAt(ProbeCenter("route_preset_more", id));
    ClickAt(ProbeCenter("route_open_presets_folder", id));
    Tavrin::Platform::SetUrlOpenerForTesting(nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(Presets()));
    ASSERT_EQ(opened.size(), 1u);
    // The space in the app folder's name must arrive as %20. The root is inserted as it is, so
    // this comparison needs a root path with no characters that would be encoded.
    EXPECT_EQ(opened[0], "file://" + appData.root.string() + "/Tavrin%20Pro/presets");
}

TEST_F(RouteConfigurationWindowTest, TwoWindowsShareOnePresetListReadOnlyOnDemand)
{
    WriteRichPreset("One", "bell");
    AddRoute(Route{});
    AddRoute(Route{});
    Show();
    EXPECT_EQ(RouteConfigurationState().presets, std::vector<std::string>{"One"});
    // A file that appears later is not seen by drawing, only on a refresh.
    WriteRichPreset("Two", "star");
    ui->Frames(3, DrawWindows());
    EXPECT_EQ(RouteConfigurationState().presets, std::vector<std::string>{"One"});
    // The click is in the second route's window, while the check reads the shared state: opening
    // either load popup refreshes the list for both.
    ClickAt(ProbeCenter("route_preset_load", RouteAt(1).uniqueId));
    EXPECT_EQ(RouteConfigurationState().presets.size(), 2u);
}

} // namespace
