// CPU cost of the first frame after the window is shown (at start-up, and
// after every hide and show: the toolkit context is made anew), headless,
// over the frame benchmark's large set-up: the toolkit set-up with its fonts
// (the atlas is built there), the font texture's pixels as the renderer
// takes them, and the first frame of the whole interface. Measured on the
// main thread, per interface language; the second frame is reported apart
// (it rebuilds the atlas when the first one met characters it lacked).
// Aim: the first frame within 0.5 s of CPU with the default fonts and
// language.

#include <benchmark/benchmark.h>

#include <ctime>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "model/Settings.h"
#include "support/HeadlessProgram.h"

namespace TavrinBench {
// The frame benchmark's program, set up by its main.
TavrinTest::HeadlessProgram* FrameBenchProgram();
} // namespace TavrinBench

namespace {

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void SetLanguage(const std::string& language)
{
    g_settings.language = language;
    Tavrin::Localization::Load(language);
}

void BM_FirstFrame(benchmark::State& state)
{
    TavrinTest::HeadlessProgram& program = *TavrinBench::FrameBenchProgram();
    const std::string language(Tavrin::Localization::kAvailableLanguages[static_cast<std::size_t>(state.range(0))].tag);
    state.SetLabel(language);
    const std::string before = g_settings.language;
    SetLanguage(language);
    double secondFrames = 0.0;
    double atlasPixels = 0.0;
    for (auto _ : state) {
        program.Tick();
        const double start = ThreadCpuSeconds();
        program.ReopenInterface();
        program.Frame();
        const double first = ThreadCpuSeconds();
        program.Frame();
        const double second = ThreadCpuSeconds();
        state.SetIterationTime(first - start);
        secondFrames += second - first;
        atlasPixels = static_cast<double>(ImGui::GetIO().Fonts->TexWidth) * ImGui::GetIO().Fonts->TexHeight;
    }
    state.counters["second_frame_ms"] = 1000.0 * secondFrames / static_cast<double>(state.iterations());
    state.counters["atlas_megapixels"] = atlasPixels / 1e6;
    SetLanguage(before);
    program.ReopenInterface();
    program.Frame();
}
BENCHMARK(BM_FirstFrame)
    ->Arg(0)  // en-US, the default
    ->Arg(5)  // ja-JP
    ->Arg(3)  // zh-CN
    ->Arg(4)  // ko-KR
    ->ArgName("language")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace
