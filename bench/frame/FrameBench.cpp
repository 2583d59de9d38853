// CPU cost of one frame of the real interface, headless (a toolkit context
// with the program's fonts and no renderer), over a large user set-up
// (tests/support/LargeSetup.h: 128 routes with three modifiers each, 8
// arpeggiators, 32 loopback pairs, 64 device ports, every tool window open,
// one route configuration window, one modifier editor with its preview and
// one arpeggiator editor), while messages flow through the running engine
// and the tick fills the display lists before every frame.
//
// Each benchmark puts one pair of docked windows in front (a tab of the left
// pane and one of the right pane; the keyboard pane below is always drawn)
// and reports the frame's CPU time on the main thread (median, 99th
// percentile, maximum) and the heap allocations per frame (operator new and
// the toolkit's allocator), next to the same figures for the empty main
// window (no routes, every window closed) measured in the same run. The
// tick's allocations are reported apart.
//
// A separate program, because it counts every allocation of the process
// (common/AllocationCounting.h) with its own rule: the main thread's, while
// a frame or a tick runs.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/Log.h"
#include "common/AllocationCounting.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/Route.h"
#include "support/HeadlessProgram.h"
#include "support/LargeSetup.h"
#include "ui/DockLayout.h"

// ---- Allocation counting ------------------------------------------------------

namespace {
std::atomic<std::uint64_t> g_allocations{0};
// Only the main thread's allocations are the frame's; the worker and the
// services thread allocate on their own.
thread_local bool t_countAllocations = false;

// With TAVRIN_FRAME_BENCH_SITES=<file>, the call stacks of the counted
// allocations are kept and the most frequent ones written there at the end
// (addresses as offsets into their objects, for addr2line), to find what
// still allocates per frame.
const char* const g_sitesFile = std::getenv("TAVRIN_FRAME_BENCH_SITES");
struct Site {
    void* pcs[16];
    int depth;
};
std::vector<Site>* g_sites = nullptr;
thread_local bool t_recordingSite = false;

void CountAllocation()
{
    if (!t_countAllocations)
        return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (g_sitesFile == nullptr || t_recordingSite)
        return;
    t_recordingSite = true;
    if (g_sites == nullptr)
        g_sites = new std::vector<Site>();
    Site site{};
    site.depth = backtrace(site.pcs, 16);
    if (g_sites->size() < 4'000'000)
        g_sites->push_back(site);
    t_recordingSite = false;
}

void WriteAllocationSites()
{
    if (g_sitesFile == nullptr || g_sites == nullptr)
        return;
    std::map<std::vector<void*>, int> counts;
    for (const Site& site : *g_sites)
        ++counts[std::vector<void*>(site.pcs + 2, site.pcs + std::max(2, site.depth))];
    std::vector<std::pair<int, std::vector<void*>>> sorted;
    for (const auto& [stack, count] : counts)
        sorted.emplace_back(count, stack);
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    FILE* out = std::fopen(g_sitesFile, "w");
    if (out == nullptr)
        return;
    for (std::size_t i = 0; i < sorted.size() && i < 200; ++i) {
        std::fprintf(out, "%d allocations\n", sorted[i].first);
        for (void* pc : sorted[i].second) {
            Dl_info info{};
            dladdr(pc, &info);
            std::fprintf(out, "  %s +%#zx\n", info.dli_fname ? info.dli_fname : "?",
                         static_cast<std::size_t>(static_cast<char*>(pc) - static_cast<char*>(info.dli_fbase) - 1));
        }
    }
    std::fclose(out);
}

void* ToolkitAlloc(std::size_t size, void*)
{
    CountAllocation();
    return std::malloc(size);
}

void ToolkitFree(void* memory, void*)
{
    std::free(memory);
}
} // namespace

namespace {

using namespace TavrinTest;

constexpr int kWarmUpFrames = 120;
constexpr int kMeasuredFrames = 600;
// Messages played into the devices before each frame (about 500 a second at
// 60 frames a second).
constexpr int kMessagesPerFrame = 8;

std::int64_t ThreadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

struct Bench {
    std::unique_ptr<HeadlessProgram> program;
    LargeSetup::Devices devices;
    std::uint64_t step = 0;
};

Bench* g_bench = nullptr;

} // namespace

namespace TavrinBench {
TavrinTest::HeadlessProgram* FrameBenchProgram()
{
    return g_bench->program.get();
}
} // namespace TavrinBench

namespace {

// One frame with activity: messages in, one tick, then the measured frame.
void RunFrame(std::int64_t* cpuNs, std::uint64_t* frameAllocations, std::uint64_t* tickAllocations)
{
    Bench& bench = *g_bench;
    LargeSetup::Play(bench.devices, bench.step, kMessagesPerFrame);
    if (bench.step % 120 == 0)
        LogInfo("Frame benchmark: " + std::to_string(bench.step) + " frames drawn.");
    ++bench.step;

    t_countAllocations = true;
    const std::uint64_t beforeTick = g_allocations.load(std::memory_order_relaxed);
    bench.program->Tick();
    const std::uint64_t beforeFrame = g_allocations.load(std::memory_order_relaxed);
    const std::int64_t start = ThreadCpuNs();
    bench.program->Frame();
    const std::int64_t end = ThreadCpuNs();
    const std::uint64_t after = g_allocations.load(std::memory_order_relaxed);
    t_countAllocations = false;
    *cpuNs = end - start;
    *frameAllocations = after - beforeFrame;
    *tickAllocations = beforeFrame - beforeTick;
}

void Measure(benchmark::State& state)
{
    for (int i = 0; i < kWarmUpFrames; ++i) {
        std::int64_t ns = 0;
        std::uint64_t a = 0, b = 0;
        RunFrame(&ns, &a, &b);
    }
    std::vector<double> frameUs;
    std::uint64_t frameAllocations = 0;
    std::uint64_t tickAllocations = 0;
    std::uint64_t framesWithAllocations = 0;
    for (auto _ : state) {
        std::int64_t ns = 0;
        std::uint64_t allocations = 0, tick = 0;
        RunFrame(&ns, &allocations, &tick);
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
        frameUs.push_back(static_cast<double>(ns) / 1000.0);
        frameAllocations += allocations;
        tickAllocations += tick;
        framesWithAllocations += allocations > 0;
    }
    std::sort(frameUs.begin(), frameUs.end());
    const auto at = [&](double q) {
        return frameUs[std::min(frameUs.size() - 1, static_cast<std::size_t>(q * static_cast<double>(frameUs.size())))];
    };
    const double frames = static_cast<double>(frameUs.size());
    state.counters["median_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = frameUs.back();
    state.counters["allocs_per_frame"] = static_cast<double>(frameAllocations) / frames;
    state.counters["frames_allocating"] = static_cast<double>(framesWithAllocations) / frames;
    state.counters["allocs_per_tick"] = static_cast<double>(tickAllocations) / frames;
}

// The empty main window: no routes and every window closed.
void BM_FrameEmptyMainWindow(benchmark::State& state)
{
    std::vector<Route> routes;
    routes.swap(g_routes);
    EditorState editor = g_editorState;
    g_editorState.routingVisible = g_editorState.visualizerVisible = g_editorState.keyboardVisible = false;
    g_editorState.globalScaleVisible = g_editorState.remoteControlVisible = g_editorState.logVisible = false;
    g_editorState.portsVisible = g_editorState.settingsVisible = false;
    g_editorState.routeStates.clear();
    Measure(state);
    g_routes.swap(routes);
    g_editorState = editor;
}
BENCHMARK(BM_FrameEmptyMainWindow)->UseManualTime()->Iterations(kMeasuredFrames)->Unit(benchmark::kMicrosecond);

// Which windows are in front of the left and the right pane.
struct View {
    const char* name;
    std::string left;
    std::string right;
};

std::vector<View> Views()
{
    const std::vector<Route> routes = LargeSetup::Routes();
    const std::string chainId = std::to_string(routes[LargeSetup::kEditedChainRoute].uniqueId);
    const Route& arpeggiated = routes[LargeSetup::kArpeggiatorRoute];
    return {
        {"routing+ports", "routing", "midi_ports"},
        {"configuration+modifier_editor", "route_config_" + std::to_string(routes[LargeSetup::kConfiguredRoute].uniqueId),
         "modifier_editor_" + chainId},
        {"visualizer+curve_preview", "visualizer", "modifier_preview_" + chainId},
        {"settings+ports", "settings", "midi_ports"},
        {"remote_control+ports", "remote_control", "midi_ports"},
        {"global_scale+ports", "global_scale", "midi_ports"},
        {"log+ports", "log", "midi_ports"},
        {"arpeggiator_editor+ports", "arpeggiator_editor_processor_" + std::to_string(arpeggiated.processors.front().uniqueId),
         "midi_ports"},
    };
}

void BM_FrameLargeSetUp(benchmark::State& state)
{
    const View view = Views()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(view.name);
    Dock::FocusWindow(view.left.c_str());
    Dock::FocusWindow(view.right.c_str());
    Measure(state);
}
BENCHMARK(BM_FrameLargeSetUp)
    ->DenseRange(0, 7)
    ->ArgName("view")
    ->UseManualTime()
    ->Iterations(kMeasuredFrames)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    ImGui::SetAllocatorFunctions(&ToolkitAlloc, &ToolkitFree);
    BenchAllocations::SetHook(&CountAllocation);

    // The test environment (linked in) has pointed the data folder at a
    // temporary one.
    const std::filesystem::path appDir = Tavrin::GetAppDataPath();
    if (appDir.empty() || !LargeSetup::WriteFiles(appDir)) {
        std::fprintf(stderr, "could not write the set-up files\n");
        return 1;
    }
    Bench bench;
    g_bench = &bench;
    bench.devices = LargeSetup::AddDevices();
    bench.program = std::make_unique<HeadlessProgram>();
    if (bench.program->InitStatus() != 0) {
        std::fprintf(stderr, "the core did not start\n");
        return 1;
    }
    // The first tick loads the start-up route set.
    for (int i = 0; i < 10 && g_routes.size() != static_cast<std::size_t>(LargeSetup::kRouteCount); ++i)
        bench.program->Tick();
    if (g_routes.size() != static_cast<std::size_t>(LargeSetup::kRouteCount)) {
        std::fprintf(stderr, "the large route set did not load (%zu routes)\n", g_routes.size());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    WriteAllocationSites();
    benchmark::Shutdown();
    bench.program.reset();
    g_bench = nullptr;
    return 0;
}
