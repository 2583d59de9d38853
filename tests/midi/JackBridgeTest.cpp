// The JACK bridge against a private jackd (dummy driver): other clients' ports
// as outside devices, messages both ways, the loopback pairs, the program
// without a server, a server that stops and comes back, and a note through a
// route from one JACK client to another. Every wait on a JACK round trip is
// bounded by seconds and ends as soon as its condition holds.

#include "DeviceLayerTestSupport.h"
#include "JackQueryLag.h"
#include "support/JackTestServer.h"

#include "app/Platform.h"
#include "engine/ActivityRecording.h"
#include "midi/JackBridge.h"
#include "midi/JackBridgeState.h"
#include "midi/MidiServicesInspect.h"
#include "model/ConfigFiles.h"
#include "model/Modifier.h"
#include "model/Route.h"
#include "ui/windows/PortsWindow.h"

#include <jack/metadata.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace DeviceTest;

namespace
{

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> BytesOf(const std::vector<JackTest::TestClient::Message>& messages)
{
    std::vector<Bytes> result;
    for (const auto& message : messages)
        result.push_back(message.bytes);
    return result;
}

class JackBridgeTest : public DeviceLayerTest
{
protected:
    static void SetUpTestSuite()
    {
        // Tests stop the server and start it again: no other test's server
        // runs between.
        s_turn = new JackTest::ServerTurn();
        s_server = new JackTest::TestServer();
        if (!JackTest::FindJackd().empty())
            s_server->Start();
    }

    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_turn;
        s_turn = nullptr;
    }

    void SetUp() override
    {
        DeviceLayerTest::SetUp();
        Midi::Jack::ResetForTesting();
        if (JackTest::FindJackd().empty())
            GTEST_SKIP() << "jackd is not installed";
        ASSERT_TRUE(s_server->Running()) << s_server->Error();
        ASSERT_TRUE(Midi::Jack::Start({s_server->Name(), "Tavrin"}));
        m_ours = Midi::Jack::GetClientName();
    }

    void TearDown() override
    {
        // (See DeviceLayerTest::TearDown.)
        Midi::SetProcessedPacketStopRelease(nullptr);
        Midi::StopBackendWorker();
        Midi::Jack::ResetForTesting();
        EXPECT_FALSE(Midi::Jack::LeftBehind()) << "a bridge thread is still inside libjack";
        DeviceLayerTest::TearDown();
    }

    // A JACK client of the test's own, playing another program.
    std::unique_ptr<JackTest::TestClient> OpenPeer(const std::string& name)
    {
        auto peer = std::make_unique<JackTest::TestClient>();
        EXPECT_TRUE(peer->Open(s_server->Name(), name)) << peer->Error();
        return peer;
    }

    static bool Connect(const JackTest::TestClient& via, const std::string& from, const std::string& to)
    {
        const int result = jack_connect(via.Client(), from.c_str(), to.c_str());
        return result == 0 || result == EEXIST;
    }

    static std::int32_t UniqueIdOf(MidiServices::EndpointRef endpoint)
    {
        std::int32_t id = 0;
        EXPECT_EQ(MidiServices::GetIntegerProperty(endpoint, MidiServices::Property::UniqueId, &id),
                  MidiServices::kNoError);
        return id;
    }

    // The ports as the user enabled them, connected, the bridge caught up.
    static void EnablePorts(std::initializer_list<std::uint64_t> ids)
    {
        for (const std::uint64_t id : ids)
        {
            ASSERT_NE(FindPort(id), nullptr);
            FindPort(id)->enabled = true;
        }
        UpdateBackendPortSnapshot();
        Midi::UpdateConnections();
        ASSERT_TRUE(Midi::Jack::Synchronize());
    }

    static std::uint64_t KeysPort() { return SourcePortId(Midi::Jack::MakeDeviceUniqueId("keys:out")); }
    static std::uint64_t SynthPort() { return DestinationPortId(Midi::Jack::MakeDeviceUniqueId("synth:in")); }

    // The peers' ports "keys:out" and "synth:in" as the user enabled them,
    // and a route from the one to the other through `modifiers` (the worker
    // is not started).
    static void RouteKeysToSynth(std::vector<Tavrin::Modifier> modifiers = {})
    {
        ASSERT_TRUE(Midi::Jack::Synchronize());
        ASSERT_EQ(Midi::Init(), 0);
        ASSERT_TRUE(Midi::Jack::Synchronize());
        Midi::RefreshPorts();
        EnablePorts({KeysPort(), SynthPort()});
        Route route;
        route.inputs = {KeysPort()};
        route.outputs = {SynthPort()};
        route.modifiers = std::move(modifiers);
        g_routes = {route};
        UpdateBackendRouteSnapshot(1);
    }

    static inline JackTest::ServerTurn* s_turn = nullptr;
    static inline JackTest::TestServer* s_server = nullptr;
    std::string m_ours;
};

TEST_F(JackBridgeTest, OtherClientsPortsBecomeDevicesThatFollowTheGraph)
{
    std::vector<MidiServices::NotificationKind> kinds;
    std::mutex kindsMutex;
    MidiServices::ClientRef watcher = 0;
    ASSERT_EQ(MidiServices::CreateClient("Watcher",
                                         [&](const MidiServices::Notification& notification) {
                                             std::lock_guard lock(kindsMutex);
                                             kinds.push_back(notification.kind);
                                         },
                                         &watcher),
              MidiServices::kNoError);

    auto peer = OpenPeer("peer");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(MidiServices::WaitUntilIdle());

    // Its output port is a source, its input port a destination, named by the
    // full port name, with an id derived from it.
    const auto source = FindEndpointNamed("peer:out", true);
    const auto destination = FindEndpointNamed("peer:in", false);
    ASSERT_NE(source, 0u);
    ASSERT_NE(destination, 0u);
    EXPECT_EQ(FindEndpointNamed("peer:out", false), 0u);
    EXPECT_EQ(UniqueIdOf(source), Midi::Jack::MakeDeviceUniqueId("peer:out"));
    EXPECT_EQ(UniqueIdOf(destination), Midi::Jack::MakeDeviceUniqueId("peer:in"));
    {
        std::lock_guard lock(kindsMutex);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MidiServices::NotificationKind::ObjectAdded), 2);
        EXPECT_GE(std::count(kinds.begin(), kinds.end(), MidiServices::NotificationKind::SetupChanged), 2);
        kinds.clear();
    }
    // The bridge's own ports are never devices.
    for (std::size_t i = 0; i < MidiServices::GetNumberOfSources(); ++i)
        EXPECT_NE(Midi::GetEndpointName(MidiServices::GetSource(i)).rfind(m_ours + ":", 0), 0u);

    // A pretty name becomes the display name, and says so.
    jack_port_t* out = jack_port_by_name(peer->Client(), peer->OutputPort().c_str());
    ASSERT_EQ(jack_set_property(peer->Client(), jack_port_uuid(out), JACK_METADATA_PRETTY_NAME, "Keys", nullptr), 0);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_EQ(Midi::GetEndpointName(source), "Keys");
    EXPECT_EQ(Midi::GetEndpointStringProperty(source, MidiServices::Property::Name), "peer:out");
    {
        std::lock_guard lock(kindsMutex);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MidiServices::NotificationKind::PropertyChanged), 1);
        kinds.clear();
    }

    // A renamed port keeps its endpoint and id, under its new name.
    ASSERT_EQ(jack_port_rename(peer->Client(), out, "keys"), 0);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_EQ(Midi::GetEndpointStringProperty(source, MidiServices::Property::Name), "peer:keys");
    EXPECT_EQ(UniqueIdOf(source), Midi::Jack::MakeDeviceUniqueId("peer:out"));
    ASSERT_EQ(jack_port_rename(peer->Client(), out, "out"), 0);
    ASSERT_TRUE(Midi::Jack::Synchronize());

    // The same port name gives the same id after a restart of the bridge.
    Midi::Jack::Stop();
    ASSERT_TRUE(Midi::Jack::Start({s_server->Name(), "Tavrin"}));
    const auto again = FindEndpointNamed("peer:out", true);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(UniqueIdOf(again), Midi::Jack::MakeDeviceUniqueId("peer:out"));
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    {
        std::lock_guard lock(kindsMutex);
        kinds.clear();
    }

    // Unregistered ports are gone.
    peer->Close();
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_EQ(FindEndpointNamed("peer:out", true), 0u);
    EXPECT_EQ(FindEndpointNamed("peer:in", false), 0u);
    std::lock_guard lock(kindsMutex);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), MidiServices::NotificationKind::ObjectRemoved), 2);
}

// A port that goes and comes back under the same full name (as a new JACK
// port) is the same device to the program: it gets its own id again, not the
// alternative given while another endpoint holds it.
TEST_F(JackBridgeTest, APortThatComesBackUnderItsNameGetsItsOwnIdAgain)
{
    auto peer = OpenPeer("peer");
    jack_port_t* extra = jack_port_register(peer->Client(), "extra", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(extra, nullptr);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_NE(FindEndpointNamed("peer:extra", true), 0u);
    for (int round = 0; round < 3; ++round)
    {
        const jack_uuid_t before = jack_port_uuid(extra);
        ASSERT_EQ(jack_port_unregister(peer->Client(), extra), 0);
        // A filler takes the freed place, so the port comes back as a new one.
        ASSERT_NE(jack_port_register(peer->Client(), ("filler" + std::to_string(round)).c_str(),
                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0),
                  nullptr);
        extra = jack_port_register(peer->Client(), "extra", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        ASSERT_NE(extra, nullptr);
        ASSERT_NE(jack_port_uuid(extra), before);
        ASSERT_TRUE(Midi::Jack::Synchronize());
        const auto again = FindEndpointNamed("peer:extra", true);
        ASSERT_NE(again, 0u);
        EXPECT_EQ(UniqueIdOf(again), Midi::Jack::MakeDeviceUniqueId("peer:extra")) << "round " << round;
    }
    std::size_t named = 0;
    for (std::size_t i = 0; i < MidiServices::GetNumberOfSources(); ++i)
        named += Midi::GetEndpointStringProperty(MidiServices::GetSource(i), MidiServices::Property::Name) ==
                 "peer:extra";
    EXPECT_EQ(named, 1u);
}

// A device bridged from ALSA comes back after a replug under a new client
// number: the program's port list finds the same port again, enabled as the
// user left it, and shows the device's name as JACK gives it now.
TEST_F(JackBridgeTest, ADeviceThatComesBackUnderANewClientNumberKeepsItsPort)
{
    auto bridge = OpenPeer("a2j");
    const auto portName = [](int client) {
        return "Keystation [" + std::to_string(client) + "] (capture): Keystation MIDI 1";
    };
    jack_port_t* port =
        jack_port_register(bridge->Client(), portName(20).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_EQ(Midi::Init(), 0);
    Midi::RefreshPorts();
    const std::uint64_t portId = SourcePortId(Midi::Jack::MakeDeviceUniqueId("a2j:" + portName(20)));
    ASSERT_NE(FindPort(portId), nullptr);
    FindPort(portId)->enabled = true;
    const std::size_t portCount = g_ports.size();

    ASSERT_EQ(jack_port_unregister(bridge->Client(), port), 0);
    port = jack_port_register(bridge->Client(), portName(24).c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto source = FindEndpointNamed("a2j:" + portName(24), true);
    ASSERT_NE(source, 0u);
    EXPECT_EQ(FindEndpointNamed("a2j:" + portName(20), true), 0u);
    EXPECT_EQ(UniqueIdOf(source), Midi::Jack::MakeDeviceUniqueId("a2j:" + portName(20)));

    Midi::RefreshPorts();
    EXPECT_EQ(g_ports.size(), portCount); // no new port beside the old one
    const Port* again = FindPort(portId);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->available);
    EXPECT_TRUE(again->enabled);
    EXPECT_EQ(Midi::GetEndpointStringProperty(source, MidiServices::Property::Name), "a2j:" + portName(24));
}

TEST_F(JackBridgeTest, MessagesCrossBothWaysInOrder)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto source = FindEndpointNamed("keys:out", true);
    const auto destination = FindEndpointNamed("synth:in", false);
    ASSERT_NE(source, 0u);
    ASSERT_NE(destination, 0u);

    // JACK -> services: connecting the source opens and connects our port.
    ListRecorder received;
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef input = 0;
    MidiServices::PortRef output = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateInputPort(client, "In", MidiServices::Protocol::Midi2, received.Handler(), &input),
              MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateOutputPort(client, "Out", &output), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::ConnectSource(input, source, nullptr), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());

    const std::uint64_t before = MidiServices::GetHostTime();
    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 10));
    ASSERT_TRUE(keys->Send({0x80, 60, 0}, 200));
    ASSERT_TRUE(received.WaitForPackets(2));
    auto packets = received.Take();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].words, (std::vector<std::uint32_t>{0x20903C64}));
    EXPECT_EQ(packets[1].words, (std::vector<std::uint32_t>{0x20803C00}));
    // Host time stamps from the frames: near now, in frame order.
    EXPECT_GT(packets[0].timeStamp, before - 1'000'000'000ull);
    EXPECT_LT(packets[0].timeStamp, packets[1].timeStamp);

    // Disconnecting stops the flow; reconnecting reuses the port.
    ASSERT_EQ(MidiServices::DisconnectSource(input, source), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(keys->Send({0x90, 61, 1}));
    ASSERT_TRUE(keys->WaitForSent(3));
    ASSERT_EQ(MidiServices::ConnectSource(input, source, nullptr), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_TRUE(keys->Send({0x90, 62, 2}));
    ASSERT_TRUE(received.WaitForPackets(1));
    EXPECT_EQ(received.Take()[0].words, (std::vector<std::uint32_t>{0x20903E02}));
    EXPECT_NE(jack_port_by_name(keys->Client(), (m_ours + ":from keys:out").c_str()), nullptr);
    EXPECT_EQ(jack_port_by_name(keys->Client(), (m_ours + ":from keys:out #2").c_str()), nullptr);

    // Services -> JACK: the first message opens and connects our port.
    MidiServices::EventListBuffer first;
    const std::uint32_t activeSensing[1] = {0x10FE0000};
    ASSERT_TRUE(first.Add(0, activeSensing));
    ASSERT_EQ(MidiServices::SendEventList(output, destination, first.List()), MidiServices::kNoError);
    ASSERT_TRUE(synth->WaitForReceived(1));
    EXPECT_EQ(BytesOf(synth->Received()), (std::vector<Bytes>{{0xFE}}));

    // MIDI 2.0 channel voice leaves as MIDI 1.0, in the order of its time
    // stamps. (How closely the frames follow the stamps is measured by the
    // JACK benchmarks: a loaded machine stretches the dummy driver's cycles.)
    const std::uint64_t start = MidiServices::GetHostTime() + 100'000'000ull; // 100 ms ahead
    MidiServices::EventListBuffer list(1024);
    const Midi::MIDIPacket noteOn =
        Midi::MIDIPacket::CreateNote(true, 0, 0x9, 0, 64, 100.0); // MIDI 2.0, 16-bit velocity
    ASSERT_TRUE(list.Add(start, std::span<const std::uint32_t>(noteOn.words, 2)));
    const std::uint32_t pitchBend[2] = {0x40E00000, 0x80000000}; // centre
    ASSERT_TRUE(list.Add(start + 10'000'000ull, pitchBend));     // 10 ms later
    const std::uint32_t noteOff[1] = {0x20804000};
    ASSERT_TRUE(list.Add(start + 10'000'000ull, noteOff));
    ASSERT_EQ(MidiServices::SendEventList(output, destination, list.List()), MidiServices::kNoError);
    ASSERT_TRUE(synth->WaitForReceived(4)) << "received " << synth->Received().size() << ", sent "
                                            << Midi::Jack::GetStatistics().sentEvents << ", dropped "
                                            << Midi::Jack::GetStatistics().droppedEvents << ", cycles " << Midi::Jack::GetStatistics().cycles;
    auto atSynth = synth->Received();
    ASSERT_EQ(atSynth.size(), 4u);
    atSynth.erase(atSynth.begin());
    EXPECT_EQ(BytesOf(atSynth), (std::vector<Bytes>{{0x90, 64, 100}, {0xE0, 0x00, 0x40}, {0x80, 64, 0}}));
    // Equal stamps leave at one frame, later ones never earlier.
    EXPECT_LE(atSynth[0].frame, atSynth[1].frame);
    EXPECT_EQ(atSynth[2].frame, atSynth[1].frame);
    EXPECT_EQ(Midi::Jack::GetStatistics().droppedEvents, 0u);

    // Gone peers take our ports for them along.
    auto observer = OpenPeer("observer");
    keys->Close();
    synth->Close();
    ASSERT_TRUE(Midi::Jack::Synchronize());
    EXPECT_EQ(FindEndpointNamed("keys:out", true), 0u);
    EXPECT_EQ(FindEndpointNamed("synth:in", false), 0u);
    EXPECT_EQ(jack_port_by_name(observer->Client(), (m_ours + ":from keys:out").c_str()), nullptr);
    EXPECT_EQ(jack_port_by_name(observer->Client(), (m_ours + ":to synth:in").c_str()), nullptr);
    // Neither the bridge nor libjack had anything to complain about. A user
    // whose memory lock limit is below what the server asks for gets libjack's
    // word that it could not lock its shared memory down; that is the
    // machine's set-up, not a fault of the bridge.
    std::vector<std::string> complaints;
    for (const auto& entry : TakeLogs()) {
        const bool jack = entry.message.find("JACK: ") != std::string::npos;
        if (jack && entry.message.find("Cannot lock down") != std::string::npos)
            continue;
        if (jack || entry.level == LogEntry::Level::Warning)
            complaints.push_back(entry.message);
    }
    EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
}

// Each output port sends in time order: a live message queued behind one
// timed ahead of it (as an arpeggiator times its next step) leaves first.
TEST_F(JackBridgeTest, ALiveMessageLeavesBeforeOneQueuedAheadOfIt)
{
    auto synth = OpenPeer("synth");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto destination = FindEndpointNamed("synth:in", false);
    ASSERT_NE(destination, 0u);
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef output = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateOutputPort(client, "Out", &output), MidiServices::kNoError);
    const auto send = [&](std::uint64_t time, std::uint32_t word) {
        MidiServices::EventListBuffer list;
        const std::uint32_t words[1] = {word};
        ASSERT_TRUE(list.Add(time, words));
        ASSERT_EQ(MidiServices::SendEventList(output, destination, list.List()), MidiServices::kNoError);
    };
    send(0, 0x10FE0000); // opens and connects our port
    ASSERT_TRUE(synth->WaitForReceived(1));

    // Both orders of queueing: the one due first always leaves first.
    // Far enough ahead that a loaded machine never reaches it before the
    // messages queued after it (still below what the bridge holds back).
    const std::uint64_t ahead = 1'500'000'000; // 1.5 s
    send(MidiServices::GetHostTime() + ahead, 0x20904040);
    send(MidiServices::GetHostTime(), 0x20903C64);
    send(0, 0x20803C00);
    ASSERT_TRUE(synth->WaitForReceived(4));
    send(0, 0x20B00101);
    send(MidiServices::GetHostTime() + ahead, 0x20804000);
    send(0, 0x20B00102);
    ASSERT_TRUE(synth->WaitForReceived(7));
    EXPECT_EQ(BytesOf(synth->Received()),
              (std::vector<Bytes>{{0xFE}, {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 64, 64}, {0xB0, 1, 1}, {0xB0, 1, 2},
                                  {0x80, 64, 0}}));
    EXPECT_EQ(Midi::Jack::GetStatistics().droppedEvents, 0u);
}

// What a stop hands the output ports last (the releases of what they still
// sound, one of them timed a moment ahead as it ends a note an arpeggiator
// timed ahead) has reached the programs connected when WaitUntilSent
// returns, and a server that no longer answers holds it no longer than its
// bound.
TEST_F(JackBridgeTest, WaitUntilSentReturnsOnceTheProgramsConnectedHaveWhatWasQueued)
{
    auto synth = OpenPeer("synth");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto destination = FindEndpointNamed("synth:in", false);
    ASSERT_NE(destination, 0u);
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef output = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateOutputPort(client, "Out", &output), MidiServices::kNoError);
    const auto send = [&](std::uint64_t time, std::uint32_t word) {
        MidiServices::EventListBuffer list;
        const std::uint32_t words[1] = {word};
        ASSERT_TRUE(list.Add(time, words));
        ASSERT_EQ(MidiServices::SendEventList(output, destination, list.List()), MidiServices::kNoError);
    };
    send(0, 0x20903C64); // opens and connects our port
    ASSERT_TRUE(synth->WaitForReceived(1));

    send(0, 0x20803C00);
    send(MidiServices::GetHostTime() + 300'000'000, 0x20B04000); // 300 ms ahead
    EXPECT_TRUE(Midi::Jack::WaitUntilSent(std::chrono::seconds(60)));
    EXPECT_EQ(BytesOf(synth->Received()), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 64, 0}}));

    // The server is stopped (SIGSTOP), then started afresh for the next
    // tests: one that went on after it resumed would run late cycles.
    const std::string name = s_server->Name();
    ASSERT_EQ(::kill(s_server->Pid(), SIGSTOP), 0);
    struct Restart
    {
        std::string name;
        std::unique_ptr<JackTest::TestClient>& peer;
        ~Restart()
        {
            ::kill(s_server->Pid(), SIGCONT);
            Midi::Jack::ResetForTesting();
            peer.reset();
            s_server->Stop();
            EXPECT_TRUE(s_server->Start(48000, 256, name)) << s_server->Error();
        }
    } restart{name, synth};
    send(0, 0x20903C64);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(Midi::Jack::WaitUntilSent(std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A bulk dump of some kilobytes crosses whole both ways. What cannot cross (a
// system exclusive message longer than a JACK cycle carries, a MIDI 2.0
// message without a MIDI 1.0 form) is counted for its port and logged once
// per kind and port; what follows it passes.
TEST_F(JackBridgeTest, BulkDumpsCrossWholeAndWhatCannotCrossIsCountedAndToldOnce)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto source = FindEndpointNamed("keys:out", true);
    const auto destination = FindEndpointNamed("synth:in", false);
    ASSERT_NE(source, 0u);
    ASSERT_NE(destination, 0u);
    ListRecorder received;
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef input = 0;
    MidiServices::PortRef output = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateInputPort(client, "In", MidiServices::Protocol::Midi2, received.Handler(), &input),
              MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateOutputPort(client, "Out", &output), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::ConnectSource(input, source, nullptr), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());

    const auto dump = [](std::size_t dataBytes) {
        Bytes bytes{0xF0};
        for (std::size_t i = 0; i < dataBytes; ++i)
            bytes.push_back(static_cast<std::uint8_t>((i * 7) % 128));
        bytes.push_back(0xF7);
        return bytes;
    };
    const Bytes patch = dump(5998); // 6000 bytes

    // JACK -> services: the packets the program receives hold it whole.
    ASSERT_TRUE(keys->Send(patch));
    // 1000 pieces of six bytes, two words each (several to a packet).
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(received.mutex);
        std::size_t count = 0;
        for (const auto& packet : received.packets)
            count += packet.words.size();
        return count >= 2000;
    }));
    std::vector<std::uint32_t> words;
    for (const auto& packet : received.Take())
        words.insert(words.end(), packet.words.begin(), packet.words.end());
    EXPECT_EQ(Midi::Jack::UmpToMidi1Messages(words), std::vector<Bytes>{patch});

    // Services -> JACK: as one message, whole. Then a dump longer than the
    // bridge takes, one it takes but no JACK buffer can carry, twice each,
    // and two MIDI 2.0 per-note controllers: none arrives, the note after
    // them does.
    const auto send = [&](const std::vector<std::uint32_t>& messages) {
        MidiServices::EventListBuffer list(1 << 20);
        for (std::size_t at = 0; at < messages.size();)
        {
            const std::size_t count = (messages[at] >> 28) >= 3 ? 2 : 1; // the kinds sent here
            ASSERT_TRUE(list.Add(0, std::span<const std::uint32_t>(&messages[at], count)));
            at += count;
        }
        ASSERT_EQ(MidiServices::SendEventList(output, destination, list.List()), MidiServices::kNoError);
    };
    const auto sendBytes = [&](const Bytes& bytes) { send(Midi::Jack::Midi1BytesToUmp(bytes)); };
    sendBytes(patch);
    ASSERT_TRUE(synth->WaitForReceived(1));
    EXPECT_EQ(BytesOf(synth->Received()), std::vector<Bytes>{patch});
    for (int twice = 0; twice < 2; ++twice)
    {
        sendBytes(dump(40000));
        sendBytes(dump(32740));
        send({0x40003C01, 0x80000000});
    }
    sendBytes({0x90, 60, 100});
    ASSERT_TRUE(synth->WaitForReceived(2));
    ASSERT_TRUE(Midi::Jack::Synchronize());
    EXPECT_EQ(BytesOf(synth->Received()), (std::vector<Bytes>{patch, {0x90, 60, 100}}));

    const auto statistics = Midi::Jack::GetStatistics();
    EXPECT_EQ(statistics.droppedEvents, 6u);
    EXPECT_EQ(statistics.droppedByKind[static_cast<std::size_t>(Midi::Jack::DropKind::TooLong)], 4u);
    EXPECT_EQ(statistics.droppedByKind[static_cast<std::size_t>(Midi::Jack::DropKind::NoMidi1Form)], 2u);
    const auto drops = Midi::Jack::GetPortDrops();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].port, "synth:in");
    EXPECT_EQ(drops[0].counts, (std::array<std::uint64_t, Midi::Jack::kDropKindCount>{4, 2, 0, 0}));
    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Warning,
                        "Dropped a system exclusive message longer than one JACK cycle carries on its way to the "
                        "JACK port synth:in; further drops of this kind there are only counted."),
              1u);
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Warning,
                        "Dropped a MIDI 2.0 message that has no MIDI 1.0 form on its way to the JACK port "
                        "synth:in; further drops of this kind there are only counted."),
              1u);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) { return entry.level == LogEntry::Level::Warning; }),
              2);
}

// System exclusive messages that JACK clients play into a route in pieces,
// over several cycles, with the worker running: the longest the program
// takes arrives whole, and two clients' messages that take turns arrive
// each whole at one JACK output, never spliced into one.
TEST_F(JackBridgeTest, SystemExclusiveMessagesCrossARouteWholeAndNeverMix)
{
    auto keys = OpenPeer("keys");
    auto pads = OpenPeer("pads");
    auto synth = OpenPeer("synth");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_EQ(Midi::Init(), 0);
    ListRecorder dumps;
    MidiServices::EndpointRef dumpsRef = 0;
    ASSERT_EQ(MidiServices::AddDeviceDestination({"Dumps", {}, 900}, dumps.Handler(), &dumpsRef),
              MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());

    const std::int32_t keysId = Midi::Jack::MakeDeviceUniqueId("keys:out");
    const std::int32_t padsId = Midi::Jack::MakeDeviceUniqueId("pads:out");
    const std::int32_t synthId = Midi::Jack::MakeDeviceUniqueId("synth:in");
    Midi::RefreshPorts();
    Midi::StartBackendWorker();
    EnablePorts({SourcePortId(keysId), SourcePortId(padsId), DestinationPortId(synthId), DestinationPortId(900)});
    ASSERT_FALSE(HasFatalFailure());
    Route toDumps;
    toDumps.inputs = {SourcePortId(keysId)};
    toDumps.outputs = {DestinationPortId(900)};
    Route toSynth;
    toSynth.inputs = {SourcePortId(keysId), SourcePortId(padsId)};
    toSynth.outputs = {DestinationPortId(synthId)};
    g_routes = {toDumps, toSynth};
    UpdateBackendRouteSnapshot(1);

    const auto dump = [](std::size_t total, std::uint8_t seed) {
        Bytes bytes{0xF0};
        for (std::size_t i = 0; i + 2 < total; ++i)
            bytes.push_back(static_cast<std::uint8_t>((i * 7 + seed) % 128));
        bytes.push_back(0xF7);
        return bytes;
    };
    // Each piece in a cycle of its own.
    std::size_t sentByKeys = 0;
    std::size_t sentByPads = 0;
    const auto sendPiece = [&](JackTest::TestClient& client, const Bytes& message, std::size_t from, std::size_t to)
    {
        std::size_t& sent = &client == keys.get() ? sentByKeys : sentByPads;
        ASSERT_TRUE(client.Send(Bytes(message.begin() + static_cast<std::ptrdiff_t>(from),
                                      message.begin() + static_cast<std::ptrdiff_t>(to))));
        ASSERT_TRUE(client.WaitForSent(++sent));
    };

    // 32768 bytes (more packets than the worker's queue holds), in eight pieces.
    const Bytes longest = dump(Midi::kMaxSysExMessageBytes, 1);
    for (std::size_t at = 0; at < longest.size(); at += longest.size() / 8)
        sendPiece(*keys, longest, at, std::min(longest.size(), at + longest.size() / 8));
    ASSERT_TRUE(Eventually([&] {
        std::lock_guard lock(dumps.mutex);
        std::size_t words = 0;
        for (const auto& packet : dumps.packets)
            words += packet.words.size();
        return words >= 2 * 5461;
    }));
    std::vector<std::uint32_t> words;
    for (const auto& packet : dumps.Take())
        words.insert(words.end(), packet.words.begin(), packet.words.end());
    EXPECT_EQ(Midi::Jack::UmpToMidi1Messages(words), std::vector<Bytes>{longest});

    // A's start, B's start, A's end, B's end.
    const Bytes a = dump(600, 10);
    const Bytes b = dump(600, 20);
    const std::size_t received = synth->Received().size();
    sendPiece(*keys, a, 0, 300);
    sendPiece(*pads, b, 0, 300);
    sendPiece(*keys, a, 300, a.size());
    sendPiece(*pads, b, 300, b.size());
    ASSERT_TRUE(synth->WaitForReceived(received + 2));
    const auto atSynth = BytesOf(synth->Received());
    EXPECT_EQ(std::vector<Bytes>(atSynth.begin() + static_cast<std::ptrdiff_t>(received), atSynth.end()),
              (std::vector<Bytes>{a, b}));
}

TEST_F(JackBridgeTest, VirtualEndpointsAreMirroredAsJackPortPairs)
{
    ListRecorder intoPair;
    MidiServices::ClientRef client = 0;
    MidiServices::EndpointRef pairSource = 0;
    MidiServices::EndpointRef pairDestination = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateVirtualSource(client, "Pair", MidiServices::Protocol::Midi2, &pairSource),
              MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateVirtualDestination(client, "Pair", MidiServices::Protocol::Midi2,
                                                     intoPair.Handler(), &pairDestination),
              MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());

    auto other = OpenPeer("other");
    const std::string pairIn = m_ours + ":Pair in";
    const std::string pairOut = m_ours + ":Pair out";
    jack_port_t* in = jack_port_by_name(other->Client(), pairIn.c_str());
    jack_port_t* out = jack_port_by_name(other->Client(), pairOut.c_str());
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(jack_port_flags(in) & JackPortIsInput);
    EXPECT_TRUE(jack_port_flags(out) & JackPortIsOutput);
    for (jack_port_t* port : {in, out})
    {
        char* value = nullptr;
        char* type = nullptr;
        ASSERT_EQ(jack_get_property(jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, &value, &type), 0);
        EXPECT_STREQ(value, "Pair");
        jack_free(value);
        if (type != nullptr)
            jack_free(type);
    }
    // Mirrors are not outside devices.
    ASSERT_TRUE(Midi::Jack::Synchronize());
    EXPECT_EQ(MidiServices::GetNumberOfSources(), 2u);      // Pair and other:out
    EXPECT_EQ(MidiServices::GetNumberOfDestinations(), 2u); // Pair and other:in

    // Another program sends into the pair and listens to it.
    ASSERT_TRUE(Connect(*other, other->OutputPort(), pairIn));
    ASSERT_TRUE(Connect(*other, pairOut, other->InputPort()));
    ASSERT_TRUE(other->WaitForConnection("out", pairIn));
    ASSERT_TRUE(other->WaitForConnection("in", pairOut));
    ASSERT_TRUE(other->Send({0xB0, 7, 99}));
    ASSERT_TRUE(intoPair.WaitForPackets(1));
    EXPECT_EQ(intoPair.Take()[0].words, (std::vector<std::uint32_t>{0x20B00763}));

    MidiServices::EventListBuffer list;
    const Midi::MIDIPacket controller = Midi::MIDIPacket::CreateControlChange(true, 0, 3, 7, 99.0);
    ASSERT_TRUE(list.Add(0, std::span<const std::uint32_t>(controller.words, 2)));
    ASSERT_EQ(MidiServices::ReceivedEventList(pairSource, list.List()), MidiServices::kNoError);
    ASSERT_TRUE(other->WaitForReceived(1));
    EXPECT_EQ(BytesOf(other->Received()), (std::vector<Bytes>{{0xB3, 7, 99}}));

    // Disposed endpoints take their ports with them.
    ASSERT_EQ(MidiServices::DisposeEndpoint(pairSource), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::DisposeEndpoint(pairDestination), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    EXPECT_EQ(jack_port_by_name(other->Client(), pairIn.c_str()), nullptr);
    EXPECT_EQ(jack_port_by_name(other->Client(), pairOut.c_str()), nullptr);
    const auto logs = TakeLogs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) { return entry.level == LogEntry::Level::Warning; }),
              0);
}

// The whole road: JACK client -> device source -> route (transpose, velocity
// curve) -> JACK client, and the same in and out through a loopback pair.
TEST_F(JackBridgeTest, NotesPassARouteFromOneJackClientToAnother)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    auto sequencer = OpenPeer("sequencer");
    ASSERT_TRUE(Midi::Jack::Synchronize());

    ASSERT_EQ(Midi::Init(), 0); // one loopback, "Tavrin Pro 1"
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const std::string loopIn = m_ours + ":Tavrin Pro 1 in";
    const std::string loopOut = m_ours + ":Tavrin Pro 1 out";
    ASSERT_TRUE(Connect(*sequencer, sequencer->OutputPort(), loopIn));
    ASSERT_TRUE(Connect(*sequencer, loopOut, sequencer->InputPort()));
    ASSERT_TRUE(sequencer->WaitForConnection("out", loopIn));
    ASSERT_TRUE(sequencer->WaitForConnection("in", loopOut));

    const std::int32_t keysId = Midi::Jack::MakeDeviceUniqueId("keys:out");
    const std::int32_t synthId = Midi::Jack::MakeDeviceUniqueId("synth:in");
    Midi::RefreshPorts();
    Midi::StartBackendWorker();
    EnablePorts({SourcePortId(keysId), DestinationPortId(synthId)});
    ASSERT_FALSE(HasFatalFailure());

    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.transpose = 5;
    Tavrin::Modifier curve;
    curve.type = Tavrin::ModifierType::Velocity;
    curve.curveType = Tavrin::CurveType::Power;
    curve.curveStrength = 0.6;
    const auto expectedVelocity = static_cast<std::uint8_t>(std::lround(curve.ApplyValueCurve(100.0)));
    ASSERT_NE(expectedVelocity, 100);

    Route fromKeys; // keys -> synth and the loopback's output
    fromKeys.inputs = {SourcePortId(keysId)};
    fromKeys.outputs = {DestinationPortId(synthId), LoopbackPortId(0, 2)};
    fromKeys.modifiers = {transpose, curve};
    Route fromLoopback; // the loopback's input -> synth
    fromLoopback.inputs = {LoopbackPortId(0, 1)};
    fromLoopback.outputs = {DestinationPortId(synthId)};
    fromLoopback.modifiers = {transpose, curve};
    g_routes = {fromKeys, fromLoopback};
    UpdateBackendRouteSnapshot(1);

    const Bytes on{0x90, 67, expectedVelocity};
    const Bytes off{0x80, 67, 0};
    ASSERT_TRUE(keys->Send({0x90, 62, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 62, 0}, 100));
    ASSERT_TRUE(synth->WaitForReceived(2));
    ASSERT_TRUE(sequencer->WaitForReceived(2));
    EXPECT_EQ(BytesOf(synth->Received()), (std::vector<Bytes>{on, off}));
    {
        const auto atSequencer = sequencer->Received();
        std::string frames;
        for (const auto& message : atSequencer)
            frames += std::to_string(message.frame) + " ";
        const auto statistics = Midi::Jack::GetStatistics();
        EXPECT_EQ(BytesOf(atSequencer), (std::vector<Bytes>{on, off}))
            << "frames " << frames << "sent " << statistics.sentEvents << " cycles " << statistics.cycles
            << " synth frames " << synth->Received()[0].frame << " " << synth->Received()[1].frame;
    }

    ASSERT_TRUE(sequencer->Send({0x90, 62, 100}, 0));
    ASSERT_TRUE(sequencer->Send({0x80, 62, 0}, 100));
    ASSERT_TRUE(synth->WaitForReceived(4));
    const auto atSynth = synth->Received();
    EXPECT_EQ(BytesOf(atSynth), (std::vector<Bytes>{on, off, on, off}));
    EXPECT_LE(atSynth[2].frame, atSynth[3].frame);
}

// A synth that restarts (its JACK client closed and opened again under the
// same name) while keys and the sustain pedal are down through a route: the
// keys and the pedal go up while it is away, either once the port list has
// seen it go or in the moment before. Back, it gets each release once.
TEST_F(JackBridgeTest, ASynthThatRestartsWhileKeysAreDownGetsTheirReleasesOnce)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.transpose = 5;
    RouteKeysToSynth({transpose});
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();

    // The worker's note events for the interface tell how far it got.
    std::vector<Event> events;
    const auto sawNoteOffs = [&](EventType type, std::initializer_list<std::uint8_t> notes) {
        return Eventually([&] {
            Event event;
            while (g_events.TryDequeue(event))
                events.push_back(event);
            return std::all_of(notes.begin(), notes.end(), [&](std::uint8_t note) {
                return std::any_of(events.begin(), events.end(), [&](const Event& seen) {
                    return seen.type == type && !seen.isNoteOn && seen.stages[kNoteStageSent].note == note;
                });
            });
        });
    };
    // What the synth received after its first `skip` messages, but the probe.
    const auto notesAndPedals = [](const std::vector<JackTest::TestClient::Message>& messages, std::size_t skip) {
        std::vector<Bytes> found;
        for (std::size_t i = skip; i < messages.size(); ++i)
            if (messages[i].bytes.size() == 3 && messages[i].bytes[1] != 100) // not the probe
                found.push_back(messages[i].bytes);
        return found;
    };

    for (const bool scannedFirst : {true, false}) {
        SCOPED_TRACE(scannedFirst ? "released once the port list saw the synth go"
                                  : "released before the port list noticed");
        events.clear();
        const std::size_t before = synth->Received().size();
        ASSERT_TRUE(keys->Send({0x90, 60, 90}, 0));
        ASSERT_TRUE(keys->Send({0x90, 64, 90}, 1));
        ASSERT_TRUE(keys->Send({0xB0, 64, 127}, 2));
        ASSERT_TRUE(synth->WaitForReceived(before + 3));
        ASSERT_EQ(notesAndPedals(synth->Received(), before),
                  (std::vector<Bytes>{{0x90, 65, 90}, {0x90, 69, 90}, {0xB0, 64, 127}}));

        synth->Close();
        ASSERT_TRUE(Eventually([] { return FindEndpointNamed("synth:in", false) == 0; }));
        if (scannedFirst) {
            Midi::RefreshPorts();
            ASSERT_TRUE(sawNoteOffs(EventType::Output, {65, 69})) << "the orphan release did not run";
        }
        ASSERT_TRUE(keys->Send({0xB0, 64, 0}, 0));
        ASSERT_TRUE(keys->Send({0x80, 60, 0}, 1));
        ASSERT_TRUE(keys->Send({0x80, 64, 0}, 2));
        ASSERT_TRUE(sawNoteOffs(EventType::Input, {60, 64})) << "the keys did not go up";
        if (!scannedFirst) {
            EXPECT_TRUE(Eventually([] { return CountLogsContaining(TakeLogs(), "send failed") > 0; }));
            Midi::RefreshPorts();
        }

        synth = OpenPeer("synth");
        ASSERT_TRUE(Midi::Jack::Synchronize());
        Midi::RefreshPorts();
        ASSERT_TRUE(FindPort(SynthPort())->available);
        ASSERT_TRUE(synth->WaitForReceived(3)) << synth->Received().size() << " messages";
        // A probe through the route comes after anything sent before it.
        ASSERT_TRUE(keys->Send({0x90, 95, 100}, 0));
        ASSERT_TRUE(keys->Send({0x80, 95, 0}, 1));
        ASSERT_TRUE(Eventually([&] { return synth->Received().size() >= 5; }));
        std::vector<Bytes> released = notesAndPedals(synth->Received(), 0);
        std::sort(released.begin(), released.end());
        EXPECT_EQ(released, (std::vector<Bytes>{{0x80, 65, 0}, {0x80, 69, 0}, {0xB0, 64, 0}}));
        // Only the probe (note 100 after the transpose) follows; in the
        // second round perhaps after one more release of the first round's
        // probe, let go in the moment before the synth went (so it may not
        // have had it).
        std::vector<Bytes> probe;
        for (const auto& message : synth->Received())
            if (message.bytes.size() == 3 && message.bytes[1] == 100)
                probe.push_back(message.bytes);
        const std::vector<Bytes> played{{0x90, 100, 100}, {0x80, 100, 0}};
        const std::vector<Bytes> releasedAgain{{0x80, 100, 0}, {0x90, 100, 100}, {0x80, 100, 0}};
        EXPECT_TRUE(probe == played || (!scannedFirst && probe == releasedAgain)) << probe.size() << " messages";
        EXPECT_EQ(synth->Received().size(), released.size() + probe.size());
    }
}

// JACK lists a program's ports as soon as it registers them and refuses to
// connect them until the program is active. A synth that takes its time to
// start (the program's first connection to it refused) gets the route's notes
// once it runs, and nobody is warned of a moment's wait.
TEST_F(JackBridgeTest, ASynthThatIsNotRunningYetGetsItsNotesOnceItRuns)
{
    auto keys = OpenPeer("keys");
    JackTest::TestClient synth;
    ASSERT_TRUE(synth.Open(s_server->Name(), "synth", false)) << synth.Error();
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();
    ASSERT_TRUE(keys->WaitForConnection("out", m_ours + ":from keys:out"));
    TakeLogs();

    // The note opens the program's port to the synth, whose connection the
    // server refuses in that pass.
    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 0));
    const std::string ourPort = m_ours + ":to synth:in";
    ASSERT_TRUE(Eventually([&] { return jack_port_by_name(keys->Client(), ourPort.c_str()) != nullptr; }));
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_EQ(jack_port_connected(jack_port_by_name(keys->Client(), ourPort.c_str())), 0);

    ASSERT_TRUE(synth.Activate());
    ASSERT_TRUE(synth.WaitForReceived(1)) << "the connection was not made once the synth ran";
    ASSERT_TRUE(keys->Send({0x80, 60, 0}, 0));
    ASSERT_TRUE(synth.WaitForReceived(2));
    EXPECT_EQ(BytesOf(synth.Received()), (std::vector<Bytes>{{0x90, 60, 100}, {0x80, 60, 0}}));
    EXPECT_EQ(CountLogs(TakeLogs(), LogEntry::Level::Warning, "Could not connect to the JACK port synth:in."), 0u);
}

// The program's connection to a synth goes while the synth's port stays: its
// program pauses (deactivates, keeping its ports), or restarts before the
// bridge looks (jackd gives a port that registers again under its name the id
// it had, so the port list alone shows no change), or a patchbay cuts it. The
// server may still list the connection a moment after it announced it gone
// (the answer lags), and the bridge may get to it only long after the
// releases sent meanwhile (it is held up well past kUnnoticedDepartureNs). A
// key goes up and another down meanwhile. Once the synth can be reached, the
// program reaches it again: it gets the release it missed ahead of anything
// else, never the note struck while it was away, and nothing it got is left
// sounding.
enum class Away { Pauses, RestartsUnseen, IsCut };

struct AwayCase
{
    const char* name;
    Away away;
    bool answerLags;
    bool heldLong;
};

class JackBridgeAwayTest : public JackBridgeTest, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(JackBridgeAwayTest, ASynthWhoseConnectionGoesWhileItsPortStaysIsReachedAgainAndEndsEveryNote)
{
    const AwayCase& with = GetParam();
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();
    ASSERT_TRUE(keys->WaitForConnection("out", m_ours + ":from keys:out"));
    std::vector<Event> events;
    const auto sent = [&](std::uint8_t note, bool on) {
        return Eventually([&] {
            Event event;
            while (g_events.TryDequeue(event))
                events.push_back(event);
            return std::any_of(events.begin(), events.end(), [&](const Event& seen) {
                return seen.type == EventType::Output && seen.isNoteOn == on && seen.stages[kNoteStageSent].note == note;
            });
        });
    };

    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 0));
    ASSERT_TRUE(synth->WaitForReceived(1));
    const MidiServices::EndpointRef before = FindEndpointNamed("synth:in", false);
    std::vector<JackTest::TestClient::Message> got = synth->Received();

    Midi::Jack::HoldPassesForTesting(true);
    if (with.answerLags)
        JackTest::LagNextConnectionQuery("synth:in");
    if (with.away == Away::Pauses) {
        ASSERT_TRUE(synth->Deactivate());
    } else if (with.away == Away::IsCut) {
        ASSERT_EQ(jack_disconnect(keys->Client(), (m_ours + ":to synth:in").c_str(), "synth:in"), 0);
    } else {
        const jack_uuid_t id = jack_port_uuid(jack_port_by_name(synth->Client(), "synth:in"));
        synth->Close();
        synth = OpenPeer("synth");
        ASSERT_EQ(jack_port_uuid(jack_port_by_name(synth->Client(), "synth:in")), id)
            << "the server gave the synth's port another id";
    }
    ASSERT_TRUE(keys->Send({0x80, 60, 0}, 0));
    ASSERT_TRUE(keys->Send({0x90, 64, 100}, 1));
    ASSERT_TRUE(sent(60, false) && sent(64, true)) << "the keys did not reach the route";
    if (with.heldLong)
        std::this_thread::sleep_for(std::chrono::nanoseconds(2 * Midi::kUnnoticedDepartureNs));
    Midi::Jack::HoldPassesForTesting(false);

    if (with.away == Away::Pauses) {
        ASSERT_TRUE(Eventually([] { return FindEndpointNamed("synth:in", false) == 0; }))
            << "the synth was not seen away";
        Midi::RefreshPorts();
        ASSERT_TRUE(synth->Activate());
    }
    ASSERT_TRUE(Eventually([&] {
        const MidiServices::EndpointRef now = FindEndpointNamed("synth:in", false);
        return now != 0 && now != before;
    })) << "the synth was not reached again";
    Midi::RefreshPorts();
    // (A synth that paused or was cut off keeps what it got before; a
    // restarted one starts anew.)
    const std::size_t back = with.away == Away::RestartsUnseen ? 0 : got.size();
    ASSERT_TRUE(synth->WaitForReceived(back + 1)) << "the synth got nothing once it was back";
    EXPECT_EQ(synth->Received()[back].bytes, (Bytes{0x80, 60, 0})) << "the release it missed did not come first";

    ASSERT_TRUE(keys->Send({0x80, 64, 0}, 0));
    ASSERT_TRUE(keys->Send({0x90, 72, 100}, 1));
    ASSERT_TRUE(keys->Send({0x80, 72, 0}, 2));
    ASSERT_TRUE(Eventually([&] {
        const auto now = synth->Received();
        return std::any_of(now.begin(), now.end(), [](const auto& message) { return message.bytes == Bytes{0x80, 72, 0}; });
    })) << "a note played after the return did not arrive";
    std::vector<JackTest::TestClient::Message> returned = synth->Received();
    returned.erase(returned.begin(), returned.begin() + static_cast<std::ptrdiff_t>(back));
    EXPECT_TRUE(std::none_of(returned.begin(), returned.end(),
                             [](const auto& message) { return message.bytes == Bytes{0x90, 64, 100}; }))
        << "the synth got the note struck while it was away";
    got.insert(got.end(), returned.begin(), returned.end());
    EXPECT_TRUE(JackTest::StillSounding(got).empty()) << JackTest::StillSounding(got).size() << " notes still sound";
    JackTest::StopLaggingConnectionQueries();
}

INSTANTIATE_TEST_SUITE_P(Synth, JackBridgeAwayTest,
                         ::testing::Values(AwayCase{"Pauses", Away::Pauses, true, false},
                                           AwayCase{"RestartsBeforeTheBridgeLooks", Away::RestartsUnseen, true, false},
                                           AwayCase{"IsCutByAPatchbay", Away::IsCut, true, false},
                                           AwayCase{"PausesWhileTheBridgeIsHeldUpLong", Away::Pauses, false, true}),
                         [](const ::testing::TestParamInfo<AwayCase>& info) { return std::string(info.param.name); });

// The program's connection from a keyboard goes while a key is down on it: a
// patchbay cuts it, or the keyboard's program takes its port away and
// registers it again (jackd gives it the id it had, so the port list alone
// shows no change). The server may still list the connection a moment after
// it announced it gone. The program listens to the keyboard again, the note
// held through it ends at the synth, and a note played afterwards arrives.
enum class KeysAway { IsCut, RegistersItsPortAgain };

class JackBridgeKeysAwayTest : public JackBridgeTest, public ::testing::WithParamInterface<KeysAway> {};

TEST_P(JackBridgeKeysAwayTest, AKeyboardWhoseConnectionGoesIsListenedToAgainAndItsHeldNoteEnds)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();
    const std::string ourPort = m_ours + ":from keys:out";
    ASSERT_TRUE(keys->WaitForConnection("out", ourPort));
    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 0));
    ASSERT_TRUE(synth->WaitForReceived(1));
    const MidiServices::EndpointRef before = FindEndpointNamed("keys:out", true);

    JackTest::LagNextConnectionQuery("keys:out");
    if (GetParam() == KeysAway::IsCut)
        ASSERT_EQ(jack_disconnect(synth->Client(), "keys:out", ourPort.c_str()), 0);
    else
        ASSERT_TRUE(keys->RegisterOutputAgain());
    ASSERT_TRUE(Eventually([&] {
        const MidiServices::EndpointRef now = FindEndpointNamed("keys:out", true);
        return now != 0 && now != before;
    })) << "the program did not take the keyboard in anew";
    Midi::RefreshPorts();
    Midi::UpdateConnections();
    ASSERT_TRUE(keys->WaitForConnection("out", ourPort)) << "the program did not listen to the keyboard again";
    const auto received = [&](const Bytes& bytes) {
        return Eventually([&] {
            const auto now = synth->Received();
            return std::any_of(now.begin(), now.end(), [&](const auto& message) { return message.bytes == bytes; });
        });
    };
    EXPECT_TRUE(received({0x80, 60, 0})) << "the note held through the keyboard did not end";
    ASSERT_TRUE(keys->Send({0x90, 62, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 62, 0}, 1));
    EXPECT_TRUE(received({0x80, 62, 0})) << "a note played afterwards did not arrive";
    EXPECT_TRUE(JackTest::StillSounding(synth->Received()).empty());
    JackTest::StopLaggingConnectionQueries();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, JackBridgeKeysAwayTest,
                         ::testing::Values(KeysAway::IsCut, KeysAway::RegistersItsPortAgain),
                         [](const ::testing::TestParamInfo<KeysAway>& info) {
                             return std::string(info.param == KeysAway::IsCut ? "IsCutByAPatchbay"
                                                                              : "RegistersItsPortAgain");
                         });

// A synth the user turned off in the program is never connected by the
// program: once a patchbay cuts the connection the program had made to it, it
// stays cut, though the synth is there to be turned on again (and is then
// connected with the next note).
TEST_F(JackBridgeTest, ASynthTurnedOffIsNotConnectedAgainAfterACut)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();
    ASSERT_TRUE(keys->WaitForConnection("out", m_ours + ":from keys:out"));
    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 60, 0}, 1));
    ASSERT_TRUE(synth->WaitForReceived(2));

    FindPort(SynthPort())->enabled = false;
    UpdateBackendPortSnapshot();
    Midi::UpdateConnections();
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const MidiServices::EndpointRef before = FindEndpointNamed("synth:in", false);
    const std::string ourPort = m_ours + ":to synth:in";
    ASSERT_EQ(jack_disconnect(keys->Client(), ourPort.c_str(), "synth:in"), 0);
    ASSERT_TRUE(Eventually([&] {
        const MidiServices::EndpointRef now = FindEndpointNamed("synth:in", false);
        return now != 0 && now != before;
    })) << "the synth did not come back as a device";
    ASSERT_TRUE(Midi::Jack::Synchronize());
    Midi::RefreshPorts();
    ASSERT_TRUE(Midi::Jack::Synchronize());
    jack_port_t* port = jack_port_by_name(keys->Client(), ourPort.c_str());
    EXPECT_TRUE(port == nullptr || jack_port_connected(port) == 0) << "the program connected a port turned off";

    FindPort(SynthPort())->enabled = true;
    UpdateBackendPortSnapshot();
    Midi::UpdateConnections();
    ASSERT_TRUE(keys->Send({0x90, 62, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 62, 0}, 1));
    EXPECT_TRUE(Eventually([&] {
        const auto now = synth->Received();
        return std::any_of(now.begin(), now.end(), [](const auto& message) { return message.bytes == Bytes{0x80, 62, 0}; });
    })) << "the synth turned on again got nothing";
}

// A patchbay that cuts the program's connection to a synth as soon as it is
// made: the program makes it again ever less often (at little cost), tells
// the user once, and the whole run costs the log a few lines.
TEST_F(JackBridgeTest, AConnectionCutAgainAndAgainIsMadeAgainEverLessOftenAndToldOnce)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());
    Midi::StartBackendWorker();
    ASSERT_TRUE(keys->Send({0x90, 60, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 60, 0}, 1));
    ASSERT_TRUE(synth->WaitForReceived(2));
    TakeLogs();

    const std::string ourPort = m_ours + ":to synth:in";
    // The synth is a device again, under a new endpoint (so the program saw
    // the last cut: a query may still show the connection a moment after
    // it went), and connected.
    MidiServices::EndpointRef cutAt = 0;
    const auto connected = [&] {
        const MidiServices::EndpointRef now = FindEndpointNamed("synth:in", false);
        jack_port_t* port = jack_port_by_name(keys->Client(), ourPort.c_str());
        return now != 0 && now != cutAt && port != nullptr && jack_port_connected_to(port, "synth:in") > 0;
    };
    constexpr int kCuts = 6;
    std::chrono::steady_clock::duration lastWait{};
    rusage usageBefore{};
    getrusage(RUSAGE_SELF, &usageBefore);
    const auto runStart = std::chrono::steady_clock::now();
    for (int cut = 0; cut < kCuts; ++cut) {
        const auto since = std::chrono::steady_clock::now();
        ASSERT_TRUE(Eventually(connected)) << "not connected again after cut " << cut;
        lastWait = std::chrono::steady_clock::now() - since;
        cutAt = FindEndpointNamed("synth:in", false);
        ASSERT_EQ(jack_disconnect(keys->Client(), ourPort.c_str(), "synth:in"), 0);
        Midi::RefreshPorts(); // as the program's pump does for each change
    }
    ASSERT_TRUE(Eventually(connected));
    Midi::RefreshPorts();
    rusage usageAfter{};
    getrusage(RUSAGE_SELF, &usageAfter);
    const auto cpuUs = [](const rusage& usage) {
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000LL + usage.ru_utime.tv_usec +
               usage.ru_stime.tv_usec;
    };
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - runStart).count();
    std::cout << kCuts << " cuts in " << seconds << " s cost " << (cpuUs(usageAfter) - cpuUs(usageBefore)) / 1000
              << " ms of CPU in this process\n";

    // The fifth wait of a run is 16 times the first (20 ms).
    EXPECT_GE(lastWait, std::chrono::milliseconds(320));
    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogsContaining(logs, "keeps being cut"), 1u);
    const auto warnings = std::count_if(logs.begin(), logs.end(),
                                        [](const PendingLogEntry& entry) { return entry.level == LogEntry::Level::Warning; });
    EXPECT_LE(warnings, 1);
    // A line or two of the bridge, and what the port scans say of the synth.
    EXPECT_LE(CountLogsContaining(logs, "synth:in"), 2u + 2u * kCuts);
    // The user hears of the run: that it keeps being cut, and perhaps that it
    // went and came back (as the scans happen to find it).
    EXPECT_LE(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) {
                                return entry.level != LogEntry::Level::Debug &&
                                       entry.message.find("synth:in") != std::string::npos;
                            }),
              3);
    // A note played now still arrives.
    ASSERT_TRUE(keys->Send({0x90, 62, 100}, 0));
    ASSERT_TRUE(keys->Send({0x80, 62, 0}, 1));
    EXPECT_TRUE(Eventually([&] {
        const auto now = synth->Received();
        return std::any_of(now.begin(), now.end(), [](const auto& message) { return message.bytes == Bytes{0x80, 62, 0}; });
    }));
}

// Received events go from the process callback to the services thread, which
// hands them to the handlers itself: one list per port and cycle, in order,
// and nothing of a device removed before it got to them.
TEST_F(JackBridgeTest, ReceivedEventsReachHandlersOnTheServicesThreadPortByPort)
{
    auto keys = OpenPeer("keys");
    auto pads = OpenPeer("pads");
    auto drums = OpenPeer("drums");
    ASSERT_TRUE(Midi::Jack::Synchronize());

    struct Received
    {
        int from = 0;
        std::vector<std::uint32_t> words; // one word per packet
        std::string thread;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> lists;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first list holds the services thread until the test lets it go.
    const auto handler = [&](const MidiServices::EventList& list, void* connectionRef) {
        Received received;
        received.from = static_cast<int>(reinterpret_cast<std::uintptr_t>(connectionRef));
        for (const auto& packet : MidiServices::EventListPackets(&list))
            received.words.push_back(packet.words.at(0));
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        received.thread = name;
        bool first = false;
        {
            std::lock_guard lock(mutex);
            lists.push_back(received);
            first = lists.size() == 1;
            changed.notify_all();
        }
        if (first)
            released.wait();
    };
    const auto waitForLists = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return lists.size() >= count; });
    };

    MidiServices::ClientRef client = 0;
    MidiServices::PortRef input = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateInputPort(client, "In", MidiServices::Protocol::Midi2, handler, &input),
              MidiServices::kNoError);
    const std::vector<std::pair<std::string, int>> peers{{"keys:out", 1}, {"pads:out", 2}, {"drums:out", 3}};
    for (const auto& [name, from] : peers)
    {
        const auto source = FindEndpointNamed(name, true);
        ASSERT_NE(source, 0u) << name;
        ASSERT_EQ(MidiServices::ConnectSource(input, source, reinterpret_cast<void*>(std::uintptr_t(from))),
                  MidiServices::kNoError);
    }
    ASSERT_TRUE(Midi::Jack::Synchronize());

    ASSERT_TRUE(keys->Send({0xF8}));
    ASSERT_TRUE(waitForLists(1));

    // While the services thread is held, each port takes in a cycle's worth.
    const std::uint64_t receivedBefore = Midi::Jack::GetStatistics().receivedEvents;
    for (std::uint8_t i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(keys->Send({0x90, static_cast<std::uint8_t>(60 + i), 100}, i));
        ASSERT_TRUE(pads->Send({0x99, static_cast<std::uint8_t>(36 + i), 90}, i));
        ASSERT_TRUE(drums->Send({0x99, static_cast<std::uint8_t>(40 + i), 80}, i));
    }
    ASSERT_TRUE(keys->WaitForSent(4));
    ASSERT_TRUE(pads->WaitForSent(3));
    ASSERT_TRUE(drums->WaitForSent(3));
    // Two more cycles: our process callback has read them by then.
    const std::uint64_t cycles = Midi::Jack::GetStatistics().cycles;
    ASSERT_TRUE(Eventually([&] { return Midi::Jack::GetStatistics().cycles >= cycles + 2; }));
    // The drums go before the services thread gets to their events.
    drums->Close();
    ASSERT_TRUE(Eventually([] { return FindEndpointNamed("drums:out", true) == 0; }));
    EXPECT_EQ(Midi::Jack::GetStatistics().receivedEvents, receivedBefore);

    release.set_value();
    ASSERT_TRUE(waitForLists(3));
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    std::lock_guard lock(mutex);
    ASSERT_EQ(lists.size(), 3u);
    EXPECT_EQ(lists[0].words, (std::vector<std::uint32_t>{0x10F80000}));
    std::map<int, std::vector<std::uint32_t>> byPort;
    for (const Received& list : lists)
    {
        EXPECT_EQ(list.thread, "MIDI Services");
        if (&list == &lists[0])
            continue;
        EXPECT_EQ(byPort.count(list.from), 0u) << "one list per port and cycle";
        byPort[list.from] = list.words;
    }
    EXPECT_EQ(byPort[1], (std::vector<std::uint32_t>{0x20903C64, 0x20903D64, 0x20903E64}));
    EXPECT_EQ(byPort[2], (std::vector<std::uint32_t>{0x2099245A, 0x2099255A, 0x2099265A}));
    EXPECT_EQ(byPort.count(3), 0u);
    EXPECT_EQ(Midi::Jack::GetStatistics().receivedEvents, receivedBefore + 6);
}

// A burst that the program's command queue has no room for waits in the
// bridge's ring, and crosses whole once the worker makes room.
TEST_F(JackBridgeTest, ABurstWaitsInTheRingWhileTheCommandQueueIsFull)
{
    auto keys = OpenPeer("keys");
    auto synth = OpenPeer("synth");
    RouteKeysToSynth();
    ASSERT_FALSE(HasFatalFailure());

    // The worker is not running yet: fill its queue to the brim.
    while (g_backendCommands.ApproximateSize() < kBackendCommandQueueSize)
        Midi::WakeBackendWorker();
    const std::uint64_t receivedBefore = Midi::Jack::GetStatistics().receivedEvents;
    std::vector<Bytes> burst;
    for (std::uint8_t i = 0; i < 100; ++i)
    {
        burst.push_back({static_cast<std::uint8_t>(i % 2 == 0 ? 0x90 : 0x80), static_cast<std::uint8_t>(20 + i / 2),
                         static_cast<std::uint8_t>(i % 2 == 0 ? 100 : 0)});
        ASSERT_TRUE(keys->Send(burst.back(), i));
    }
    ASSERT_TRUE(keys->WaitForSent(burst.size()));
    const std::uint64_t cycles = Midi::Jack::GetStatistics().cycles;
    ASSERT_TRUE(Eventually([&] { return Midi::Jack::GetStatistics().cycles >= cycles + 3; }));
    // Left in the ring: none taken, none lost.
    EXPECT_EQ(Midi::Jack::GetStatistics().receivedEvents, receivedBefore);
    EXPECT_EQ(Midi::Jack::GetStatistics().droppedEvents, 0u);

    Midi::StartBackendWorker();
    ASSERT_TRUE(synth->WaitForReceived(burst.size())) << "received " << synth->Received().size();
    EXPECT_EQ(BytesOf(synth->Received()), burst);
    EXPECT_EQ(Midi::Jack::GetStatistics().receivedEvents, receivedBefore + burst.size());
}

// An outside program that quits takes its devices along, without anyone
// asking the bridge for a scan: jackd may announce the removed ports while it
// still lists them, so the bridge looks again once the client is gone. The
// port list then records them as unavailable.
TEST_F(JackBridgeTest, APeerThatQuitsLeavesItsPortsUnavailable)
{
    auto peer = OpenPeer("quitter");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_EQ(Midi::Init(), 0);
    Midi::RefreshPorts();
    const std::uint64_t outId = SourcePortId(Midi::Jack::MakeDeviceUniqueId("quitter:out"));
    const std::uint64_t inId = DestinationPortId(Midi::Jack::MakeDeviceUniqueId("quitter:in"));
    ASSERT_NE(FindPort(outId), nullptr);
    ASSERT_NE(FindPort(inId), nullptr);
    ASSERT_TRUE(FindPort(outId)->available && FindPort(inId)->available);

    peer->Close();
    EXPECT_TRUE(Eventually([] {
        return FindEndpointNamed("quitter:out", true) == 0 && FindEndpointNamed("quitter:in", false) == 0;
    }));
    Midi::RefreshPorts();
    ASSERT_TRUE(SavePorts());

    std::ifstream file(Tavrin::GetAppDataPath() / "config.json");
    const nlohmann::json saved = nlohmann::json::parse(file);
    std::map<std::uint64_t, bool> available;
    for (const auto& port : saved.at("ports"))
        available[port.at("uniqueId").get<std::uint64_t>()] = port.at("available").get<bool>();
    ASSERT_EQ(available.count(outId), 1u);
    ASSERT_EQ(available.count(inId), 1u);
    EXPECT_FALSE(available[outId]);
    EXPECT_FALSE(available[inId]);
    EXPECT_TRUE(available[LoopbackPortId(0, 1)]);
}

// jackd keeps port metadata in one store for all servers of a user, keyed by
// port ids that repeat from server to server: another client's port may carry
// a pretty name of ours (what a server that stopped under a copy of the
// program leaves). Such a port keeps its JACK name in the port list, the log
// and config.json, and stays an outside port the user switches on and off; a
// pretty name of its own still shows.
TEST_F(JackBridgeTest, AnotherClientsPortIsNeverNamedAsOneOfOurs)
{
    // Two loopbacks, the second named by the user.
    g_settings.numEndpoints = 2;
    Port studio;
    studio.uniqueId = LoopbackPortId(1, 1);
    studio.endpointId = Midi::MakeLoopbackEndpointId(1);
    studio.loopbackIndex = 1;
    studio.direction = 1;
    studio.customName = "Studio";
    g_ports = {studio};

    // What the test sets in the shared store goes again, however it ends.
    JackTest::TestClient tidy;
    ASSERT_TRUE(tidy.Open(s_server->Name(), "tidy")) << tidy.Error();
    std::set<jack_uuid_t> named;
    struct Unname
    {
        JackTest::TestClient& client;
        std::set<jack_uuid_t>& uuids;
        ~Unname()
        {
            for (const jack_uuid_t uuid : uuids)
                jack_remove_property(client.Client(), uuid, JACK_METADATA_PRETTY_NAME);
        }
    } unname{tidy, named};
    const auto setPrettyName = [&](const std::string& port, const char* name) {
        const jack_uuid_t uuid = jack_port_uuid(jack_port_by_name(tidy.Client(), port.c_str()));
        named.insert(uuid);
        return jack_set_property(tidy.Client(), uuid, JACK_METADATA_PRETTY_NAME, name, nullptr) == 0;
    };
    auto sequencer = OpenPeer("sequencer");
    auto synth = OpenPeer("synth");
    // A default loopback name and the user's on the sequencer's ports; the
    // synth's own name for its input.
    const auto plant = [&] {
        return setPrettyName("sequencer:out", "Tavrin Pro 1") && setPrettyName("sequencer:in", "Studio") &&
               setPrettyName("synth:in", "Keys");
    };
    ASSERT_TRUE(plant());
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_EQ(Midi::Init(), 0);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    Midi::RefreshPorts();

    const std::uint64_t sequencerOut = SourcePortId(Midi::Jack::MakeDeviceUniqueId("sequencer:out"));
    const std::uint64_t sequencerIn = DestinationPortId(Midi::Jack::MakeDeviceUniqueId("sequencer:in"));
    const std::uint64_t synthIn = DestinationPortId(Midi::Jack::MakeDeviceUniqueId("synth:in"));
    const struct
    {
        std::uint64_t id;
        const char* endpointName;
        const char* name;
    } expected[] = {
        {sequencerOut, "sequencer:out", "sequencer:out"},
        {sequencerIn, "sequencer:in", "sequencer:in"},
        {synthIn, "synth:in", "Keys"},
    };
    for (const auto& port : expected)
    {
        SCOPED_TRACE(port.endpointName);
        ASSERT_NE(FindPort(port.id), nullptr);
        EXPECT_EQ(FindPort(port.id)->endpointName, port.endpointName);
        EXPECT_EQ(GetPortDisplayName(*FindPort(port.id)), port.name);
        EXPECT_FALSE(PortsWindow::IsInternalPort(*FindPort(port.id)));
        EXPECT_FALSE(PortsWindow::IsPortToggleLocked(*FindPort(port.id)));
    }
    EXPECT_TRUE(PortsWindow::IsInternalPort(*FindPort(LoopbackPortId(1, 1))));

    // Switched on, they are connected.
    EnablePorts({sequencerOut, sequencerIn, synthIn});
    EXPECT_TRUE(sequencer->WaitForConnection("out", m_ours + ":from sequencer:out"));

    // They go and come back (with the leftover names again): the log names
    // them by their JACK names, a name of their own beside.
    TakeLogs();
    sequencer->Close();
    synth->Close();
    ASSERT_TRUE(Eventually([] {
        return FindEndpointNamed("sequencer:out", true) == 0 && FindEndpointNamed("synth:in", false) == 0;
    }));
    Midi::RefreshPorts();
    sequencer = OpenPeer("sequencer");
    synth = OpenPeer("synth");
    ASSERT_TRUE(plant());
    ASSERT_TRUE(Midi::Jack::Synchronize());
    Midi::RefreshPorts();
    const auto logs = TakeLogs();
    std::string warnings;
    for (const auto& entry : logs)
        if (entry.level == LogEntry::Level::Warning)
            warnings += entry.message + "\n";
    EXPECT_EQ(warnings, "Enabled MIDI port sequencer:out is unavailable.\n"
                        "Enabled MIDI port sequencer:in is unavailable.\n"
                        "Enabled MIDI port synth:in (Keys) is unavailable.\n");
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Info, "MIDI port sequencer:out is available again."), 1u);
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Info, "MIDI port sequencer:in is available again."), 1u);
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Info, "MIDI port synth:in (Keys) is available again."), 1u);
    EXPECT_EQ(CountLogsContaining(logs, "Tavrin Pro 1"), 0u);
    EXPECT_EQ(CountLogsContaining(logs, "Studio"), 0u);

    ASSERT_TRUE(SavePorts());
    std::ifstream file(Tavrin::GetAppDataPath() / "config.json");
    const nlohmann::json saved = nlohmann::json::parse(file);
    for (const auto& port : expected)
    {
        SCOPED_TRACE(port.endpointName);
        const auto stored =
            std::find_if(saved.at("ports").begin(), saved.at("ports").end(), [&](const nlohmann::json& entry) {
                return entry.at("uniqueId").get<std::uint64_t>() == port.id;
            });
        ASSERT_NE(stored, saved.at("ports").end());
        EXPECT_EQ(stored->at("endpointName"), port.endpointName);
        EXPECT_EQ(stored->at("name"), port.name);
        EXPECT_EQ(stored->at("customName"), "");
        EXPECT_TRUE(stored->at("enabled").get<bool>());
    }
}

// A stopped server is noticed once and takes its devices along; when a server
// of that name runs again the bridge joins it by itself, and its devices come
// back with the same ids.
TEST_F(JackBridgeTest, AStoppedServerTakesItsDevicesAlongAndOneThatComesBackIsJoined)
{
    auto peer = OpenPeer("peer");
    ASSERT_TRUE(Midi::Jack::Synchronize());
    ASSERT_NE(FindEndpointNamed("peer:out", true), 0u);
    ASSERT_EQ(Midi::Init(), 0);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    TakeLogs();

    const std::string name = s_server->Name();
    s_server->Stop();
    // The bridge learns of it from libjack's shutdown callbacks.
    EXPECT_TRUE(Eventually([] { return !Midi::Jack::IsRunning(); }));
    ASSERT_TRUE(Eventually([] { return FindEndpointNamed("peer:out", true) == 0; }));
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_EQ(FindEndpointNamed("peer:in", false), 0u);
    auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Info,
                        "The JACK server has stopped; MIDI ports of other programs are no longer available."),
              1u);
    // Said once and in our words: libjack's complaints about the broken
    // connection are only detail for the log file.
    std::string said;
    for (const auto& entry : logs)
        if (entry.level != LogEntry::Level::Debug)
            said += entry.message + "\n";
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) { return entry.level != LogEntry::Level::Debug; }),
              1)
        << said;
    // The program's own endpoints are untouched.
    EXPECT_NE(FindEndpointNamed("Tavrin Pro 1", true), 0u);
    peer->Close();

    ASSERT_TRUE(s_server->Start(48000, 256, name)) << s_server->Error();
    peer = OpenPeer("peer");
    ASSERT_TRUE(Eventually([] { return Midi::Jack::IsRunning(); }));
    ASSERT_TRUE(Midi::Jack::Synchronize());
    const auto source = FindEndpointNamed("peer:out", true);
    ASSERT_NE(source, 0u);
    EXPECT_EQ(UniqueIdOf(source), Midi::Jack::MakeDeviceUniqueId("peer:out"));
    EXPECT_NE(jack_port_by_name(peer->Client(), (Midi::Jack::GetClientName() + ":Tavrin Pro 1 in").c_str()), nullptr);
    logs = TakeLogs();
    EXPECT_EQ(CountLogsContaining(logs, "Joined the JACK server as client "), 1u);
    EXPECT_EQ(CountLogsContaining(logs, "has stopped"), 0u);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) { return entry.level == LogEntry::Level::Warning; }),
              0);
}

// A server that stops announces its end, then takes its drivers down: libjack's
// notification thread handles those client removals under a lock of the
// library's own. Leaving the server while that thread is still there
// (cancelled by the close, it would keep the lock for good, and neither that
// close nor any later one would return) must not keep the bridge from joining
// the server when it comes back, nor other clients from opening. A verbose
// server makes libjack report each removal from inside that lock, where the
// test holds the thread a while, and the close waits until the thread is held
// there or has ended.
TEST_F(JackBridgeTest, LibjackStillHandlingTheStoppedServersLastNoticesDoesNotKeepTheBridgeFromRejoining)
{
    Midi::Jack::ResetForTesting();
    const std::string name = s_server->Name();
    ASSERT_TRUE(s_server->Start(48000, 256, name, true)) << s_server->Error();

    // Shared with the hooks, which outlive the test body (the bridge stops after it).
    struct Steps
    {
        std::atomic<bool> serverStopping{false};
        std::atomic<bool> held{false};
    };
    const auto steps = std::make_shared<Steps>();
    Midi::Jack::SetJackMessageHookForTesting([steps](const char* message) {
        if (!steps->serverStopping.load() ||
            std::string_view(message).find("JackClient::RemoveClient") == std::string_view::npos)
            return;
        steps->held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    });
    Midi::Jack::SetBeforeCloseForTesting([steps] {
        if (steps->serverStopping.load())
            Eventually([&] { return steps->held.load(); }, std::chrono::seconds(10));
    });
    Midi::Jack::SetStopWaitForTesting(std::chrono::seconds(1));
    ASSERT_TRUE(Midi::Jack::Start({name, "Tavrin"}));
    ASSERT_TRUE(Midi::Jack::Synchronize());

    steps->serverStopping = true;
    s_server->Stop();
    ASSERT_TRUE(Eventually([] { return !Midi::Jack::IsRunning(); }));
    EXPECT_TRUE(steps->held.load()) << "libjack handled no client removal while the server stopped";
    steps->serverStopping = false;

    ASSERT_TRUE(s_server->Start(48000, 256, name)) << s_server->Error();
    EXPECT_TRUE(Eventually([] { return Midi::Jack::IsRunning(); })) << "the restarted server was not joined";
    EXPECT_TRUE(Midi::Jack::Synchronize());
    // Other clients still come: a lock libjack left taken would hold up the
    // bridge's notice of a new client, and with it the new client's opening.
    auto another = std::async(std::launch::async, [name] { return JackTest::TestClient().Open(name, "another"); });
    const bool answered = another.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!answered)
        s_server->Stop(); // lets the opening return, so the test can end
    EXPECT_TRUE(answered && another.get()) << "no other client could open";
    EXPECT_EQ(CountLogsContaining(TakeLogs(), "did not let the MIDI bridge go"), 0u);
}

// libjack can hang for good closing a client whose server died: the program
// must still stop (its files are written after the bridge stops).
TEST_F(JackBridgeTest, StopLeavesABridgeThreadStuckInLibjackBehind)
{
    ASSERT_TRUE(Midi::Jack::Synchronize());
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    std::atomic<bool> closing{false};
    Midi::Jack::SetBeforeCloseForTesting([open, &closing] {
        closing = true;
        open.wait();
    });
    Midi::Jack::SetStopWaitForTesting(std::chrono::milliseconds(200));
    TakeLogs();
    const std::string name = s_server->Name();
    s_server->Stop();
    ASSERT_TRUE(Eventually([&] { return closing.load(); }));

    Midi::Jack::Stop(); // returns although the bridge thread cannot end
    EXPECT_FALSE(Midi::Jack::IsRunning());
    EXPECT_EQ(CountLogsContaining(TakeLogs(), "did not let the MIDI bridge go"), 1u);

    gate->set_value();
    EXPECT_TRUE(Midi::Jack::WaitForLeftBehindBridgeForTesting(std::chrono::seconds(60)));
    ASSERT_TRUE(s_server->Start(48000, 256, name)) << s_server->Error();
}

// A close that a loaded machine keeps past the stop's wait leaves the bridge
// thread behind, still inside libjack and about to free the port slots. The
// reset for the next test waits until it has ended: a test server stopped or
// started, another bridge or the end of the process under it crashes.
TEST_F(JackBridgeTest, AResetWaitsForTheBridgeThreadAStopLeftBehind)
{
    ASSERT_TRUE(Midi::Jack::Synchronize());
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> open = gate->get_future().share();
    auto closing = std::make_shared<std::atomic<bool>>(false);
    Midi::Jack::SetBeforeCloseForTesting([open, closing] {
        *closing = true;
        open.wait();
    });
    Midi::Jack::SetStopWaitForTesting(std::chrono::milliseconds(200));
    auto reset = std::async(std::launch::async, [] { Midi::Jack::ResetForTesting(); });

    // Nothing fatal while the gate is shut: the bridge thread waits behind it.
    EXPECT_TRUE(Eventually([&] { return closing->load(); }));
    EXPECT_TRUE(Midi::Jack::LeftBehind()); // returns once the stop has given up waiting
    EXPECT_EQ(reset.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
        << "the reset returned while the bridge thread was still closing its client";
    gate->set_value();
    ASSERT_EQ(reset.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(Midi::Jack::LeftBehind());
    EXPECT_EQ(CountLogsContaining(TakeLogs(), "did not let the MIDI bridge go"), 1u);
}

// jackd tells every client, the closing one too, of each property of a port
// that goes; a client that closes with many named ports left would stop
// reading those notices first, and the server would block on them for good.
// Closed the bridge's way, such a client leaves, and the server answers.
TEST_F(JackBridgeTest, AClientWithManyNamedPortsClosesWithoutFreezingTheServer)
{
    // Without the bridge: its reading of pretty names while this client
    // writes them can deadlock inside jackd's metadata database (two lockers
    // in one process wait for each other there).
    Midi::Jack::ResetForTesting();
    jack_status_t status{};
    jack_client_t* bare = jack_client_open("bare", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                           &status, s_server->Name().c_str());
    ASSERT_NE(bare, nullptr);
    std::vector<jack_port_t*> ports;
    for (int i = 0; i < 64; ++i)
    {
        const std::string name = "Endpoint " + std::to_string(i / 2 + 1) + (i % 2 == 0 ? " in" : " out");
        jack_port_t* port = jack_port_register(bare, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                               i % 2 == 0 ? JackPortIsInput : JackPortIsOutput, 0);
        ASSERT_NE(port, nullptr);
        ASSERT_EQ(jack_set_property(bare, jack_port_uuid(port), JACK_METADATA_PRETTY_NAME,
                                    ("A long pretty name for endpoint " + name).c_str(), nullptr),
                  0);
        ports.push_back(port);
    }
    ASSERT_EQ(jack_activate(bare), 0);

    auto closed = std::async(std::launch::async, [&] { Midi::Jack::Detail::CloseClientCleanly(bare, ports); });
    const bool finished = closed.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished)
        s_server->Stop(); // lets the close return, so the test can end
    ASSERT_TRUE(finished) << "the close did not finish";

    // The server answers another client, and the ports are gone.
    auto observer = OpenPeer("observer");
    ASSERT_NE(observer->Client(), nullptr);
    EXPECT_EQ(jack_port_by_name(observer->Client(), "bare:Endpoint 1 in"), nullptr);
}

// libjack reports on its process thread too (a refused message, a failed
// cycle), through the same hook: there the report is only held, and the
// bridge thread hands it on. Every report is either handed on or counted.
TEST_F(JackBridgeTest, ReportsOfTheProcessThreadAreHandedOnByTheBridgeThread)
{
    struct Seen
    {
        std::mutex mutex;
        std::vector<std::string> messages;
        bool onReportingThread = false;
    };
    const auto seen = std::make_shared<Seen>();
    Midi::Jack::SetJackMessageHookForTesting([seen](const char* message) {
        std::lock_guard lock(seen->mutex);
        if (std::string_view(message).rfind("report ", 0) != 0)
            return;
        seen->messages.emplace_back(message);
        seen->onReportingThread = seen->onReportingThread || Midi::Jack::Detail::OnProcessThread();
    });
    ASSERT_NE(jack_error_callback, nullptr);
    constexpr int kReports = 40;
    std::thread reporter([] {
        Midi::Jack::Detail::OnProcessThreadStart(nullptr); // as libjack starts its process thread
        const std::string longer(400, 'x');
        for (int i = 0; i < kReports; ++i)
            jack_error_callback(("report " + std::to_string(i) + (i == 0 ? longer : "")).c_str());
    });
    reporter.join();

    const auto lostOf = [](const std::vector<PendingLogEntry>& logs) {
        std::uint64_t lost = 0;
        for (const auto& entry : logs)
            if (entry.message.find("more messages of its process thread were not kept") != std::string::npos)
                lost += std::stoull(entry.message.substr(std::string("JACK: ").size()));
        return lost;
    };
    std::vector<PendingLogEntry> logs;
    ASSERT_TRUE(Eventually([&] {
        auto more = TakeLogs();
        logs.insert(logs.end(), more.begin(), more.end());
        std::lock_guard lock(seen->mutex);
        return seen->messages.size() + lostOf(logs) == kReports;
    }));
    std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->onReportingThread);
    ASSERT_FALSE(seen->messages.empty());
    // In order, cut to a fixed length, and in the log as libjack's.
    EXPECT_EQ(seen->messages[0].size(), Midi::Jack::Detail::kHeldMessageBytes - 1);
    EXPECT_TRUE(std::is_sorted(seen->messages.begin(), seen->messages.end(), [](const auto& a, const auto& b) {
        return std::stoi(a.substr(7)) < std::stoi(b.substr(7));
    }));
    EXPECT_EQ(CountLogsContaining(logs, "JACK: report "), seen->messages.size());
}

class JackBridgeWithoutServerTest : public DeviceLayerTest
{
protected:
    void TearDown() override
    {
        Midi::Jack::ResetForTesting();
        DeviceLayerTest::TearDown();
    }
};

TEST_F(JackBridgeWithoutServerTest, TheProgramRunsAsBeforeAndSaysSoOnce)
{
    Midi::Jack::ResetForTesting();
    const std::string nowhere = "tavrin-no-server-" + std::to_string(getpid());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Midi::Jack::Start({nowhere, "Tavrin"}));
    EXPECT_FALSE(Midi::Jack::Start({nowhere, "Tavrin"}));
    // libjack's complaints go to our log, not to the terminal.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(Midi::Jack::IsRunning());
    EXPECT_FALSE(Midi::Jack::Synchronize());
    EXPECT_EQ(Midi::Jack::GetClientName(), "");

    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Info,
                        "No JACK server is running; MIDI stays within the program until one starts."),
              1u);
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& entry) { return entry.level != LogEntry::Level::Info &&
                                                                      entry.level != LogEntry::Level::Debug; }),
              0);

    // The in-process services work as ever.
    ASSERT_EQ(Midi::Init(), 0);
    Midi::RefreshPorts();
    EXPECT_NE(FindPort(LoopbackPortId(0, 1)), nullptr);
    Midi::Jack::Stop(); // harmless when not running
}

TEST(JackDeviceIds, AreStableNonZeroAndDifferByName)
{
    EXPECT_EQ(Midi::Jack::MakeDeviceUniqueId("system:midi_capture_1"),
              Midi::Jack::MakeDeviceUniqueId("system:midi_capture_1"));
    EXPECT_NE(Midi::Jack::MakeDeviceUniqueId("system:midi_capture_1"),
              Midi::Jack::MakeDeviceUniqueId("system:midi_capture_2"));
    EXPECT_NE(Midi::Jack::MakeDeviceUniqueId("a:b", 0), Midi::Jack::MakeDeviceUniqueId("a:b", 1));
    for (const char* name : {"", "a", "system:midi_playback_1"})
        EXPECT_NE(Midi::Jack::MakeDeviceUniqueId(name), 0);
}

// Bridges from ALSA name a device's ports with its ALSA client number, which
// changes when the device comes back; the id is made without it.
TEST(JackDeviceIds, IgnoreBracketedClientNumbers)
{
    struct Case
    {
        const char* name;
        const char* stable;
    };
    const Case cases[] = {
        {"a2j:Keystation [20] (capture): Keystation MIDI 1", "a2j:Keystation (capture): Keystation MIDI 1"},
        {"a2j:Midi Through [14] (playback): [0] Midi Through Port-0",
         "a2j:Midi Through (playback): Midi Through Port-0"},
        {"a2j:[128]", "a2j:"},
        {"synth:in", "synth:in"},
        {"odd:[] [x1] [12", "odd:[] [x1] [12"}, // no number, or not closed: kept
    };
    for (const Case& c : cases)
        EXPECT_EQ(Midi::Jack::StableDeviceName(c.name), c.stable) << c.name;
    EXPECT_EQ(Midi::Jack::MakeDeviceUniqueId("a2j:Keystation [20] (capture): Keystation MIDI 1"),
              Midi::Jack::MakeDeviceUniqueId("a2j:Keystation [24] (capture): Keystation MIDI 1"));
    EXPECT_NE(Midi::Jack::MakeDeviceUniqueId("a2j:Keystation [20] (capture): Keystation MIDI 1"),
              Midi::Jack::MakeDeviceUniqueId("a2j:Keystation [20] (playback): Keystation MIDI 1"));
}

} // namespace

// A port slot is given up only after the cycle that may still be using it
// has ended, however long the process thread takes to finish that cycle on a
// loaded machine: freeing it earlier leaves the callback writing through a
// port and queue that are gone.
TEST(JackPortSlots, ASlotIsFreedOnlyOnceTheCycleUnderWayHasEnded)
{
    namespace Detail = Midi::Jack::Detail;
    Midi::Jack::ResetForTesting(); // no bridge, so no real cycle runs
    Detail::Shared& shared = Detail::GetShared();
    const int slot = Detail::AcquireSlot();
    ASSERT_GE(slot, 0);
    Detail::ActivateSlot(slot);

    // A cycle begins, and its thread is kept from finishing it for well over
    // a second.
    shared.cycleSequence.fetch_add(1);
    std::atomic<bool> retired{false};
    std::thread bridgeThread([&] {
        Detail::RetireSlot(slot);
        retired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(retired.load());
    EXPECT_EQ(shared.slots[static_cast<std::size_t>(slot)].state.load(), Detail::kSlotRetiring);

    shared.cycleSequence.fetch_add(1); // the cycle ends
    bridgeThread.join();
    EXPECT_TRUE(retired.load());
    Detail::FreeSlot(slot);
    shared.slotCount.store(0);
}
