// Route clocks: which clock a route follows, the measurement of external
// clock pulses, transport messages, and the worker's arpeggiator pass that
// services every runtime and says when the worker must wake up again.
// Worker thread only.

#include "engine/RouteClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/ProgramState.h"
#include "engine/ArpeggiatorRuntime.h"
#include "engine/ArpeggiatorSteps.h"
#include "engine/BackendWorker.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

std::uint16_t GetInternalClockBpm()
{
    const std::uint16_t bpm = g_internalClockBpm.load(std::memory_order_relaxed);
    return std::clamp(bpm, kMinInternalClockBpm, kMaxInternalClockBpm);
}

double GetInternalQuarterNoteMs()
{
    return 60000.0 / GetInternalClockBpm();
}

std::uint64_t GetInternalBeatStartMs(double nowMs, double quarterMs)
{
    if (!(nowMs > 0.0) || !(quarterMs > 0.0))
        return 0;
    return static_cast<std::uint64_t>(std::floor(std::floor(nowMs / quarterMs) * quarterMs));
}

double GetNextInternalBeatMs(double nowMs, double quarterMs)
{
    return (std::floor(nowMs / quarterMs) + 1.0) * quarterMs;
}

bool RouteUsesExternalClock(const Route& route)
{
    return route.clockInputPortId != kRouteClockInternal;
}

double GetRouteLookAheadMs(const Route& route)
{
    return RouteUsesExternalClock(route) ? kExternalClockLookAheadMs : kInternalClockLookAheadMs;
}

double GetExternalClockStallMs(const RouteEntry& entry)
{
    return std::max(3.0 * entry.pulseIntervalMs, 100.0);
}

bool IsExternalClockStalled(const RouteEntry& entry, double nowMs)
{
    return entry.transportStopped || entry.lastPulseMs <= 0.0 ||
           nowMs - entry.lastPulseMs > GetExternalClockStallMs(entry);
}

void SwitchRouteClockSource(RouteEntry& entry, std::uint64_t clockInputPortId)
{
    if (clockInputPortId == entry.clockInputId)
        return;
    entry.clockInputId = clockInputPortId;
    entry.beatStartMs = 0;
    entry.pulsesInBeat = 0;
    entry.tempoMeasured = false;
    entry.transportStopped = false;
    entry.pulseIntervalMs = 500.0 / 24.0;
    entry.lastPulseMs = 0.0;
    entry.pulseCount = -1;
    const double now = Midi::SteadyNowMs();
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        runtime.clockUnits = 0.0;
        runtime.waitingForClock = clockInputPortId != kRouteClockInternal;
        runtime.nextStepMs = now;
    }
}

void TrackRouteClockPulse(RouteEntry& entry, double pulseTimeMs)
{
    if (entry.lastPulseMs > 0.0 && pulseTimeMs > entry.lastPulseMs) {
        double d = pulseTimeMs - entry.lastPulseMs;
        if (d >= 1.0 && d <= 1000.0) {
            if (entry.tempoMeasured)
                d = 0.25 * d + 0.75 * entry.pulseIntervalMs;
            entry.pulseIntervalMs = d;
            entry.beatLengthMs = static_cast<std::uint64_t>(std::llround(24.0 * d));
            entry.tempoMeasured = true;
        }
    }
    entry.lastPulseMs = pulseTimeMs;
    entry.pulseCount += 1;
    entry.pulsesInBeat = static_cast<std::uint8_t>(entry.pulsesInBeat + 1);
    if (entry.pulsesInBeat >= 24) {
        const auto n = static_cast<std::uint64_t>(std::max(0.0, std::floor(Midi::SteadyNowMs())));
        if (entry.beatStartMs != 0 && entry.beatStartMs < n) {
            entry.beatLengthMs = n - entry.beatStartMs;
            entry.tempoMeasured = true;
        }
        entry.beatStartMs = n;
        entry.pulsesInBeat = 0;
    }
}

void RewindArpeggiatorsOnTransport(const Route& route, RouteEntry& entry, bool start, double nowMs,
                                   std::uint64_t timestamp, BackendSendCallback send)
{
    entry.lastPulseMs = 0.0;
    entry.transportStopped = !start;
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        // A start right after the first step (a keyboard and the clock source
        // started together) keeps that step as the one at the start message.
        if (start && runtime.stepCounter == 1 && nowMs - runtime.firstStepMs <= 30.0) {
            runtime.clockUnits = runtime.stepUnits;
            runtime.waitingForClock = true;
            continue;
        }
        ReleaseArpeggiatorVoice(route, entry, runtime, timestamp, send);
        ReleaseArpeggiatorLanePedals(route, entry, runtime, timestamp, send);
        Tavrin::ResetArpeggiatorPatternState(runtime.pattern);
        runtime.startPhaseUnits = 0.0;
        runtime.stepCounter = 0;
        runtime.clockUnits = 0.0;
        runtime.waitingForClock = true;
    }
}

void ProcessArpeggiatorClockPulse(const Route& route, RouteEntry& entry, double pulseTimeMs,
                                  BackendSendCallback send)
{
    if (entry.arpeggiators.empty())
        return;
    const double q = 24.0 * entry.pulseIntervalMs;
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        const Tavrin::Processor* processor = FindArpeggiatorProcessor(route, runtime);
        if (processor == nullptr)
            continue;
        if (entry.transportStopped) {
            Midi::ProcessArpeggiatorAt(route, entry, runtime, *processor, pulseTimeMs, q, send);
            continue;
        }
        if (runtime.waitingForClock) {
            runtime.waitingForClock = false;
            if (runtime.running) {
                runtime.earliestStepMs = pulseTimeMs;
                runtime.nextStepMs = entry.lastPulseMs + runtime.clockUnits * q / 96.0;
            }
        } else {
            // The next step is counted from the last pulse, which moved on by
            // one pulse.
            runtime.clockUnits -= 4.0;
            if (runtime.running)
                runtime.nextStepMs = entry.lastPulseMs + runtime.clockUnits * q / 96.0;
        }
        Midi::ProcessArpeggiatorAt(route, entry, runtime, *processor, pulseTimeMs, q, send);
        if (runtime.pattern.ccLanesStarted)
            Midi::TickArpeggiatorCcLanes(route, entry, runtime, processor->settings,
                                         Midi::GetMidiTimestampForSteadyTimeMs(pulseTimeMs), send);
    }
}

namespace Midi
{

double ServiceArpeggiators(const std::vector<Route>& routes, double nowMs, BackendSendCallback send)
{
    const double qi = GetInternalQuarterNoteMs();
    double deadline = std::numeric_limits<double>::infinity();
    for (const Route& route : routes) {
        RouteEntry& entry = GetRouteEntry(route.uniqueId);
        SwitchRouteClockSource(entry, route.clockInputPortId);
        if (!route.enabled) {
            if (!entry.arpeggiators.empty()) {
                const std::uint64_t now = GetMidiTimestampForSteadyTimeMs(nowMs);
                for (ArpeggiatorRuntime& runtime : entry.arpeggiators)
                    ReleaseArpeggiatorVoice(route, entry, runtime, now, send);
                entry.arpeggiators.clear();
            }
            continue;
        }
        double q = qi;
        if (RouteUsesExternalClock(route)) {
            q = 24.0 * entry.pulseIntervalMs;
        } else {
            // The beat the route configuration window's tempo light shows. An
            // external clock moves it with its pulses; the internal one is
            // looked at here, and while the interface shows it the worker
            // wakes at each beat so that the light blinks without any other
            // traffic.
            entry.beatLengthMs = static_cast<std::uint64_t>(std::llround(qi));
            entry.beatStartMs = GetInternalBeatStartMs(nowMs, qi);
            if (g_uiSnapshotsWanted.load(std::memory_order_relaxed))
                deadline = std::min(deadline, GetNextInternalBeatMs(nowMs, qi));
        }
        const double lookAhead = GetRouteLookAheadMs(route);

        // A step may start a later arpeggiator of the chain whose runtime
        // comes earlier in the list (runtimes are listed in the order they
        // were created, not in producer order). Such a runtime was already
        // serviced, so its first step, due at once, would wait for the next
        // wake-up: walk the list again until no capture starts a runtime.
        // Servicing a runtime with nothing due changes nothing, and every
        // walk settles at least one link of a chain.
        for (std::size_t walk = 0;; ++walk) {
            const std::uint64_t startsBefore = GetArpeggiatorCaptureStartCount();
            double routeDeadline = std::numeric_limits<double>::infinity();
            for (auto it = entry.arpeggiators.begin(); it != entry.arpeggiators.end();) {
                const Tavrin::Processor* processor = FindArpeggiatorProcessor(route, *it);
                if (processor == nullptr) {
                    // Removed, deactivated or moved to another port: silence it.
                    const std::uint64_t now = GetMidiTimestampForSteadyTimeMs(nowMs);
                    ReleaseArpeggiatorVoice(route, entry, *it, now, send);
                    ReleaseArpeggiatorLanePedals(route, entry, *it, now, send);
                    it = entry.arpeggiators.erase(it);
                    continue;
                }
                const double next = ProcessArpeggiatorAt(route, entry, *it, *processor, nowMs, q, send);
                routeDeadline = std::min(routeDeadline, next - lookAhead);
                ++it;
            }
            if (GetArpeggiatorCaptureStartCount() == startsBefore || walk >= entry.arpeggiators.size()) {
                deadline = std::min(deadline, routeDeadline);
                break;
            }
        }
    }
    return deadline;
}

} // namespace Midi
