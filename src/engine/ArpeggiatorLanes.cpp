// Controller lanes of the arpeggiator: a lane holds `subdivisions` values per
// step, read with linear interpolation and cyclically (the last value of the
// last step leads back to the first). On the worker they tick once per clock
// pulse (4 clock units) and send only values that changed.

#include <algorithm>
#include <cmath>

#include "engine/ArpeggiatorRuntime.h"
#include "engine/ArpeggiatorSteps.h"
#include "engine/BackendWorker.h"

double Tavrin::ArpeggiatorCcLane::ValueAt(std::uint32_t stepCount, std::uint32_t step, double fraction) const
{
    const std::uint64_t s = std::max<std::uint8_t>(subdivisions, 1);
    const std::uint64_t n = std::max<std::uint32_t>(stepCount, 1);
    const double f = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    const double x = static_cast<double>(s) * f;
    const std::uint64_t i = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::floor(x)), s - 1);
    const std::uint64_t indexA = std::uint64_t{step} * s + i;
    const std::uint64_t indexB = (indexA + 1) % (n * s);
    auto read = [&](std::uint64_t index) {
        return static_cast<double>(index < values.size() ? values[index] : kDefaultArpeggiatorCcValue);
    };
    const double a = read(indexA);
    const double b = read(indexB);
    return a + (x - static_cast<double>(i)) * (b - a);
}

void Tavrin::ArpeggiatorCcLane::SetSubdivisions(std::uint32_t stepCount, std::uint8_t newSubdivisions)
{
    const std::uint8_t m = std::clamp<std::uint8_t>(newSubdivisions, 1, 8);
    if (m == subdivisions)
        return;
    // Bounded like the step storage, so no step count can make the lane huge.
    const std::uint32_t n = std::clamp<std::uint32_t>(stepCount, 1, kMaxArpeggiatorStepCount);
    std::vector<std::uint8_t> resampled(std::size_t{n} * m);
    for (std::uint32_t k = 0; k < n; ++k) {
        for (std::uint32_t j = 0; j < m; ++j) {
            const double value = ValueAt(n, k, static_cast<double>(j) / m);
            resampled[std::size_t{k} * m + j] = static_cast<std::uint8_t>(std::lround(value));
        }
    }
    values = std::move(resampled);
    subdivisions = m;
}

namespace Midi
{

void TickArpeggiatorCcLanes(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                            const Tavrin::ArpeggiatorSettings& settings, std::uint64_t timestamp,
                            BackendSendCallback send)
{
    if (runtime.heldNotes.empty())
        return;
    Tavrin::ArpeggiatorPatternState& pattern = runtime.pattern;
    // The lanes send under one note's identity from their start to their
    // stop (the first held note when they started), so that the state
    // tracker pairs each pedal value with the one before it, whichever keys
    // come and go meanwhile.
    const ArpeggiatorHeldNote first = runtime.laneNote;
    const std::vector<std::uint64_t> outs = GetArpeggiatorOutputIds(route, runtime);

    if (settings.ccLanes.empty()) {
        ReleaseArpeggiatorLanePedals(route, entry, runtime, timestamp, send);
        pattern.ccLanesStarted = false;
        pattern.ccLaneStep = 0;
        pattern.ccLanePhaseUnits = 0.0;
        pattern.ccLastSent.fill(~0u);
        return;
    }

    const std::uint32_t n = Tavrin::GetArpeggiatorStepCount(settings);
    pattern.ccLaneStep %= n;
    double len = Tavrin::GetArpeggiatorSwungStepUnits(settings, pattern.ccLaneStep);

    const std::size_t laneCount = std::min(settings.ccLanes.size(), pattern.ccLastSent.size());
    // The settings may have changed under running lanes: a pedal that a lane
    // no longer plays is let go.
    for (std::size_t i = laneCount; i < pattern.ccLastSent.size(); ++i)
        ReleaseArpeggiatorLaneSlot(route, entry, runtime, i, timestamp, send);
    for (std::size_t i = 0; i < laneCount; ++i) {
        const Tavrin::ArpeggiatorCcLane& lane = settings.ccLanes[i];
        const double value = lane.ValueAt(n, pattern.ccLaneStep, pattern.ccLanePhaseUnits / len);
        const auto v = static_cast<std::uint8_t>(std::lround(value) & 0xFF);
        const std::uint32_t key = (std::uint32_t{lane.controller} << 16) | (std::uint32_t{lane.channel} << 8) | v;
        if (key == pattern.ccLastSent[i])
            continue;
        if ((key >> 8) != (pattern.ccLastSent[i] >> 8))
            ReleaseArpeggiatorLaneSlot(route, entry, runtime, i, timestamp, send);
        pattern.ccLastSent[i] = key;
        const Midi::MIDIPacket message =
            Midi::MIDIPacket::CreateControlChange(first.isMidi2, 0, lane.channel, lane.controller, v);
        SendArpeggiatorMessage(route, entry, runtime, first, message, 0.0, outs, timestamp, send);
    }

    pattern.ccLanePhaseUnits += 4.0;
    while (pattern.ccLanePhaseUnits >= len) {
        pattern.ccLanePhaseUnits -= len;
        pattern.ccLaneStep = (pattern.ccLaneStep + 1) % n;
        len = Tavrin::GetArpeggiatorSwungStepUnits(settings, pattern.ccLaneStep);
    }
}

} // namespace Midi
