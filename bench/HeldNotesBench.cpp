// What the worker pays per message when many notes are held: one message
// through ProcessMidiPacketNow plus the worker pass after it (orphan release
// and arpeggiator pass), first with nothing held, then with every key of one
// channel held 32 deep on the route's output (note-ons without note-offs).
// The traffic is note-ons and note-offs of 24 keys in turn on that channel.
//
// Route kinds (argument 0): 0 a plain route with a transpose and a velocity
// curve, 1 the same splitting its notes over two voices, 2 an arpeggiator
// capturing on the input, 3 an arpeggiator capturing on the output.
// Argument 1: 1 = the keys are held. The figure to compare is the time per
// message of a kind held and not held.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/EngineSetUp.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace
{

using namespace BenchEngine;

constexpr std::uint64_t kSource = 0x7150;
constexpr std::uint64_t kInput = 71;
constexpr std::uint64_t kOutput = 72;
constexpr std::uint64_t kSecondOutput = 73;
constexpr std::uint64_t kRoute = 74;

void SetUp(int kind)
{
    ResetEngine();
    Midi::SetProcessedPacketSink(&DiscardDeviceSend);
    PublishPorts(
        {MakePort(kInput, 1, kSource), MakePort(kOutput, 2, kOutput), MakePort(kSecondOutput, 2, kSecondOutput)});

    Route route;
    route.uniqueId = kRoute;
    route.inputs = {kInput};
    route.outputs = {kOutput};
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    transpose.transpose = 12;
    Tavrin::Modifier curve;
    curve.type = Tavrin::ModifierType::Velocity;
    curve.curveStrength = 0.4;
    route.modifiers = {transpose, curve};
    if (kind == 1) {
        route.outputs = {kOutput, kSecondOutput};
        route.voiceSplitting = 1;
    } else if (kind == 2 || kind == 3) {
        Tavrin::Processor arpeggiator;
        arpeggiator.sourcePortId = kind == 2 ? kInput : kOutput;
        route.processors = {arpeggiator};
    }
    PublishRoutes({route});
}

void Drain()
{
    Event event;
    while (g_events.TryDequeue(event)) {
    }
    ArpeggiatorStepEvent step;
    while (g_arpeggiatorStepEvents.TryDequeue(step)) {
    }
}

void Process(const Midi::MIDIPacket& packet)
{
    ProcessMidiPacketNow(kSource, packet, 1, 0, Midi::SteadyNowMs(), kBackendNoId, true, &DiscardSend);
}

void BM_WorkerWithHeldNotes(benchmark::State& state)
{
    SetUp(static_cast<int>(state.range(0)));
    if (state.range(1) != 0) {
        for (int depth = 0; depth < 32; ++depth) {
            for (int key = 0; key < 128; ++key)
                Process(Midi::MIDIPacket::CreateNote(false, 0, 0x9, 0, static_cast<std::uint8_t>(key), 90));
            Drain();
        }
    }
    BackendWorkerLoopState loop;
    std::uint64_t i = 0;
    for (auto _ : state) {
        const bool on = (i & 1u) == 0;
        const auto note = static_cast<std::uint8_t>(48 + (i >> 1) % 24);
        Process(Midi::MIDIPacket::CreateNote(false, 0, on ? 0x9 : 0x8, 0, note, on ? 100 : 0));
        Midi::RunBackendPeriodicWork(loop, true, Midi::SteadyNowNs());
        if ((++i & 255u) == 0) {
            state.PauseTiming();
            Drain();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    loop = BackendWorkerLoopState{};
    ResetEngine();
}
BENCHMARK(BM_WorkerWithHeldNotes)
    ->ArgNames({"kind", "held"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

} // namespace
