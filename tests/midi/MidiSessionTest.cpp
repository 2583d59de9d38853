#include "DeviceLayerTestSupport.h"

#include "app/Localization.h"
#include "app/Platform.h"
#include "midi/MidiServicesInspect.h"

#include <fstream>

using namespace DeviceTest;
using Level = LogEntry::Level;

namespace
{

class MidiSessionTest : public DeviceLayerTest
{
};

TEST_F(MidiSessionTest, InitOpensTheSessionAndItsDefaultLoopback)
{
    ASSERT_EQ(Midi::Init(), 0);
    EXPECT_NE(Midi::g_client, 0u);
    EXPECT_NE(Midi::g_inputPort, 0u);
    EXPECT_NE(Midi::g_outputPort, 0u);
    EXPECT_EQ(Midi::GetProcessedPacketSink(), &Midi::SendProcessedPacket);
    ASSERT_TRUE(Midi::g_loopbacks[0]);
    EXPECT_FALSE(Midi::g_loopbacks[1]);
    EXPECT_TRUE(g_portsInvalidated.load());

    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Debug, "Initializing MIDI session..."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "MIDI client created successfully."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "MIDI input and output ports created successfully."), 1u);
}

TEST_F(MidiSessionTest, InitFailuresAreFatal)
{
    MidiServices::FailNextCall(MidiServices::Call::CreateClient, -50);
    EXPECT_EQ(Midi::Init(), 1);
    EXPECT_EQ(Midi::g_client, 0u);
    EXPECT_EQ(CountLogs(TakeLogs(), Level::Error, "Could not initialize CoreMIDI."), 1u);

    // A port fails: whatever was made goes again, the client included, since
    // start-up never closes a session it failed to open. A client left behind
    // would go on taking notifications.
    for (const auto failing : {MidiServices::Call::CreateOutputPort, MidiServices::Call::CreateInputPort}) {
        SCOPED_TRACE(static_cast<int>(failing));
        Midi::ResetForTesting();
        TakeLogs();
        MidiServices::FailNextCall(failing, -50);
        EXPECT_EQ(Midi::Init(), 1);
        EXPECT_EQ(Midi::g_client, 0u);
        EXPECT_EQ(Midi::g_inputPort, 0u);
        EXPECT_EQ(Midi::g_outputPort, 0u);
        const auto logs = TakeLogs();
        EXPECT_EQ(CountLogs(logs, Level::Error, "Could not create CoreMIDI input and output ports."), 1u);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back().showDialog, true);

        ASSERT_TRUE(MidiServices::WaitUntilIdle());
        g_portsInvalidated = false;
        const auto device = AddSource("After Failure");
        ASSERT_TRUE(MidiServices::WaitUntilIdle());
        EXPECT_FALSE(g_portsInvalidated.load());
        MidiServices::RemoveDevice(device);
        ASSERT_TRUE(MidiServices::WaitUntilIdle());
    }
}

TEST_F(MidiSessionTest, NotificationsMarkThePortsChangedUntilShutdown)
{
    ASSERT_EQ(Midi::Init(), 0);
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    g_portsInvalidated = false;

    const auto device = AddSource("Keys");
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_TRUE(g_portsInvalidated.load());

    // While shutting down, notifications are ignored.
    g_portsInvalidated = false;
    Midi::g_shuttingDown = true;
    AddSource("Late");
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_FALSE(g_portsInvalidated.load());

    Midi::Shutdown();
    EXPECT_EQ(Midi::g_client, 0u);
    EXPECT_EQ(Midi::g_inputPort, 0u);
    EXPECT_EQ(Midi::g_outputPort, 0u);
    EXPECT_TRUE(Midi::g_endpoints.empty());
    EXPECT_TRUE(Midi::g_connections.empty());
    for (const auto& loopback : Midi::g_loopbacks)
        EXPECT_FALSE(loopback);
    const auto snapshot = Midi::LoadMacMidiOutputSnapshot();
    EXPECT_TRUE(snapshot->endpoints.empty());
    EXPECT_FALSE(snapshot->loopbacks[0]);
    // The loopback endpoints are gone from the system.
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", true), 0u);
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", false), 0u);

    EXPECT_EQ(CountLogs(TakeLogs(), Level::Debug, "Shutting down..."), 1u);
    g_portsInvalidated = false;
    MidiServices::RemoveDevice(device);
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_FALSE(g_portsInvalidated.load());
}

TEST_F(MidiSessionTest, ScanIdentifiesEveryKindOfPort)
{
    ASSERT_EQ(Midi::Init(), 0);
    const auto source = AddSource("Keys", 1234, "Keys Display");
    const auto negative = AddSource("Pads", -5);
    const auto destination = AddDestination("Synth", 1235);
    Midi::RefreshPorts();

    // The keyboard, two sources, one destination, the loopback's input and output.
    ASSERT_EQ(g_ports.size(), 6u);
    const Port& keyboard = g_ports[0];
    EXPECT_EQ(keyboard.uniqueId, Midi::kVirtualKeyboardPortId);

    const Port& keys = g_ports[1];
    EXPECT_EQ(keys.endpointId, "coremidi:source:1234");
    EXPECT_EQ(keys.uniqueId, StringHash64("coremidi:source:1234:0:1"));
    EXPECT_EQ(keys.endpointHash, StringHash64("coremidi:source:1234"));
    // The device's own name, and the one it is shown by.
    EXPECT_EQ(keys.endpointName, "Keys");
    EXPECT_EQ(keys.name, "Keys Display");
    EXPECT_EQ(keys.customName, "");
    EXPECT_EQ(keys.loopbackIndex, -1);
    EXPECT_EQ(keys.direction, 1);
    EXPECT_EQ(keys.group, 255);
    EXPECT_TRUE(keys.available);
    EXPECT_FALSE(keys.enabled);

    EXPECT_EQ(g_ports[2].endpointId, "coremidi:source:-5");
    EXPECT_EQ(g_ports[2].uniqueId, StringHash64("coremidi:source:-5:0:1"));

    const Port& synth = g_ports[3];
    EXPECT_EQ(synth.endpointId, "coremidi:destination:1235");
    EXPECT_EQ(synth.uniqueId, StringHash64("coremidi:destination:1235:0:2"));
    EXPECT_EQ(synth.endpointHash, StringHash64("coremidi:destination:1235"));
    EXPECT_EQ(synth.direction, 2);

    const Port& loopIn = g_ports[4];
    const Port& loopOut = g_ports[5];
    EXPECT_EQ(loopIn.uniqueId, 0x3C5224702265F436ull);
    EXPECT_EQ(loopOut.uniqueId, 0x769C916EBD9E0B40ull);
    for (const Port* port : {&loopIn, &loopOut}) {
        EXPECT_EQ(port->endpointId, "coremidi:loopback:1");
        EXPECT_EQ(port->endpointHash, 0x48EE85EB4164F9C4ull);
        EXPECT_EQ(port->endpointName, "Tavrin Pro 1");
        EXPECT_EQ(port->name, "Tavrin Pro 1");
        EXPECT_EQ(port->loopbackIndex, 0);
        EXPECT_TRUE(port->enabled);
        EXPECT_TRUE(port->available);
    }
    EXPECT_EQ(loopIn.direction, 1);
    EXPECT_EQ(loopOut.direction, 2);

    // The program's own loopback endpoints are no system endpoints.
    const std::unordered_map<std::string, MidiServices::EndpointRef> expected{
        {"coremidi:source:1234", source}, {"coremidi:source:-5", negative}, {"coremidi:destination:1235", destination}};
    EXPECT_EQ(Midi::g_endpoints, expected);
    EXPECT_EQ(Midi::LoadMacMidiOutputSnapshot()->endpoints, expected);
    // The worker sees the same list.
    EXPECT_EQ(*LoadBackendPortSnapshot(), g_ports);
}

TEST_F(MidiSessionTest, EndpointKeysAndNamesFallBack)
{
    ASSERT_EQ(Midi::Init(), 0);
    const auto named = AddSource("Only Name", 77);
    const auto unnamed = AddSource("", 78);
    EXPECT_EQ(Midi::GetEndpointName(named), "Only Name");
    EXPECT_EQ(Midi::GetEndpointName(unnamed), "MIDI Endpoint");

    // A failed read counts as an empty name.
    MidiServices::FailNextCall(MidiServices::Call::GetStringProperty, -1);
    EXPECT_EQ(Midi::GetEndpointName(named), "Only Name");
    MidiServices::FailNextCall(MidiServices::Call::GetStringProperty, -1, 2);
    EXPECT_EQ(Midi::GetEndpointName(named), "MIDI Endpoint");

    // Without a readable unique id the reference takes its place, read as a
    // signed 32-bit number.
    EXPECT_EQ(Midi::MakeEndpointId("source", named), "coremidi:source:77");
    MidiServices::FailNextCall(MidiServices::Call::GetIntegerProperty, -1);
    EXPECT_EQ(Midi::MakeEndpointId("source", named), "coremidi:source:" + std::to_string(named));
    MidiServices::FailNextCall(MidiServices::Call::GetIntegerProperty, -1);
    EXPECT_EQ(Midi::MakeEndpointId("destination", 0xFFFFFFF0u), "coremidi:destination:-16");

    EXPECT_EQ(Midi::MakePortId("coremidi:loopback:1", 1), 0x3C5224702265F436ull);
    EXPECT_EQ(Midi::MakePortId("coremidi:loopback:1", 2), 0x769C916EBD9E0B40ull);
}

// A device that goes while a scan reads it (a JACK client closing between two
// reads) is left out of that scan: the user's enabled port neither takes
// "MIDI Endpoint" for the name it is stored under, nor does the device turn up
// as a new port under a key made from its reference. The next scan sees it as
// it is.
TEST_F(MidiSessionTest, ADeviceThatGoesWhileAScanReadsItIsLeftOutOfThatScan)
{
    UseFakeClocks(1'000'000'000, 1);
    ASSERT_EQ(Midi::Init(), 0);
    Midi::g_announceNewPorts = true;
    AddSource("sequencer:out", 41);
    Midi::RefreshPorts();
    ASSERT_NE(FindPort(SourcePortId(41)), nullptr);
    FindPort(SourcePortId(41))->enabled = true;
    Midi::RefreshPorts();
    TakeLogs();
    const std::size_t known = g_ports.size();

    // Its reads find no object from the first (its id) or from the second (its
    // names) on.
    for (const bool idRead : {false, true}) {
        SCOPED_TRACE(idRead ? "gone after its id was read" : "gone before its id was read");
        // (Long enough after it came back to be told of again.)
        g_fakeSteadyNs += 60'000'000'000;
        if (!idRead)
            MidiServices::FailNextCall(MidiServices::Call::GetIntegerProperty, MidiServices::kInvalidObject);
        MidiServices::FailNextCall(MidiServices::Call::GetStringProperty, MidiServices::kInvalidObject, 3);
        Midi::RefreshPorts();
        auto logs = TakeLogs();
        EXPECT_EQ(g_ports.size(), known);
        EXPECT_EQ(CountLogsContaining(logs, "MIDI Endpoint"), 0u);
        EXPECT_EQ(CountLogs(logs, Level::Warning, "Enabled MIDI port sequencer:out is unavailable."), 1u);
        const Port* port = FindPort(SourcePortId(41));
        ASSERT_NE(port, nullptr);
        EXPECT_FALSE(port->available);
        EXPECT_TRUE(port->enabled);
        EXPECT_EQ(port->name, "sequencer:out");
        EXPECT_EQ(port->endpointName, "sequencer:out");
        EXPECT_TRUE(Midi::g_endpoints.empty());

        Midi::RefreshPorts();
        logs = TakeLogs();
        EXPECT_EQ(CountLogs(logs, Level::Info, "MIDI port sequencer:out is available again."), 1u);
        EXPECT_EQ(g_ports.size(), known);
        EXPECT_TRUE(port->available);
        EXPECT_EQ(port->name, "sequencer:out");
        EXPECT_EQ(Midi::g_endpoints.count("coremidi:source:41"), 1u);
    }
}

TEST_F(MidiSessionTest, ScanMergesWithoutLosingWhatTheUserSet)
{
    ASSERT_EQ(Midi::Init(), 0);
    g_settings.numEndpoints = 0;
    Midi::SynchronizeLoopbackEndpoints();

    // From "config.json": the device, enabled, renamed, with a group; and a
    // port of a device that is not plugged in.
    Port known;
    known.uniqueId = SourcePortId(100);
    known.endpointId = "coremidi:source:100";
    known.name = "Old Name";
    known.customName = "My Keys";
    known.direction = 1;
    known.group = 3;
    known.enabled = true;
    Port absent;
    absent.uniqueId = SourcePortId(999);
    absent.endpointId = "coremidi:source:999";
    absent.name = "Gone";
    absent.direction = 1;
    absent.enabled = false;
    g_ports = {known, absent};

    auto keys = AddSource("Keys", 100);
    Midi::RefreshPorts();
    TakeLogs();
    ASSERT_EQ(g_ports.size(), 3u);
    Port* port = FindPort(SourcePortId(100));
    ASSERT_EQ(port, &g_ports[0]);
    EXPECT_EQ(port->name, "Keys");
    EXPECT_EQ(port->customName, "My Keys");
    EXPECT_EQ(port->group, 255);
    EXPECT_TRUE(port->enabled);
    EXPECT_TRUE(port->available);
    // Ports are never removed; the keyboard is appended after them.
    EXPECT_FALSE(g_ports[1].available);
    EXPECT_EQ(g_ports[2].uniqueId, Midi::kVirtualKeyboardPortId);

    // Unplugged: listed as unavailable, warned once however many scans, by
    // the device's own name with the user's beside it.
    ASSERT_EQ(MidiServices::RemoveDevice(keys), MidiServices::kNoError);
    Midi::RefreshPorts();
    Midi::RefreshPorts();
    auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Warning, "Enabled MIDI port Keys (My Keys) is unavailable."), 1u);
    port = FindPort(SourcePortId(100));
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->available);
    EXPECT_TRUE(port->enabled);
    EXPECT_EQ(Midi::g_endpoints.count("coremidi:source:100"), 0u);

    // Plugged in again (the system keeps its unique id): same port, same
    // custom name and enabled flag, announced back once.
    keys = AddSource("Keys", 100);
    Midi::RefreshPorts();
    Midi::RefreshPorts();
    logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Info, "MIDI port Keys (My Keys) is available again."), 1u);
    EXPECT_EQ(CountLogsContaining(logs, "unavailable"), 0u);
    EXPECT_EQ(CountLogsContaining(logs, "New MIDI port"), 0u);
    ASSERT_EQ(g_ports.size(), 3u);
    port = FindPort(SourcePortId(100));
    EXPECT_TRUE(port->available);
    EXPECT_TRUE(port->enabled);
    EXPECT_EQ(port->customName, "My Keys");
    EXPECT_EQ(Midi::g_endpoints.at("coremidi:source:100"), keys);

    // A device that was not enabled goes and comes without a line.
    const auto pads = AddSource("Pads", 200);
    Midi::RefreshPorts();
    MidiServices::RemoveDevice(pads);
    Midi::RefreshPorts();
    EXPECT_TRUE(TakeLogs().size() == 2u); // the two "Refreshing" lines
}

// A port that goes again soon after it came back (another program keeps
// cutting its connection) is told of once: the next times it goes and comes
// back are only written down, until it has stayed for a while.
TEST_F(MidiSessionTest, APortThatKeepsGoingAndComingIsToldOfOnce)
{
    UseFakeClocks(1'000'000'000, 1);
    ASSERT_EQ(Midi::Init(), 0);
    auto synth = AddDestination("Synth", 300);
    Midi::RefreshPorts();
    FindPort(DestinationPortId(300))->enabled = true;
    TakeLogs();
    const auto goAndComeBack = [&](std::int64_t stayedNs) {
        g_fakeSteadyNs += stayedNs;
        EXPECT_EQ(MidiServices::RemoveDevice(synth), MidiServices::kNoError);
        Midi::RefreshPorts();
        synth = AddDestination("Synth", 300);
        Midi::RefreshPorts();
        const auto logs = TakeLogs();
        return std::make_pair(CountLogs(logs, Level::Warning, "Enabled MIDI port Synth is unavailable.") +
                                  CountLogs(logs, Level::Info, "MIDI port Synth is available again."),
                              CountLogsContaining(logs, "available"));
    };
    EXPECT_EQ(goAndComeBack(0), std::make_pair(std::size_t{2}, std::size_t{2}));
    for (int again = 0; again < 3; ++again)
        EXPECT_EQ(goAndComeBack(9'000'000'000), std::make_pair(std::size_t{0}, std::size_t{2})) << again;
    EXPECT_EQ(goAndComeBack(10'000'000'000), std::make_pair(std::size_t{2}, std::size_t{2}));
}

// The program tells the services which device destinations it sends to: the
// enabled ones by unique id, also one that is away, never a loopback.
TEST_F(MidiSessionTest, TheEnabledDestinationsAreDeclaredInUse)
{
    ASSERT_EQ(Midi::Init(), 0);
    EXPECT_FALSE(MidiServices::ListDestinationsInUse(0).declared);
    AddDestination("Synth", 300);
    AddDestination("Drums", -400);
    AddDestination("Organ", 500);
    AddSource("Keys", 600);
    Midi::RefreshPorts();
    Port away;
    away.uniqueId = DestinationPortId(700);
    away.endpointId = "coremidi:destination:700";
    away.direction = 2;
    away.enabled = true;
    g_ports.push_back(away);
    for (const std::uint64_t id : {DestinationPortId(300), DestinationPortId(-400), SourcePortId(600),
                                   LoopbackPortId(0, 2)})
        FindPort(id)->enabled = true;
    Midi::UpdateConnections();
    const MidiServices::DestinationsInUse inUse = MidiServices::ListDestinationsInUse(0);
    EXPECT_TRUE(inUse.declared);
    EXPECT_EQ(inUse.uniqueIds, (std::vector<std::int32_t>{-400, 300, 700}));

    FindPort(DestinationPortId(300))->enabled = false;
    Midi::UpdateConnections();
    EXPECT_EQ(MidiServices::ListDestinationsInUse(0).uniqueIds, (std::vector<std::int32_t>{-400, 700}));
    // Another client's ports are left out when asked.
    EXPECT_FALSE(MidiServices::ListDestinationsInUse(Midi::g_client).declared);
}

TEST_F(MidiSessionTest, ARenamedDeviceKeepsItsPortAndCustomName)
{
    ASSERT_EQ(Midi::Init(), 0);
    const auto keys = AddSource("Keys", 7);
    Midi::RefreshPorts();
    FindPort(SourcePortId(7))->customName = "Left Hand";
    const std::size_t known = g_ports.size();
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    g_portsInvalidated = false;

    ASSERT_EQ(MidiServices::RenameDevice(keys, "Keys MkII", ""), MidiServices::kNoError);
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_TRUE(g_portsInvalidated.load());
    Midi::RefreshPorts();
    ASSERT_EQ(g_ports.size(), known);
    const Port* port = FindPort(SourcePortId(7));
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->name, "Keys MkII");
    EXPECT_EQ(port->endpointName, "Keys MkII");
    EXPECT_EQ(port->customName, "Left Hand");
    EXPECT_EQ(GetPortDisplayName(*port), "Left Hand");
}

TEST_F(MidiSessionTest, NewPortsAreAnnouncedOnlyWhenAsked)
{
    ASSERT_EQ(Midi::Init(), 0);
    AddSource("Early", 1);
    Midi::RefreshPorts(); // start-up's scan: quiet
    EXPECT_EQ(CountLogsContaining(TakeLogs(), "New MIDI port"), 0u);

    Midi::g_announceNewPorts = true;
    AddSource("Late", 2);
    AddDestination("Late Out", 3);
    g_settings.numEndpoints = 2; // a new loopback is never announced
    Midi::SynchronizeLoopbackEndpoints();
    Midi::RefreshPorts();
    Midi::RefreshPorts();
    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Info, "New MIDI port Late discovered."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Info, "New MIDI port Late Out discovered."), 1u);
    EXPECT_EQ(CountLogsContaining(logs, "New MIDI port"), 2u);
    // A burst of them shares one toast, which names the ports.
    std::vector<std::string> subjects;
    for (const PendingLogEntry& entry : logs) {
        if (entry.message.find("New MIDI port") != std::string::npos) {
            EXPECT_EQ(entry.toastGroup, LogToastGroup::NewPorts);
            subjects.push_back(entry.toastSubject);
        }
    }
    std::sort(subjects.begin(), subjects.end());
    EXPECT_EQ(subjects, (std::vector<std::string>{"Late", "Late Out"}));
}

TEST_F(MidiSessionTest, KeyboardAndLoopbackPortsAreAlwaysEnabled)
{
    ASSERT_EQ(Midi::Init(), 0);
    Port keyboard = MakeVirtualKeyboardInputPort();
    EXPECT_EQ(keyboard.uniqueId, Midi::kVirtualKeyboardPortId);
    EXPECT_EQ(keyboard.endpointName, "Tavrin");
    EXPECT_EQ(keyboard.endpointId, "tavrin:onscreen-keyboard-input");
    EXPECT_EQ(keyboard.endpointHash, StringHash64("tavrin:onscreen-keyboard-input"));
    EXPECT_EQ(keyboard.name, "On-screen Keyboard");
    EXPECT_EQ(keyboard.loopbackIndex, -1);
    EXPECT_EQ(keyboard.direction, 1);
    EXPECT_EQ(keyboard.group, 255);
    EXPECT_TRUE(keyboard.available);
    EXPECT_TRUE(keyboard.enabled);

    keyboard.enabled = false;
    keyboard.customName = "Screen Keys";
    Port loopback;
    loopback.uniqueId = LoopbackPortId(0, 1);
    loopback.endpointId = "coremidi:loopback:1";
    loopback.loopbackIndex = 0;
    loopback.direction = 1;
    loopback.enabled = false;
    g_ports = {keyboard, loopback};
    Midi::RefreshPorts();
    ASSERT_EQ(g_ports.size(), 3u);
    EXPECT_TRUE(g_ports[0].enabled);
    EXPECT_EQ(g_ports[0].customName, "Screen Keys");
    EXPECT_TRUE(g_ports[1].enabled);
    EXPECT_TRUE(g_ports[1].available);
}

TEST_F(MidiSessionTest, DisplayNamePrefersTheCustomNameThenTheLocalisedKeyboardName)
{
    TavrinTest::TempDir resources;
    std::filesystem::create_directories(resources.path / "locales");
    std::ofstream(resources.path / "en-US.json") << R"({"strings": {"ports.virtual_keyboard": "Screen Piano"}})";
    Tavrin::Platform::SetExecutableDirectoryForTesting(resources.path);
    Tavrin::Localization::ResetForTesting();
    Tavrin::Localization::SetDirectory(resources.path / "locales");
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));

    Port keyboard = MakeVirtualKeyboardInputPort();
    EXPECT_EQ(GetPortDisplayName(keyboard), "Screen Piano");
    keyboard.customName = "Mine";
    EXPECT_EQ(GetPortDisplayName(keyboard), "Mine");

    Port device;
    device.name = "Keys";
    EXPECT_EQ(GetPortDisplayName(device), "Keys");
    device.customName = "Left Hand";
    EXPECT_EQ(GetPortDisplayName(device), "Left Hand");

    Tavrin::Localization::ResetForTesting();
    Tavrin::Platform::ResetForTesting();
}

// The bundled English table writes the keyboard the way its port is named.
TEST_F(MidiSessionTest, EnglishShowsTheKeyboardUnderItsPortName)
{
    Tavrin::Localization::ResetForTesting();
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    const Port keyboard = MakeVirtualKeyboardInputPort();
    EXPECT_EQ(GetPortDisplayName(keyboard), keyboard.name);
    Tavrin::Localization::ResetForTesting();
}

} // namespace
