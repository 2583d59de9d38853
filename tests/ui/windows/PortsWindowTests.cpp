/*
 * Exercises the ports table: filters, row texts, switching, renaming, removing and clearing. The
 * tests change g_ports or click on probed items, then check the port list, the connections and
 * whether the config file was written. What a row showed is read from the window's record of its
 * last draw, so a frame must come between a change and reading a row. Connection refreshes are
 * counted through a debug log line, and taking the count empties the log.
 */
#include "midi/DeviceLayerTestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL_scancode.h>
#include <imgui_internal.h>

#include "app/Localization.h"
#include "model/Hash.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "support/HeadlessImGui.h"
#include "support/ItemProbeSupport.h"
#include "ui/DockLayout.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"
#include "ui/WindowWidgets.h"
#include "ui/windows/PortsWindow.h"

namespace {

using DeviceTest::DeviceLayerTest;
using PortsWindow::ShownRow;
using TavrinTest::ProbeCenter;

// Ids of the two fake devices. The ports made from them have ids of their own, found with
// SourcePortId and DestinationPortId.
constexpr std::int32_t kKeysId = 11;
constexpr std::int32_t kSynthId = 12;

// Direction 1 is an input, 2 an output and 0 a bidirectional port; the filter test uses 7 as a
// direction the program does not know. Fields without a parameter keep the defaults of Port.
Port MakePort(std::uint64_t id, std::uint8_t direction, std::string endpointName, std::string name,
              std::string customName, bool available, bool enabled)
{
    Port port;
    port.uniqueId = id;
    port.direction = direction;
    port.endpointName = std::move(endpointName);
    port.name = std::move(name);
    port.customName = std::move(customName);
    port.available = available;
    port.enabled = enabled;
    return port;
}

// The device layer with one source, one destination, the on-screen keyboard
// and one loopback pair, under a headless toolkit with the English texts.
class PortsWindowTest : public DeviceLayerTest {
protected:
    void SetUp() override
    {
        DeviceLayerTest::SetUp();
        TavrinTest::ResetUiFoundation();
        Tavrin::Localization::ResetForTesting();
        ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
        Tooltip::ResetForTesting();
        Dock::ResetForTesting();
        PortsWindow::ResetForTesting();
        g_editorState = EditorState{};
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        ApplyUiTheme();

        // The count has to be set before Init, which starts the layer with it. The one loopback
        // slot is slot 0, whose two sides are LoopbackPortId(0, 1) and LoopbackPortId(0, 2).
        g_settings.numEndpoints = 1;
        ASSERT_EQ(Midi::Init(), 0);
        AddSource("Keys", kKeysId);
        AddDestination("Synth", kSynthId);
        // Brings the two added devices into g_ports, so a test can look up their ports at once.
        Midi::RefreshPorts();
        // Drops what the set-up logged, so that the first count of connection updates in a test
        // does not include it.
        TakeLogs();
    }
    void TearDown() override
    {
        // The toolkit goes before the state that is reset below, and the base fixture goes last,
        // as it was set up first.
        ui.reset();
        PortsWindow::ResetForTesting();
        Dock::ResetForTesting();
        Tooltip::ResetForTesting();
        Tavrin::Localization::ResetForTesting();
        g_editorState = EditorState{};
        TavrinTest::RestoreUiFoundation();
        DeviceLayerTest::TearDown();
    }

    static void Draw() { RenderPortsWindow(); }

    // The pointer leads into the window's own record of shown rows, so fetch it again after
    // drawing another frame. It is null when the port was not listed.
    static const ShownRow* Row(std::uint64_t id)
    {
        for (const ShownRow& row : PortsWindow::ShownForTesting().rows)
            if (row.portId == id)
                return &row;
        return nullptr;
    }

    // How often the connections were brought up to date since the last call.
    static std::size_t ConnectionUpdates()
    {
        // TakeLogs hands over what was logged so far, so a call also discards unrelated lines.
        // Calling this and ignoring the result sets the count back to zero.
        return CountLogs(TakeLogs(), LogEntry::Level::Debug, "Updating MIDI connections...");
    }

    // The tests take the existence of this file as the sign that something was saved.
    std::filesystem::path PortsFile() const { return m_appData.AppDir() / "config.json"; }

    // Keeps the order of g_ports, so comparing two results checks the order as well as which ports
    // are there.
    static std::vector<std::uint64_t> PortIds()
    {
        std::vector<std::uint64_t> ids;
        for (const Port& port : g_ports)
            ids.push_back(port.uniqueId);
        return ids;
    }

    // A pointer, so that SetUp can create the toolkit after the resets and TearDown can destroy it
    // before them.
    std::unique_ptr<TavrinTest::HeadlessImGui> ui;
    TavrinTest::ItemProbeScope probe;
};

TEST_F(PortsWindowTest, FiltersListPortsByDirectionStateAndAnyOfTheirNames)
{
    g_ports = {
        MakePort(1, 1, "USB Keys", "Keys", "", true, true),
        MakePort(2, 2, "Synth Module", "Synth", "Stage Piano", true, false),
        MakePort(3, 0, "Bridge", "Bridge", "", false, true),
        MakePort(4, 7, "Odd", "Odd", "", true, false),
    };
    // configure is a plain function pointer, so the lambdas in the table cannot capture anything.
    // It works on a fresh EditorState, which keeps one case from leaking into the next.
    struct Case {
        const char* name;
        void (*configure)(EditorState&);
        const char* filter;
        std::vector<std::uint64_t> listed;
    };
    // In the last case "b" matches the endpoint "USB Keys" and the port "Bridge". Hiding
    // unavailable ports drops the second, which leaves port 1. "enabled only" still lists port 3,
    // since being enabled does not require being available.
    const Case cases[] = {
        {"defaults", [](EditorState&) {}, "", {1, 2, 3, 4}},
        {"no direction", [](EditorState& s) { s.showInputPorts = s.showOutputPorts = s.showBidirectionalPorts = false; },
         "", {4}},
        {"outputs off", [](EditorState& s) { s.showOutputPorts = false; }, "", {1, 3, 4}},
        {"hide unavailable", [](EditorState& s) { s.hideUnavailablePorts = true; }, "", {1, 2, 4}},
        {"enabled only", [](EditorState& s) { s.showEnabledPortsOnly = true; }, "", {1, 3}},
        {"custom name, other case", [](EditorState&) {}, "sTAGE", {2}},
        {"endpoint name", [](EditorState&) {}, "usb", {1}},
        {"name", [](EditorState&) {}, "BRIDGE", {3}},
        {"no match", [](EditorState&) {}, "piano roll", {}},
        {"filters combine", [](EditorState& s) { s.hideUnavailablePorts = true; }, "b", {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorState state;
        c.configure(state);
        std::vector<std::uint64_t> listed;
        // Asks the filter directly, without drawing, so the result depends only on the port, the
        // state and the text.
        for (const Port& port : g_ports)
            if (PortsWindow::IsPortListed(port, state, c.filter))
                listed.push_back(port.uniqueId);
        EXPECT_EQ(listed, c.listed);
    }

    // Drawn: only the port of an unknown direction is left, with its glyph,
    // colour and tooltip.
    g_editorState.showInputPorts = g_editorState.showOutputPorts = g_editorState.showBidirectionalPorts = false;
    ui->Frames(2, Draw);
    ASSERT_EQ(PortsWindow::ShownForTesting().rows.size(), 1u);
    const ShownRow& odd = PortsWindow::ShownForTesting().rows[0];
    EXPECT_EQ(odd.portId, 4u);
    EXPECT_EQ(odd.directionGlyph, "\xef\x81\x99");
    EXPECT_EQ(odd.directionTooltipKey, "ports.direction_unknown");
    EXPECT_EQ(odd.directionColour.x, g_uiColors[UiColor_Error].x);
    EXPECT_EQ(odd.directionColour.y, g_uiColors[UiColor_Error].y);
}

TEST_F(PortsWindowTest, RowsDescribeEachPort)
{
    const std::uint64_t keys = SourcePortId(kKeysId);
    FindPort(keys)->customName = "My Keys";
    // The one unavailable port in this test, and so the one whose remove button has to be usable.
    Port gone = MakePort(77, 1, "Old Box", "Old", "", false, false);
    g_ports.push_back(gone);
    ui->Frames(2, Draw);

    const ShownRow* keysRow = Row(keys);
    ASSERT_NE(keysRow, nullptr);
    EXPECT_EQ(keysRow->endpointText, "Endpoint: Keys");
    EXPECT_EQ(keysRow->portText, "Port: Keys (shown as My Keys)");
    EXPECT_EQ(keysRow->typeText, "Type: External");
    EXPECT_EQ(keysRow->directionTooltipKey, "ports.direction_input");

    const ShownRow* synth = Row(DestinationPortId(kSynthId));
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->portText, "Port: Synth");
    EXPECT_EQ(synth->directionTooltipKey, "ports.direction_output");

    const ShownRow* keyboard = Row(Midi::kVirtualKeyboardPortId);
    ASSERT_NE(keyboard, nullptr);
    // The on-screen keyboard reads as external even though its switch is locked, as the next test
    // shows. Only the loopback ports read as internal.
    EXPECT_EQ(keyboard->typeText, "Type: External");
    EXPECT_EQ(Row(LoopbackPortId(0, 2))->typeText, "Type: Internal loopback");
    ASSERT_NE(Row(77), nullptr);
    EXPECT_FALSE(Row(77)->removeDisabled);
    EXPECT_TRUE(keysRow->removeDisabled);
}

TEST_F(PortsWindowTest, OnlyExternalTogglesChangeAndAChangeConnectsAndSaves)
{
    // Another program's port named like the program's own endpoints is an
    // outside port all the same: what a port is decides, never its name.
    g_ports.push_back(MakePort(55, 1, "Tavrin Pro 9", "Tavrin Pro 9", "", true, true));
    ui->Frames(2, Draw);
    // Resets the count, so that refreshes from the first frames do not hide one caused by a click.
    ConnectionUpdates();

    for (const std::uint64_t id : {Midi::kVirtualKeyboardPortId, LoopbackPortId(0, 1)}) {
        SCOPED_TRACE(id);
        const ShownRow* row = Row(id);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->toggleDisabled);
        // Drawn disabled, and saying why rather than offering the port.
        EXPECT_TRUE(ItemProbe::Find("port_toggle", id)->disabled);
        EXPECT_STREQ(row->toggleTooltipKey, "ports.enable_locked");
        const bool before = FindPort(id)->enabled;
        // Clicks the disabled switch all the same. The port must keep its state, and after both
        // ports there must be no refresh and no saved file.
        ui->Click(ProbeCenter("port_toggle", id), Draw);
        EXPECT_EQ(FindPort(id)->enabled, before);
    }
    EXPECT_EQ(ConnectionUpdates(), 0u);
    EXPECT_FALSE(std::filesystem::exists(PortsFile()));

    EXPECT_EQ(Row(55)->typeText, "Type: External");
    EXPECT_FALSE(Row(55)->toggleDisabled);
    // Port 55 starts enabled, so one click switches it off and must cause exactly one refresh and
    // a save.
    ui->Click(ProbeCenter("port_toggle", 55), Draw);
    EXPECT_FALSE(FindPort(55)->enabled);
    EXPECT_EQ(ConnectionUpdates(), 1u);
    EXPECT_TRUE(std::filesystem::exists(PortsFile()));

    const std::uint64_t keys = SourcePortId(kKeysId);
    // The keys port starts disabled, so the connection found below was made by this click.
    ASSERT_FALSE(FindPort(keys)->enabled);
    ui->Click(ProbeCenter("port_toggle", keys), Draw);
    EXPECT_TRUE(FindPort(keys)->enabled);
    EXPECT_EQ(ConnectionUpdates(), 1u);
    ASSERT_EQ(Midi::g_connections.size(), 1u);
    EXPECT_TRUE(Midi::g_connections[0]->connected);
    EXPECT_TRUE(std::filesystem::exists(PortsFile()));
}

TEST_F(PortsWindowTest, RenamingOneSideOfALoopbackRenamesTheSlotAndItsEndpoints)
{
    // The two sides of loopback slot 0. The popup is opened on the second, and the first must
    // follow.
    const std::uint64_t in = LoopbackPortId(0, 1);
    const std::uint64_t out = LoopbackPortId(0, 2);
    ui->Frames(2, Draw);
    ui->Click(ProbeCenter("port_rename", out), Draw);
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("port_rename_save", out));
    // The field is focused with the display name selected (from the frame
    // after the popup appeared): typing replaces it.
    ui->Frame(Draw);
    ui->AddText("Into Routes");
    ui->Frames(2, Draw);
    ui->Click(ProbeCenter("port_rename_save", out), Draw);
    ui->Frame(Draw);

    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("port_rename_save", out));
    EXPECT_EQ(FindPort(in)->customName, "Into Routes");
    EXPECT_EQ(FindPort(out)->customName, "Into Routes");
    ASSERT_TRUE(Midi::g_loopbacks[0]);
    EXPECT_EQ(Midi::g_loopbacks[0]->name, "Into Routes");
    // FindEndpointNamed gives 0 when no endpoint has the name. The new name must be found for both
    // values of the flag, and the old one must be gone.
    EXPECT_NE(FindEndpointNamed("Into Routes", true), 0u);
    EXPECT_NE(FindEndpointNamed("Into Routes", false), 0u);
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", true), 0u);
    // The file is searched as plain text, so this check does not depend on how the name is laid
    // out in it.
    std::ifstream file(PortsFile());
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("Into Routes"), std::string::npos);

    // One Escape while typing closes the popup and keeps the name.
    ui->Click(ProbeCenter("port_rename", out), Draw);
    // One frame more before typing, so that the field has the focus, as in the first rename.
    ui->Frame(Draw);
    ui->AddText("Lost");
    ui->Frame(Draw);
    ui->PressKey(SDL_SCANCODE_ESCAPE, Draw);
    ui->Frame(Draw);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("port_rename_save", out));
    EXPECT_EQ(FindPort(out)->customName, "Into Routes");

    // An empty name gives the slot its own name back.
    PortsWindow::RenamePort(in, "");
    // This rename skips the popup and goes through the other side of the slot, so either side can
    // rename the pair.
    EXPECT_EQ(FindPort(in)->customName, "");
    EXPECT_EQ(FindPort(out)->customName, "");
    EXPECT_EQ(Midi::g_loopbacks[0]->name, "Tavrin Pro 1");

    // Another port's name is its own.
    const std::uint64_t keys = SourcePortId(kKeysId);
    PortsWindow::RenamePort(keys, "Stage Keys");
    EXPECT_EQ(FindPort(keys)->customName, "Stage Keys");
    // Ports outside a loopback are not paired, so the destination keeps its empty custom name.
    EXPECT_EQ(FindPort(DestinationPortId(kSynthId))->customName, "");
}

TEST_F(PortsWindowTest, RenameFieldStartsWithTheDisplayNameCutAtACharacterBoundary)
{
    // expectedBytes is the length left after cutting to at most 127 bytes without splitting a
    // UTF-8 character.
    struct Case {
        std::string name;
        std::size_t expectedBytes;
    };
    // 126 letters plus a two-byte character make 128 bytes. A cut at 127 would keep half of that
    // character, so the whole of it goes and 126 bytes stay. With 125 letters and a three-byte
    // sign, the cut would keep two of its three bytes, so the text falls back to 125.
    const std::string a126(126, 'a');
    const Case cases[] = {
        {std::string(127, 'a'), 127},
        {std::string(130, 'a'), 127},
        {a126 + "\xc3\xa9", 126},           // a two-byte letter would be split
        {a126 + "a\xc3\xa9", 127},          // it starts past the cut
        {std::string(125, 'a') + "\xe2\x82\xac", 125}, // a three-byte sign
    };
    for (const Case& c : cases) {
        // The custom name is set, so it is the display name and "N" must not appear.
        Port port = MakePort(1, 1, "E", "N", c.name, true, true);
        const std::string text = PortsWindow::RenameFieldText(port, 127);
        EXPECT_EQ(text.size(), c.expectedBytes) << c.name.size();
        // The text must also be the unchanged start of the name, not merely have the right length.
        EXPECT_EQ(text, c.name.substr(0, c.expectedBytes));
    }
}

TEST_F(PortsWindowTest, OnlyUnavailablePortsCanBeRemoved)
{
    // Put second rather than last, so that removing it shows whether the ports behind it keep
    // their order.
    g_ports.insert(g_ports.begin() + 1, MakePort(77, 1, "Old Box", "Old", "", false, false));
    const std::vector<std::uint64_t> before = PortIds();
    const std::uint64_t keys = SourcePortId(kKeysId);
    ui->Frames(2, Draw);
    ConnectionUpdates();

    // An available port's button is disabled and says nothing.
    const ShownRow* available = Row(keys);
    ASSERT_TRUE(available->removeDisabled);
    ui->SetMousePos(ProbeCenter("port_remove", keys));
    // Thirty frames give a delayed tooltip time to appear. The same number is enough for port 77
    // below, so its absence here does not come from looking too early.
    for (int i = 0; i < 30; ++i)
        ui->Frame(Draw);
    EXPECT_NE(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("ports.remove_unavailable"));
    ui->Click(ProbeCenter("port_remove", keys), Draw);
    EXPECT_EQ(PortIds(), before);
    EXPECT_EQ(ConnectionUpdates(), 0u);
    EXPECT_FALSE(std::filesystem::exists(PortsFile()));

    // An unavailable one goes after the table, the rest in their order.
    ui->SetMousePos(ProbeCenter("port_remove", 77));
    for (int i = 0; i < 30; ++i)
        ui->Frame(Draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), Tavrin::Localization::Get("ports.remove_unavailable"));
    ui->Click(ProbeCenter("port_remove", 77), Draw);
    // The expected list is the old one without index 1, where port 77 was inserted.
    std::vector<std::uint64_t> expected = before;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(PortIds(), expected);
    EXPECT_EQ(ConnectionUpdates(), 1u);
    EXPECT_TRUE(std::filesystem::exists(PortsFile()));
}

TEST_F(PortsWindowTest, ClearingUnavailablePortsKeepsTheOrderAndSavesOnlyWhenSomethingWent)
{
    ui->Frames(2, Draw);
    ConnectionUpdates();
    const std::vector<std::uint64_t> before = PortIds();
    ui->Click(ProbeCenter("ports_clear_unavailable"), Draw);
    EXPECT_EQ(PortIds(), before);
    EXPECT_FALSE(std::filesystem::exists(PortsFile()));
    EXPECT_EQ(ConnectionUpdates(), 1u) << "the connections are refreshed in any case";

    // One port goes to the front and one to index 3 of the list already grown by the first, so the
    // removal has to close two separate gaps. Port 70 is enabled, which must not save it from
    // being cleared.
    g_ports.insert(g_ports.begin(), MakePort(70, 1, "Gone A", "A", "", false, true));
    g_ports.insert(g_ports.begin() + 3, MakePort(71, 2, "Gone B", "B", "", false, false));
    ui->Click(ProbeCenter("ports_clear_unavailable"), Draw);
    EXPECT_EQ(PortIds(), before);
    EXPECT_TRUE(std::filesystem::exists(PortsFile()));
}

TEST_F(PortsWindowTest, IdleFramesTouchNeitherConnectionsNorFiles)
{
    g_ports.push_back(MakePort(77, 1, "Old Box", "Old", "", false, false));
    // A full copy, so that a change to any compared field of a port is noticed, not only a change
    // to the list.
    const std::vector<Port> ports = g_ports;
    const std::uint64_t editorHash = HashEditorState();
    ui->Frames(12, Draw);
    EXPECT_EQ(ConnectionUpdates(), 0u);
    EXPECT_FALSE(std::filesystem::exists(PortsFile()));
    EXPECT_EQ(g_ports, ports);
    EXPECT_EQ(HashEditorState(), editorHash);
    // With the default filters the unavailable port has a row too.
    EXPECT_EQ(PortsWindow::ShownForTesting().rows.size(), g_ports.size());
}

} // namespace
