/*
 * Tests the modifier editor in three layers: plain edits on a chain, presets on disk, and the
 * drawn window clicked through its probe names. Edits in the window are addressed by uniqueId,
 * which survives a move and is renewed by a reset, while the visible number survives both. The
 * window tests change the chain of the first route and then read that chain, the log queue or the
 * preset folder. Editor, graph and log state are global, so the fixtures reset what they use, and
 * presets live in a temporary data folder.
 */
#include "ui/editors/ModifierEditor.h"

#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/Log.h"
#include "model/Hash.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/editors/CurveGraph.h"
#include "ui/windows/ToolWindowTestSupport.h"

namespace {

using ModifierChainEdit::ApplyPending;
using ModifierChainEdit::NextFreeNumber;
using ModifierChainEdit::PendingEdits;
using TavrinTest::ProbeCenter;
using Tavrin::ModifierType;

// Each call yields a modifier with a uniqueId of its own, which the tests about moves, copies and
// presets depend on.
Tavrin::Modifier Numbered(std::uint32_t number, ModifierType type = ModifierType::Velocity)
{
    Tavrin::Modifier m;
    m.number = number;
    m.type = type;
    return m;
}

std::vector<std::uint32_t> Numbers(const std::vector<Tavrin::Modifier>& chain)
{
    std::vector<std::uint32_t> numbers;
    for (const Tavrin::Modifier& m : chain)
        numbers.push_back(m.number);
    return numbers;
}

// Empties the queue as it reads, so a call returns what was logged since the previous one. Tests
// that expect exactly one message rely on this.
std::vector<std::string> DrainLog()
{
    std::vector<std::string> messages;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry))
        messages.push_back(entry.message);
    return messages;
}

TEST(ModifierChainEdit, NextFreeNumberIsTheSmallestUnused)
{
    // Counting starts at 1 and the order in the chain does not matter. In 1, 2, 4 the gap at 3 is
    // taken, 2, 3 leaves 1 free, a repeated 1 counts once, and a stored 0 fills no place, so 3, 1,
    // 2, 0 gives 4.
    const struct {
        std::vector<std::uint32_t> numbers;
        std::uint32_t next;
    } cases[] = {
        {{}, 1}, {{1, 2, 4}, 3}, {{2, 3}, 1}, {{4, 3, 2, 1}, 5}, {{1, 1, 2}, 3}, {{3, 1, 2, 0}, 4},
    };
    for (const auto& c : cases) {
        std::vector<Tavrin::Modifier> chain;
        for (const std::uint32_t n : c.numbers)
            chain.push_back(Numbered(n));
        EXPECT_EQ(NextFreeNumber(chain), c.next) << ::testing::PrintToString(c.numbers);
        EXPECT_EQ(ModifierChainEdit::MakeModifier(ModifierType::Scale, chain).number, c.next);
    }
}

TEST(ModifierChainEdit, DuplicatePasteAndResetKeepWhatTheyMust)
{
    // Duplicate of number 1 in a chain numbered 1, 2: number 3, right after it.
    std::vector<Tavrin::Modifier> chain{Numbered(1, ModifierType::ControllerCurve), Numbered(2)};
    chain[0].curveStrength = 2.5;
    ModifierChainEdit::InsertDuplicate(chain, 0);
    ASSERT_EQ(Numbers(chain), (std::vector<std::uint32_t>{1, 3, 2}));
    EXPECT_NE(chain[1].uniqueId, chain[0].uniqueId);
    // With id and number made equal, a single comparison covers the other fields that equality
    // looks at, without listing them.
    Tavrin::Modifier sameButIds = chain[1];
    sameButIds.uniqueId = chain[0].uniqueId;
    sameButIds.number = chain[0].number;
    EXPECT_EQ(sameButIds, chain[0]);
    ModifierChainEdit::InsertDuplicate(chain, 3); // past the end: nothing
    EXPECT_EQ(chain.size(), 3u);

    // Paste takes every field, the type included, but keeps id and number.
    Tavrin::Modifier target = Numbered(7, ModifierType::Lua);
    const std::uint64_t targetId = target.uniqueId;
    ModifierChainEdit::PasteSettings(target, chain[0]);
    EXPECT_EQ(target.uniqueId, targetId);
    EXPECT_EQ(target.number, 7u);
    EXPECT_EQ(target.type, ModifierType::ControllerCurve);
    EXPECT_DOUBLE_EQ(target.curveStrength, 2.5);

    // Reset of a calibration curve: type, curve type and number stay; the
    // points go and the id is new.
    Tavrin::Modifier calibrated = Numbered(5, ModifierType::Velocity);
    calibrated.curveType = Tavrin::CurveType::CalibrationStandard;
    calibrated.curvePoints = {{1, 20}, {40, 50}, {60, 70}, {90, 100}, {127, 127}};
    // These values differ from the defaults, so the checks after the reset can tell a field that
    // was reset from one that was left alone.
    calibrated.channelMask = 3;
    calibrated.active = false;
    const std::uint64_t oldId = calibrated.uniqueId;
    ModifierChainEdit::Reset(calibrated);
    EXPECT_NE(calibrated.uniqueId, oldId);
    EXPECT_EQ(calibrated.number, 5u);
    EXPECT_EQ(calibrated.curveType, Tavrin::CurveType::CalibrationStandard);
    EXPECT_TRUE(calibrated.curvePoints.empty());
    EXPECT_EQ(calibrated.channelMask, 0xFFFF);
    EXPECT_TRUE(calibrated.active);
}

TEST(ModifierChainEdit, PendingMoveRunsBeforeTheRemoval)
{
    const std::vector<Tavrin::Modifier> start{Numbered(1), Numbered(2), Numbered(3)};
    // The edits name modifiers by id and not by position, so a removal finds its target after a
    // move has shifted the rows. Copies keep their ids, which lets the cases be written against
    // start and applied to a fresh chain.
    const auto id = [&start](std::size_t i) { return start[i].uniqueId; };
    // The edits hold, in order: whether to move, the id, the direction (1 is down, -1 is up),
    // whether to remove, and the id. In the first case 1, 2, 3 becomes 1, 3, 2 and then loses its
    // first entry. A move past either end and an id that is gone change nothing.
    const struct {
        const char* name;
        PendingEdits edits;
        std::vector<std::uint32_t> after;
    } cases[] = {
        {"down then remove the first", {true, id(1), 1, true, id(0)}, {3, 2}},
        {"up then remove the moved one", {true, id(2), -1, true, id(2)}, {1, 2}},
        {"up at the top", {true, id(0), -1, false, 0}, {1, 2, 3}},
        {"down at the bottom", {true, id(2), 1, false, 0}, {1, 2, 3}},
        {"gone ids", {true, 12345, -1, true, 6789}, {1, 2, 3}},
        {"nothing", {}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        std::vector<Tavrin::Modifier> chain = start;
        ApplyPending(chain, c.edits);
        EXPECT_EQ(Numbers(chain), c.after) << c.name;
    }
}

TEST(ModifierTypes, PickerOrderAndTheUnknownTypeFallback)
{
    Tavrin::Localization::ResetForTesting();
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    const std::vector<FilteredPopupItem> items = ModifierTypePickerItems();
    std::vector<std::int64_t> ids;
    for (const FilteredPopupItem& item : items)
        ids.push_back(item.id);
    // These are the type values in the order of the picker's rows, and the two differ: row 3 is
    // value 1, row 6 is value 4. The window tests pick by row, so a new order here changes what
    // they pick.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{0, 6, 5, 1, 2, 3, 4}));
    EXPECT_EQ(items[0].label, "Velocity");
    EXPECT_EQ(items[6].label, "Lua Script");
    for (const FilteredPopupItem& item : items) {
        EXPECT_TRUE(item.group.empty());
        EXPECT_EQ(ModifierTypeRowOf(static_cast<ModifierType>(item.id)).icon, item.icon);
    }

    // A value without a row of its own gets a generic one. Its help key is empty and not null, so
    // it can be compared as a string like the others.
    const ModifierTypeRow& unknown = ModifierTypeRowOf(static_cast<ModifierType>(9));
    EXPECT_STREQ(unknown.labelKey, "modifier.type");
    EXPECT_STREQ(unknown.icon, "\xEF\x87\x9E");
    EXPECT_STREQ(unknown.helpKey, "");
    Tavrin::Localization::ResetForTesting();
}

// ---- Presets ------------------------------------------------------------

class ModifierPresetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Tavrin::Logging::ResetForTesting();
        // Messages left by an earlier test would be counted as this one's, so they are thrown away
        // first.
        DrainLog();
    }
    void TearDown() override { Tavrin::Logging::ResetForTesting(); }

    std::filesystem::path Presets() const { return appData.AppDir() / "presets"; }
    void WriteText(const std::string& file, const std::string& text) const
    {
        std::filesystem::create_directories(Presets());
        std::ofstream(Presets() / file) << text;
    }

    TavrinTest::TempAppData appData;
};

TEST_F(ModifierPresetTest, RoundTripKeepsNumbersAndGivesFreshIds)
{
    // The numbers 4, 2 are neither sorted nor counted from 1, so a load that renumbered the chain
    // would show.
    std::vector<Tavrin::Modifier> saved{Numbered(4, ModifierType::Transpose), Numbered(2, ModifierType::Lua)};
    saved[0].transpose = -7;
    saved[1].luaScript = "function onNoteOn(n, v, c) return n, v, c end";
    Tavrin::PresetMetadata metadata;
    metadata.group = "Live";
    ASSERT_TRUE(WriteModifiersPresetFile("Two", saved, metadata));

    std::vector<Tavrin::Modifier> chain{Numbered(1)};
    ASSERT_EQ(LoadModifiersPreset("Two", chain), ModifiersPresetLoad::Loaded);
    ASSERT_EQ(Numbers(chain), (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(chain[0].transpose, -7);
    EXPECT_EQ(chain[1].luaScript, saved[1].luaScript);
    // Loading the same preset twice never gives two chains one id.
    std::vector<Tavrin::Modifier> again;
    ASSERT_EQ(LoadModifiersPreset("Two", again), ModifiersPresetLoad::Loaded);
    // Two ids come from the saved chain and two from either load. Six distinct ones mean that a
    // load neither restores the saved ids nor repeats those of an earlier load.
    std::set<std::uint64_t> ids{saved[0].uniqueId, saved[1].uniqueId};
    for (const Tavrin::Modifier& m : chain)
        ids.insert(m.uniqueId);
    for (const Tavrin::Modifier& m : again)
        ids.insert(m.uniqueId);
    EXPECT_EQ(ids.size(), 6u);
    EXPECT_TRUE(DrainLog().empty());
}

TEST_F(ModifierPresetTest, BrokenOrMissingPresetsLeaveTheChainAndSaySo)
{
    WriteText("Empty.modifiers.json", "{}");
    WriteText("Text.modifiers.json", "modifiers: none");
    WriteText("Wrong.modifiers.json", R"({"modifiers": 5})");
    // An object without modifiers is a valid empty chain, so loading it clears what was there.
    // Text that is not JSON and a modifiers entry of the wrong type are read failures, a missing
    // file is an open failure, and these three leave both modifiers in place.
    const struct {
        const char* name;
        ModifiersPresetLoad result;
        std::size_t sizeAfter;
        bool logged;
    } cases[] = {
        {"Empty", ModifiersPresetLoad::Loaded, 0, false},
        {"Text", ModifiersPresetLoad::ReadFailed, 2, true},
        {"Wrong", ModifiersPresetLoad::ReadFailed, 2, true},
        {"Gone", ModifiersPresetLoad::OpenFailed, 2, true},
    };
    for (const auto& c : cases) {
        std::vector<Tavrin::Modifier> chain{Numbered(1), Numbered(2)};
        const std::vector<Tavrin::Modifier> before = chain;
        EXPECT_EQ(LoadModifiersPreset(c.name, chain), c.result) << c.name;
        EXPECT_EQ(chain.size(), c.sizeAfter) << c.name;
        if (c.sizeAfter == 2) {
            EXPECT_EQ(chain, before) << c.name;
        }
        const std::vector<std::string> log = DrainLog();
        ASSERT_EQ(log.size(), c.logged ? 1u : 0u) << c.name;
        if (c.logged) {
            EXPECT_NE(log[0].find(std::string("\"") + c.name + "\""), std::string::npos) << log[0];
        }
    }

    // Without the application-data folder nothing is read, silently.
    TavrinTest::TempDir dir;
    // A path below an ordinary file cannot be a folder, so no data folder can be had there. The
    // preset Empty does exist in the usual place, so the result comes from the folder and not from
    // the name.
    std::ofstream(dir.path / "file") << "x";
    const std::string previous = appData.root.string();
    setenv("XDG_DATA_HOME", (dir.path / "file" / "sub").c_str(), 1);
    std::vector<Tavrin::Modifier> chain{Numbered(1)};
    const ModifiersPresetLoad result = LoadModifiersPreset("Empty", chain);
    // Put back before the checks, so the environment is restored whatever they find.
    setenv("XDG_DATA_HOME", previous.c_str(), 1);
    EXPECT_EQ(result, ModifiersPresetLoad::NoDataFolder);
    EXPECT_EQ(chain.size(), 1u);
    EXPECT_TRUE(DrainLog().empty());
}

// ---- The window ------------------------------------------------------------

class ModifierEditorTest : public TavrinTest::ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        ModifierEditor::ResetForTesting();
        CurveGraph::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        // Clicks find their targets through what the probe recorded, so it has to exist before the
        // first frame is drawn.
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
        // Tall enough that every open section of a short chain is in view
        // (the editor's dock pane follows the display).
        ui->IO().DisplaySize = ImVec2(1280.0f, 2400.0f);
        Route route;
        route.name = "Keys";
        route.modifiers = {Numbered(1), Numbered(2, ModifierType::Transpose)};
        g_routes = {route};
        // The copy in g_routes has the same uniqueId as the local route, so this entry makes the
        // editor of the stored route visible.
        g_editorState.routeStates[route.uniqueId].editorVisible = true;
    }
    void TearDown() override
    {
        probe.reset();
        ModifierEditor::ResetForTesting();
        CurveGraph::ResetForTesting();
        Tavrin::Logging::ResetForTesting();
        ToolWindowTest::TearDown();
    }

    static std::vector<Tavrin::Modifier>& Chain() { return g_routes[0].modifiers; }

    // The frame's call for the route's own chain, in the dock layout.
    static void DrawFrame()
    {
        // The dock layout is opened first and closed last, with the editor drawn in between.
        // Without a route the pair still runs.
        Tavrin::MainFrame::LayOutDockSpace();
        if (!g_routes.empty())
            RenderModifierEditor(&g_routes[0], {}, nullptr, nullptr, {}, ModifierPreviewStage::Route, ~0ull);
        Dock::EndLayout();
    }

    void Click(std::string_view name, std::uint64_t key = 0)
    {
        // The two further frames let a popup open, or an edit made by the click show, before the
        // test goes on.
        ui->Click(ProbeCenter(name, key), DrawFrame);
        ui->Frames(2, DrawFrame);
    }
    // Picks row `index` of the filtered popup that is open.
    void PickRow(std::size_t index)
    {
        // Two frames come first so that the popup is open and its rows are recorded. None follow
        // the click, so DrawnInLastFrame afterwards speaks of the click's own last frame.
        ui->Frames(2, DrawFrame);
        ui->Click(ProbeCenter("filtered_popup_row", index), DrawFrame);
    }

    std::filesystem::path Presets() const { return appData.AppDir() / "presets"; }

    TavrinTest::TempAppData appData;
    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
};

TEST_F(ModifierEditorTest, RowsInsertedAfterAModifierAreDrawnInTheSameFrame)
{
    ui->Frames(3, DrawFrame);
    const std::uint64_t first = Chain()[0].uniqueId;
    const std::uint64_t second = Chain()[1].uniqueId;

    Click("modifier_add_after", first);
    PickRow(3); // transpose
    ASSERT_EQ(Chain().size(), 3u);
    const Tavrin::Modifier& added = Chain()[1];
    EXPECT_EQ(added.type, ModifierType::Transpose);
    EXPECT_EQ(added.number, 3u);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_active", added.uniqueId))
        << "the new row is drawn in the frame it was added";
    EXPECT_EQ(Chain()[2].uniqueId, second);

    ui->Frames(2, DrawFrame);
    // Clicked directly and not through the helper, whose extra frames would hide a row that
    // appeared late. The copy takes the free number 4 and the place right after its source.
    ui->Click(ProbeCenter("modifier_duplicate", first), DrawFrame);
    ASSERT_EQ(Numbers(Chain()), (std::vector<std::uint32_t>{1, 4, 3, 2}));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_active", Chain()[1].uniqueId));

    // The toolbar's add appends with the next free number.
    ui->Frames(2, DrawFrame);
    Click("modifier_add");
    PickRow(6); // Lua script
    EXPECT_EQ(Numbers(Chain()), (std::vector<std::uint32_t>{1, 4, 3, 2, 5}));
    EXPECT_EQ(Chain().back().type, ModifierType::Lua);
}

TEST_F(ModifierEditorTest, HeaderAndActionRowEditTheChain)
{
    ui->Frames(3, DrawFrame);
    const std::uint64_t first = Chain()[0].uniqueId;
    const std::uint64_t second = Chain()[1].uniqueId;

    // The ends cannot move further.
    Click("modifier_move_up", first);
    Click("modifier_move_down", second);
    ASSERT_EQ(Numbers(Chain()), (std::vector<std::uint32_t>{1, 2}));
    Click("modifier_move_down", first);
    ASSERT_EQ(Numbers(Chain()), (std::vector<std::uint32_t>{2, 1}));

    // Filter only, on the curve types that have it.
    Click("modifier_filter_only", first);
    // After the move the modifier sits at index 1. Probe keys are ids, so the same constant still
    // finds its buttons.
    EXPECT_TRUE(Chain()[1].filterOnly);

    // The type picker changes the type and nothing else, but for what the
    // new type shows corrected: a compress/expand strength of 3.5 is stored
    // as 3, the end of its range.
    Chain()[1].curveStrength = 3.5;
    Chain()[1].channelMask = 0x00F0;
    // Copied before the pick, so the comparison covers the fields that must stay. Among them
    // filterOnly is still true: the aftertouch type hides the button but keeps the value.
    Tavrin::Modifier expected = Chain()[1];
    expected.type = ModifierType::Aftertouch;
    expected.curveStrength = 3.0;
    ui->Frames(2, DrawFrame);
    Click("modifier_type", first);
    PickRow(2);
    EXPECT_EQ(Chain()[1], expected);

    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("modifier_filter_only", first)) << "an aftertouch curve has none";

    // Copy, then paste onto the other: everything but its id and number.
    Click("modifier_copy_settings", first);
    Click("modifier_paste_settings", second);
    EXPECT_EQ(Chain()[0].uniqueId, second);
    EXPECT_EQ(Chain()[0].number, 2u);
    EXPECT_EQ(Chain()[0].type, ModifierType::Aftertouch);
    EXPECT_EQ(Chain()[0].channelMask, 0x00F0);

    // Reset: a new id, the type and number kept; its section is open.
    Click("modifier_reset", first);
    const Tavrin::Modifier& reset = Chain()[1];
    EXPECT_NE(reset.uniqueId, first);
    EXPECT_EQ(reset.number, 1u);
    EXPECT_EQ(reset.type, ModifierType::Aftertouch);
    EXPECT_FALSE(reset.filterOnly);
    // This button is drawn in an open section, so finding it under the new id shows that the
    // change of id did not close the section.
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_add_after", reset.uniqueId));

    Click("modifier_remove", second);
    ASSERT_EQ(Chain().size(), 1u);
    EXPECT_EQ(Chain()[0].uniqueId, reset.uniqueId);
}

TEST_F(ModifierEditorTest, ExpandAndCollapseAllSetEverySection)
{
    ui->Frames(3, DrawFrame);
    const std::uint64_t first = Chain()[0].uniqueId;
    const std::uint64_t second = Chain()[1].uniqueId;
    Click("modifier_collapse_all");
    // The header with its active switch stays when a section closes, while the button for adding
    // after it belongs to the body.
    for (const std::uint64_t id : {first, second}) {
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_active", id));
        EXPECT_FALSE(ItemProbe::DrawnInLastFrame("modifier_add_after", id));
    }
    Click("modifier_expand_all");
    for (const std::uint64_t id : {first, second})
        EXPECT_TRUE(ItemProbe::DrawnInLastFrame("modifier_add_after", id));

    // Initialize empties the chain; the number's tooltip names the type.
    ui->SetMousePos(ProbeCenter("modifier_number", second));
    ui->Frames(30, DrawFrame);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Modifier 2: Transpose");
    Click("modifier_more");
    Click("modifier_initialize");
    EXPECT_TRUE(Chain().empty());
}

TEST_F(ModifierEditorTest, PresetsListChooseAndSaveThroughTheBar)
{
    std::filesystem::create_directories(Presets());
    Tavrin::PresetMetadata stage;
    stage.group = "Stage";
    stage.icon = "bolt";
    ASSERT_TRUE(WriteModifiersPresetFile("Soft", {Numbered(9, ModifierType::Scale)}, stage));
    // Its modifiers cannot be read but its metadata can, so the list still shows it under its
    // group.
    std::ofstream(Presets() / "Broken.modifiers.json") << R"({"modifiers": 1, "metadata": {"group": "Aaa"}})";
    // Other preset kinds share the folder, and the last name has the right ending in its middle.
    // The list goes by how the file name ends.
    for (const char* other : {"Route.route.json", "Set.routes.json", "Arp.arpeggiator.json", "x.modifiers.json.bak"})
        std::ofstream(Presets() / other) << "{}";
    // With its ending this makes 215 bytes, short enough for a file name but longer than the save
    // field holds.
    const std::string longName(200, 'n');
    ASSERT_TRUE(WriteModifiersPresetFile(longName, {}, Tavrin::PresetMetadata{}));

    // Sorted by group: "Aaa" (Broken), "Default" (the long name), "Stage".
    ui->Frames(3, DrawFrame);
    Click("modifier_load_preset");
    ui->Frames(2, DrawFrame);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("filtered_popup_row", 2));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("filtered_popup_row", 3)) << "other kinds are not listed";

    // An unreadable preset leaves the chain, yet names the save popup after
    // it with its listed look.
    const std::vector<Tavrin::Modifier> before = Chain();
    ui->Click(ProbeCenter("filtered_popup_row", 0), DrawFrame);
    EXPECT_EQ(Chain(), before);
    EXPECT_EQ(DrainLog().size(), 1u);
    // No name is typed here: the popup starts with the preset chosen last, even though loading it
    // failed.
    Click("modifier_save_preset");
    ui->Frames(2, DrawFrame);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("preset_save_button"));
    ui->Click(ProbeCenter("preset_save_button"), DrawFrame);
    ui->Frames(2, DrawFrame);
    // Saved over "Broken" with the chain and the group it was listed with.
    std::vector<Tavrin::Modifier> reread;
    ASSERT_TRUE(ReadModifiersPresetFile("Broken", reread));
    EXPECT_EQ(Numbers(reread), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Broken.modifiers.json").group, "Aaa");

    // A long name is cut to 127 bytes in the save field.
    Click("modifier_load_preset");
    // Row 1 is the long name. It was stored with an empty chain, so choosing it empties the
    // route's chain too.
    PickRow(1);
    Click("modifier_save_preset");
    ui->Frames(2, DrawFrame);
    ui->Click(ProbeCenter("preset_save_button"), DrawFrame);
    ui->Frames(2, DrawFrame);
    EXPECT_TRUE(std::filesystem::exists(Presets() / (std::string(127, 'n') + ".modifiers.json")));


    // The list was read again after the save: the cut name is in it now,
    // before the long one. Choosing "Soft" loads it with its numbers.
    Click("modifier_load_preset");
    // The rows are now Broken, the 127-byte name, the 200-byte name and Soft.
    PickRow(3);
    ASSERT_EQ(Chain().size(), 1u);
    EXPECT_EQ(Chain()[0].number, 9u);
    EXPECT_EQ(Chain()[0].type, ModifierType::Scale);
}

TEST_F(ModifierEditorTest, ANameThatCannotBeAFileIsNotSavedAndAFailedSaveKeepsThePopupOpen)
{
    ui->Frames(3, DrawFrame);
    Click("modifier_save_preset");
    ui->Frames(2, DrawFrame);
    // Typed without a click, since the name field has the focus when the popup opens. The slash
    // would turn the name into a path.
    ui->AddText("a/b");
    ui->Frames(2, DrawFrame);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    ui->Click(ProbeCenter("preset_save_button"), DrawFrame);
    ui->Frames(2, DrawFrame);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_save_button")) << "the popup stays open";
    EXPECT_TRUE(DrainLog().empty()) << "nothing was tried";
    EXPECT_FALSE(std::filesystem::exists(Presets() / "a"));

    // A good name whose file cannot be written: the popup stays too.
    std::filesystem::remove_all(Presets());
    // An ordinary file now stands in the folder's place, so no preset can be created below it.
    std::ofstream(Presets()) << "not a folder";
    ui->Click(ProbeCenter("preset_name"), DrawFrame);
    // Control and A select the old name, so the text typed next replaces a/b instead of adding to
    // it.
    ui->SetModifiers(true, false);
    ui->PressKey(SDL_SCANCODE_A, DrawFrame);
    ui->SetModifiers(false, false);
    ui->AddText("Good");
    ui->Frames(2, DrawFrame);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    ui->Click(ProbeCenter("preset_save_button"), DrawFrame);
    ui->Frames(2, DrawFrame);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_save_button")) << "the popup stays open";
    const std::vector<std::string> log = DrainLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("Could not save preset \"Good.modifiers.json\""), std::string::npos) << log[0];
}

} // namespace
