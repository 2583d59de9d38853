// A note from an outside device passes a route with a transpose and leaves
// both to a device destination and through a loopback to another program,
// with the backend worker running on its own thread; system exclusive
// messages cross a route whole or not at all, and never mix.

#include "DeviceLayerTestSupport.h"

#include "midi/JackMidiConvert.h"
#include "model/Modifier.h"

#include <chrono>
#include <thread>

using namespace DeviceTest;

namespace
{

using Bytes = std::vector<std::uint8_t>;

class DeviceEndToEndTest : public DeviceLayerTest
{
protected:
    // Sources "Keys" (1) and "Pads" (3) routed to the device "Synth" (2),
    // whose lists `synth` records, with the worker running.
    void StartRouteToSynth(ListRecorder& synth)
    {
        ASSERT_EQ(Midi::Init(), 0);
        m_keys = AddSource("Keys", 1);
        m_pads = AddSource("Pads", 3);
        AddDestination("Synth", 2, synth.Handler());
        Midi::RefreshPorts();
        Midi::StartBackendWorker();
        for (const std::uint64_t id : {SourcePortId(1), SourcePortId(3), DestinationPortId(2)})
            FindPort(id)->enabled = true;
        UpdateBackendPortSnapshot();
        Midi::UpdateConnections();
        Route route;
        route.inputs = {SourcePortId(1), SourcePortId(3)};
        route.outputs = {DestinationPortId(2)};
        g_routes = {route};
        UpdateBackendRouteSnapshot(1);
    }

    // A message of `total` bytes, F0 and F7 included; `seed` tells messages apart.
    static Bytes SysEx(std::size_t total, std::uint8_t seed)
    {
        Bytes bytes{0xF0};
        for (std::size_t i = 0; i + 2 < total; ++i)
            bytes.push_back(static_cast<std::uint8_t>((i * 7 + seed) % 128));
        bytes.push_back(0xF7);
        return bytes;
    }

    // The packets of `words` (whole messages) from `source`, in lists of at
    // most `packetsPerList` messages each.
    static void Inject(MidiServices::EndpointRef source, const std::vector<std::uint32_t>& words,
                       std::size_t packetsPerList = 1000)
    {
        MidiServices::EventListBuffer list(16384);
        std::size_t inList = 0;
        for (std::size_t at = 0; at < words.size();) {
            const std::size_t count = Midi::MIDIPacket::WordCount(words[at] >> 28);
            const std::span<const std::uint32_t> message(&words[at], count);
            if (inList == packetsPerList || !list.Add(0, message)) {
                ASSERT_EQ(MidiServices::InjectEventList(source, list.List()), MidiServices::kNoError);
                list.Clear();
                inList = 0;
                ASSERT_TRUE(list.Add(0, message));
            }
            ++inList;
            at += count;
        }
        ASSERT_EQ(MidiServices::InjectEventList(source, list.List()), MidiServices::kNoError);
    }

    // What a MIDI 1.0 device makes of everything `synth` got, in order.
    static std::vector<Bytes> ReceivedMessages(ListRecorder& synth)
    {
        std::vector<std::uint32_t> words;
        for (const auto& packet : synth.Take())
            words.insert(words.end(), packet.words.begin(), packet.words.end());
        return Midi::Jack::UmpToMidi1Messages(words);
    }

    // Waits until the worker has taken and sent what was handed to it: a
    // note sent after it arrives.
    static void Flush(MidiServices::EndpointRef source, ListRecorder& synth)
    {
        constexpr std::uint32_t kNote = 0x20903C64; // no word of a system exclusive packet
        Inject(source, {kNote});
        std::unique_lock lock(synth.mutex);
        ASSERT_TRUE(synth.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return std::any_of(synth.packets.begin(), synth.packets.end(), [&](const auto& packet) {
                return std::find(packet.words.begin(), packet.words.end(), kNote) != packet.words.end();
            });
        }));
    }

    MidiServices::EndpointRef m_keys = 0;
    MidiServices::EndpointRef m_pads = 0;
};

TEST_F(DeviceEndToEndTest, DeviceNoteThroughATransposingRouteReachesDeviceAndLoopbackListener)
{
    ASSERT_EQ(Midi::Init(), 0);
    const auto keys = AddSource("Keys", 1);
    ListRecorder synth;
    AddDestination("Synth", 2, synth.Handler());

    ListRecorder peer;
    MidiServices::ClientRef peerClient = 0;
    MidiServices::PortRef peerIn = 0;
    ASSERT_EQ(MidiServices::CreateClient("Peer", {}, &peerClient), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateInputPort(peerClient, "Peer In", MidiServices::Protocol::Midi2, peer.Handler(),
                                            &peerIn),
              MidiServices::kNoError);
    ASSERT_EQ(MidiServices::ConnectSource(peerIn, Midi::g_loopbacks[0]->source, nullptr), MidiServices::kNoError);

    // The start-up order: scan, start the worker, enable, publish, connect.
    Midi::RefreshPorts();
    Midi::StartBackendWorker();
    FindPort(SourcePortId(1))->enabled = true;
    FindPort(DestinationPortId(2))->enabled = true;
    UpdateBackendPortSnapshot();
    Midi::UpdateConnections();

    Route route;
    route.inputs = {SourcePortId(1)};
    route.outputs = {DestinationPortId(2), LoopbackPortId(0, 2)};
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.transpose = 7;
    route.modifiers = {transpose};
    g_routes = {route};
    UpdateBackendRouteSnapshot(1);

    auto list = OneList(0, {0x20903C64}); // note on 60, velocity 100
    ASSERT_EQ(MidiServices::InjectEventList(keys, list.List()), MidiServices::kNoError);

    ASSERT_TRUE(synth.WaitForPackets(1));
    ASSERT_TRUE(peer.WaitForPackets(1));
    const auto atSynth = synth.Take();
    const auto atPeer = peer.Take();
    ASSERT_EQ(atSynth.size(), 1u);
    ASSERT_EQ(atPeer.size(), 1u);

    // The device gets the transposed MIDI 1.0 note as it left the route.
    EXPECT_EQ(atSynth[0].words, (std::vector<std::uint32_t>{0x20904364}));
    // The loopback listener gets it as MIDI 2.0.
    const Midi::MIDIPacket expected = Midi::MIDIPacket{{0x20904364, 0, 0, 0}}.ToMidi2();
    EXPECT_EQ(atPeer[0].words, (std::vector<std::uint32_t>{expected.words[0], expected.words[1]}));
    EXPECT_NE(atPeer[0].timeStamp, 0u);

    // The route's activity was stamped on the worker. (The releases the stop
    // sends reach the receivers before they go.)
    Midi::StopBackendWorker();
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    const RouteEntry& entry = g_routeEntries.at(route.uniqueId);
    EXPECT_GT(entry.lastActivityMs, 0u);
    EXPECT_EQ(entry.inputActivityMs.count(SourcePortId(1)), 1u);
    EXPECT_EQ(entry.outputActivityMs.count(DestinationPortId(2)), 1u);
    EXPECT_EQ(entry.outputActivityMs.count(LoopbackPortId(0, 2)), 1u);
}

// A stop ends what the outputs still sound: the worker carries out what was
// queued before it was told to stop (two keys and the sustain pedal pressed,
// a third key), then the synth gets the release of every key and of the
// pedal, notes first, and nothing after them.
TEST_F(DeviceEndToEndTest, AStoppingWorkerReleasesWhatTheSynthStillSoundsAfterItsLastCommands)
{
    ListRecorder synth;
    StartRouteToSynth(synth);
    Inject(m_keys, {0x20903C2A, 0x2090402A, 0x20B0407F, 0x2090432A});
    // Received on the services' own thread and queued for the worker.
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    Midi::StopBackendWorker();
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    EXPECT_EQ(ReceivedMessages(synth), (std::vector<Bytes>{{0x90, 60, 42},
                                                           {0x90, 64, 42},
                                                           {0xB0, 64, 127},
                                                           {0x90, 67, 42},
                                                           {0x80, 60, 0},
                                                           {0x80, 64, 0},
                                                           {0x80, 67, 0},
                                                           {0xB0, 64, 0}}));
}

// What the interface shows of a route's traffic comes from the worker's
// activity snapshot, and the activity stamps of what a pass sends are made
// when the pass hands its messages on, at its end. A snapshot that falls due
// in the pass that sends must still show them: otherwise every message
// showed only with the next pass (the next message, or the next beat of the
// route's clock, up to half a second later), when its light has nearly
// faded. The worker's passes are run here one by one, as its loop runs them.
TEST_F(DeviceEndToEndTest, ASnapshotDueInThePassThatSendsShowsWhatItSent)
{
    ASSERT_EQ(Midi::Init(), 0);
    const auto keys = AddSource("Keys", 1);
    ListRecorder synth;
    AddDestination("Synth", 2, synth.Handler());
    Midi::RefreshPorts();
    FindPort(SourcePortId(1))->enabled = true;
    FindPort(DestinationPortId(2))->enabled = true;
    UpdateBackendPortSnapshot();
    Midi::UpdateConnections();
    Route route;
    route.inputs = {SourcePortId(1)};
    route.outputs = {DestinationPortId(2)};
    g_routes = {route};
    UpdateBackendRouteSnapshot(1);

    BackendWorkerLoopState loop;
    // The passes: what is queued, then the periodic work with a snapshot
    // due (the last one is long past), all in one send pass.
    const auto pass = [&] {
        const Midi::SendPass sendPass;
        const bool took = Midi::TakeBackendCommandBurst();
        loop.lastUiSnapshotNs = Midi::SteadyNowNs() - 1000000000;
        Midi::RunBackendPeriodicWork(loop, took, Midi::SteadyNowNs());
    };
    pass(); // the wake-ups of the set-up
    const auto shown = [&] {
        const RouteEntryUiSnapshot snapshot = LoadRouteEntryUiSnapshot();
        const auto it = snapshot->find(route.uniqueId);
        return it == snapshot->end() ? RouteEntryUiState{} : it->second;
    };

    for (const std::uint32_t word : {0x20903C64u, 0x20803C00u}) {
        const std::uint64_t sentAt = static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
        auto list = OneList(0, {word});
        ASSERT_EQ(MidiServices::InjectEventList(keys, list.List()), MidiServices::kNoError);
        // Received on the services' own thread, then queued for the worker.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_backendCommandSignal.Count() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(g_backendCommandSignal.Count(), 0) << "the message was not queued";
        pass();
        ASSERT_TRUE(synth.WaitForPackets(word == 0x20903C64u ? 1 : 2));
        const RouteEntryUiState state = shown();
        EXPECT_GE(state.lastActivityMs, sentAt);
        EXPECT_GE(state.inputActivityMs.count(SourcePortId(1)) ? state.inputActivityMs.at(SourcePortId(1)) : 0,
                  sentAt);
        EXPECT_GE(state.outputActivityMs.count(DestinationPortId(2)) ? state.outputActivityMs.at(DestinationPortId(2))
                                                                      : 0,
                  sentAt);
    }
}

// The longest message the program takes (32768 bytes, 5461 packets, more
// than the worker's queue holds) passes whole while the worker takes the
// queue meanwhile; one byte more is dropped whole, with a warning naming it,
// and so is one whose end never came.
TEST_F(DeviceEndToEndTest, SystemExclusiveMessagesCrossARouteWholeOrNotAtAll)
{
    ListRecorder synth;
    StartRouteToSynth(synth);
    const Bytes longest = SysEx(Midi::kMaxSysExMessageBytes, 1);
    Inject(m_keys, Midi::Jack::Midi1BytesToUmp(longest));
    Flush(m_keys, synth);
    EXPECT_EQ(ReceivedMessages(synth), (std::vector<Bytes>{longest, {0x90, 60, 100}}));

    const Bytes tooLong = SysEx(Midi::kMaxSysExMessageBytes + 1, 2);
    Inject(m_keys, Midi::Jack::Midi1BytesToUmp(tooLong));
    std::vector<std::uint32_t> unended = Midi::Jack::Midi1BytesToUmp(SysEx(600, 3));
    unended.resize(unended.size() - 2); // its last packet never comes
    Inject(m_keys, unended);
    const Bytes next = SysEx(100, 4);
    Inject(m_keys, Midi::Jack::Midi1BytesToUmp(next));
    Flush(m_keys, synth);
    EXPECT_EQ(ReceivedMessages(synth), (std::vector<Bytes>{next, {0x90, 60, 100}}));

    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Warning,
                        "Dropped a system exclusive message (F0 02 09 10 17 ..., 32769 bytes) from Keys: longer "
                        "than the 32768 bytes a message may have."),
              1u);
    EXPECT_EQ(CountLogs(logs, LogEntry::Level::Warning,
                        "Dropped a system exclusive message (F0 03 0A 11 18 ..., 596 bytes) from Keys: its end "
                        "never came."),
              1u);
}

// Two devices play into one output, their messages in pieces that take
// turns: A's start, B's start, A's end, B's end. The output gets A and B,
// each whole, never the one made of B's start and A's end.
TEST_F(DeviceEndToEndTest, SystemExclusiveMessagesOfTwoSourcesAreNeverSpliced)
{
    ListRecorder synth;
    StartRouteToSynth(synth);
    const Bytes a = SysEx(600, 10);
    const Bytes b = SysEx(600, 20);
    const std::vector<std::uint32_t> aWords = Midi::Jack::Midi1BytesToUmp(a);
    const std::vector<std::uint32_t> bWords = Midi::Jack::Midi1BytesToUmp(b);
    const auto half = [](const std::vector<std::uint32_t>& words, bool first) {
        const std::size_t middle = words.size() / 4 * 2; // on a packet boundary
        return first ? std::vector<std::uint32_t>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(middle))
                     : std::vector<std::uint32_t>(words.begin() + static_cast<std::ptrdiff_t>(middle), words.end());
    };
    for (const auto& [source, words] : {std::pair{m_keys, half(aWords, true)}, std::pair{m_pads, half(bWords, true)},
                                        std::pair{m_keys, half(aWords, false)},
                                        std::pair{m_pads, half(bWords, false)}}) {
        Inject(source, words);
        ASSERT_TRUE(MidiServices::WaitUntilIdle());
    }
    Flush(m_pads, synth);
    EXPECT_EQ(ReceivedMessages(synth), (std::vector<Bytes>{a, b, {0x90, 60, 100}}));
}

} // namespace
