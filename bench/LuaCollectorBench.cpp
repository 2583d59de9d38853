// The slowest call of a script that keeps a chain of keys in a weak-keyed
// table and leaves garbage behind, so that the collector settles the chain
// inside its calls:
//
//   build/bin/tavrin_bench --benchmark_filter=LuaCollector
//
// `slowest_ms` is the slowest of 200 calls once the chain is built. Every
// call must stay well within the scripts' 50 ms run limit; a collector that
// settles weak keys took hundreds of milliseconds here.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "engine/TavrinLua.h"

namespace
{

// Each key's value leads to the key made before it; the table keeps its keys
// in hash order, so each round of settling finds one more key alive.
const char* const kChainScript = R"(
built = 0
weak = setmetatable({}, {__mode = "k"})
previous = false
function onNoteOn(note, velocity, channel)
  if built < 8000 then
    for i = 1, 400 do
      local key = function() end
      local before = previous
      weak[key] = function() return before end
      previous = key
      built = built + 1
    end
    root = previous
    return note, 1, channel
  end
  for i = 1, 8 do local _ = string.rep("x", 60000) .. i end
  return note, 2, channel
end
)";

bool Call(double& velocity)
{
    std::uint8_t note = 60;
    std::uint8_t channel = 0;
    velocity = 64.0;
    return Tavrin::ApplyLuaModifier(4242, kChainScript, 1, true, nullptr, nullptr, velocity, note, channel, nullptr);
}

void BM_LuaCollectorSlowestCall(benchmark::State& state)
{
    double slowestMs = 0.0;
    for (auto _ : state) {
        Tavrin::ResetLuaForTesting();
        double velocity = 1.0;
        // Built until the chain is whole or the state's memory is full.
        for (int build = 0; build < 40 && velocity == 1.0; ++build)
            Call(velocity);
        for (int call = 0; call < 200; ++call) {
            const auto start = std::chrono::steady_clock::now();
            Call(velocity);
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
            slowestMs = std::max(slowestMs, elapsed.count());
        }
    }
    Tavrin::ResetLuaForTesting();
    state.counters["slowest_ms"] = slowestMs;
}

BENCHMARK(BM_LuaCollectorSlowestCall)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
