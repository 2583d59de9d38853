// The stuck-note search of the engine tests over many more seeds, run by hand:
//
//   build/bin/tavrin_bench --benchmark_filter=StuckNoteFuzz
//
// runs seeds 1 to 20000 of 300 actions each (TAVRIN_FUZZ_SEEDS,
// TAVRIN_FUZZ_FIRST_SEED and TAVRIN_FUZZ_STEPS choose others;
// TAVRIN_FUZZ_SEEDS=100000, the search a change of the engine's note paths
// must pass, takes about two minutes). The first
// failing seed stops the run with its shrunk sequence on
// standard error; TAVRIN_FUZZ_TRACE=1 also prints what each device got while
// that sequence is replayed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "engine/StuckNoteFuzz.h"

namespace
{

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::strtoull(value, nullptr, 10) : fallback;
}

void BM_StuckNoteFuzz(benchmark::State& state)
{
    const std::uint64_t first = FromEnvironment("TAVRIN_FUZZ_FIRST_SEED", 1);
    const std::uint64_t count = FromEnvironment("TAVRIN_FUZZ_SEEDS", 20000);
    const auto steps = static_cast<int>(FromEnvironment("TAVRIN_FUZZ_STEPS", 300));
    std::uint64_t run = 0;
    for (auto _ : state) {
        for (std::uint64_t seed = first; seed < first + count; ++seed) {
            const StuckNoteFuzz::Result result = StuckNoteFuzz::RunSeed(seed, steps);
            ++run;
            if (!result.passed) {
                std::fprintf(stderr, "%s\n", result.report.c_str());
                state.SkipWithError("a note or pedal was left sounding; the sequence is on standard error");
                return;
            }
        }
    }
    state.counters["seeds"] = static_cast<double>(run);
    state.counters["seeds/s"] = benchmark::Counter(static_cast<double>(run), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_StuckNoteFuzz)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
