// Timing of an arpeggiator on the internal clock at 300 bpm with 1/64 steps
// (12.5 ms): the worker's passes are simulated on a fake clock that wakes up
// when the arpeggiator pass asks (at least 1 ms ahead) plus a random lateness
// of up to 3 ms. Each iteration is one worker pass. Reported:
//   grid_error_ns_max  largest distance of a message's time stamp from the
//                      12.5 ms grid (must be 0; the first step, which sounds
//                      at once by design, is left out)
//   early_ms_min/max   how long before its time stamp a message was sent
//                      (never negative, never above the 10 ms look-ahead;
//                      the first step, sent at its time, is left out here)
//   sent_after_time, sent_over_lookahead  messages of any step, first
//                      included, sent after their time stamp or more than
//                      10 ms before it (must be 0)
// The fake clock moves in steps of 1/64 ms so that steady times convert to
// time stamps without rounding.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/Arpeggiator.h"
#include "engine/BackendWorker.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace
{

constexpr std::int64_t kTickNs = 15625; // 1/64 ms
constexpr std::int64_t kStepNs = 12'500'000;
constexpr std::uint64_t kInput = 11;
constexpr std::uint64_t kOutput = 12;

std::int64_t g_nowNs = 0;
std::int64_t FakeSteadyNs() { return g_nowNs; }
std::uint64_t FakeHostNs() { return static_cast<std::uint64_t>(g_nowNs); }

struct Figures
{
    std::uint64_t messages = 0;
    std::uint64_t firstStepTimestamp = 0;
    std::int64_t gridErrorMaxNs = 0;
    double earlyMinMs = std::numeric_limits<double>::infinity();
    double earlyMaxMs = 0.0;
    std::uint64_t sentAfterTime = 0;
    std::uint64_t sentTooEarly = 0;
};
Figures g_figures;

void MeasureSend(const Port&, const Route&, RouteEntry&, std::uint64_t, std::uint64_t, Midi::MIDIPacket,
                 unsigned long, std::uint64_t timestamp)
{
    Figures& f = g_figures;
    ++f.messages;
    const auto stamp = static_cast<std::int64_t>(timestamp);
    const double earlyMs = static_cast<double>(stamp - g_nowNs) / 1e6;
    if (earlyMs < 0.0)
        ++f.sentAfterTime;
    if (earlyMs > 10.0)
        ++f.sentTooEarly;
    if (timestamp == f.firstStepTimestamp)
        return;
    f.earlyMinMs = std::min(f.earlyMinMs, earlyMs);
    f.earlyMaxMs = std::max(f.earlyMaxMs, earlyMs);
    const std::int64_t off = stamp % kStepNs;
    f.gridErrorMaxNs = std::max(f.gridErrorMaxNs, std::min(off, kStepNs - off));
}

void BM_ArpeggiatorInternalClockTiming(benchmark::State& state)
{
    BackendWorker::ResetForTesting();
    ActivityRecording::ResetForTesting();
    ProgramState::ResetForTesting();
    g_internalClockBpm.store(300);
    Midi::SetSteadyClockForTesting(&FakeSteadyNs);
    MidiServices::SetHostClockForTesting(&FakeHostNs);
    g_figures = {};

    Port output;
    output.uniqueId = kOutput;
    output.direction = 2;
    output.available = true;
    output.enabled = true;
    g_backendPortSnapshot.Store(std::make_shared<const std::vector<Port>>(std::vector<Port>{output}));

    Tavrin::Processor processor;
    processor.uniqueId = 5;
    processor.sourcePortId = kInput;
    processor.settings.stepRateIndex = 6; // 1/64
    processor.settings.stepOffsets.assign(processor.settings.stepOffsets.size(), 0);
    Route route;
    route.uniqueId = 1;
    route.inputs = {kInput};
    route.outputs = {kOutput};
    route.processors = {processor};
    const auto routes = std::make_shared<const std::vector<Route>>(std::vector<Route>{route});

    // Three held notes, captured off the grid (the first step sounds at once).
    g_nowNs = 1'000'000'000'000 + 3 * kTickNs;
    RouteEntry& entry = GetRouteEntry(route.uniqueId);
    const ArpeggiatorMatch match{&routes->front().processors.front(), kInput};
    for (const std::uint8_t note : {60, 64, 67}) {
        const ArpeggiatorHeldNote held{kInput, 1, 0, note, 0, note, 100.0, false};
        CaptureArpeggiatorNote(routes->front(), entry, match, held, static_cast<double>(g_nowNs) / 1e6, 0,
                               &MeasureSend);
    }
    g_figures.firstStepTimestamp = static_cast<std::uint64_t>(g_nowNs);

    std::uint64_t random = 0x12345678;
    for (auto _ : state) {
        const double wakeMs = Midi::ServiceArpeggiators(*routes, static_cast<double>(g_nowNs) / 1e6, &MeasureSend);
        state.PauseTiming();
        // The worker sleeps until the wake-up (at least 1 ms) and may wake
        // up to 3 ms late.
        const double waitMs = std::isfinite(wakeMs) ? std::max(wakeMs - static_cast<double>(g_nowNs) / 1e6, 1.0) : 1.0;
        random = random * 6364136223846793005ull + 1442695040888963407ull;
        const std::int64_t lateTicks = static_cast<std::int64_t>((random >> 33) % (3 * 64 + 1));
        g_nowNs += (static_cast<std::int64_t>(std::ceil(waitMs * 64.0)) + lateTicks) * kTickNs;
        if (entry.arpeggiators.empty())
            state.SkipWithError("the arpeggiator stopped");
        ActivityRecording::ResetForTesting();
        state.ResumeTiming();
    }

    const Figures& f = g_figures;
    state.counters["messages"] = static_cast<double>(f.messages);
    state.counters["grid_error_ns_max"] = static_cast<double>(f.gridErrorMaxNs);
    state.counters["early_ms_min"] = f.earlyMinMs;
    state.counters["early_ms_max"] = f.earlyMaxMs;
    state.counters["sent_after_time"] = static_cast<double>(f.sentAfterTime);
    state.counters["sent_over_lookahead"] = static_cast<double>(f.sentTooEarly);
    std::printf("arpeggiator 300 bpm 1/64: %llu messages, grid error max %lld ns, sent %.4f..%.4f ms early, "
                "%llu after their time, %llu beyond the look-ahead\n",
                static_cast<unsigned long long>(f.messages), static_cast<long long>(f.gridErrorMaxNs), f.earlyMinMs,
                f.earlyMaxMs, static_cast<unsigned long long>(f.sentAfterTime),
                static_cast<unsigned long long>(f.sentTooEarly));

    Midi::ResetTimeForTesting();
    MidiServices::SetHostClockForTesting(nullptr);
    BackendWorker::ResetForTesting();
    ActivityRecording::ResetForTesting();
    ProgramState::ResetForTesting();
}
BENCHMARK(BM_ArpeggiatorInternalClockTiming);

} // namespace
