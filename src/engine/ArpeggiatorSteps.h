// The arpeggiator step engine: what one step plays and when.
//
// The pattern, timing and lane functions here are pure functions of the
// settings and of the runtime's pattern state, so the editor can call the lane
// and tie-group helpers on its own copy of the settings. The service functions
// at the end (`Midi::ProcessArpeggiatorAt`, `Midi::TickArpeggiatorCcLanes`)
// play what is due for one runtime on the worker thread.
//
// Musical time is counted in clock units of 1/96 quarter note.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/Arpeggiator.h"
#include "engine/BackendSend.h"
#include "model/Processor.h"

namespace Tavrin
{

// The step rates the editor offers, in menu order: everything but the 1/64
// triplet, which plays as 1/64 anyway.
inline constexpr std::array<std::uint8_t, 19> kSelectableArpeggiatorStepRateIndices{
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19};

// The random state a runtime uses when its state is 0 (xorshift cannot leave 0).
inline constexpr std::uint64_t kArpeggiatorZeroStateReplacement = 0x9e3779b97f4a7c15ull;

// One xorshift64* draw: advances the state and returns the top half of the
// scrambled product.
std::uint32_t NextArpeggiatorRandom(std::uint64_t& state);
// A number in [lo, hi] (lo <= hi); no draw at all when lo equals hi.
int DrawArpeggiatorRandomInRange(std::uint64_t& state, int lo, int hi);

// The unswung step length of the settings' (normalised) step rate.
std::uint32_t GetArpeggiatorStepRateUnits(const ArpeggiatorSettings& settings);
// The swung length of step `index` for unswung length u: the even step of
// each pair is lengthened by the swing, the odd one shortened by as much.
std::uint32_t GetArpeggiatorSwungStepUnits(std::uint32_t u, std::uint8_t swingPercent, std::uint64_t index);
std::uint32_t GetArpeggiatorSwungStepUnits(const ArpeggiatorSettings& settings, std::uint64_t index);

// max(stepCount, 1).
std::uint32_t GetArpeggiatorStepCount(const ArpeggiatorSettings& settings);

// Steps of a pattern.
inline constexpr std::int32_t kArpeggiatorStepPlay = 0;
inline constexpr std::int32_t kArpeggiatorStepRest = 1;
inline constexpr std::int32_t kArpeggiatorStepHold = 2;

// One candidate note of a step.
struct ArpeggiatorPatternNote
{
    std::uint64_t heldIndex = 0; // index in the runtime's held notes
    std::uint8_t note = 0;
    std::uint8_t channel = 0;
    double velocity = 0.0;
};

// What one step does.
struct ArpeggiatorPatternStep
{
    std::int32_t kind = kArpeggiatorStepPlay;
    std::vector<ArpeggiatorPatternNote> notes;
    std::uint32_t stepUnits = 0;  // swung length of the step
    std::uint64_t gateUnits = 0;  // from the step's start to the end of its tie run
    std::uint8_t gatePercent = 100;
    bool gateApplies = false;     // the run ends on an untied step: the gate ends the notes
};

// The timing of the current step; the millisecond values are the ones used,
// the clock-unit values are the same offsets at the current tempo.
struct ArpeggiatorTimingOffsets
{
    std::int32_t humanizeUnits = 0;
    std::int32_t stepOffsetUnits = 0;
    std::int32_t humanizeMs = 0;
    std::int32_t stepOffsetMs = 0;
    std::int32_t legatoUnits = 0;
    std::int32_t legatoMs = 0;
};

// The timing of the current step, drawn once and cached in the state until
// the step is taken. q is the quarter-note length in ms.
ArpeggiatorTimingOffsets GetArpeggiatorTimingOffsets(const ArpeggiatorSettings& settings,
                                                     ArpeggiatorPatternState& state, double q);
// Forgets the cached timing so the next step draws its own.
void ClearArpeggiatorTimingCache(ArpeggiatorPatternState& state);
// Back to step 0, octave pass 0, cursor 0, lanes stopped, nothing cached;
// the random state and whether notes sound stay.
void ResetArpeggiatorPatternState(ArpeggiatorPatternState& state);

// Decides the current step over `notes` (the held notes in held-note order)
// and moves the state on to the next step.
ArpeggiatorPatternStep AdvanceArpeggiatorPattern(const ArpeggiatorSettings& settings, ArpeggiatorPatternState& state,
                                                 const std::vector<ArpeggiatorPatternNote>& notes,
                                                 std::uint16_t globalScaleMask, std::uint8_t globalScaleRoot);

// Moves out of `active` (keeping the order of both) the notes whose
// (note, channel), as given by `key`, the step does not play again; with a
// legato step those keep sounding until the step's undelayed time.
template <typename ActiveNote, typename KeyFunction>
std::vector<ActiveNote> TakeSustainedArpeggiatorNotes(const ArpeggiatorPatternStep& step,
                                                      const ArpeggiatorTimingOffsets& offsets,
                                                      std::vector<ActiveNote>& active, KeyFunction key)
{
    std::vector<ActiveNote> sustained;
    if (offsets.legatoMs <= 0 || step.kind != kArpeggiatorStepPlay)
        return sustained;
    std::vector<ActiveNote> kept;
    for (ActiveNote& note : active) {
        const auto [pitch, channel] = key(note);
        const bool playedAgain = std::any_of(step.notes.begin(), step.notes.end(), [&](const ArpeggiatorPatternNote& n) {
            return n.note == pitch && n.channel == channel;
        });
        (playedAgain ? kept : sustained).push_back(std::move(note));
    }
    active = std::move(kept);
    return sustained;
}

} // namespace Tavrin

// The first step of the tie group holding `step` (only tie flag 1 joins
// steps); the editor draws and edits tied steps as one. Any thread.
std::uint32_t GetArpeggiatorTieGroupStart(const Tavrin::ArpeggiatorSettings& settings, std::uint32_t step);

// The swung length of the runtime's current step (its step index wrapped
// into the pattern first).
std::uint32_t GetArpeggiatorCurrentStepClockUnits(const Tavrin::ArpeggiatorSettings& settings,
                                                  ArpeggiatorRuntime& runtime);

namespace Midi
{

// Plays every step and release of the runtime due no later than now plus the
// route's look-ahead and returns the time of its next event (+infinity when
// none). q is the quarter-note length in ms.
double ProcessArpeggiatorAt(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                            const Tavrin::Processor& processor, double nowMs, double q, BackendSendCallback send);

// One controller-lane tick (4 clock units): sends the lane values that changed.
void TickArpeggiatorCcLanes(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                            const Tavrin::ArpeggiatorSettings& settings, std::uint64_t timestamp,
                            BackendSendCallback send);

} // namespace Midi
