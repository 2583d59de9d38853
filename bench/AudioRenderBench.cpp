// Cost of the piano render callback: one second of audio (44100 frames in
// 512-frame callbacks) with 16 notes held on the piano sound font. The time
// per iteration is the CPU cost of one second of playback; divided by one
// second it is the share of a core the audio thread needs.

#include "audio/AudioPlaybackInternal.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Tavrin::AudioPlayback;

constexpr std::uint32_t kPeriod = 512;
constexpr std::uint32_t kFramesPerSecond = 44100;
double g_clockMs = 0.0;

double BenchClock()
{
    return g_clockMs;
}

void BM_AudioRenderOneSecondWith16HeldNotes(benchmark::State& benchState)
{
    Testing::SetClock(&BenchClock);
    if (!Testing::BeginRenderSession(kPeriod, true)) {
        benchState.SkipWithError("the piano sound font could not be loaded");
        return;
    }
    std::vector<float> buffer(kPeriod * 2);
    const double msPerBuffer = kPeriod * 1000.0 / kFramesPerSecond;
    // Notes queued "now" play three periods later: render those first so the
    // measured second has all 16 voices from its first frame.
    auto strikeChord = [&] {
        QueueReleaseAllNotes(g_clockMs);
        for (std::uint8_t i = 0; i < 16; ++i)
            QueueNote(g_clockMs, static_cast<std::uint8_t>(36 + i * 3), 100, static_cast<std::uint8_t>(i % 16));
        for (int i = 0; i < 4; ++i) {
            RenderFrames(g_playbackState, buffer.data(), kPeriod);
            g_clockMs += msPerBuffer;
        }
    };

    for (auto _ : benchState) {
        benchState.PauseTiming();
        strikeChord(); // piano notes decay: strike again so every second is alike
        benchState.ResumeTiming();
        for (std::uint32_t frames = 0; frames < kFramesPerSecond; frames += kPeriod) {
            RenderFrames(g_playbackState, buffer.data(), kPeriod);
            g_clockMs += msPerBuffer;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    benchState.counters["held_notes"] = 16;
    benchState.counters["audio_seconds"] = benchmark::Counter(static_cast<double>(benchState.iterations()));
    Testing::EndRenderSession();
    Testing::SetClock(nullptr);
}
BENCHMARK(BM_AudioRenderOneSecondWith16HeldNotes)->Unit(benchmark::kMillisecond);

} // namespace
