// Speed of the MIDI engine:
// - packets per second through ProcessMidiPacketNow on one route with one
//   input and one output, with 0, 3 and 10 velocity-curve modifiers (note-ons
//   and note-offs alternating, so the state tracker stays at its working
//   size; the interface queues are drained as the tick would);
// - enqueue-to-send latency with an idle worker thread: a command enqueued
//   while the worker sleeps on its semaphore, until the device send sees it
//   (p50, p99 and max in microseconds);
// - heap allocations per packet on the plain path (no modifiers), counted by
//   the benchmarks' replaced global operator new (common/AllocationCounting.h).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/AllocationCounting.h"
#include "common/EngineSetUp.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

// ---- Allocation counting ------------------------------------------------------

namespace {
std::atomic<std::uint64_t> g_allocationCount{0};

void CountAllocation()
{
    g_allocationCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

namespace {

using namespace BenchEngine;

constexpr std::uint64_t kSource = 0x5150;
constexpr std::uint64_t kInput = 11;
constexpr std::uint64_t kOutput = 22;
constexpr std::uint64_t kRoute = 33;

void SetUpOneRoute(int modifierCount)
{
    ResetEngine();
    PublishPorts({MakePort(kInput, 1, kSource), MakePort(kOutput, 2, 0)});

    Route route;
    route.uniqueId = kRoute;
    route.inputs = {kInput};
    route.outputs = {kOutput};
    constexpr Tavrin::CurveType kCurves[] = {Tavrin::CurveType::Power, Tavrin::CurveType::Logarithmic,
                                             Tavrin::CurveType::Sigmoid};
    for (int i = 0; i < modifierCount; ++i) {
        Tavrin::Modifier curve;
        curve.type = Tavrin::ModifierType::Velocity;
        curve.curveType = kCurves[i % 3];
        curve.curveStrength = 0.4;
        route.modifiers.push_back(curve);
    }
    PublishRoutes({route});
}

void DrainInterfaceQueues()
{
    Event event;
    while (g_events.TryDequeue(event)) {
    }
}

Midi::MIDIPacket NotePacket(std::uint64_t i)
{
    const bool on = (i & 1u) == 0;
    const auto note = static_cast<std::uint8_t>(48 + (i >> 1) % 24);
    return Midi::MIDIPacket::CreateNote(false, 0, on ? 0x9 : 0x8, 0, note, on ? 100 : 0);
}

void BM_ProcessMidiPacketNow(benchmark::State& state)
{
    SetUpOneRoute(static_cast<int>(state.range(0)));
    std::uint64_t i = 0;
    for (auto _ : state) {
        ProcessMidiPacketNow(kSource, NotePacket(i), 1, 0, 0.0, kBackendNoId, true, &DiscardSend);
        if ((++i & 1023u) == 0) {
            state.PauseTiming();
            DrainInterfaceQueues();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["packets_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    ResetEngine();
}
BENCHMARK(BM_ProcessMidiPacketNow)->ArgName("modifiers")->Arg(0)->Arg(3)->Arg(10);

void BM_AllocationsPerPacketPlainPath(benchmark::State& state)
{
    BenchAllocations::SetHook(&CountAllocation);
    SetUpOneRoute(0);
    // Warm up: route entry, tracker capacity and the first interface records.
    for (std::uint64_t i = 0; i < 4096; ++i)
        ProcessMidiPacketNow(kSource, NotePacket(i), 1, 0, 0.0, kBackendNoId, true, &DiscardSend);
    DrainInterfaceQueues();

    std::uint64_t packets = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = g_allocationCount.load(std::memory_order_relaxed);
        for (int n = 0; n < 1000; ++n, ++packets)
            ProcessMidiPacketNow(kSource, NotePacket(packets), 1, 0, 0.0, kBackendNoId, true, &DiscardSend);
        allocations += g_allocationCount.load(std::memory_order_relaxed) - before;
        state.PauseTiming();
        DrainInterfaceQueues();
        state.ResumeTiming();
    }
    state.counters["allocs_per_packet"] = static_cast<double>(allocations) / static_cast<double>(packets);
    ResetEngine();
    BenchAllocations::SetHook(nullptr);
}
BENCHMARK(BM_AllocationsPerPacketPlainPath);

// ---- Latency through the running worker ------------------------------------------

std::atomic<std::int64_t> g_sentAtNs{0};

void StampSend(const Port&, RouteEntry&, std::uint64_t, std::uint64_t, Midi::MIDIPacket, unsigned long,
               std::uint64_t)
{
    g_sentAtNs.store(Midi::SteadyNowNs(), std::memory_order_release);
}

void BM_EnqueueToSendLatencyIdleWorker(benchmark::State& state)
{
    SetUpOneRoute(0);
    Midi::SetProcessedPacketSink(&StampSend);
    Midi::StartBackendWorker();

    std::vector<double> latenciesUs;
    std::uint64_t i = 0;
    for (auto _ : state) {
        // Let the worker finish its pass and fall asleep on its semaphore.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        g_sentAtNs.store(0, std::memory_order_relaxed);
        BackendCommand command;
        command.inputId = kSource;
        command.packet = NotePacket(i++);
        command.wordCount = 1;
        command.send = &Midi::SendBackendProcessedPacket;
        const std::int64_t enqueuedAt = Midi::SteadyNowNs();
        EnqueueBackendCommand(std::move(command));
        std::int64_t sentAt = 0;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while ((sentAt = g_sentAtNs.load(std::memory_order_acquire)) == 0 &&
               std::chrono::steady_clock::now() < giveUp) {
        }
        if (sentAt == 0) {
            state.SkipWithError("the worker did not send within 1 s");
            break;
        }
        latenciesUs.push_back(static_cast<double>(sentAt - enqueuedAt) / 1000.0);
        if ((i & 1023u) == 0)
            DrainInterfaceQueues();
    }
    Midi::StopBackendWorker();
    Midi::SetProcessedPacketSink(nullptr);

    if (!latenciesUs.empty()) {
        std::sort(latenciesUs.begin(), latenciesUs.end());
        auto at = [&](double q) {
            return latenciesUs[std::min(latenciesUs.size() - 1, static_cast<std::size_t>(q * latenciesUs.size()))];
        };
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = latenciesUs.back();
    }
    ResetEngine();
}
BENCHMARK(BM_EnqueueToSendLatencyIdleWorker)->Iterations(3000)->UseRealTime();

} // namespace
