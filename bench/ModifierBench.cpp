// Cost of one Modifier::Apply per curve kind, and of a cached Lua callback.

#include <benchmark/benchmark.h>

#include "engine/TavrinLua.h"
#include "model/Modifier.h"

namespace {

void BM_ApplyVelocityCurve(benchmark::State& state)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Velocity;
    modifier.curveType = static_cast<Tavrin::CurveType>(state.range(0));
    modifier.curveStrength = 2.5;
    modifier.curvePoints = {{1, 10}, {40, 50}, {64, 70}, {100, 110}, {127, 127}};
    // Only the Profile and Custom kinds run with the five points; every other kind is timed with
    // an empty list.
    if (modifier.curveType != Tavrin::CurveType::Profile && modifier.curveType != Tavrin::CurveType::Custom)
        modifier.curvePoints.clear();
    double velocity = 1;
    for (auto _ : state)
    {
        // Fresh copies on each pass, so a result Apply writes back never becomes the next pass's
        // input.
        double value = velocity;
        std::uint8_t note = 60;
        std::uint8_t channel = 0;
        benchmark::DoNotOptimize(
            modifier.Apply(value, note, channel, 1, true, nullptr, nullptr, nullptr, 0x0FFF, 0));
        benchmark::DoNotOptimize(value);
        // Steps through 1 to 127 and wraps to 1, so velocity 0 is never measured and the time is
        // an average over the whole curve.
        velocity = velocity >= 127 ? 1 : velocity + 1;
    }
}
// DenseRange includes both ends: eleven runs, each casting its argument straight to CurveType, so
// the range must follow the enum's values.
BENCHMARK(BM_ApplyVelocityCurve)->DenseRange(0, 10)->ArgName("curveType");

void BM_ApplyScale(benchmark::State& state)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Scale;
    modifier.scaleType = 1;
    modifier.scaleSnappingMode = static_cast<Tavrin::ScaleSnappingMode>(state.range(0));
    std::uint8_t input = 21;
    for (auto _ : state)
    {
        double value = 64;
        std::uint8_t note = input;
        std::uint8_t channel = 0;
        benchmark::DoNotOptimize(
            modifier.Apply(value, note, channel, 1, true, nullptr, nullptr, nullptr, 0x0FFF, 0));
        benchmark::DoNotOptimize(note);
        // Walks notes 21 to 108 and back to 21, 88 in all, so the time averages notes inside and
        // outside the scale.
        input = input >= 108 ? 21 : input + 1;
    }
}
BENCHMARK(BM_ApplyScale)->DenseRange(0, 4)->ArgName("snappingMode");

void BM_ApplyLuaCached(benchmark::State& state)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Lua;
    // Both branches get timed as the input walks the keys: note 21 is white and returns unchanged,
    // while 22 is black and returns 23 with velocity 64 * 0.9 = 57.6.
    modifier.luaScript = "function onNoteOn(note, velocity, channel, input_index)\n"
                         "  if isBlackKey(note) then return note + 1, velocity * 0.9, channel end\n"
                         "  return note, velocity, channel\nend";
    std::uint8_t input = 21;
    for (auto _ : state)
    {
        double value = 64;
        std::uint8_t note = input;
        std::uint8_t channel = 0;
        // Nothing calls the script before the loop, so the first pass also carries any one-time
        // set-up cost, spread over the iterations.
        benchmark::DoNotOptimize(
            modifier.Apply(value, note, channel, 1, true, nullptr, nullptr, nullptr, 0x0FFF, 0));
        benchmark::DoNotOptimize(value);
        input = input >= 108 ? 21 : input + 1;
    }
    // Runs after the timed loop, so the reset is not part of the figure.
    Tavrin::ResetLuaForTesting();
}
BENCHMARK(BM_ApplyLuaCached);

} // namespace
