/*
 * Checks the window that edits the two lists of g_remoteControlConfig: mappings, which tie a port
 * and program to a preset, and macros, which tie a port and controller number to a Lua value. The
 * tests fill the lists and the ports, draw, click on probed items and compare the lists
 * afterwards. A macro's position in its list is also its slot in the Lua values and in the atomic
 * tables the engine reads, so adding or removing one has to keep the three in step.
 */
#include "ui/WidgetTestSupport.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ProgramState.h"
#include "engine/TavrinLua.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/RemoteControl.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/windows/RemoteControlWindow.h"

namespace {

using RemoteControlWindow::ShownForTesting;
using TavrinTest::ProbeCenter;

constexpr std::uint64_t kPortA = 101;
constexpr std::uint64_t kPortB = 102;
// The id that stands for no port chosen. It is shown as None, while another id without a port is
// shown as missing.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

Port MakePort(std::uint64_t id, std::uint8_t direction, const char* name, bool available, bool enabled)
{
    Port port;
    port.uniqueId = id;
    port.direction = direction;
    port.name = name;
    port.available = available;
    port.enabled = enabled;
    return port;
}

// The square button at the left end of a named picker.
ImVec2 PickerButton(const char* name, std::uint64_t row)
{
    // A missing picker is reported with ADD_FAILURE because ASSERT cannot be used in a function
    // that returns a value. The far-off point makes the click that follows miss everything.
    const ItemProbe::Item* item = ItemProbe::Find(name, row);
    if (item == nullptr) {
        ADD_FAILURE() << "no picker " << name << " " << row;
        return ImVec2(-10000.0f, -10000.0f);
    }
    // The button is as wide as it is high. For a picker starting at (10, 20) with a frame height
    // of 20, the click goes to (20, 30).
    const float half = ImGui::GetFrameHeight() / 2.0f;
    return ImVec2(item->rect.Min.x + half, item->rect.Min.y + half);
}

// Runs the remote control window over a fixed list of fake ports. The configuration, the Lua
// values and the window's own state are global, so they are reset both before and after a test.
class RemoteControlWindowTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        ProgramState::ResetForTesting();
        RemoteControl::ResetForTesting();
        Tavrin::ResetLuaForTesting();
        RemoteControlWindow::ResetForTesting();
        Dock::ResetForTesting();
        g_editorState = EditorState{};
        g_editorState.remoteControlVisible = true;
        // Two inputs on offer, and ports that are not: an output, a disabled
        // input, an input that is gone.
        g_ports = {
            MakePort(200, 2, "Out", true, true),
            MakePort(kPortA, 1, "Keys A", true, true),
            MakePort(203, 1, "Off", true, false),
            MakePort(kPortB, 0, "Pads B", true, true),
            MakePort(204, 1, "Gone", false, true),
        };
    }
    void TearDown() override
    {
        RemoteControlWindow::ResetForTesting();
        Dock::ResetForTesting();
        RemoteControl::ResetForTesting();
        Tavrin::ResetLuaForTesting();
        ProgramState::ResetForTesting();
        g_editorState = EditorState{};
        WidgetTest::TearDown();
    }

    static void Draw() { RenderRemoteControlWindow(); }

    void SavePreset(const std::string& name)
    {
        const std::filesystem::path folder = appData.AppDir() / "presets";
        std::filesystem::create_directories(folder);
        // The preset's name is the file name without the suffix. The stream is a temporary, so the
        // file is written and closed by the end of the statement, before a click makes the window
        // read the folder.
        std::ofstream(folder / (name + Tavrin::kRouteSetSuffix)) << "{\"routes\": []}";
    }

    void ClickAddMapping() { ui->Click(ProbeCenter("add_remote_mapping"), Draw); }

    TavrinTest::TempAppData appData;
    TavrinTest::ItemProbeScope probe;
};

TEST(RemoteControlValueTest, ResolvesToTheWantedOrTheLowestFreeValueOfThePort)
{
    auto mapping = [](std::uint64_t port, int program) { return RemoteControlMapping{port, program, "p"}; };
    // Port 1 uses 0, 1 and 3, so its lowest free value is 2. Port 2 uses only 0.
    const std::vector<RemoteControlMapping> list = {mapping(1, 0), mapping(1, 1), mapping(2, 0), mapping(1, 3)};
    std::vector<RemoteControlMapping> full;
    for (int program = 0; program < 128; ++program)
        full.push_back(mapping(1, program));
    // skip is the index of the entry being edited, whose own value must not block it. An index
    // equal to the list's size skips nothing.
    struct Case {
        const char* name;
        const std::vector<RemoteControlMapping>* list;
        std::size_t skip;
        std::uint64_t port;
        int wanted;
        int expected;
    };
    // Skipping index 0 frees value 0 of port 1. The wanted 1 is still taken by index 1, so the
    // result is 0. When all 128 values are taken, the wanted one comes back unchanged, so a caller
    // can still end up with a duplicate.
    const Case cases[] = {
        {"free", &list, list.size(), 1, 2, 2},
        {"taken: lowest free of the port", &list, list.size(), 1, 3, 2},
        {"taken only on another port", &list, list.size(), 2, 1, 1},
        {"an unused port", &list, list.size(), 9, 0, 0},
        {"the skipped entry does not count", &list, 1, 1, 1, 1},
        {"the skipped entry's value is free", &list, 0, 1, 1, 0},
        {"all 128 taken", &full, full.size(), 1, 5, 5},
    };
    // The member pointer says which field holds the number, so one function serves the programs of
    // mappings and the controller numbers of macros.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveRemoteControlValue(*c.list, &RemoteControlMapping::programIndex, c.skip, c.port, c.wanted),
                  c.expected)
            << c.name;

    const std::vector<RemoteControlMacro> macros = {{1, 0, 0}, {1, 1, 0}};
    // Both 0 and 1 are taken on port 1, so the wanted 0 becomes 2.
    EXPECT_EQ(ResolveRemoteControlValue(macros, &RemoteControlMacro::ccNumber, macros.size(), 1, 0), 2);
}

TEST_F(RemoteControlWindowTest, AddingMappingsNeedsAPresetAndTakesTheDefaultPortAndAFreeProgram)
{
    ui->Frames(2, Draw);
    ClickAddMapping();
    ui->Frame(Draw);
    EXPECT_TRUE(g_remoteControlConfig.mappings.empty());
    EXPECT_TRUE(ShownForTesting().noPresetsWarning);

    // Saved against the order of their names, so that taking "Chorus" below shows the sorting by
    // name and not the order of creation.
    SavePreset("Verse");
    SavePreset("Chorus");
    ClickAddMapping();
    ui->Frame(Draw);
    EXPECT_FALSE(ShownForTesting().noPresetsWarning);
    // The first input on offer, program 0, the first preset by name.
    ASSERT_EQ(g_remoteControlConfig.mappings.size(), 1u);
    EXPECT_EQ(g_remoteControlConfig.mappings[0], (RemoteControlMapping{kPortA, 0, "Chorus"}));

    // Later ones take the last mapping's port and the lowest free program.
    g_remoteControlConfig.mappings.push_back({kPortB, 4, "Verse"});
    // Port B has only program 4, so the two clicks take 0 and then 1. Program 0 on port A does not
    // count.
    ClickAddMapping();
    ClickAddMapping();
    ASSERT_EQ(g_remoteControlConfig.mappings.size(), 4u);
    EXPECT_EQ(g_remoteControlConfig.mappings[2], (RemoteControlMapping{kPortB, 0, "Chorus"}));
    EXPECT_EQ(g_remoteControlConfig.mappings[3], (RemoteControlMapping{kPortB, 1, "Chorus"}));
}

TEST_F(RemoteControlWindowTest, AddButtonsStopAtTheirLimits)
{
    // A preset is there, so the missing-preset warning cannot be what keeps a mapping from being
    // added.
    SavePreset("Verse");
    for (int program = 0; program < 128; ++program)
        g_remoteControlConfig.mappings.push_back({kPortA, program, "Verse"});
    for (int cc = 0; cc < 32; ++cc)
        g_remoteControlConfig.macros.push_back({kPortA, cc, 0});
    ui->Frames(2, Draw);
    EXPECT_TRUE(ShownForTesting().addMappingDisabled);
    EXPECT_TRUE(ShownForTesting().addMacroDisabled);
    ClickAddMapping();
    ui->Click(ProbeCenter("add_remote_macro"), Draw);
    EXPECT_EQ(g_remoteControlConfig.mappings.size(), 128u);
    EXPECT_EQ(g_remoteControlConfig.macros.size(), 32u);

    // One entry less in each list must make both buttons usable again in the next frame.
    g_remoteControlConfig.mappings.pop_back();
    g_remoteControlConfig.macros.pop_back();
    ui->Frame(Draw);
    EXPECT_FALSE(ShownForTesting().addMappingDisabled);
    EXPECT_FALSE(ShownForTesting().addMacroDisabled);
}

TEST_F(RemoteControlWindowTest, AddingAMacroStartsItsSlotAtZeroAndPublishesIt)
{
    g_remoteControlConfig.macros.push_back({kPortA, 0, 0});
    // A value left over in the slot the new macro will get. Without the reset to zero, scripts
    // would read 77 before any controller had moved.
    Tavrin::SetLuaMacroValue(1, 77.0);
    ui->Frames(2, Draw);
    ui->Click(ProbeCenter("add_remote_macro"), Draw);
    ASSERT_EQ(g_remoteControlConfig.macros.size(), 2u);
    // Controller 0 is taken on port A, so the new macro gets 1.
    EXPECT_EQ(g_remoteControlConfig.macros[1], (RemoteControlMacro{kPortA, 1, 0}));
    EXPECT_EQ(Tavrin::GetLuaMacroValue(1), 0.0);
    EXPECT_EQ(g_remoteMacroCCNumbers[1].load(), 1);
    EXPECT_EQ(g_remoteMacroPortIds[1].load(), kPortA);
    // -1 marks a slot without a macro.
    EXPECT_EQ(g_remoteMacroCCNumbers[2].load(), -1);
}

TEST_F(RemoteControlWindowTest, RemovingAMacroShiftsTheLiveValuesWithTheMacros)
{
    // Slots 0 to 3 get controllers 20 to 23 and the values 10, 20, 30 and 40.
    for (int slot = 0; slot < 4; ++slot) {
        g_remoteControlConfig.macros.push_back({kPortA, 20 + slot, 0});
        Tavrin::SetLuaMacroValue(static_cast<unsigned long>(slot), 10.0 * (slot + 1));
    }
    ui->Frames(2, Draw);
    ASSERT_EQ(ShownForTesting().macros.size(), 4u);
    // The names shown count from 1, the slots from 0.
    EXPECT_EQ(ShownForTesting().macros[0].macroName, "macro(1)");
    EXPECT_EQ(ShownForTesting().macros[3].macroName, "macro(4)");

    ui->Click(ProbeCenter("remove_macro", 1), Draw);
    // Slot 1 (controller 21, value 20) is gone. The values behind it move down with their macros,
    // giving 10, 30, 40, and the freed last slot falls back to 0. If only the list moved, each
    // later macro would show its neighbour's value.
    ASSERT_EQ(g_remoteControlConfig.macros.size(), 3u);
    EXPECT_EQ(g_remoteControlConfig.macros[1].ccNumber, 22);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(0), 10.0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(1), 30.0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(2), 40.0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(3), 0.0);
    // The engine's tables follow at once.
    EXPECT_EQ(g_remoteMacroCCNumbers[1].load(), 22);
    EXPECT_EQ(g_remoteMacroCCNumbers[3].load(), -1);

    RemoveRemoteControlMacro(3); // past the list: nothing
    EXPECT_EQ(g_remoteControlConfig.macros.size(), 3u);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(2), 40.0);
}

TEST_F(RemoteControlWindowTest, ProgramsMoveToAFreeOneWhenTheKnobOrThePortMakesThemCollide)
{
    g_remoteControlConfig.mappings = {{kPortA, 0, "P"}, {kPortA, 5, "P"}, {kPortB, 1, "P"}};
    ui->Frames(2, Draw);

    // Shift-click puts the knob back to program 0, which the first mapping has.
    ui->SetModifiers(false, true);
    ui->Click(ProbeCenter("program_index", 1), Draw);
    ui->SetModifiers(false, false);
    ui->Frame(Draw);
    // The knob asks for 0, which the first mapping has, so this one gets 1, the lowest free on
    // port A. Program 1 of the last mapping is on port B and does not block it.
    EXPECT_EQ(g_remoteControlConfig.mappings[1].programIndex, 1);

    // Port B's program 1 is taken on port A: it moves to the lowest free one.
    ui->Click(PickerButton("remote_mapping_input", 2), Draw);
    ui->Click(ProbeCenter("filtered_popup_row", 1), Draw); // None, Keys A, Pads B
    ui->Frame(Draw);
    EXPECT_EQ(g_remoteControlConfig.mappings[2].inputPortId, kPortA);
    // Port A now uses 0 and 1, so the moved mapping's program 1 becomes 2.
    EXPECT_EQ(g_remoteControlConfig.mappings[2].programIndex, 2);
    EXPECT_EQ(ShownForTesting().mappings[2].input.label, "Keys A");
}

TEST_F(RemoteControlWindowTest, AMissingPortIsShownAsMissingAndKeepsItsId)
{
    // Id 999 belongs to no port in the list; the second mapping has no port and no preset.
    g_remoteControlConfig.mappings = {{999, 3, "P"}, {kNone, 4, ""}};
    g_remoteControlConfig.macros = {{204, 7, 0}}; // known but gone
    ui->Frames(3, Draw);
    const auto& shown = ShownForTesting();
    ASSERT_EQ(shown.mappings.size(), 2u);
    EXPECT_EQ(shown.mappings[0].input.label, Tavrin::Localization::Get("ports.missing"));
    EXPECT_TRUE(shown.mappings[0].input.missing);
    EXPECT_EQ(shown.mappings[1].input.label, Tavrin::Localization::Get("common.none"));
    EXPECT_FALSE(shown.mappings[1].input.missing);
    EXPECT_EQ(shown.mappings[1].preset.label, Tavrin::Localization::Get("common.none"));
    EXPECT_TRUE(shown.macros[0].input.missing);
    // Showing a port as missing must not rewrite the mapping, so the stored ids stay as they were.
    EXPECT_EQ(g_remoteControlConfig.mappings[0].inputPortId, 999u);
    EXPECT_EQ(g_remoteControlConfig.macros[0].inputPortId, 204u);
}

TEST_F(RemoteControlWindowTest, PresetsAreReadOnAppearingAndWhenAPickerOpens)
{
    SavePreset("Verse");
    g_remoteControlConfig.mappings = {{kPortA, 0, ""}};
    ui->Frames(2, Draw);
    EXPECT_EQ(ShownForTesting().presetItems, (std::vector<std::string>{"None", "Verse"}));

    SavePreset("Bridge");
    // Frames drawn while the window stays open do not read the folder again, so the new preset is
    // not listed yet.
    ui->Frames(3, Draw);
    EXPECT_EQ(ShownForTesting().presetItems, (std::vector<std::string>{"None", "Verse"}));

    ui->Click(PickerButton("remote_route_preset", 0), Draw);
    // The click that opens the picker reads the folder, and the list is sorted by name behind
    // "None". Row 1 of the popup is therefore "Bridge".
    EXPECT_EQ(ShownForTesting().presetItems, (std::vector<std::string>{"None", "Bridge", "Verse"}));
    ui->Click(ProbeCenter("filtered_popup_row", 1), Draw);
    EXPECT_EQ(g_remoteControlConfig.mappings[0].presetName, "Bridge");
}

TEST_F(RemoteControlWindowTest, IdleFramesChangeNothing)
{
    // Includes a missing port and an empty preset, so drawing that tried to tidy the lists would
    // be caught. The two macros share controller 3 on different ports, which is no collision.
    g_remoteControlConfig.mappings = {{kPortA, 0, "P"}, {999, 2, ""}};
    g_remoteControlConfig.macros = {{kPortA, 3, 0}, {kPortB, 3, 0}};
    Tavrin::SetLuaMacroValue(0, 64.0);
    const RemoteControlConfig before = g_remoteControlConfig;
    g_remoteMacroCCNumbers[0].store(55); // publishing would overwrite it
    const std::uint64_t editorHash = HashEditorState();
    ui->Frames(12, Draw);
    EXPECT_EQ(g_remoteControlConfig, before);
    EXPECT_EQ(g_remoteMacroCCNumbers[0].load(), 55);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(0), 64.0);
    EXPECT_EQ(HashEditorState(), editorHash);
    EXPECT_FALSE(ShownForTesting().noInputsText);

    // Without ports there is no input to offer, so the hint that was absent above must appear.
    g_ports.clear();
    ui->Frame(Draw);
    EXPECT_TRUE(ShownForTesting().noInputsText);
}

} // namespace
