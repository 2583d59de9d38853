// The step engine's pure parts: step lengths and swing, the random draws,
// the pattern walk (modes, octave passes, rests, ties, scales, velocities),
// the per-step timing, tie groups and the controller lane values.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/ArpeggiatorSteps.h"
#include "engine/Scales.h"

namespace
{

using Tavrin::ArpeggiatorPatternNote;
using Tavrin::ArpeggiatorPatternState;
using Tavrin::ArpeggiatorPatternStep;
using Tavrin::ArpeggiatorSettings;

// Order indices rise from 0 in list order, so each note of one call has its own index whatever its
// pitch. Notes are narrowed to eight bits, so pass MIDI numbers from 0 to 127.
std::vector<ArpeggiatorPatternNote> Held(std::initializer_list<int> notes, double velocity = 100.0)
{
    std::vector<ArpeggiatorPatternNote> held;
    std::uint64_t index = 0;
    for (const int note : notes)
        held.push_back({index++, static_cast<std::uint8_t>(note), 0, velocity});
    return held;
}

// Plain settings: n steps, no pitch offsets (the record's default has some).
ArpeggiatorSettings Plain(std::uint32_t steps = 4)
{
    // The offsets are sized and zeroed before EnsureStepStorage runs. Tests write straight into
    // per-step arrays such as stepMuted[1], so the storage has to cover all the steps before the
    // settings are handed out.
    ArpeggiatorSettings s;
    s.stepCount = steps;
    s.stepOffsets.assign(steps, 0);
    s.EnsureStepStorage(steps);
    return s;
}

// The notes played by `count` steps, one vector per step.
std::vector<std::vector<int>> Walk(const ArpeggiatorSettings& settings, ArpeggiatorPatternState& state,
                                   const std::vector<ArpeggiatorPatternNote>& held, int count)
{
    std::vector<std::vector<int>> steps;
    for (int i = 0; i < count; ++i) {
        // 0x0FFF has all twelve pitch class bits set and the root is 0, so the global scale passed
        // in here leaves no pitch class out.
        const ArpeggiatorPatternStep step = Tavrin::AdvanceArpeggiatorPattern(settings, state, held, 0x0FFF, 0);
        std::vector<int> notes;
        for (const ArpeggiatorPatternNote& note : step.notes)
            notes.push_back(note.note);
        steps.push_back(notes);
        // The engine does not learn by itself whether notes are still sounding; the caller reports
        // it through this flag before the next step. Tests that call the engine directly set the
        // flag by hand for the same reason.
        state.notesSounding = !notes.empty();
    }
    return steps;
}

// Step borders are lost and a rest leaves no trace, so positions in the result match step numbers
// only when every step played exactly one note.
std::vector<int> Flatten(const std::vector<std::vector<int>>& steps)
{
    std::vector<int> flat;
    for (const auto& step : steps)
        flat.insert(flat.end(), step.begin(), step.end());
    return flat;
}

TEST(ArpeggiatorStepRates, NormalisedIndicesAndSelectableList)
{
    struct Case { std::uint8_t index; std::uint32_t units; };
    // The unit is 1/96 of a quarter note, so 24 units is a sixteenth and 384 a whole note. Index
    // 13 gives the same 6 units as index 6, and an index as far out as 200 still yields a length,
    // 9 units.
    for (const Case c : {Case{4, 24}, Case{13, 6}, Case{7, 3}, Case{6, 6}, Case{12, 8}, Case{200, 9}, Case{0, 384}}) {
        ArpeggiatorSettings s;
        s.stepRateIndex = c.index;
        EXPECT_EQ(Tavrin::GetArpeggiatorStepRateUnits(s), c.units) << "index " << int(c.index);
    }
    // Index 13 is left out because it duplicates another rate. From there on the position in the
    // list and the rate index part ways: position 12 holds 12 but position 13 holds 14, so a list
    // position must not be stored as a rate index.
    ASSERT_EQ(Tavrin::kSelectableArpeggiatorStepRateIndices.size(), 19u);
    for (const std::uint8_t index : Tavrin::kSelectableArpeggiatorStepRateIndices)
        EXPECT_NE(index, 13);
    EXPECT_EQ(Tavrin::kSelectableArpeggiatorStepRateIndices[12], 12);
    EXPECT_EQ(Tavrin::kSelectableArpeggiatorStepRateIndices[13], 14);
}

TEST(ArpeggiatorStepRates, SwingSplitsEachPairOfSteps)
{
    struct Case { std::uint8_t swing; std::uint32_t even; std::uint32_t odd; };
    // Swing moves time from the odd step to the even one and keeps the pair's length. At 50, 6 of
    // 24 units move, giving 30 + 18 = 48; at 100, 12 move, giving 36 + 12. A swing of 255 acts as
    // 100.
    for (const Case c : {Case{0, 24, 24}, Case{50, 30, 18}, Case{100, 36, 12}, Case{255, 36, 12}}) {
        EXPECT_EQ(Tavrin::GetArpeggiatorSwungStepUnits(24, c.swing, 0), c.even) << int(c.swing);
        EXPECT_EQ(Tavrin::GetArpeggiatorSwungStepUnits(24, c.swing, 1), c.odd) << int(c.swing);
        // Step 6 gets the same length as step 0, as only the parity of the step number counts.
        EXPECT_EQ(Tavrin::GetArpeggiatorSwungStepUnits(24, c.swing, 6), c.even);
    }
    // At 120 bpm (500 ms quarter notes) swing 50 gives 156.25 ms and 93.75 ms.
    EXPECT_DOUBLE_EQ(30 * 500.0 / 96.0, 156.25);
    EXPECT_DOUBLE_EQ(18 * 500.0 / 96.0, 93.75);
}

TEST(ArpeggiatorRandom, XorShiftGoldenSequence)
{
    // Pinned: patterns saved with a seed must replay the same way.
    std::uint64_t state = 1;
    const std::uint32_t expected[] = {0x47E4CE4Bu, 0xABCFA6A8u, 0xB9D10D8Fu, 0x4DB418A0u};
    // The draws are gathered first and compared as a whole, so a failure prints both sequences
    // instead of a single wrong number. Each call advances the state it is given.
    std::vector<std::uint32_t> got;
    for (int i = 0; i < 4; ++i)
        got.push_back(Tavrin::NextArpeggiatorRandom(state));
    EXPECT_EQ(got, std::vector<std::uint32_t>(std::begin(expected), std::end(expected)));

    // A zero state behaves like the replacement constant.
    std::uint64_t zero = 0;
    // An xorshift generator maps zero to zero and would be stuck there, hence the replacement.
    // Both the drawn number and the state left behind must agree, so that the sequences stay equal
    // after the first draw.
    std::uint64_t replaced = Tavrin::kArpeggiatorZeroStateReplacement;
    EXPECT_EQ(Tavrin::NextArpeggiatorRandom(zero), Tavrin::NextArpeggiatorRandom(replaced));
    EXPECT_EQ(zero, replaced);
}

TEST(ArpeggiatorRandom, RangeDrawsOnlyWhenBoundsDiffer)
{
    // A setting with equal bounds must not use up a number, or every later draw in the pattern
    // would shift.
    std::uint64_t state = 12345;
    EXPECT_EQ(Tavrin::DrawArpeggiatorRandomInRange(state, 7, 7), 7);
    EXPECT_EQ(state, 12345u) << "equal bounds draw nothing";

    // The copy predicts the draw. Both bounds are included, so -5 to 5 has 11 possible values and
    // the result is -5 plus the remainder by 11. Equal states at the end show that exactly one
    // number was taken.
    std::uint64_t copy = state;
    const std::uint32_t r = Tavrin::NextArpeggiatorRandom(copy);
    const int value = Tavrin::DrawArpeggiatorRandomInRange(state, -5, 5);
    EXPECT_EQ(value, -5 + static_cast<int>(r % 11));
    EXPECT_EQ(state, copy);
}

TEST(ArpeggiatorPattern, ModesOverThreeHeldNotes)
{
    const auto held = Held({60, 64, 67});
    struct Case { Tavrin::ArpeggiatorMode mode; std::vector<std::vector<int>> steps; };
    // Eight steps run the four-step pattern twice over three notes. The fifth step plays 64 in
    // both Up and Down, which shows that the note cursor runs on across the end of the pattern and
    // does not restart with it.
    const std::vector<Case> cases = {
        {Tavrin::ArpeggiatorMode::Up, {{60}, {64}, {67}, {60}, {64}, {67}, {60}, {64}}},
        {Tavrin::ArpeggiatorMode::Down, {{67}, {64}, {60}, {67}, {64}, {60}, {67}, {64}}},
        {Tavrin::ArpeggiatorMode::Chord, std::vector<std::vector<int>>(8, {60, 64, 67})},
    };
    for (const Case& c : cases) {
        ArpeggiatorSettings s = Plain(4);
        s.mode = c.mode;
        // The state is new for each mode, since the cursor and step position left by one walk
        // would shift the next.
        ArpeggiatorPatternState state;
        EXPECT_EQ(Walk(s, state, held, 8), c.steps) << int(c.mode);
    }
}

TEST(ArpeggiatorPattern, OctavePassesStartOnTheCycleNote)
{
    const auto held = Held({60, 64, 67});
    ArpeggiatorSettings s = Plain(4);
    // One repeat adds a second pass an octave up, so the cycle is eight steps long. The second
    // pass plays the first one's four notes plus 12 (72, 76, 79, 72), and the ninth step is back
    // at 60.
    s.octaveRepeats = 1;
    ArpeggiatorPatternState state;
    EXPECT_EQ(Flatten(Walk(s, state, held, 12)),
              (std::vector<int>{60, 64, 67, 60, 72, 76, 79, 72, 60, 64, 67, 60}));

    // A negative count goes downwards: -2 gives three passes, at 0, -12 and -24 semitones, so the
    // pass starts are 60, 48 and 36.
    s.octaveRepeats = -2;
    state = {};
    EXPECT_EQ(Flatten(Walk(s, state, held, 12)),
              (std::vector<int>{60, 64, 67, 60, 48, 52, 55, 48, 36, 40, 43, 36}));

    // A note pushed outside 0..127 by the octave is skipped for that step.
    s.octaveRepeats = 1;
    state = {};
    // Step 4 opens the second pass, where 120 + 12 = 132 is out of range. The note is dropped
    // rather than clamped to 127, so the step comes out empty.
    const auto high = Held({120});
    const auto steps = Walk(s, state, high, 8);
    EXPECT_EQ(steps[0], std::vector<int>{120});
    EXPECT_TRUE(steps[4].empty());
}

TEST(ArpeggiatorPattern, MutedStepRestsButMovesTheCursor)
{
    const auto held = Held({60, 64, 67});
    for (const auto mode : {Tavrin::ArpeggiatorMode::Up, Tavrin::ArpeggiatorMode::Down}) {
        ArpeggiatorSettings s = Plain(4);
        s.mode = mode;
        s.stepMuted[1] = 1;
        ArpeggiatorPatternState state;
        // This call only moves past step 0, so its result is not needed.
        Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
        const ArpeggiatorPatternStep rest = Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
        EXPECT_EQ(rest.kind, Tavrin::kArpeggiatorStepRest);
        EXPECT_TRUE(rest.notes.empty());
        const ArpeggiatorPatternStep next = Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
        ASSERT_EQ(next.notes.size(), 1u);
        // The silent step used up the middle note, 64. Up therefore goes on from 60 to 67 and Down
        // from 67 to 60; had the cursor stood still, both would play 64 here.
        EXPECT_EQ(next.notes[0].note, mode == Tavrin::ArpeggiatorMode::Up ? 67 : 60);
    }
}

TEST(ArpeggiatorPattern, TiesHoldAndSpanTheGate)
{
    const auto held = Held({60, 64});
    ArpeggiatorSettings s = Plain(4);
    // A tie value of 1 joins the step to the next one. Two steps of 24 units make a 48-unit gate,
    // and the 50 percent is taken from the step that starts the run.
    s.stepTies[0] = 1;
    s.stepGateLength[0] = 50;
    ArpeggiatorPatternState state;
    const ArpeggiatorPatternStep first = Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
    EXPECT_EQ(first.kind, Tavrin::kArpeggiatorStepPlay);
    EXPECT_EQ(first.gateUnits, 48u) << "the gate spans the tied pair";
    EXPECT_TRUE(first.gateApplies);
    EXPECT_EQ(first.gatePercent, 50);
    // The test plays the caller's part here, reporting that the first step's notes are sounding so
    // that the tied step has something to hold.
    state.notesSounding = true;
    const ArpeggiatorPatternStep hold = Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
    EXPECT_EQ(hold.kind, Tavrin::kArpeggiatorStepHold);
    // A hold still uses up a step of the pattern, although the note cursor stays where it is.
    EXPECT_EQ(state.stepIndex, 2u);
    const ArpeggiatorPatternStep third = Tavrin::AdvanceArpeggiatorPattern(s, state, held, 0x0FFF, 0);
    ASSERT_EQ(third.notes.size(), 1u);
    EXPECT_EQ(third.notes[0].note, 64) << "a hold does not move the cursor";

    // Every step tied: the first plays and the rest hold, with no gate.
    ArpeggiatorSettings all = Plain(4);
    all.stepTies.assign(4, 1);
    state = {};
    const ArpeggiatorPatternStep start = Tavrin::AdvanceArpeggiatorPattern(all, state, held, 0x0FFF, 0);
    EXPECT_EQ(start.kind, Tavrin::kArpeggiatorStepPlay);
    EXPECT_FALSE(start.gateApplies);
    state.notesSounding = true;
    // Six more steps go past the end of the four-step pattern, so the hold also carries across the
    // wrap.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Tavrin::AdvanceArpeggiatorPattern(all, state, held, 0x0FFF, 0).kind, Tavrin::kArpeggiatorStepHold);

    // A run ending on a legato step leaves its notes sounding.
    ArpeggiatorSettings legato = Plain(4);
    // A tie value of 2 marks a legato step. Unlike 1, it does not turn the next step into a hold.
    legato.stepTies[0] = 2;
    state = {};
    EXPECT_FALSE(Tavrin::AdvanceArpeggiatorPattern(legato, state, held, 0x0FFF, 0).gateApplies);
}

TEST(ArpeggiatorPattern, PitchOffsetsWithAndWithoutScale)
{
    struct Case
    {
        bool scaleMode;
        int note;
        std::int8_t offset;
        int expected;
    };
    constexpr std::uint8_t kMajor = 1;
    // The mask counts bits from C: 0xAB5 has bits 0, 2, 4, 5, 7, 9 and 11 set, the white keys. The
    // cases below rely on it.
    ASSERT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(0, kMajor), 0xAB5) << "C major";
    // In scale mode the offset counts scale degrees: 64 + 2 goes E, F, G to 67, while a plain
    // offset gives 66. A note outside the scale, 61, stays put at offset 0. Results beyond the
    // range are clamped, as with 126 + 12 to 127 and 3 - 12 to 0, unlike octave shifts, which drop
    // the note.
    for (const Case c : {Case{true, 64, 2, 67}, Case{true, 61, 0, 61}, Case{true, 64, -2, 60},
                         Case{true, 124, 5, 127}, Case{false, 64, 2, 66}, Case{false, 126, 12, 127},
                         Case{false, 3, -12, 0}}) {
        ArpeggiatorSettings s = Plain(1);
        s.scaleMode = c.scaleMode;
        s.scaleType = kMajor;
        s.scaleRoot = 0;
        s.stepOffsets[0] = c.offset;
        ArpeggiatorPatternState state;
        const ArpeggiatorPatternStep step =
            Tavrin::AdvanceArpeggiatorPattern(s, state, Held({c.note}), 0x0FFF, 0);
        ASSERT_EQ(step.notes.size(), 1u);
        EXPECT_EQ(step.notes[0].note, c.expected) << c.note << " + " << int(c.offset) << " scale " << c.scaleMode;
    }

    // The global scale (E major pentatonic-like mask: E, G#, B) is used when asked.
    ArpeggiatorSettings global = Plain(1);
    global.scaleMode = true;
    global.scaleUsesGlobal = true;
    global.stepOffsets[0] = 1;
    ArpeggiatorPatternState state;
    const std::uint16_t mask = (1u << 4) | (1u << 8) | (1u << 11);
    // The nearest mask note above 64 is G#, 68, so one degree spans four semitones here. A result
    // of 65 would mean that the passed mask was ignored.
    const auto step = Tavrin::AdvanceArpeggiatorPattern(global, state, Held({64}), mask, 4);
    EXPECT_EQ(step.notes[0].note, 68);
}

TEST(ArpeggiatorPattern, VelocityNeverBecomesANoteOff)
{
    ArpeggiatorSettings s = Plain(1);
    // 100 - 127 would fall below zero, and a MIDI 1.0 note-on with velocity 0 means note-off. The
    // floor is therefore the smallest non-zero step of a 16-bit velocity scaled to 127. At the
    // other end, 100 + 127 stops at 127.
    s.stepVelocityOffsets[0] = -127;
    ArpeggiatorPatternState state;
    auto step = Tavrin::AdvanceArpeggiatorPattern(s, state, Held({60}, 100.0), 0x0FFF, 0);
    EXPECT_DOUBLE_EQ(step.notes[0].velocity, 127.0 / 65535.0);

    s.stepVelocityOffsets[0] = 127;
    step = Tavrin::AdvanceArpeggiatorPattern(s, state, Held({60}, 100.0), 0x0FFF, 0);
    EXPECT_DOUBLE_EQ(step.notes[0].velocity, 127.0);
}

TEST(ArpeggiatorPattern, DrawOrderOfOnePlayedStep)
{
    // Every randomness of a step differs in its bounds: the draws come in the
    // order timing humanize, timing randomness, pitch, velocity, velocity
    // humanize per note, gate.
    ArpeggiatorSettings s = Plain(1);
    // Chord mode plays both held notes in one step, which shows which draws are shared by the step
    // and which are made per note.
    s.mode = Tavrin::ArpeggiatorMode::Chord;
    s.timingHumanizeMinMs = -10;
    s.timingHumanizeMaxMs = 10;
    s.stepTimingRandomnessMinMs[0] = 0;
    s.stepTimingRandomnessMaxMs[0] = 20;
    s.stepPitchRandomnessMin[0] = 0;
    s.stepPitchRandomnessMax[0] = 2;
    s.stepVelocityRandomnessMin[0] = -10;
    s.stepVelocityRandomnessMax[0] = 0;
    s.velocityHumanizeMinOffset = 0;
    s.velocityHumanizeMaxOffset = 5;
    s.stepGateLength[0] = 50;
    s.stepGateRandomnessMin[0] = -20;
    s.stepGateRandomnessMax[0] = 20;

    ArpeggiatorPatternState state;
    state.randomState = 0xDEADBEEFull;
    // The mirror starts from the same state and makes the expected draws itself. The lines below
    // must keep the engine's order, because each draw changes all that follow.
    std::uint64_t mirror = state.randomState;
    auto draw = [&](int lo, int hi) { return Tavrin::DrawArpeggiatorRandomInRange(mirror, lo, hi); };
    const int humanize = draw(-10, 10);
    const int timing = draw(0, 20);
    const int pitch = draw(0, 2);
    const int velocity = draw(-10, 0);
    const int h1 = draw(0, 5);
    const int h2 = draw(0, 5);
    const int gate = draw(-20, 20);

    // Timing comes before the pattern step, as its two draws are first in the order. The result is
    // kept in the state, so asking again, as below, takes no new numbers.
    const auto offsets = Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0);
    EXPECT_EQ(offsets.humanizeMs, humanize);
    EXPECT_EQ(offsets.stepOffsetMs, timing);
    // Milliseconds become units at 96 per 500 ms quarter note, rounded to the nearest: 20 ms is
    // 3.84 units and gives 4.
    EXPECT_EQ(offsets.stepOffsetUnits, std::lround(timing * 96.0 / 500.0));
    // Cached: a second call draws nothing.
    EXPECT_EQ(Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0).humanizeMs, humanize);

    const auto step = Tavrin::AdvanceArpeggiatorPattern(s, state, Held({60, 70}, 100.0), 0x0FFF, 0);
    ASSERT_EQ(step.notes.size(), 2u);
    EXPECT_EQ(step.notes[0].note, 60 + pitch);
    EXPECT_EQ(step.notes[1].note, 70 + pitch);
    // The sum stays between 90 and 105, so no clamp can hide a wrong draw. Both notes share the
    // step's velocity draw but have their own humanize draw, in held order.
    EXPECT_DOUBLE_EQ(step.notes[0].velocity, 100.0 + velocity + h1);
    EXPECT_DOUBLE_EQ(step.notes[1].velocity, 100.0 + velocity + h2);
    EXPECT_EQ(step.gatePercent, 50 + gate);
    // Equal states show that the engine made the same number of draws as the mirror, with none
    // extra or left out.
    EXPECT_EQ(state.randomState, mirror);
}

TEST(ArpeggiatorTiming, OffsetsAreClampedAndLegatoNeedsSoundingNotes)
{
    ArpeggiatorSettings s = Plain(2);
    // Equal bounds make the timing fixed, so the clamps can be checked without a seed.
    s.timingHumanizeMinMs = 80;
    s.timingHumanizeMaxMs = 80;
    s.stepTimingOffsetsMs[0] = 90;
    s.stepTimingRandomnessMinMs[0] = 20;
    s.stepTimingRandomnessMaxMs[0] = 20;
    ArpeggiatorPatternState state;
    auto o = Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0);
    EXPECT_EQ(o.humanizeMs, 30) << "humanize bounds act as +-30 ms";
    EXPECT_EQ(o.stepOffsetMs, 100) << "90 + 20 is clamped to 100";
    EXPECT_EQ(o.legatoMs, 0);

    // Step 1 after a legato step 0, with notes sounding: early by the delay.
    s.stepTies[0] = 2;
    s.legatoDelayMs = 25;
    state = {};
    state.stepIndex = 1;
    state.notesSounding = true;
    EXPECT_EQ(Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0).legatoMs, 25);
    // The offsets for this step are cached, so without clearing them the change to notesSounding
    // would go unseen and 25 would come back again.
    Tavrin::ClearArpeggiatorTimingCache(state);
    state.notesSounding = false;
    EXPECT_EQ(Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0).legatoMs, 0);
    Tavrin::ClearArpeggiatorTimingCache(state);
    // Notes are sounding again, so the mute alone can account for the zero.
    state.notesSounding = true;
    s.stepMuted[1] = 1;
    EXPECT_EQ(Tavrin::GetArpeggiatorTimingOffsets(s, state, 500.0).legatoMs, 0) << "a muted step is not early";
}

TEST(ArpeggiatorTiming, SustainedNotesAreTheOnesNotPlayedAgain)
{
    ArpeggiatorPatternStep step;
    step.notes = {{0, 64, 0, 100.0}};
    Tavrin::ArpeggiatorTimingOffsets legato;
    legato.legatoMs = 30;
    // A note counts as played again only if both parts of its key match. The step plays 64 with 0,
    // so 64 with 1 is sustained along with 60. Sustained notes are moved out of the active list,
    // and 64 with 0 stays in it.
    std::vector<std::pair<int, int>> active = {{60, 0}, {64, 0}, {64, 1}};
    auto key = [](const std::pair<int, int>& n) { return std::make_pair(n.first, n.second); };
    const auto sustained = Tavrin::TakeSustainedArpeggiatorNotes(step, legato, active, key);
    EXPECT_EQ(sustained, (std::vector<std::pair<int, int>>{{60, 0}, {64, 1}}));
    EXPECT_EQ(active, (std::vector<std::pair<int, int>>{{64, 0}}));

    Tavrin::ArpeggiatorTimingOffsets none;
    EXPECT_TRUE(Tavrin::TakeSustainedArpeggiatorNotes(step, none, active, key).empty());
    EXPECT_EQ(active.size(), 1u);
}

TEST(ArpeggiatorTieGroups, StartOfTheGroupHoldingAStep)
{
    ArpeggiatorSettings s = Plain(6);
    // A 1 joins a step to the next, while 0 and 2 end the group. The groups are therefore steps 0
    // to 2, step 3 alone, and steps 4 to 5.
    s.stepTies = {1, 1, 0, 2, 1, 0};
    struct Case { std::uint32_t step; std::uint32_t start; };
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 3}, Case{4, 4}, Case{5, 4}})
        EXPECT_EQ(GetArpeggiatorTieGroupStart(s, c.step), c.start) << c.step;

    // Wrapping: the last step's tie joins step 0 to it.
    s.stepTies = {0, 0, 0, 0, 0, 1};
    EXPECT_EQ(GetArpeggiatorTieGroupStart(s, 0), 5u);
    // With every step tied there is no border to find going backwards, so the group is taken to
    // start at step 0.
    s.stepTies.assign(6, 1);
    EXPECT_EQ(GetArpeggiatorTieGroupStart(s, 4), 0u);
    // A step count of zero also gives 0, even though six tie entries are still stored.
    s.stepCount = 0;
    EXPECT_EQ(GetArpeggiatorTieGroupStart(s, 4), 0u);
}

TEST(ArpeggiatorCcLane, ValuesInterpolateCyclically)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.subdivisions = 2;
    // Two steps with two values each: step 0 has 0 at its start and 127 halfway, step 1 has 20 and
    // 40. A fraction of 0.25 lies midway between 0 and 127, giving 63.5.
    lane.values = {0, 127, 20, 40};
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 0, 0.25), 63.5);
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 0, 0.75), 127.0 + 0.5 * (20.0 - 127.0));
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 1, 0.75), 40.0 + 0.5 * (0.0 - 40.0)) << "the last value leads to the first";
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 1, 7.0), 0.0) << "fractions are clamped: the end of a step is the next one's start";
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 0, -3.0), 0.0);
    // Dropping the last entry removes the value halfway through step 1, which is the point read
    // next.
    lane.values.resize(3);
    EXPECT_DOUBLE_EQ(lane.ValueAt(2, 1, 0.5), 64.0) << "a missing value reads 64";
}

TEST(ArpeggiatorCcLane, ResamplingKeepsTheShape)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.subdivisions = 2;
    lane.values = {0, 100, 20, 40};
    // Resampling replaces the values in place, so the old curve is copied to compare against.
    Tavrin::ArpeggiatorCcLane before = lane;
    lane.SetSubdivisions(2, 4);
    EXPECT_EQ(lane.subdivisions, 4);
    ASSERT_EQ(lane.values.size(), 8u);
    for (std::uint32_t k = 0; k < 2; ++k)
        for (std::uint32_t j = 0; j < 4; ++j)
            EXPECT_EQ(lane.values[k * 4 + j], std::lround(before.ValueAt(2, k, j / 4.0))) << k << "/" << j;
    // The old points 0, 100, 20 and 40 survive, with midpoints between them. The last 20 lies
    // midway from 40 back to the first value, 0, so the wrap is resampled too.
    EXPECT_EQ(lane.values, (std::vector<std::uint8_t>{0, 50, 100, 60, 20, 30, 40, 20}));

    lane.SetSubdivisions(2, 4);
    EXPECT_EQ(lane.values.size(), 8u) << "same count: unchanged";
    // Subdivisions are kept within 1 to 8, so 0 becomes 1 and 200 becomes 8. The first argument is
    // the step count: with one step and one subdivision a single value remains, and with eight
    // there are eight.
    lane.SetSubdivisions(1, 0);
    EXPECT_EQ(lane.subdivisions, 1);
    EXPECT_EQ(lane.values, (std::vector<std::uint8_t>{0}));
    lane.SetSubdivisions(1, 200);
    EXPECT_EQ(lane.subdivisions, 8);
    EXPECT_EQ(lane.values.size(), 8u);
}

} // namespace
