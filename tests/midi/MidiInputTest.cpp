#include "DeviceLayerTestSupport.h"

#include <cmath>

using namespace DeviceTest;
using Level = LogEntry::Level;

namespace
{

constexpr std::uint32_t kMidi1NoteOn = 0x20903C64;   // channel 0, note 60, velocity 100
constexpr std::uint32_t kMidi2NoteOn0 = 0x40903C00;  // MIDI 2.0 note on, two words
constexpr std::uint32_t kMidi2NoteOn1 = 0xC0000000;
constexpr std::uint32_t kClock = 0x10F80000;
constexpr std::uint32_t kMidi1Cc = 0x20B00740;

class MidiInputTest : public DeviceLayerTest
{
protected:
    void SetUp() override
    {
        DeviceLayerTest::SetUp();
        ASSERT_EQ(Midi::Init(), 0);
    }

    // A device source whose port is enabled; returns its reference.
    MidiServices::EndpointRef AddEnabledSource(const std::string& name, std::int32_t uniqueId)
    {
        const auto ref = AddSource(name, uniqueId);
        Midi::RefreshPorts();
        FindPort(SourcePortId(uniqueId))->enabled = true;
        return ref;
    }

    static std::vector<BackendCommand> InjectAndTake(MidiServices::EndpointRef source, std::uint32_t word)
    {
        auto list = OneList(0, {word});
        EXPECT_EQ(MidiServices::InjectEventList(source, list.List()), MidiServices::kNoError);
        EXPECT_TRUE(MidiServices::WaitUntilIdle());
        return TakeCommands();
    }
};

TEST_F(MidiInputTest, ConnectionsFollowTheEnabledAvailableInputs)
{
    const auto keys = AddEnabledSource("Keys", 10);
    AddSource("Idle", 11); // not enabled
    Midi::RefreshPorts();
    TakeLogs();
    Midi::UpdateConnections();

    ASSERT_EQ(Midi::g_connections.size(), 1u);
    Midi::InputConnection* record = Midi::g_connections[0].get();
    EXPECT_EQ(record->endpointId, "coremidi:source:10");
    EXPECT_EQ(record->endpointName, "Keys");
    EXPECT_EQ(record->sourceId, StringHash64("coremidi:source:10"));
    EXPECT_EQ(record->endpointRef, keys);
    EXPECT_TRUE(record->connected);
    auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Debug, "Updating MIDI connections..."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "Connected to Keys..."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "  ID: coremidi:source:10"), 1u);

    // A message from the source reaches the queue with the source id.
    auto commands = InjectAndTake(keys, kMidi1NoteOn);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].inputId, StringHash64("coremidi:source:10"));
    EXPECT_TRUE(commands[0].fromDevice);

    // Disabled: disconnected, the record stays.
    FindPort(SourcePortId(10))->enabled = false;
    Midi::UpdateConnections();
    EXPECT_FALSE(record->connected);
    logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Debug, "Disconnecting from Keys..."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "  ID: coremidi:source:10"), 1u);
    EXPECT_TRUE(InjectAndTake(keys, kMidi1NoteOn).empty());

    // Enabled again: the same record connects again.
    FindPort(SourcePortId(10))->enabled = true;
    Midi::UpdateConnections();
    ASSERT_EQ(Midi::g_connections.size(), 1u);
    EXPECT_EQ(Midi::g_connections[0].get(), record);
    EXPECT_TRUE(record->connected);
    EXPECT_EQ(CountLogs(TakeLogs(), Level::Debug, "Connected to Keys..."), 1u);
    EXPECT_EQ(InjectAndTake(keys, kMidi1NoteOn).size(), 1u);

    // Nothing changed: nothing is disconnected or connected again.
    Midi::UpdateConnections();
    logs = TakeLogs();
    EXPECT_EQ(CountLogsContaining(logs, "Connected to"), 0u);
    EXPECT_EQ(CountLogsContaining(logs, "Disconnecting"), 0u);
}

TEST_F(MidiInputTest, LoopbacksTheKeyboardAndOutputsAreNeverConnected)
{
    AddDestination("Synth", 5);
    Midi::RefreshPorts();
    for (Port& port : g_ports)
        port.enabled = true; // loopback input, keyboard and a destination
    Midi::UpdateConnections();
    EXPECT_TRUE(Midi::g_connections.empty());

    // A port whose endpoint the last scan did not find is not wanted either.
    Port stale;
    stale.endpointId = "coremidi:source:404";
    stale.direction = 1;
    stale.available = true;
    stale.enabled = true;
    g_ports.push_back(stale);
    Midi::UpdateConnections();
    EXPECT_TRUE(Midi::g_connections.empty());
}

TEST_F(MidiInputTest, FailedConnectIsRetriedAtTheNextUpdate)
{
    const auto keys = AddEnabledSource("Keys", 10);
    TakeLogs();
    MidiServices::FailNextCall(MidiServices::Call::ConnectSource, -10);
    Midi::UpdateConnections();
    ASSERT_EQ(Midi::g_connections.size(), 1u);
    EXPECT_FALSE(Midi::g_connections[0]->connected);
    auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Warning, "Failed to connect to Keys."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "  ID: coremidi:source:10"), 1u);
    EXPECT_TRUE(InjectAndTake(keys, kMidi1NoteOn).empty());

    Midi::UpdateConnections();
    EXPECT_TRUE(Midi::g_connections[0]->connected);
    EXPECT_EQ(InjectAndTake(keys, kMidi1NoteOn).size(), 1u);
}

TEST_F(MidiInputTest, ReplugGetsANewReferenceAndIsReconnected)
{
    const auto first = AddEnabledSource("Keys", 10);
    Midi::UpdateConnections();
    ASSERT_EQ(MidiServices::RemoveDevice(first), MidiServices::kNoError);
    const auto second = AddSource("Keys", 10);
    ASSERT_NE(first, second);
    Midi::RefreshPorts();
    Midi::UpdateConnections();
    ASSERT_EQ(Midi::g_connections.size(), 1u);
    EXPECT_EQ(Midi::g_connections[0]->endpointRef, second);
    EXPECT_TRUE(Midi::g_connections[0]->connected);
    EXPECT_EQ(InjectAndTake(second, kMidi1NoteOn).size(), 1u);
}

// A keyboard (source 1) playing through a route to a synth (destination 2,
// which keeps what reaches it), with the worker's passes run by hand.
class ReturningKeyboardTest : public MidiInputTest
{
protected:
    void SetUp() override
    {
        MidiInputTest::SetUp();
        m_keys = AddEnabledSource("Keys", 1);
        m_synth = AddDestination("Synth", 2);
        Midi::RefreshPorts();
        FindPort(DestinationPortId(2))->enabled = true;
        UpdateBackendPortSnapshot();
        Midi::UpdateConnections();
        Route route;
        route.inputs = {SourcePortId(1)};
        route.outputs = {DestinationPortId(2)};
        g_routes = {route};
        UpdateBackendRouteSnapshot(1);
        m_loop = BackendWorkerLoopState{};
        Pass();
    }

    // A message the keyboard sends now, stamped with the time it came.
    void Play(std::uint32_t word)
    {
        auto list = OneList(MidiServices::GetHostTime(), {word});
        ASSERT_EQ(MidiServices::InjectEventList(m_keys, list.List()), MidiServices::kNoError);
        ASSERT_TRUE(MidiServices::WaitUntilIdle());
    }

    // One pass of the worker: what is queued, then its periodic work.
    void Pass()
    {
        const Midi::SendPass pass;
        while (Midi::TakeBackendCommandBurst()) {
        }
        Midi::RunBackendPeriodicWork(m_loop, true, Midi::SteadyNowNs());
    }

    // The main thread's answer to a change of the system's MIDI setup.
    static void Rescan()
    {
        Midi::RefreshPorts();
        Midi::UpdateConnections();
    }

    // What the synth got since the last look, as it plays it: by time stamp.
    std::vector<std::uint32_t> Played()
    {
        std::vector<MidiServices::CapturedPacket> got = MidiServices::TakeCapturedPackets(m_synth);
        std::stable_sort(got.begin(), got.end(),
                         [](const auto& a, const auto& b) { return a.timeStamp < b.timeStamp; });
        std::vector<std::uint32_t> words;
        for (const auto& packet : got)
            words.insert(words.end(), packet.words.begin(), packet.words.end());
        return words;
    }

    MidiServices::EndpointRef m_keys = 0;
    MidiServices::EndpointRef m_synth = 0;
    BackendWorkerLoopState m_loop;
};

// The keyboard holds a key and the sustain pedal, strikes one more key just
// before it leaves (still queued for the worker when it goes), comes back
// under its unique id with a new endpoint and strikes the held key again.
// Its note-offs went nowhere while it was away, so the synth gets the
// releases of what it held - before the key struck again, which they must
// not cut, and never the key struck as it left - however briefly it was
// gone and whether or not a scan or the worker saw it away.
TEST_F(ReturningKeyboardTest, WhatItHeldEndsBeforeWhatItPlaysOnItsReturn)
{
    constexpr std::uint32_t kOn60 = 0x20903C64;
    constexpr std::uint32_t kPedalDown = 0x20B0407F;
    constexpr std::uint32_t kOn62 = 0x20903E64;
    constexpr std::uint32_t kOn60Again = 0x20903C50;
    constexpr std::uint32_t kOff60 = 0x20803C00;
    constexpr std::uint32_t kPedalUp = 0x20B04000;
    struct Case
    {
        const char* name;
        bool scanWhileAway;
        bool passWhileAway;
    };
    const Case cases[] = {
        {"gone and back between two scans", false, false},
        {"seen away by a scan the worker never took up", true, false},
        {"seen away by the worker", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Play(kOn60);
        Play(kPedalDown);
        Pass();
        ASSERT_EQ(Played(), (std::vector<std::uint32_t>{kOn60, kPedalDown}));
        const std::uint64_t incarnation = FindPort(SourcePortId(1))->incarnation;
        EXPECT_NE(incarnation, 0u);

        Play(kOn62);
        ASSERT_EQ(MidiServices::RemoveDevice(m_keys), MidiServices::kNoError);
        if (c.scanWhileAway)
            Rescan();
        if (c.passWhileAway)
            Pass();
        m_keys = AddSource("Keys", 1);
        Rescan();
        const std::uint64_t returned = FindPort(SourcePortId(1))->incarnation;
        EXPECT_GT(returned, incarnation);
        Play(kOn60Again);
        Pass();
        EXPECT_EQ(Played(), (std::vector<std::uint32_t>{kOff60, kPedalUp, kOn60Again}));

        // The key struck again ends with its own release; a scan that finds
        // the keyboard where it was changes nothing.
        Play(kOff60);
        Rescan();
        EXPECT_EQ(FindPort(SourcePortId(1))->incarnation, returned);
        Pass();
        EXPECT_EQ(Played(), (std::vector<std::uint32_t>{kOff60}));
    }
}

TEST_F(MidiInputTest, EventListsAreCutByMessageType)
{
    const std::uint64_t source = 0xABCDEF;
    MidiServices::EventListBuffer buffer(1024);
    // One packet: a MIDI 2.0 note (2 words), a clock (1), a MIDI 1.0 CC (1).
    ASSERT_TRUE(buffer.Add(5000, std::vector<std::uint32_t>{kMidi2NoteOn0, kMidi2NoteOn1, kClock, kMidi1Cc}));
    // Next packet: a 128-bit data message (4 words) and a note behind it.
    ASSERT_TRUE(buffer.Add(6000, std::vector<std::uint32_t>{0x50000001, 2, 3, 4, kMidi1NoteOn}));
    // Then a packet whose last words start a 4-word message: the words left
    // would read as a clock and a CC, but they belong to the cut message...
    ASSERT_TRUE(buffer.Add(7000, std::vector<std::uint32_t>{kMidi1Cc, 0x50000001, kClock, kMidi1Cc}));
    // ...and one more packet that is still read.
    ASSERT_TRUE(buffer.Add(8000, std::vector<std::uint32_t>{kClock}));

    Midi::ProcessEventList(source, buffer.List());
    const auto commands = TakeCommands();
    struct Expected
    {
        std::uint64_t timestamp;
        std::uint64_t wordCount;
        Midi::MIDIPacket packet;
    };
    const std::vector<Expected> expected{
        {5000, 2, {{kMidi2NoteOn0, kMidi2NoteOn1, 0, 0}}}, {5000, 1, {{kClock, 0, 0, 0}}},
        {5000, 1, {{kMidi1Cc, 0, 0, 0}}},                   {6000, 4, {{0x50000001, 2, 3, 4}}},
        {6000, 1, {{kMidi1NoteOn, 0, 0, 0}}},               {7000, 1, {{kMidi1Cc, 0, 0, 0}}},
        {8000, 1, {{kClock, 0, 0, 0}}},
    };
    ASSERT_EQ(commands.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].kind, kBackendCommandProcessPacket);
        EXPECT_EQ(commands[i].inputId, source);
        EXPECT_EQ(commands[i].timestamp, expected[i].timestamp);
        EXPECT_EQ(commands[i].wordCount, expected[i].wordCount);
        EXPECT_EQ(commands[i].packet, expected[i].packet);
        EXPECT_EQ(commands[i].routeId, kBackendNoId);
        EXPECT_TRUE(commands[i].fromDevice);
        EXPECT_EQ(commands[i].send, &Midi::SendReceivedPacket);
    }

    Midi::ProcessEventList(source, nullptr);
    EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(MidiInputTest, TimeStampsBecomeSteadyTimes)
{
    // A 24 MHz host clock: nanoseconds = ticks x 125 / 3, 24000 ticks per ms.
    UseFakeClocks(5'000'000'000, 900'000'000'000ull);
    MidiServices::SetHostTimeBaseForTesting({125, 3});
    const Midi::MIDIPacket note{{kMidi1NoteOn, 0, 0, 0}};

    struct Case
    {
        std::uint64_t timestamp;
        double steadyMs;
    };
    const Case cases[] = {
        {0, 5000.0},                         // now
        {900'000'024'000ull, 5001.0},        // 1 ms ahead
        {900'000'000'000ull - 48000, 4998.0}, // 2 ms ago: an earlier time
        {1, 5000.0},                         // so far back it would be negative: now
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timestamp);
        Midi::ProcessUmp(7, note, 1, true, c.timestamp);
        const auto commands = TakeCommands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_NEAR(commands[0].steadyMs, c.steadyMs, 1e-6);
        EXPECT_EQ(commands[0].timestamp, c.timestamp);
    }
}

TEST_F(MidiInputTest, NothingIsProcessedOnceShutdownStarted)
{
    const auto keys = AddEnabledSource("Keys", 10);
    Midi::UpdateConnections();
    Midi::g_shuttingDown = true;
    EXPECT_TRUE(InjectAndTake(keys, kMidi1NoteOn).empty());
    auto list = OneList(0, {kMidi1NoteOn});
    Midi::ProcessEventList(1, list.List());
    Midi::ProcessUmp(1, Midi::MIDIPacket{{kMidi1NoteOn, 0, 0, 0}}, 1, true, 0);
    Midi::SendKeyboardNote(60, 100, 0, true);
    EXPECT_TRUE(TakeCommands().empty());

    // After the session closed, the source keeps sending into nothing.
    Midi::Shutdown();
    EXPECT_EQ(MidiServices::InjectEventList(keys, list.List()), MidiServices::kNoError);
    EXPECT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_TRUE(TakeCommands().empty());
}

TEST_F(MidiInputTest, KeyboardMessagesEnterAsTheKeyboardsSource)
{
    UseFakeClocks(2'000'000'000, 1234);
    Midi::SendKeyboardNote(60, 100, 0, false);
    Midi::SendKeyboardNote(64, 90, 3, true);
    Midi::SendKeyboardControlChange(64, 127, 15);
    const auto commands = TakeCommands();
    ASSERT_EQ(commands.size(), 3u);
    const std::uint32_t expectedWords[] = {0x20803C00, 0x20934000 | 90, 0x20BF407F};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(commands[i].packet, (Midi::MIDIPacket{{expectedWords[i], 0, 0, 0}}));
        EXPECT_EQ(commands[i].inputId, StringHash64("tavrin:onscreen-keyboard-input"));
        EXPECT_EQ(commands[i].inputId, MakeVirtualKeyboardInputPort().endpointHash);
        EXPECT_FALSE(commands[i].fromDevice);
        EXPECT_EQ(commands[i].wordCount, 1u);
        EXPECT_EQ(commands[i].timestamp, 0u);
        EXPECT_DOUBLE_EQ(commands[i].steadyMs, 2000.0);
    }
}

// What the receive path's send callback hands on.
struct SinkRecord
{
    int calls = 0;
    std::uint64_t inputId = 0;
    std::uint64_t outputId = 0;
    Midi::MIDIPacket packet;
    std::uint64_t timestamp = 0;
};
SinkRecord g_sinkRecord;

void RecordingSink(const Port&, RouteEntry&, std::uint64_t inputId, std::uint64_t outputId, Midi::MIDIPacket packet,
                   unsigned long, std::uint64_t timestamp)
{
    ++g_sinkRecord.calls;
    g_sinkRecord.inputId = inputId;
    g_sinkRecord.outputId = outputId;
    g_sinkRecord.packet = packet;
    g_sinkRecord.timestamp = timestamp;
}

TEST_F(MidiInputTest, CommandsSendThroughTheEnginesSendDoor)
{
    Midi::SendKeyboardNote(60, 100, 0, true);
    const auto commands = TakeCommands();
    ASSERT_EQ(commands.size(), 1u);
    g_sinkRecord = {};
    Midi::SetProcessedPacketSink(&RecordingSink);
    RouteEntry entry;
    const Port output;
    const Midi::MIDIPacket packet{{0x20904064, 0, 0, 0}};
    commands[0].send(output, commands[0].route, entry, 11, 22, packet, 1, 333);
    EXPECT_EQ(g_sinkRecord.calls, 1);
    EXPECT_EQ(g_sinkRecord.inputId, 11u);
    EXPECT_EQ(g_sinkRecord.outputId, 22u);
    EXPECT_EQ(g_sinkRecord.packet, packet);
    EXPECT_EQ(g_sinkRecord.timestamp, 333u);
}

} // namespace
