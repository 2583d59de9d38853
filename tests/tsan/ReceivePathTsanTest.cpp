// Built in the ThreadSanitizer configuration: the receive path as the program
// runs it. Outside devices play into the device layer from several threads:
// two call its receive function directly, as the system MIDI threads do, and
// one injects lists that the MIDI services deliver on their own thread. The
// backend worker thread plays the messages through routes with modifiers
// (a failing script among them), voice splitting and an arpeggiator and sends
// them to device destinations through the device layer's send. The main
// thread meanwhile publishes new route, port and output snapshots, takes one
// synth away and brings it back (the worker keeps what it misses), has the
// injected keyboard leave and come back under a new endpoint (the worker
// releases what it held), reads the worker's activity snapshot and drains
// the interface and log queues, as the frame and the tick do.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "midi/MidiInput.h"
#include "midi/MidiOutput.h"
#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiServicesEventList.h"
#include "midi/MidiSession.h"
#include "midi/StringHash.h"
#include "model/Route.h"
#include "model/Settings.h"

namespace
{

constexpr int kDirectReceivers = 2;
constexpr int kListsPerReceiver = 2000;

std::uint64_t SourcePortId(std::int32_t uniqueId)
{
    return StringHash64("coremidi:source:" + std::to_string(uniqueId) + ":0:1");
}

std::uint64_t DestinationPortId(std::int32_t uniqueId)
{
    return StringHash64("coremidi:destination:" + std::to_string(uniqueId) + ":0:2");
}

Port* FindPort(std::uint64_t id)
{
    for (Port& port : g_ports)
        if (port.uniqueId == id)
            return &port;
    return nullptr;
}

// The route set after `edit` edits: a plain route, a splitting one and one
// with an arpeggiator, all from the three keyboards to the two synths.
std::vector<Route> MakeRoutes(int edit)
{
    Route plain;
    plain.uniqueId = 1;
    plain.inputs = {SourcePortId(1), SourcePortId(2), SourcePortId(3)};
    Tavrin::AddOutput(plain, DestinationPortId(11));
    Tavrin::AddOutput(plain, DestinationPortId(12));
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.transpose = static_cast<std::int8_t>(edit % 12);
    Tavrin::Modifier failing;
    failing.uniqueId = 99;
    failing.type = Tavrin::ModifierType::Lua;
    failing.luaScript = "function onNoteOn(n, v, c) error('no') end";
    plain.modifiers = {transpose, failing};

    Route split = plain;
    split.uniqueId = 2;
    split.voiceSplitting = static_cast<std::uint8_t>(edit % 3);
    split.enabled = edit % 5 != 0;

    Route arpeggiated = plain;
    arpeggiated.uniqueId = 3;
    Tavrin::Processor arpeggiator;
    arpeggiator.uniqueId = 77;
    arpeggiator.sourcePortId = edit % 2 == 0 ? SourcePortId(1) : DestinationPortId(11);
    arpeggiated.processors = {arpeggiator};
    return {plain, split, arpeggiated};
}

// Note-ons and their note-offs of one keyboard, a pair per list, and half a
// system exclusive message (its start, then its end in the next list): the
// receive thread gathers the message and hands it to the worker whole.
MidiServices::EventListBuffer KeyList(int index, int keyboard)
{
    MidiServices::EventListBuffer list(288, MidiServices::Protocol::Midi1);
    const auto note = static_cast<std::uint32_t>(48 + (index * 7 + keyboard) % 24);
    const std::array<std::uint32_t, 1> on{0x20900000u | (note << 8) | 100u};
    const std::array<std::uint32_t, 1> off{0x20800000u | (note << 8)};
    const std::uint32_t sysExStatus = index % 2 == 0 ? 1u : 3u;
    const std::array<std::uint32_t, 2> sysEx{0x30060000u | (sysExStatus << 20) |
                                                 (static_cast<std::uint32_t>(keyboard) << 8) |
                                                 static_cast<std::uint32_t>(index & 0x7F),
                                             0x01020304u};
    list.Add(0, on);
    list.Add(0, off);
    list.Add(0, sysEx);
    return list;
}

TEST(ReceivePathTsan, ReceiveThreadsWorkerAndMainThreadShareOnlyWhatIsGuarded)
{
    Midi::ResetForTesting();
    MidiServices::ResetForTesting();
    BackendWorker::ResetForTesting();
    ProgramState::ResetForTesting();
    ActivityRecording::ResetForTesting();
    Tavrin::Logging::ResetForTesting();
    g_settings = Tavrin::Settings{};

    ASSERT_EQ(Midi::Init(), 0);
    std::array<MidiServices::EndpointRef, 3> keyboards{};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(MidiServices::AddDeviceSource({"Keys " + std::to_string(i + 1), {}, i + 1}, &keyboards[i]),
                  MidiServices::kNoError);
    // The one the services deliver from, which the main thread replaces.
    std::atomic<MidiServices::EndpointRef> injected{keyboards[2]};
    std::atomic<std::uint64_t> delivered{0};
    std::array<MidiServices::EndpointRef, 2> synths{};
    const auto addSynth = [&](int index) {
        const int id = 11 + index;
        return MidiServices::AddDeviceDestination(
            {"Synth " + std::to_string(id), {}, id},
            [&](const MidiServices::EventList& list, void*) { delivered.fetch_add(list.numPackets); },
            &synths[static_cast<std::size_t>(index)]);
    };
    ASSERT_EQ(addSynth(0), MidiServices::kNoError);
    ASSERT_EQ(addSynth(1), MidiServices::kNoError);

    // The start-up order: scan, start the worker, enable, publish, connect.
    Midi::RefreshPorts();
    Midi::StartBackendWorker();
    for (std::uint64_t id : {SourcePortId(1), SourcePortId(2), SourcePortId(3), DestinationPortId(11),
                             DestinationPortId(12)}) {
        Port* port = FindPort(id);
        ASSERT_NE(port, nullptr);
        port->enabled = true;
    }
    UpdateBackendPortSnapshot();
    Midi::UpdateConnections();
    g_routes = MakeRoutes(0);
    UpdateBackendRouteSnapshot(0);

    std::vector<std::thread> receivers;
    for (int k = 0; k < kDirectReceivers; ++k) {
        const std::uint64_t source = FindPort(SourcePortId(k + 1))->endpointHash;
        receivers.emplace_back([source, k] {
            for (int i = 0; i < kListsPerReceiver; ++i) {
                const MidiServices::EventListBuffer list = KeyList(i, k);
                Midi::ProcessEventList(source, list.List());
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    }
    receivers.emplace_back([&] {
        for (int i = 0; i < kListsPerReceiver; ++i) {
            const MidiServices::EventListBuffer list = KeyList(i, 2);
            MidiServices::InjectEventList(injected.load(), list.List());
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    // The main thread: edits published while the messages flow.
    std::atomic<bool> receiving{true};
    std::thread watcher([&] {
        for (std::thread& receiver : receivers)
            receiver.join();
        receiving.store(false);
    });
    std::uint64_t edits = 0;
    std::size_t routesSeen = 0;
    while (receiving.load()) {
        ++edits;
        g_routes = MakeRoutes(static_cast<int>(edits));
        UpdateBackendRouteSnapshot(edits);
        Port* synth = FindPort(DestinationPortId(edits % 2 == 0 ? 11 : 12));
        synth->enabled = edits % 4 != 0;
        UpdateBackendPortSnapshot();
        Midi::PublishMacMidiOutputSnapshot();
        if (edits % 8 == 0) {
            // The second synth's program closes, or opens again.
            if (synths[1] != 0) {
                MidiServices::RemoveDevice(synths[1]);
                synths[1] = 0;
            } else {
                ASSERT_EQ(addSynth(1), MidiServices::kNoError);
            }
            Midi::RefreshPorts();
        } else if (edits % 8 == 4) {
            // The third keyboard leaves and comes back between two scans.
            MidiServices::RemoveDevice(injected.load());
            MidiServices::EndpointRef back = 0;
            ASSERT_EQ(MidiServices::AddDeviceSource({"Keys 3", {}, 3}, &back), MidiServices::kNoError);
            injected.store(back);
            Midi::RefreshPorts();
            Midi::UpdateConnections();
        }
        routesSeen = std::max(routesSeen, LoadRouteEntryUiSnapshot()->size());
        Event event;
        while (g_events.TryDequeue(event)) {
        }
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    watcher.join();
    MidiServices::WaitUntilIdle();
    Midi::StopBackendWorker();
    Midi::Shutdown();

    EXPECT_GT(edits, 0u);
    EXPECT_GT(delivered.load(), 0u);
    EXPECT_GT(routesSeen, 0u);

    Midi::ResetForTesting();
    MidiServices::ResetForTesting();
    BackendWorker::ResetForTesting();
    ProgramState::ResetForTesting();
    ActivityRecording::ResetForTesting();
    Tavrin::Logging::ResetForTesting();
}

} // namespace
