// A note from an outside device passes a route with a transpose and leaves
// both to a device destination and through a loopback to another program,
// with the backend worker running on its own thread.

#include "DeviceLayerTestSupport.h"

#include "model/Modifier.h"

#include <chrono>
#include <thread>

using namespace DeviceTest;

namespace
{

class DeviceEndToEndTest : public DeviceLayerTest
{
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

    // The route's activity was stamped on the worker.
    Midi::StopBackendWorker();
    const RouteEntry& entry = g_routeEntries.at(route.uniqueId);
    EXPECT_GT(entry.lastActivityMs, 0u);
    EXPECT_EQ(entry.inputActivityMs.count(SourcePortId(1)), 1u);
    EXPECT_EQ(entry.outputActivityMs.count(DestinationPortId(2)), 1u);
    EXPECT_EQ(entry.outputActivityMs.count(LoopbackPortId(0, 2)), 1u);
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

} // namespace
