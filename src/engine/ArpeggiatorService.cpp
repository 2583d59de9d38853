// Servicing one arpeggiator runtime on the worker: every step and release that
// falls inside the look-ahead is played now, stamped with its due time, and
// the runtime's next event time tells the worker when to come back.

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/ArpeggiatorRuntime.h"
#include "engine/ArpeggiatorSteps.h"
#include "engine/BackendWorker.h"
#include "engine/RouteClock.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace
{

std::uint64_t TimestampOf(double steadyMs)
{
    return Midi::GetMidiTimestampForSteadyTimeMs(steadyMs);
}

// The step grid lies on whole clock units; keeps the sum of step lengths from
// drifting off it through rounding (the correction is a few nanoseconds at
// most and never applies off the grid).
double SnapToUnitGrid(double ms, double q)
{
    // One quarter note is 96 units and lasts q ms. With q = 500 a unit is about 5.2 ms, so
    // 1000.000000002 ms gives just over 192 units and snaps to exactly 1000. A time a real
    // fraction of a unit off the grid comes back unchanged.
    const double units = ms * 96.0 / q;
    const double whole = std::round(units);
    if (std::abs(units - whole) < 1e-6)
        return whole * q / 96.0;
    return ms;
}

// When the current step is due (its timing drawn once and cached).
double DueTime(const Tavrin::ArpeggiatorSettings& settings, ArpeggiatorRuntime& runtime, double q)
{
    const Tavrin::ArpeggiatorTimingOffsets o = Tavrin::GetArpeggiatorTimingOffsets(settings, runtime.pattern, q);
    // A legato step is due early by the overlap, so that its notes begin before the old ones end;
    // the other three terms are added.
    const double offset =
        static_cast<double>(settings.globalDelayMs) + o.humanizeMs + o.stepOffsetMs - o.legatoMs;
    // StartArpeggiator sets the floor to its own start time, so legato or a negative offset cannot
    // put the first step before the start.
    return std::max(runtime.earliestStepMs, runtime.nextStepMs + offset);
}

// One step at `due`. False when the service loop must stop (the runtime
// stopped, or has nothing to play).
bool AdvanceArpeggiator(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                        const Tavrin::Processor& processor, double due, std::uint64_t dts, double q,
                        BackendSendCallback send)
{
    const Tavrin::ArpeggiatorSettings& settings = processor.settings;
    Tavrin::ArpeggiatorPatternState& pattern = runtime.pattern;

    // An idle runtime skips the swap. A key pressed and released before the first step therefore
    // still plays once from `heldNotes`, and the next step swaps in the empty set and stops.
    if (runtime.running) {
        if (runtime.nextHeldNotesValid) {
            std::swap(runtime.heldNotes, runtime.nextHeldNotes);
            runtime.nextHeldNotesValid = false;
            if (runtime.heldNotes.empty()) {
                StopArpeggiator(route, entry, runtime, dts, send);
                return false;
            }
            // The new set may be smaller: cursor 3 with two notes left becomes 1. The empty case
            // has returned above, so the modulus is not zero.
            pattern.noteCursor %= runtime.heldNotes.size();
        } else if (runtime.heldNotes.empty()) {
            return false;
        }
    }

    // Read before the pattern advances, so that the length belongs to the step played now. The
    // call also wraps `stepIndex`, which the lines below use.
    const std::uint32_t len = GetArpeggiatorCurrentStepClockUnits(settings, runtime);
    if (!pattern.ccLanesStarted && !settings.ccLanes.empty()) {
        pattern.ccLanesStarted = true;
        // `front()` relies on a non-empty set, which the service loop and the swap above ensure.
        // The lane note is a copy, so the lanes keep it after its key is released.
        runtime.laneNote = runtime.heldNotes.front();
        pattern.ccLaneStep = pattern.stepIndex;
        pattern.ccLastSent.fill(~0u);
        // The phase has to be copied here, because the end of this step sets `startPhaseUnits` to
        // zero.
        pattern.ccLanePhaseUnits = runtime.startPhaseUnits;
        runtime.nextCcTickMs = due;
    }

    runtime.running = true;
    if (runtime.stepCounter == 0)
        runtime.firstStepMs = due;
    runtime.stepCounter += 1;
    RecordArpeggiatorStepEvent(runtime.processorId, pattern.stepIndex % Tavrin::GetArpeggiatorStepCount(settings));

    std::vector<Tavrin::ArpeggiatorPatternNote> notes;
    notes.reserve(runtime.heldNotes.size());
    for (std::size_t i = 0; i < runtime.heldNotes.size(); ++i) {
        const ArpeggiatorHeldNote& held = runtime.heldNotes[i];
        // The index travels with the note so that a note the pattern has changed can still be
        // traced to its held record.
        notes.push_back({i, held.note, held.channel, held.velocity});
    }
    const Tavrin::ArpeggiatorPatternStep step = Tavrin::AdvanceArpeggiatorPattern(
        settings, pattern, notes, g_globalScalePitchMask.load(std::memory_order_relaxed),
        g_globalScaleRoot.load(std::memory_order_relaxed));

    // A hold step leaves the active notes, their pending release and `lastStepMs` as they are;
    // only the time moves on.
    if (step.kind != Tavrin::kArpeggiatorStepHold) {
        const Tavrin::ArpeggiatorTimingOffsets o = Tavrin::GetArpeggiatorTimingOffsets(settings, pattern, q);
        // Saved first, because releasing the voice resets this timestamp and the legato note-offs
        // below still need it.
        const std::uint64_t prevOn = runtime.lastNoteOnTimestamp;
        std::vector<ArpeggiatorActiveNote> sustained;
        if (o.legatoMs > 0 && step.kind == Tavrin::kArpeggiatorStepPlay)
            sustained = Tavrin::TakeSustainedArpeggiatorNotes(
                step, o, runtime.activeNotes,
                [](const ArpeggiatorActiveNote& note) { return std::make_pair(note.held.note, note.held.channel); });
        // Without legato every sounding note ends here; with it only the notes
        // this step plays again.
        ReleaseArpeggiatorVoice(route, entry, runtime, dts, send);

        if (step.kind == Tavrin::kArpeggiatorStepPlay) {
            const std::vector<std::uint64_t> outs = GetArpeggiatorOutputIds(route, runtime);
            std::vector<ArpeggiatorActiveNote> played;
            for (const Tavrin::ArpeggiatorPatternNote& note : step.notes) {
                // The copy keeps the key's input identity but gets its own voice number. The same
                // record is kept for the note-off, so a later arpeggiator that captured the note
                // can match it by identity.
                ArpeggiatorHeldNote h = runtime.heldNotes[note.heldIndex];
                h.note = note.note;
                h.channel = note.channel;
                h.velocity = note.velocity;
                h.voice = NewArpeggiatorVoice();
                std::vector<std::uint64_t> sent = SendArpeggiatorPacket(route, entry, runtime, h, true, outs, dts, send);
                // A note that reached no output is not recorded, since it needs no note-off.
                if (!sent.empty())
                    played.push_back({h, std::move(sent)});
            }
            runtime.activeNotes = std::move(played);
            pattern.notesSounding = !runtime.activeNotes.empty();
            runtime.lastNoteOnTimestamp = pattern.notesSounding ? dts : 0;
            runtime.lastStepMs = due;

            // The notes a legato step does not play again end at its
            // undelayed time, and never at or before their own note-on.
            const std::uint64_t off = std::max(TimestampOf(due + o.legatoMs), prevOn + 1);
            // These note-offs are sent now with a later timestamp. With 30 ms of legato and a step
            // due at 970, they are stamped 1000. They are no longer in `activeNotes`, so nothing
            // else would end them.
            for (const ArpeggiatorActiveNote& note : sustained)
                SendArpeggiatorPacket(route, entry, runtime, note.held, false, note.outputIds, off, send);

            // A 50 percent gate over 24 units at q = 500 releases 62.5 ms after the step. At 100
            // percent or more no release is set, and the notes last until a later step or a stop
            // ends them.
            if (step.gateApplies && step.gatePercent <= 99 && pattern.notesSounding)
                runtime.releaseMs = due + static_cast<double>(step.gateUnits) * step.gatePercent / 100.0 * q / 96.0;
        }
    }

    // Cleared only after the last use of this step's offsets, so that the next DueTime draws new
    // ones.
    Tavrin::ClearArpeggiatorTimingCache(pattern);
    runtime.stepUnits = len;
    // The first step absorbs the distance from the grid. With 24-unit steps, a start at 30 has
    // phase 6 and advances 18 to reach 48; a start at 44 has phase -4 and advances 28 to reach 72.
    const double adv = std::max(static_cast<double>(len) - runtime.startPhaseUnits, 0.0);
    runtime.startPhaseUnits = 0.0;
    if (RouteUsesExternalClock(route)) {
        runtime.clockUnits += adv;
        // Derived from the latest pulse rather than the previous step time, so the step follows
        // the incoming clock.
        runtime.nextStepMs = entry.lastPulseMs + runtime.clockUnits * q / 96.0;
    } else {
        // Builds on the nominal step time, not on `due`, so delay, humanize and legato offsets do
        // not add up from step to step.
        runtime.nextStepMs = SnapToUnitGrid(runtime.nextStepMs + adv * q / 96.0, q);
    }
    return true;
}

// The runtime's next event: a pending release, the next lane tick (internal
// clock) and the next step, unless the external clock holds it back.
double NextEventTime(const Route& route, const RouteEntry& entry, ArpeggiatorRuntime& runtime,
                     const Tavrin::ArpeggiatorSettings& settings, double nowMs, double q)
{
    // Infinity stands for no event and is returned when none of the cases below applies.
    double next = std::numeric_limits<double>::infinity();
    if (runtime.releaseMs > 0.0)
        next = std::min(next, runtime.releaseMs);
    const bool external = RouteUsesExternalClock(route);
    if (!external && runtime.pattern.ccLanesStarted)
        next = std::min(next, runtime.nextCcTickMs);
    // A stalled clock holds back only a running runtime; the first step may sound without a pulse.
    const bool heldBack = external && runtime.running && IsExternalClockStalled(entry, nowMs);
    if (!runtime.heldNotes.empty() && !heldBack)
        next = std::min(next, DueTime(settings, runtime, q));
    return next;
}

} // namespace

// Writes the wrapped index back into the runtime, so an index of 7 becomes 3 after the pattern is
// cut to four steps.
std::uint32_t GetArpeggiatorCurrentStepClockUnits(const Tavrin::ArpeggiatorSettings& settings,
                                                  ArpeggiatorRuntime& runtime)
{
    runtime.pattern.stepIndex %= Tavrin::GetArpeggiatorStepCount(settings);
    return Tavrin::GetArpeggiatorSwungStepUnits(settings, runtime.pattern.stepIndex);
}

namespace Midi
{

// Plays releases and steps in time order up to the horizon, then the lane ticks on the internal
// clock, and returns the next event time. With no held notes or a stalled clock, only a pending
// release is handled.
double ProcessArpeggiatorAt(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                            const Tavrin::Processor& processor, double nowMs, double q, BackendSendCallback send)
{
    const Tavrin::ArpeggiatorSettings& settings = processor.settings;
    const double horizon = nowMs + GetRouteLookAheadMs(route);
    const bool external = RouteUsesExternalClock(route);
    // Evaluated afresh at each use, because the first step sets `running` and so can change the
    // answer within one call.
    auto heldBack = [&] { return external && runtime.running && IsExternalClockStalled(entry, nowMs); };
    // While the clock is stalled nothing steps, but what sounds ends one
    // (unswung) step after the last step.
    auto scheduleStallRelease = [&] {
        // A release already pending from the gate is kept. Otherwise, with a 24-unit rate, q = 500
        // and the last step at 1000, the notes end at 1125.
        if (runtime.pattern.notesSounding && runtime.releaseMs <= 0.0)
            runtime.releaseMs = runtime.lastStepMs + Tavrin::GetArpeggiatorStepRateUnits(settings) * q / 96.0;
    };

    bool releaseCheckOnly = runtime.heldNotes.empty();
    if (!releaseCheckOnly && heldBack()) {
        scheduleStallRelease();
        releaseCheckOnly = true;
    }

    if (!releaseCheckOnly) {
        // After a long delay the pattern resumes from now instead of sending a burst of missed
        // steps.
        if (runtime.nextStepMs < nowMs - kArpeggiatorMaxCatchUpMs) {
            runtime.nextStepMs = nowMs;
            Tavrin::ClearArpeggiatorTimingCache(runtime.pattern);
        }
        while (!runtime.heldNotes.empty()) {
            if (heldBack())
                break;
            const double due = DueTime(settings, runtime, q);
            // On a tie the release goes before the step. Releasing sets `releaseMs` to zero, so
            // the next pass goes on to the step.
            if (runtime.releaseMs > 0.0 && runtime.releaseMs <= due) {
                if (runtime.releaseMs > horizon)
                    break;
                ReleaseArpeggiatorVoice(route, entry, runtime, TimestampOf(runtime.releaseMs), send);
                continue;
            }
            if (due > horizon)
                break;
            if (!AdvanceArpeggiator(route, entry, runtime, processor, due, TimestampOf(due), q, send))
                break;
        }

        if (external) {
            if (runtime.heldNotes.empty())
                return NextEventTime(route, entry, runtime, settings, nowMs, q);
            if (heldBack()) {
                scheduleStallRelease();
                // Falls through to the release check at the end, which can send the release just
                // scheduled if it lies within the horizon.
                releaseCheckOnly = true;
            } else {
                DueTime(settings, runtime, q);
                return NextEventTime(route, entry, runtime, settings, nowMs, q);
            }
        } else {
            double t = runtime.nextCcTickMs;
            if (t < nowMs - kArpeggiatorCcMaxCatchUpMs) {
                runtime.nextCcTickMs = nowMs;
                t = nowMs;
            }
            // Runs after the steps, so lanes started by a step in this call get their first ticks
            // at once. Ticks are 4 units apart, about 20.8 ms at q = 500, and an overdue one is
            // stamped with the current time.
            while (runtime.pattern.ccLanesStarted && t <= horizon) {
                TickArpeggiatorCcLanes(route, entry, runtime, settings, TimestampOf(std::max(nowMs, t)), send);
                runtime.nextCcTickMs += 4.0 * q / 96.0;
                t = runtime.nextCcTickMs;
            }
            if (!runtime.heldNotes.empty())
                DueTime(settings, runtime, q);
            return NextEventTime(route, entry, runtime, settings, nowMs, q);
        }
    }

    // A release beyond the horizon stays pending, and NextEventTime reports it.
    if (runtime.releaseMs > 0.0 && runtime.releaseMs <= horizon)
        ReleaseArpeggiatorVoice(route, entry, runtime, TimestampOf(runtime.releaseMs), send);
    return NextEventTime(route, entry, runtime, settings, nowMs, q);
}

} // namespace Midi
