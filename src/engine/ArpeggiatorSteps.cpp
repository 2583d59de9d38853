// The pattern and the timing of arpeggiator steps: pure functions of the
// settings and the pattern state. The order of the random draws is part of
// the behaviour (the same seed must replay the same pattern), so every draw
// below happens at a fixed point and only when its two bounds differ.

#include "engine/ArpeggiatorSteps.h"

#include <cmath>

#include "engine/Scales.h"

namespace Tavrin
{

namespace
{

// The per-step lists may be shorter than the pattern: a step past the end of its list reads as the
// fallback, so an empty gate list gives a gate of 100 and an empty tie list gives untied steps.
template <typename T>
T StepValue(const std::vector<T>& values, std::uint64_t index, T fallback)
{
    return index < values.size() ? values[index] : fallback;
}

int ClampInt(int value, int lo, int hi)
{
    return std::min(std::max(value, lo), hi);
}

// The common value of two bounds, or a draw between them.
int DrawBetween(std::uint64_t& state, int a, int b)
{
    return DrawArpeggiatorRandomInRange(state, std::min(a, b), std::max(a, b));
}

// 96 units make a quarter note of q ms: 125 ms at q = 500 is 24 units. The floor of 1.0 keeps a
// zero q out of the division, and lround rounds early and late offsets alike.
std::int32_t MsToUnits(std::int32_t ms, double q)
{
    return static_cast<std::int32_t>(std::lround(static_cast<double>(ms) * 96.0 / std::max(1.0, q)));
}

// Step 13 of the pattern: move to the next step, and at each wrap start the
// next octave pass on the note the cycle started on.
void MoveToNextStep(const ArpeggiatorSettings& settings, ArpeggiatorPatternState& state, std::uint32_t k,
                    std::uint32_t n, std::size_t noteCount)
{
    const std::uint32_t next = (k + 1) % n;
    if (settings.octaveRepeats != 0 && next == 0) {
        // The sign is dropped here because it only decides the direction of the transposition,
        // which AdvanceArpeggiatorPattern applies. A setting of 2 or -2 gives a = 2 and the passes
        // 0, 1, 2, so the untransposed pass counts as one of them.
        const int a = std::abs(ClampInt(settings.octaveRepeats, -4, 4));
        state.octaveIndex = static_cast<std::uint8_t>((state.octaveIndex + 1) % (a + 1));
        // Going back to the cycle's first note makes the octave passes repeat the same notes;
        // without octave repeats the cursor runs on across the wrap. The number of held notes may
        // have changed since the cycle began, hence the modulo, and a hold step can arrive here
        // with no notes at all.
        state.noteCursor = noteCount == 0 ? 0 : state.cycleStartCursor % noteCount;
    }
    state.stepIndex = next;
}

// Only flag 1 counts as a tie here; the legato flag 2 does not. A list shorter than n leaves
// untied steps, and returning early for it also keeps begin() + n inside the list.
bool AllStepsTied(const ArpeggiatorSettings& settings, std::uint32_t n)
{
    if (settings.stepTies.size() < n)
        return false;
    return std::all_of(settings.stepTies.begin(), settings.stepTies.begin() + n,
                       [](std::uint8_t tie) { return tie == 1; });
}

// Walks |offset| scale notes away from the snapped note; a walk that would
// leave 0..127 stops at the last scale note inside it.
int WalkScale(int note, int offset, std::uint16_t mask, std::uint8_t root, ScaleSnappingMode mode)
{
    // With no offset the note is returned as it came, not even snapped to the scale. An empty mask
    // has no note the walk could count.
    if (offset == 0 || (mask & 0x0FFF) == 0)
        return note;
    const int snapped = SnapNoteToScale(note, mask, root, mode);
    if (snapped < 0)
        return note;
    const int direction = offset > 0 ? 1 : -1;
    const int wanted = std::abs(offset);
    int counted = 0;
    int last = snapped;
    // The mask is absolute: bit 0 is C whatever the root, which matters to the snapping alone.
    // With C major, a snapped 60 and an offset of 2, the walk skips 61, counts 62, skips 63 and
    // stops at 64.
    for (int candidate = snapped + direction; candidate >= 0 && candidate <= 127; candidate += direction) {
        if (((mask >> (candidate % 12)) & 1u) == 0)
            continue;
        last = candidate;
        if (++counted == wanted)
            break;
    }
    return last;
}

// One 65535th of the full 127: a played note keeps a velocity above zero however far the offsets
// pull it down.
constexpr double kMinPlayedVelocity = 127.0 / 65535.0;

double ClampVelocity(double velocity)
{
    return std::min(std::max(velocity, kMinPlayedVelocity), 127.0);
}

} // namespace

std::uint32_t NextArpeggiatorRandom(std::uint64_t& state)
{
    std::uint64_t x = state == 0 ? kArpeggiatorZeroStateReplacement : state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    // The state keeps x before the multiplication; the product serves the returned number alone.
    // Storing the product instead would change every later draw of a seed.
    state = x;
    return static_cast<std::uint32_t>((x * 0x2545F4914F6CDD1Dull) >> 32);
}

int DrawArpeggiatorRandomInRange(std::uint64_t& state, int lo, int hi)
{
    if (lo >= hi)
        return lo;
    // The bounds are both included: -3 to 3 spans 7 values, and a raw draw of 9 gives 9 % 7 = 2,
    // so -1.
    const std::uint32_t span = static_cast<std::uint32_t>(hi - lo) + 1u;
    return lo + static_cast<int>(NextArpeggiatorRandom(state) % span);
}

std::uint32_t GetArpeggiatorStepRateUnits(const ArpeggiatorSettings& settings)
{
    return kArpeggiatorStepRates[NormalizeArpeggiatorStepRateIndex(settings.stepRateIndex)].clockUnits;
}

// Swing 0 to 100 moves the even step's share of a pair from 50 to 75 percent. For u = 24 and swing
// 50 the share is 63, so the even step gets (48 * 63 + 50) / 100 = 30 units and the odd one 18.
std::uint32_t GetArpeggiatorSwungStepUnits(std::uint32_t u, std::uint8_t swingPercent, std::uint64_t index)
{
    const std::uint32_t s = std::min<std::uint32_t>(swingPercent, 100);
    const std::uint32_t on = 50 + (25 * s + 50) / 100;
    const std::uint32_t first = (2 * u * on + 50) / 100;
    // The odd step takes what is left of 2 * u, so rounding cannot make a pair longer or shorter
    // than two unswung steps.
    return index % 2 == 0 ? first : 2 * u - first;
}

std::uint32_t GetArpeggiatorSwungStepUnits(const ArpeggiatorSettings& settings, std::uint64_t index)
{
    return GetArpeggiatorSwungStepUnits(GetArpeggiatorStepRateUnits(settings), settings.swingPercent, index);
}

// A step count of 0 plays as a pattern of one step, which keeps the modulo by n in the callers
// defined.
std::uint32_t GetArpeggiatorStepCount(const ArpeggiatorSettings& settings)
{
    return std::max<std::uint32_t>(settings.stepCount, 1);
}

ArpeggiatorTimingOffsets GetArpeggiatorTimingOffsets(const ArpeggiatorSettings& settings,
                                                     ArpeggiatorPatternState& state, double q)
{
    // Repeated calls for a step must not draw again, or the random sequence would depend on how
    // often the timing is asked for. AdvanceArpeggiatorPattern moves stepIndex but leaves this
    // cache alone, so ask for a step's timing before advancing and clear the cache before asking
    // for the next step's.
    if (!state.timingValid) {
        const std::uint32_t n = GetArpeggiatorStepCount(settings);
        const std::uint32_t k = state.stepIndex % n;
        state.stepIndex = k;

        const int a = ClampInt(settings.timingHumanizeMinMs, -30, 30);
        const int b = ClampInt(settings.timingHumanizeMaxMs, -30, 30);
        state.humanizeMs = DrawBetween(state.randomState, a, b);

        const int ra = ClampInt(StepValue<std::int8_t>(settings.stepTimingRandomnessMinMs, k, 0), -100, 100);
        const int rb = ClampInt(StepValue<std::int8_t>(settings.stepTimingRandomnessMaxMs, k, 0), -100, 100);
        const int rt = DrawBetween(state.randomState, ra, rb);
        // The sum is clamped once more because both parts may be large: an offset of 80 and a draw
        // of 40 give 100 ms.
        state.stepOffsetMs = ClampInt(StepValue<std::int16_t>(settings.stepTimingOffsetsMs, k, 0) + rt, -100, 100);

        const std::uint32_t prev = (k + n - 1) % n;
        // The flag sits on the step before: 2 there asks for legato into this one, while 1 would
        // make this step a hold. The delay needs notes still sounding and a step that is not
        // muted, as otherwise there is nothing to overlap.
        const bool legato = state.notesSounding && StepValue<std::uint8_t>(settings.stepTies, prev, 0) == 2 &&
                            StepValue<std::uint8_t>(settings.stepMuted, k, 0) == 0;
        state.legatoMs = legato ? settings.legatoDelayMs : 0;

        state.humanizeUnits = MsToUnits(state.humanizeMs, q);
        state.stepOffsetUnits = MsToUnits(state.stepOffsetMs, q);
        state.legatoUnits = MsToUnits(state.legatoMs, q);
        state.timingValid = true;
    }
    return {state.humanizeUnits, state.stepOffsetUnits, state.humanizeMs,
            state.stepOffsetMs,  state.legatoUnits,     state.legatoMs};
}

void ClearArpeggiatorTimingCache(ArpeggiatorPatternState& state)
{
    state.humanizeMs = 0;
    state.stepOffsetMs = 0;
    state.humanizeUnits = 0;
    state.stepOffsetUnits = 0;
    state.legatoMs = 0;
    state.legatoUnits = 0;
    state.timingValid = false;
}

void ResetArpeggiatorPatternState(ArpeggiatorPatternState& state)
{
    state.ccLanesStarted = false;
    state.ccLaneStep = 0;
    state.ccLanePhaseUnits = 0.0;
    state.ccLastSent.fill(~0u);
    state.noteCursor = 0;
    state.cycleStartCursor = 0;
    state.stepIndex = 0;
    state.octaveIndex = 0;
    ClearArpeggiatorTimingCache(state);
}

// Holds, an empty note list and rests return before the first random draw, so they leave the
// random state alone. A played step draws in a fixed order: pitch, velocity, one humanize value
// for each note, then gate.
ArpeggiatorPatternStep AdvanceArpeggiatorPattern(const ArpeggiatorSettings& settings, ArpeggiatorPatternState& state,
                                                 const std::vector<ArpeggiatorPatternNote>& notes,
                                                 std::uint16_t globalScaleMask, std::uint8_t globalScaleRoot)
{
    ArpeggiatorPatternStep step;
    const std::uint32_t n = GetArpeggiatorStepCount(settings);
    const std::uint32_t k = state.stepIndex % n;
    state.stepIndex = k;
    step.stepUnits = GetArpeggiatorSwungStepUnits(settings, k);

    const std::uint32_t prev = (k + n - 1) % n;
    const int octaves = ClampInt(settings.octaveRepeats, -4, 4);
    const int passes = std::abs(octaves);
    // The octave setting may have been lowered while the pattern ran: pass 3 with a new setting of
    // 1 starts over at pass 0.
    if (state.octaveIndex > passes)
        state.octaveIndex = 0;
    if (k == 0 && state.octaveIndex == 0)
        state.cycleStartCursor = state.noteCursor;

    // A step after a tie holds the notes of the run instead of playing; only
    // the very first step of an all-tied pattern plays (and then holds).
    const bool allTiedStart = AllStepsTied(settings, n) && k == 0 && !state.notesSounding;
    if (StepValue<std::uint8_t>(settings.stepTies, prev, 0) == 1 && !allTiedStart) {
        step.kind = kArpeggiatorStepHold;
        // The note cursor is not advanced on a hold, so a tie run uses up one note however many
        // steps it spans.
        MoveToNextStep(settings, state, k, n, notes.size());
        return step;
    }

    // The step index stays where it is, so the pattern waits on this step until there are notes to
    // play. The result is a play step with an empty note list.
    if (notes.empty())
        return step;
    const std::size_t c = notes.size();
    // Notes may have been released since the last step; the indexing below relies on the cursor
    // being less than c.
    state.noteCursor %= c;
    const bool chord = settings.mode == ArpeggiatorMode::Chord;

    if (StepValue<std::uint8_t>(settings.stepMuted, k, 0) != 0) {
        step.kind = kArpeggiatorStepRest;
        // A muted step still uses up its note, so muting does not shift the notes of the steps
        // after it. Chords do not use the cursor.
        if (!chord)
            state.noteCursor = (state.noteCursor + 1) % c;
        MoveToNextStep(settings, state, k, n, c);
        return step;
    }

    const int transpose = (octaves < 0 ? -12 : 12) * state.octaveIndex;
    auto append = [&](std::size_t index) {
        const int pitch = notes[index].note + transpose;
        // A note transposed out of range is left out, not clamped: 120 an octave up would be 132.
        // The step can therefore end up with fewer notes, or none.
        if (pitch < 0 || pitch > 127)
            return;
        step.notes.push_back({notes[index].heldIndex, static_cast<std::uint8_t>(pitch), notes[index].channel,
                              notes[index].velocity});
    };
    if (chord) {
        for (std::size_t j = 0; j < c; ++j)
            append(j);
    } else if (settings.mode == ArpeggiatorMode::Down) {
        // The cursor counts upwards in this mode too and the index is mirrored: three notes play
        // as 2, 1, 0.
        append(c - 1 - state.noteCursor);
    } else {
        append(state.noteCursor);
    }

    const int d = StepValue<std::int8_t>(settings.stepOffsets, k, 0);
    // The pitch draw and the velocity draw below are made once for the step and shared by all its
    // notes, so a chord moves as a whole. They happen even when no note was in range.
    const int rp = DrawBetween(state.randomState,
                               ClampInt(StepValue<std::int8_t>(settings.stepPitchRandomnessMin, k, 0), -12, 12),
                               ClampInt(StepValue<std::int8_t>(settings.stepPitchRandomnessMax, k, 0), -12, 12));
    const int v = StepValue<std::int8_t>(settings.stepVelocityOffsets, k, 0);
    const int rv = DrawBetween(state.randomState,
                               std::max<int>(StepValue<std::int8_t>(settings.stepVelocityRandomnessMin, k, 0), -127),
                               std::max<int>(StepValue<std::int8_t>(settings.stepVelocityRandomnessMax, k, 0), -127));

    std::uint16_t scaleMask = 0;
    std::uint8_t scaleRoot = 0;
    if (settings.scaleMode) {
        scaleMask = settings.scaleUsesGlobal ? globalScaleMask
                                             : GetAbsoluteNoteScalePitchMask(settings.scaleRoot, settings.scaleType);
        scaleRoot = settings.scaleUsesGlobal ? globalScaleRoot : settings.scaleRoot;
    }
    const int hLo = std::max<int>(settings.velocityHumanizeMinOffset, -127);
    const int hHi = std::max<int>(settings.velocityHumanizeMaxOffset, -127);
    const int pitchOffset = rp + d;
    for (ArpeggiatorPatternNote& note : step.notes) {
        // The same offset counts scale notes in scale mode and semitones otherwise: 2 up from 60
        // is 64 in C major, but 62 without a scale.
        if (settings.scaleMode)
            note.note = static_cast<std::uint8_t>(
                WalkScale(note.note, pitchOffset, scaleMask, scaleRoot, settings.scaleSnappingMode));
        else
            note.note = static_cast<std::uint8_t>(ClampInt(note.note + pitchOffset, 0, 127));
        // Clamping before the humanize draw makes that draw work from a playable velocity: 120
        // with 20 added becomes 127, and a draw of -10 then gives 117, not 130.
        const double w = ClampVelocity(note.velocity + v + rv);
        const int h = DrawBetween(state.randomState, hLo, hHi);
        note.velocity = ClampVelocity(w + h);
    }

    // The run: this step and the steps its ties hold.
    std::uint32_t run = 1;
    if (settings.stepCount >= 2) {
        // The flag of the run's last step so far decides whether the next one joins: flags 1, 1, 0
        // from step 0 give a run of 3. The bound n ends the walk when all steps are tied.
        while (run < n && StepValue<std::uint8_t>(settings.stepTies, (k + run - 1) % n, 0) == 1)
            ++run;
    }
    // The last step's flag decides: after 0 the gate ends the notes, while a legato flag 2, or a 1
    // in an all-tied pattern, lets them sound on.
    step.gateApplies = StepValue<std::uint8_t>(settings.stepTies, (k + run - 1) % n, 0) == 0;
    const int rg = DrawBetween(state.randomState,
                               ClampInt(StepValue<std::int8_t>(settings.stepGateRandomnessMin, k, 0), -100, 100),
                               ClampInt(StepValue<std::int8_t>(settings.stepGateRandomnessMax, k, 0), -100, 100));
    // The gate settings of the run's first step hold for the whole run; those of the held steps
    // are not read.
    step.gatePercent =
        static_cast<std::uint8_t>(ClampInt(StepValue<std::uint8_t>(settings.stepGateLength, k, 100) + rg, 0, 100));
    const std::uint32_t u = GetArpeggiatorStepRateUnits(settings);
    step.gateUnits = 0;
    for (std::uint32_t j = 0; j < run; ++j)
        step.gateUnits += GetArpeggiatorSwungStepUnits(u, settings.swingPercent, std::uint64_t{k} + j);
    if (!chord)
        state.noteCursor = (state.noteCursor + 1) % c;

    // This has to follow the cursor's advance: at a wrap with octave repeats it puts the cursor
    // back on the cycle's first note, and advancing afterwards would start the pass one note late.
    MoveToNextStep(settings, state, k, n, c);
    return step;
}

} // namespace Tavrin

std::uint32_t GetArpeggiatorTieGroupStart(const Tavrin::ArpeggiatorSettings& settings, std::uint32_t step)
{
    const std::uint32_t c = settings.stepCount;
    if (c == 0)
        return 0;
    // A ring of ties has no first step, so step 0 stands for it, the same step on which
    // AdvanceArpeggiatorPattern starts an all-tied pattern.
    if (Tavrin::AllStepsTied(settings, c))
        return 0;
    std::uint32_t k = step;
    for (std::uint32_t i = 0; i < c; ++i) {
        // The walk goes backwards and wraps: with flags 0, 0, 0, 1 step 0 belongs to the group
        // starting at step 3. The 64-bit sum keeps a large step number from overflowing.
        const std::uint32_t p = static_cast<std::uint32_t>((std::uint64_t{k} + c - 1) % c);
        if (Tavrin::StepValue<std::uint8_t>(settings.stepTies, p, 0) != 1)
            break;
        k = p;
    }
    return k;
}
