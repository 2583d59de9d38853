// The arpeggiator runtime through the worker: capture from the dispatch,
// held-note editing, the start phase on the internal grid, gates, legato,
// releases, muted outputs, chains of arpeggiators, controller lanes and the
// clean-up of removed processors. Every test drives a fake clock.

#include "ArpeggiatorTestSupport.h"

#include <algorithm>

namespace
{

using namespace ArpTest;

constexpr double kGrid = 1'000'000.0; // a 125 ms step boundary at 120 bpm
constexpr double kEps = 1e-5;

std::vector<double> OnTimes(int note = -1)
{
    std::vector<double> times;
    for (const TimedNote& sent : SentTimedNotes())
        if (sent.on && (note < 0 || sent.note == note))
            times.push_back(sent.ms);
    return times;
}

std::vector<int> OnNotes()
{
    std::vector<int> notes;
    for (const TimedNote& sent : SentTimedNotes())
        if (sent.on)
            notes.push_back(sent.note);
    return notes;
}

using ArpeggiatorRuntimeTest = ArpeggiatorFixture;

TEST_F(ArpeggiatorRuntimeTest, StartPhaseKeepsLaterStepsOnTheGrid)
{
    struct Case { double startAfterGrid; double secondStepAfterStart; };
    for (const Case c : {Case{30.0, 95.0}, Case{100.0, 150.0}, Case{0.0, 125.0}, Case{62.5, 187.5}}) {
        ResetAll();
        SetUp();
        Publish(ArpRoute({Arp(kArpId, kInA)}));
        const double start = kGrid + c.startAfterGrid;
        SetNowMs(start);
        NoteOn(60);
        RunUntil(start + 400.0);
        const std::vector<double> ons = OnTimes();
        ASSERT_GE(ons.size(), 3u) << c.startAfterGrid;
        EXPECT_NEAR(ons[0], start, kEps) << "the first step sounds at once";
        EXPECT_NEAR(ons[1] - ons[0], c.secondStepAfterStart, kEps) << c.startAfterGrid;
        EXPECT_NEAR(ons[2] - ons[1], 125.0, kEps);
    }
}

TEST_F(ArpeggiatorRuntimeTest, UpPatternWithGateFullAndHalf)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(4);
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    NoteOn(64);
    NoteOn(67);
    RunUntil(kGrid + 1000.0);
    const std::vector<int> ons = OnNotes();
    ASSERT_GE(ons.size(), 8u);
    EXPECT_EQ(std::vector<int>(ons.begin(), ons.begin() + 8), (std::vector<int>{60, 64, 67, 60, 64, 67, 60, 64}));
    // Gate 100: each note ends where the next step starts (off before on).
    const std::vector<TimedNote> sent = SentTimedNotes();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_FALSE(sent[1].on);
    EXPECT_EQ(sent[1].note, 60);
    EXPECT_NEAR(sent[1].ms, kGrid + 125.0, kEps);
    EXPECT_TRUE(sent[2].on);

    // Gate 50 at 120 bpm, 1/16: 62.5 ms.
    ResetAll();
    SetUp();
    settings.stepGateLength.assign(4, 50);
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    RunUntil(kGrid + 300.0);
    const std::vector<TimedNote> half = SentTimedNotes();
    ASSERT_GE(half.size(), 2u);
    EXPECT_TRUE(half[0].on);
    EXPECT_FALSE(half[1].on);
    EXPECT_NEAR(half[1].ms - half[0].ms, 62.5, kEps);
}

TEST_F(ArpeggiatorRuntimeTest, NoteOffNeverAtItsNoteOn)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(1);
    settings.stepGateLength = {0};
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    SetNowMs(kGrid + 5.0);
    Service();
    const std::vector<Sent>& sent = SentPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].packet.IsNoteOn());
    EXPECT_FALSE(sent[1].packet.IsNoteOn());
    EXPECT_EQ(sent[1].timestamp, sent[0].timestamp + 1);
}

TEST_F(ArpeggiatorRuntimeTest, NoteReleasedBeforeFirstStepSoundsOneStep)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    NoteOff(60);
    EXPECT_TRUE(SentPackets().empty()) << "the dispatch consumed both";
    RunUntil(kGrid + 600.0);
    const std::vector<TimedNote> sent = SentTimedNotes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].on);
    EXPECT_FALSE(sent[1].on);
    EXPECT_NEAR(sent[1].ms - sent[0].ms, 125.0, kEps);
    const ArpeggiatorRuntime& runtime = Entry().arpeggiators.front();
    EXPECT_FALSE(runtime.running);
    EXPECT_TRUE(runtime.heldNotes.empty());
}

TEST_F(ArpeggiatorRuntimeTest, SameIdentityReplacesAndTakesTheNewVelocity)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60, 50.0);
    NoteOn(60, 90.0);
    const ArpeggiatorRuntime& runtime = Entry().arpeggiators.front();
    ASSERT_EQ(runtime.heldNotes.size(), 1u);
    EXPECT_DOUBLE_EQ(runtime.heldNotes[0].velocity, 90.0);
    Service();
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_DOUBLE_EQ(SentPackets()[0].packet.Velocity(), 90.0);
}

TEST_F(ArpeggiatorRuntimeTest, HeldNotesOrderAndSeed)
{
    std::vector<ArpeggiatorHeldNote> notes(3);
    notes[0] = {kInB, 2, 0, 60, 0, 60, 100.0, false};
    notes[1] = {kInA, 1, 0, 64, 0, 64, 100.0, false};
    notes[2] = {kInA, 1, 3, 60, 0, 60, 100.0, false};
    SortArpeggiatorHeldNotes(notes);
    EXPECT_EQ(notes[0].inputId, kInA);
    EXPECT_EQ(notes[0].note, 60);
    EXPECT_EQ(notes[1].inputId, kInB);
    EXPECT_EQ(notes[2].note, 64);

    EXPECT_EQ(GetArpeggiatorRuntimeSeed(0, 0), 0x9e3779b97f4a7c15ull);
    // 5 combined with 7: 5 ^ (7 + 0x9e3779b97f4a7c15 + (5 << 6) + (5 >> 2)), worked out by hand.
    EXPECT_EQ(GetArpeggiatorRuntimeSeed(5, 7), 0x9e3779b97f4a7d58ull);
    // The one pair that mixes to 0 takes the replacement.
    EXPECT_EQ(GetArpeggiatorRuntimeSeed(0, 0x61c8864680b583ebull), 0xa0761d6478bd642full);

    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    EXPECT_EQ(Entry().arpeggiators.front().pattern.randomState, GetArpeggiatorRuntimeSeed(kArpId, kInA));
}

TEST_F(ArpeggiatorRuntimeTest, HeldNoteChangesTakeEffectAtSteps)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    Service();
    NoteOn(64);
    ArpeggiatorRuntime& runtime = Entry().arpeggiators.front();
    EXPECT_EQ(runtime.heldNotes.size(), 1u) << "running: the edit waits for the next step";
    EXPECT_TRUE(runtime.nextHeldNotesValid);
    EXPECT_EQ(runtime.nextHeldNotes.size(), 2u);
    RunUntil(kGrid + 130.0);
    EXPECT_EQ(runtime.heldNotes.size(), 2u);
    EXPECT_FALSE(runtime.nextHeldNotesValid);
}

TEST_F(ArpeggiatorRuntimeTest, NewNoteAfterAllReleasedRestartsFromStepZero)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    NoteOn(64);
    RunUntil(kGrid + 130.0); // two steps: 60, 64 (64 still sounds)
    NoteOff(60);
    NoteOff(64);
    SentPackets().clear();
    SetNowMs(kGrid + 140.0);
    NoteOn(67);
    const std::vector<TimedNote> stop = SentTimedNotes();
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_FALSE(stop[0].on);
    EXPECT_EQ(stop[0].note, 64);
    const ArpeggiatorRuntime& runtime = Entry().arpeggiators.front();
    EXPECT_EQ(runtime.pattern.stepIndex, 0u);
    EXPECT_EQ(runtime.stepCounter, 0);
    Service();
    EXPECT_EQ(OnNotes(), std::vector<int>{67});
    EXPECT_NEAR(OnTimes()[0], kGrid + 140.0, kEps);
}

TEST_F(ArpeggiatorRuntimeTest, LegatoOverlapsAndCutsRepeatedNotes)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(2);
    settings.mode = Tavrin::ArpeggiatorMode::Chord;
    settings.stepTies = {2, 0};
    settings.legatoDelayMs = 30;
    settings.stepOffsets = {0, 5}; // step 1 plays 65 and 69 instead of 60 and 64
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    NoteOn(64);
    Service(); // step 0: 60 and 64
    SentPackets().clear();
    RunUntil(kGrid + 110.0);
    // Step 1 sounds 30 ms early; 60 and 64 are not played again and end at
    // the undelayed time.
    std::vector<TimedNote> sent = SentTimedNotes();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_TRUE(sent[0].on);
    EXPECT_NEAR(sent[0].ms, kGrid + 95.0, kEps);
    EXPECT_FALSE(sent[2].on);
    EXPECT_NEAR(sent[2].ms, kGrid + 125.0, kEps);
    EXPECT_NEAR(sent[3].ms, kGrid + 125.0, kEps);

    // Same notes again: legato cuts them at the early start.
    ResetAll();
    SetUp();
    settings.stepOffsets = {0, 0};
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    Service();
    SentPackets().clear();
    RunUntil(kGrid + 110.0);
    sent = SentTimedNotes();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].on);
    EXPECT_NEAR(sent[0].ms, kGrid + 95.0, kEps);
    EXPECT_TRUE(sent[1].on);
    EXPECT_NEAR(sent[1].ms, kGrid + 95.0, kEps);
}

TEST_F(ArpeggiatorRuntimeTest, StepTimingOffsetsDelayTheDueTime)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(2);
    settings.globalDelayMs = 10;
    settings.stepTimingOffsetsMs = {0, 90};
    settings.stepTimingRandomnessMinMs = {0, 20};
    settings.stepTimingRandomnessMaxMs = {0, 20};
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    RunUntil(kGrid + 400.0);
    const std::vector<double> ons = OnTimes();
    ASSERT_GE(ons.size(), 3u);
    EXPECT_NEAR(ons[0], kGrid + 10.0, kEps);
    EXPECT_NEAR(ons[1], kGrid + 125.0 + 10.0 + 100.0, kEps);
    EXPECT_NEAR(ons[2], kGrid + 250.0 + 10.0, kEps);
}

TEST_F(ArpeggiatorRuntimeTest, MutedOutputGetsNoteOffsOnly)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(4);
    Tavrin::ArpeggiatorCcLane lane;
    lane.controller = 74;
    lane.subdivisions = 1;
    lane.values = {10, 20, 30, 40};
    settings.ccLanes = {lane};
    Route route = ArpRoute({Arp(kArpId, kInA, settings)}, {kOut1, kOut2});
    Publish(route);
    NoteOn(60);
    Service();
    ASSERT_FALSE(SentPackets().empty());
    // Mute output 2 while the note sounds: its note-off still arrives there.
    route.mutedOutputs = {kOut2};
    Publish(route);
    SentPackets().clear();
    RunUntil(kGrid + 300.0);
    bool offOnMuted = false;
    for (const Sent& sent : SentPackets()) {
        if (sent.outputId != kOut2)
            continue;
        ASSERT_TRUE(sent.packet.IsNoteMessage()) << "no controller values on a muted output";
        EXPECT_FALSE(sent.packet.IsNoteOn());
        offOnMuted = true;
    }
    EXPECT_TRUE(offOnMuted);
}

TEST_F(ArpeggiatorRuntimeTest, ChainedArpeggiatorsFeedEachOtherInOrder)
{
    // Input arpeggiator (chord) -> output arpeggiator A (up) -> output
    // arpeggiator B (up), all on output 1.
    Tavrin::ArpeggiatorSettings chord = PlainSettings(1);
    chord.mode = Tavrin::ArpeggiatorMode::Chord;
    Publish(ArpRoute({Arp(1, kInA, chord), Arp(2, kOut1), Arp(3, kOut1)}));
    NoteOn(60);
    Service();
    RouteEntry& entry = Entry();
    ASSERT_EQ(entry.arpeggiators.size(), 3u);
    auto it = entry.arpeggiators.begin();
    EXPECT_EQ(it->processorId, 1u);
    EXPECT_EQ((++it)->processorId, 2u);
    EXPECT_EQ(it->heldNotes.size(), 1u) << "the input arpeggiator's note was captured on the output";
    EXPECT_EQ((++it)->processorId, 3u);
    EXPECT_EQ(it->heldNotes.size(), 1u) << "and the first output arpeggiator's note by the second";
    // Only the last of the chain reaches the port.
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].outputId, kOut1);
    EXPECT_EQ(SentPackets()[0].packet.Note(), 60);
}

TEST_F(ArpeggiatorRuntimeTest, ChainFeedsAnArpeggiatorWhoseRuntimeCameFirst)
{
    // The output arpeggiator gets its runtime first, from a note of input B
    // that reaches the output directly; the input arpeggiator's runtime is
    // created later, so it comes after its consumer in the entry's list.
    Publish(ArpRoute({Arp(1, kInA), Arp(2, kOut1)}));
    NoteOn(50, 100.0, kSourceB);
    NoteOff(50, kSourceB);
    RunUntil(kGrid + 300.0);
    ASSERT_EQ(Entry().arpeggiators.size(), 1u);
    ASSERT_FALSE(Entry().arpeggiators.front().running);

    SentPackets().clear();
    NoteOn(60);
    Service();
    ASSERT_EQ(Entry().arpeggiators.size(), 2u);
    EXPECT_EQ(Entry().arpeggiators.front().processorId, 2u);
    // The input arpeggiator's first step starts the output one, whose first
    // step sounds at once, in the same pass.
    const std::vector<TimedNote> sent = SentTimedNotes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].on);
    EXPECT_EQ(sent[0].note, 60);
    EXPECT_EQ(sent[0].outputId, kOut1);
    EXPECT_NEAR(sent[0].ms, kGrid + 300.0, kEps);
}

TEST_F(ArpeggiatorRuntimeTest, SwingAndTiesAtTheirStepTimes)
{
    struct Case
    {
        std::uint8_t swing;
        std::uint8_t firstTie;
        std::uint8_t gate;
        std::vector<TimedNote> notes; // output 1, ms after the start
    };
    const std::vector<Case> cases = {
        // Swing 50 at 1/16: 156.25 ms then 93.75 ms.
        {50, 0, 100, {{true, 60, kOut1, 0.0}, {false, 60, kOut1, 156.25}, {true, 64, kOut1, 156.25},
                      {false, 64, kOut1, 250.0}, {true, 60, kOut1, 250.0}, {false, 60, kOut1, 406.25},
                      {true, 64, kOut1, 406.25}}},
        // Step 0 tied: step 1 sends nothing, the note sounds on to step 2.
        {0, 1, 100, {{true, 60, kOut1, 0.0}, {false, 60, kOut1, 250.0}, {true, 64, kOut1, 250.0},
                     {false, 64, kOut1, 375.0}, {true, 60, kOut1, 375.0}}},
        // The gate of a tied step spans both steps: 50 % of 250 ms.
        {0, 1, 50, {{true, 60, kOut1, 0.0}, {false, 60, kOut1, 125.0}, {true, 64, kOut1, 250.0},
                    {false, 64, kOut1, 312.5}, {true, 60, kOut1, 375.0}}},
    };
    for (const Case& c : cases) {
        ResetAll();
        SetUp();
        Tavrin::ArpeggiatorSettings settings = PlainSettings(4);
        settings.swingPercent = c.swing;
        settings.stepTies = {c.firstTie, 0, 0, 0};
        settings.stepGateLength.assign(4, c.gate);
        Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
        NoteOn(60);
        NoteOn(64);
        RunUntil(kGrid + 410.0);
        const std::vector<TimedNote> sent = SentTimedNotes();
        ASSERT_EQ(sent.size(), c.notes.size()) << int(c.swing) << " " << int(c.firstTie) << " " << int(c.gate);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].on, c.notes[i].on) << i;
            EXPECT_EQ(sent[i].note, c.notes[i].note) << i;
            EXPECT_NEAR(sent[i].ms - kGrid, c.notes[i].ms, kEps) << i;
        }
    }
}

TEST_F(ArpeggiatorRuntimeTest, ReleaseOfANoteSentAheadIsStampedAfterIt)
{
    // The second step leaves 10 ms early, stamped with its due time; the
    // processor is deactivated before that time comes.
    Route route = ArpRoute({Arp(kArpId, kInA)});
    Publish(route);
    NoteOn(60);
    Service();
    SetNowMs(kGrid + 115.0);
    Service();
    route.processors[0].active = false;
    Publish(route);
    SentPackets().clear();
    SetNowMs(kGrid + 117.0);
    Service();
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_FALSE(SentPackets()[0].packet.IsNoteOn());
    EXPECT_EQ(SentPackets()[0].timestamp, Stamp(kGrid + 125.0) + 1);
}

TEST_F(ArpeggiatorRuntimeTest, RemovedProcessorAndDisabledRouteReleaseOnNextPass)
{
    Route route = ArpRoute({Arp(kArpId, kInA)});
    Publish(route);
    NoteOn(60);
    Service();
    ASSERT_EQ(SentPackets().size(), 1u);

    route.processors[0].active = false;
    Publish(route);
    SetNowMs(kGrid + 20.0);
    Service();
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_FALSE(SentPackets()[1].packet.IsNoteOn());
    EXPECT_TRUE(Entry().arpeggiators.empty());

    route.processors[0].active = true;
    Publish(route);
    NoteOn(62);
    Service();
    route.enabled = false;
    Publish(route);
    SentPackets().clear();
    Service();
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_FALSE(SentPackets()[0].packet.IsNoteOn());
    EXPECT_TRUE(Entry().arpeggiators.empty());
}

TEST_F(ArpeggiatorRuntimeTest, NoCatchUpAfterMoreThanEightSeconds)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    Service();
    SentPackets().clear();
    SetNowMs(kGrid + 9000.0);
    Service();
    // One step at the current time, not 72 missed ones.
    EXPECT_EQ(OnTimes().size(), 1u);
    EXPECT_NEAR(OnTimes()[0], kGrid + 9000.0, kEps);

    // Within 8 s the missed steps are played (late) in one pass.
    SentPackets().clear();
    SetNowMs(kGrid + 9000.0 + 1000.0);
    Service();
    EXPECT_EQ(OnTimes().size(), 8u);
}

TEST_F(ArpeggiatorRuntimeTest, WakeUpIsTheNextEventLessTheLookAhead)
{
    Publish(ArpRoute({Arp(kArpId, kInA)}));
    NoteOn(60);
    EXPECT_NEAR(Service(), kGrid + 125.0 - 10.0, kEps);
    SetNowMs(kGrid + 114.0);
    Service();
    EXPECT_EQ(OnTimes().size(), 1u) << "11 ms early is too early";
    SetNowMs(kGrid + 115.0);
    Service();
    ASSERT_EQ(OnTimes().size(), 2u);
    EXPECT_NEAR(OnTimes()[1], kGrid + 125.0, kEps) << "sent early, stamped with its due time";
}

TEST_F(ArpeggiatorRuntimeTest, ControllerLaneSendsOnlyChangedValues)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(2);
    Tavrin::ArpeggiatorCcLane lane;
    lane.controller = 74;
    lane.channel = 2;
    lane.subdivisions = 2;
    lane.values = {0, 127, 64, 64};
    settings.ccLanes = {lane};
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}));
    NoteOn(60);
    RunUntil(kGrid + 235.0);
    std::vector<int> values;
    std::vector<double> times;
    for (const Sent& sent : SentPackets()) {
        if (!sent.packet.IsControlChange())
            continue;
        EXPECT_EQ(sent.packet.CCNumber(), 74);
        EXPECT_EQ(sent.packet.Channel(), 2);
        values.push_back(static_cast<int>(sent.packet.CCValue()));
        times.push_back(static_cast<double>(sent.timestamp) / 1e6);
    }
    // One tick per 4 clock units (20.83 ms). Step 0: the first half rises
    // from 0 to 127, the second falls towards step 1's 64. Step 1 holds 64
    // (nothing new to send) and in its second half falls back towards the
    // lane's first value.
    const std::vector<int> expected = {0, 42, 85, 127, 106, 85, 64, 43, 21};
    const std::vector<int> ticks = {0, 1, 2, 3, 4, 5, 6, 10, 11};
    EXPECT_EQ(values, expected);
    ASSERT_EQ(times.size(), ticks.size());
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], kGrid + ticks[i] * 4 * 500.0 / 96.0, kEps) << i;
}

} // namespace
