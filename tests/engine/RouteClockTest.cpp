// Route clocks: the internal tempo's bounds, source switches, pulse
// measurement and smoothing, the stall rule, and arpeggiators following an
// external clock through start, stop, continue and silence. Clock messages go
// through the input dispatch as they arrive from a device.

#include "ArpeggiatorTestSupport.h"

#include "app/ProgramState.h"

namespace
{

using namespace ArpTest;

constexpr double kT = 2'000'000.0;
constexpr double kEps = 1e-5;

using RouteClockTest = ArpeggiatorFixture;

Route ExternalRoute(Tavrin::ArpeggiatorSettings settings = PlainSettings())
{
    Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
    route.clockInputPortId = kClockIn;
    route.processors = {Arp(kArpId, kInA, std::move(settings))};
    return route;
}

std::vector<TimedNote> Notes(bool on)
{
    std::vector<TimedNote> notes;
    for (const TimedNote& note : SentTimedNotes())
        if (note.on == on)
            notes.push_back(note);
    return notes;
}

TEST_F(RouteClockTest, InternalTempoIsBoundedTo20To300)
{
    struct Case { std::uint16_t bpm; double quarterMs; std::uint64_t beat; };
    for (const Case c : {Case{0, 3000.0, 3000}, Case{19, 3000.0, 3000}, Case{120, 500.0, 500},
                         Case{300, 200.0, 200}, Case{301, 200.0, 200}, Case{65535, 200.0, 200}}) {
        g_internalClockBpm.store(c.bpm);
        EXPECT_DOUBLE_EQ(GetInternalQuarterNoteMs(), c.quarterMs) << c.bpm;
        PublishRoutes({MakeRoute(kRouteId, {kInA}, {kOut1})});
        Service();
        EXPECT_EQ(Entry().beatLengthMs, c.beat) << c.bpm;
    }
}

TEST_F(RouteClockTest, SwitchingTheSourceResetsTheClock)
{
    RouteEntry& entry = Entry();
    entry.pulseIntervalMs = 40.0;
    entry.lastPulseMs = 5.0;
    entry.pulseCount = 12;
    entry.tempoMeasured = true;
    entry.transportStopped = true;
    entry.beatStartMs = 99;
    entry.beatLengthMs = 777;
    entry.arpeggiators.emplace_back().nextStepMs = 1.0;

    SwitchRouteClockSource(entry, kClockIn);
    EXPECT_EQ(entry.clockInputId, kClockIn);
    EXPECT_DOUBLE_EQ(entry.pulseIntervalMs, 500.0 / 24.0);
    EXPECT_DOUBLE_EQ(entry.lastPulseMs, 0.0);
    EXPECT_EQ(entry.pulseCount, -1);
    EXPECT_FALSE(entry.tempoMeasured);
    EXPECT_FALSE(entry.transportStopped);
    EXPECT_EQ(entry.beatStartMs, 0u);
    EXPECT_EQ(entry.beatLengthMs, 777u) << "the beat length stays";
    EXPECT_TRUE(entry.arpeggiators.front().waitingForClock);
    EXPECT_DOUBLE_EQ(entry.arpeggiators.front().nextStepMs, NowMs());

    // The same source again changes nothing.
    entry.pulseCount = 3;
    SwitchRouteClockSource(entry, kClockIn);
    EXPECT_EQ(entry.pulseCount, 3);

    SwitchRouteClockSource(entry, kRouteClockInternal);
    EXPECT_FALSE(entry.arpeggiators.front().waitingForClock);
}

TEST_F(RouteClockTest, PulseIntervalIsMeasuredThenSmoothed)
{
    RouteEntry& entry = Entry();
    SwitchRouteClockSource(entry, kClockIn);
    TrackRouteClockPulse(entry, 1000.0);
    EXPECT_FALSE(entry.tempoMeasured) << "the first pulse only sets the time";
    TrackRouteClockPulse(entry, 1020.0);
    EXPECT_DOUBLE_EQ(entry.pulseIntervalMs, 20.0) << "the first interval is taken unchanged";
    EXPECT_EQ(entry.beatLengthMs, 480u);
    TrackRouteClockPulse(entry, 1050.0);
    EXPECT_DOUBLE_EQ(entry.pulseIntervalMs, 0.25 * 30.0 + 0.75 * 20.0);
    // Outside 1..1000 ms: counted, not measured.
    TrackRouteClockPulse(entry, 1050.5);
    TrackRouteClockPulse(entry, 2100.0);
    EXPECT_DOUBLE_EQ(entry.pulseIntervalMs, 22.5);
    EXPECT_EQ(entry.pulseCount, 4);
    EXPECT_DOUBLE_EQ(entry.lastPulseMs, 2100.0);

    // Every 24th pulse starts a beat at the current steady time.
    SwitchRouteClockSource(entry, kRouteClockInternal);
    SwitchRouteClockSource(entry, kClockIn);
    SetNowMs(5000.0);
    for (int i = 0; i < 24; ++i)
        TrackRouteClockPulse(entry, 5000.0 + i);
    EXPECT_EQ(entry.beatStartMs, 5000u);
    EXPECT_EQ(entry.pulsesInBeat, 0);
    SetNowMs(5480.0);
    for (int i = 0; i < 24; ++i)
        TrackRouteClockPulse(entry, 5100.0 + i);
    EXPECT_EQ(entry.beatLengthMs, 480u);
    EXPECT_EQ(entry.beatStartMs, 5480u);
}

TEST_F(RouteClockTest, InternalClockBeatsReachTheTempoLight)
{
    // The route window's tempo light fades over one beat from the beat start
    // it is shown: the internal clock must give every route on it its beats
    // (on the grid its arpeggiators step on) and wake the worker for each, so
    // that the light blinks with nothing else going on.
    struct Case { std::uint16_t bpm; std::uint64_t beatStart; std::uint64_t beat; double wait; };
    for (const Case c : {Case{120, 1'000'000, 500, 370.0}, Case{300, 1'000'000, 200, 70.0},
                         Case{0, 999'000, 3000, 1870.0}}) {
        SCOPED_TRACE(c.bpm);
        SetUp();
        g_internalClockBpm.store(c.bpm);
        PublishRoutes({MakeRoute(kRouteId, {kInA}, {kOut1})});
        BackendWorkerLoopState loop;
        SetNowMs(1'000'130.0);
        const double wait = Midi::RunBackendPeriodicWork(loop, false, FakeNowNs());
        EXPECT_DOUBLE_EQ(wait, c.wait) << "wakes at the next beat";
        RouteEntryUiState shown = LoadRouteEntryUiSnapshot()->at(kRouteId);
        EXPECT_EQ(shown.beatStartMs, c.beatStart);
        EXPECT_EQ(shown.beatLengthMs, c.beat);
        EXPECT_FALSE(shown.tempoMeasured);

        SetNowMs(NowMs() + wait);
        Midi::RunBackendPeriodicWork(loop, false, FakeNowNs());
        shown = LoadRouteEntryUiSnapshot()->at(kRouteId);
        EXPECT_EQ(shown.beatStartMs, c.beatStart + c.beat) << "the next beat starts the light over";
    }

    // With the window hidden no one looks: the worker sleeps until there is
    // work, the beat is still kept.
    SetUp();
    g_uiSnapshotsWanted.store(false);
    PublishRoutes({MakeRoute(kRouteId, {kInA}, {kOut1})});
    BackendWorkerLoopState loop;
    SetNowMs(1'000'130.0);
    EXPECT_TRUE(std::isinf(Midi::RunBackendPeriodicWork(loop, false, FakeNowNs())));
    EXPECT_EQ(Entry().beatStartMs, 1'000'000u);

    // An external clock owns the beat: none until its pulses give one, and no
    // wake-ups for it.
    g_uiSnapshotsWanted.store(true);
    Route external = MakeRoute(kRouteId, {kInA}, {kOut1});
    external.clockInputPortId = kClockIn;
    PublishRoutes({external});
    EXPECT_TRUE(std::isinf(Midi::RunBackendPeriodicWork(loop, false, FakeNowNs())));
    EXPECT_EQ(LoadRouteEntryUiSnapshot()->at(kRouteId).beatStartMs, 0u);
}

TEST_F(RouteClockTest, StallRule)
{
    RouteEntry entry;
    struct Case { double interval; double silence; bool stalled; };
    for (const Case c : {Case{500.0 / 24.0, 100.0, false}, Case{500.0 / 24.0, 100.5, true},
                         Case{2000.0 / 24.0, 250.0, false}, Case{2000.0 / 24.0, 251.0, true}}) {
        entry.pulseIntervalMs = c.interval;
        entry.lastPulseMs = 1000.0;
        EXPECT_EQ(IsExternalClockStalled(entry, 1000.0 + c.silence), c.stalled) << c.interval << " " << c.silence;
    }
    entry.lastPulseMs = 1000.0;
    EXPECT_FALSE(IsExternalClockStalled(entry, 1001.0));
    entry.transportStopped = true;
    EXPECT_TRUE(IsExternalClockStalled(entry, 1001.0));
    entry.transportStopped = false;
    entry.lastPulseMs = 0.0;
    EXPECT_TRUE(IsExternalClockStalled(entry, 1001.0));
}

// Start at kT, then pulses every 20 ms (125 bpm; a 1/16 step is 6 pulses).
class ExternalClockTest : public ArpeggiatorFixture
{
protected:
    void StartClock(const Route& route)
    {
        Publish(route);
        SetNowMs(kT);
        Clock(0xFA);
    }
    void Pulse(int index)
    {
        SetNowMs(kT + 20.0 * index);
        Clock(0xF8);
    }
};

TEST_F(ExternalClockTest, StepsFollowThePulsesOnTheGridOfTheStart)
{
    StartClock(ExternalRoute());
    for (int i = 0; i <= 3; ++i)
        Pulse(i);
    SetNowMs(kT + 62.0);
    NoteOn(60);
    NoteOn(64);
    Service();
    for (int i = 4; i <= 19; ++i) {
        Pulse(i);
        Service();
    }
    const std::vector<TimedNote> ons = Notes(true);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_NEAR(ons[0].ms, kT + 62.0, kEps) << "the first step sounds at once";
    EXPECT_NEAR(ons[1].ms, kT + 20.0 * 12, kEps) << "then on the grid of 6 pulses from the start";
    EXPECT_NEAR(ons[2].ms, kT + 20.0 * 18, kEps);
    EXPECT_EQ(ons[1].note, 64);
}

TEST_F(ExternalClockTest, StartRightAfterTheFirstStepKeepsIt)
{
    struct Case { double startAfterStep; bool kept; };
    for (const Case c : {Case{20.0, true}, Case{40.0, false}}) {
        ResetAll();
        SetUp();
        Publish(ExternalRoute());
        SetNowMs(kT - c.startAfterStep);
        NoteOn(60);
        Service();
        ASSERT_EQ(Notes(true).size(), 1u);
        SetNowMs(kT);
        Clock(0xFA);
        EXPECT_EQ(Notes(false).size(), c.kept ? 0u : 1u) << c.startAfterStep;
        for (int i = 0; i <= 6; ++i) {
            Pulse(i);
            Service();
        }
        const std::vector<TimedNote> ons = Notes(true);
        ASSERT_EQ(ons.size(), c.kept ? 2u : 3u) << c.startAfterStep;
        if (c.kept) {
            EXPECT_NEAR(ons[1].ms, kT + 120.0, kEps) << "the kept step counts as the one at the start";
        } else {
            EXPECT_NEAR(ons[1].ms, kT, kEps) << "restarts at the next pulse";
            EXPECT_NEAR(ons[2].ms, kT + 120.0, kEps);
        }
    }
}

TEST_F(ExternalClockTest, StopReleasesAndOnlyAPulseAfterContinueRestarts)
{
    StartClock(ExternalRoute());
    Pulse(0);
    NoteOn(60);
    Service();
    ASSERT_EQ(Notes(true).size(), 1u);

    SetNowMs(kT + 30.0);
    Clock(0xFC);
    ASSERT_EQ(Notes(false).size(), 1u);
    EXPECT_NEAR(Notes(false)[0].ms, kT + 30.0, kEps) << "released at once";
    SetNowMs(kT + 200.0);
    Service();
    SetNowMs(kT + 400.0);
    Clock(0xFB);
    Service();
    EXPECT_EQ(Notes(true).size(), 1u) << "continue alone does not restart";
    SetNowMs(kT + 420.0);
    Clock(0xF8);
    Service();
    ASSERT_EQ(Notes(true).size(), 2u);
    EXPECT_NEAR(Notes(true)[1].ms, kT + 420.0, kEps);
}

TEST_F(ExternalClockTest, NoteOnASilentClockSoundsAtOnceAndEndsWithinAStep)
{
    struct Case { std::uint8_t gate; double length; };
    for (const Case c : {Case{100, 125.0}, Case{50, 62.5}}) {
        ResetAll();
        SetUp();
        Tavrin::ArpeggiatorSettings settings = PlainSettings();
        settings.stepGateLength.assign(4, c.gate);
        Publish(ExternalRoute(settings));
        SetNowMs(kT);
        NoteOn(60);
        RunUntil(kT + 1000.0);
        const std::vector<TimedNote> sent = SentTimedNotes();
        ASSERT_EQ(sent.size(), 2u) << int(c.gate);
        EXPECT_NEAR(sent[0].ms, kT, kEps);
        EXPECT_FALSE(sent[1].on);
        EXPECT_NEAR(sent[1].ms, kT + c.length, kEps) << int(c.gate);
    }
}

TEST_F(ExternalClockTest, SilenceReleasesOneStepAfterTheLastStep)
{
    StartClock(ExternalRoute());
    Pulse(0);
    NoteOn(60);
    Service();
    for (int i = 1; i <= 7; ++i) {
        Pulse(i);
        Service();
    }
    ASSERT_EQ(Notes(true).size(), 2u); // at pulses 0 and 6
    // No pulse after 7. Until the clock counts as stalled (100 ms after the
    // last pulse) steps still fall where the pulses would have put them, so
    // pulse 12's step plays; then nothing steps, and its note ends one step
    // (6 pulses of 20 ms) after it.
    RunUntil(kT + 20.0 * 7 + 500.0);
    const std::vector<TimedNote> ons = Notes(true);
    ASSERT_EQ(ons.size(), 3u);
    EXPECT_NEAR(ons[2].ms, kT + 240.0, kEps);
    const std::vector<TimedNote> offs = Notes(false);
    ASSERT_EQ(offs.size(), 3u);
    EXPECT_NEAR(offs[2].ms, kT + 360.0, kEps);
}

TEST_F(ExternalClockTest, SwitchToInternalTakesTheNextStepAtOnce)
{
    Route route = ExternalRoute();
    StartClock(route);
    Pulse(0);
    NoteOn(60);
    NoteOn(64);
    Service();
    SetNowMs(kT + 50.0);
    route.clockInputPortId = kRouteClockInternal;
    Publish(route);
    Service();
    const std::vector<TimedNote> ons = Notes(true);
    ASSERT_EQ(ons.size(), 2u);
    EXPECT_NEAR(ons[1].ms, kT + 50.0, kEps);
    EXPECT_EQ(ons[1].note, 64);
}

TEST_F(ExternalClockTest, SwitchToExternalWaitsForThePulses)
{
    Route route = ExternalRoute();
    route.clockInputPortId = kRouteClockInternal;
    Publish(route);
    SetNowMs(kT);
    NoteOn(60);
    NoteOn(64);
    RunUntil(kT + 130.0); // internal steps at kT and kT + 125
    ASSERT_EQ(Notes(true).size(), 2u);

    route.clockInputPortId = kClockIn;
    Publish(route);
    RunUntil(kT + 500.0);
    // No pulse yet: nothing steps, and the sounding note ends one step (at
    // the assumed 120 bpm) after its step.
    ASSERT_EQ(Notes(true).size(), 2u);
    ASSERT_EQ(Notes(false).size(), 2u);
    EXPECT_NEAR(Notes(false)[1].ms, kT + 250.0, kEps);

    // The first pulse takes the next step; the following ones count from it.
    for (int i = 0; i <= 6; ++i) {
        SetNowMs(kT + 500.0 + 20.0 * i);
        Clock(0xF8);
        Service();
    }
    const std::vector<TimedNote> ons = Notes(true);
    ASSERT_EQ(ons.size(), 4u);
    EXPECT_EQ(ons[2].note, 60);
    EXPECT_NEAR(ons[2].ms, kT + 500.0, kEps);
    EXPECT_NEAR(ons[3].ms, kT + 620.0, kEps);
}

TEST_F(ExternalClockTest, ControllerLanesTickOncePerPulse)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(2);
    Tavrin::ArpeggiatorCcLane lane;
    lane.controller = 1;
    lane.subdivisions = 1;
    lane.values = {0, 127};
    settings.ccLanes = {lane};
    StartClock(ExternalRoute(settings));
    Pulse(0);
    NoteOn(60);
    Service();
    for (int i = 1; i <= 6; ++i) {
        Pulse(i);
        Service();
        SetNowMs(NowMs() + 10.0);
        Service(); // passes between pulses send no lane values
    }
    std::vector<int> values;
    std::vector<double> times;
    for (const Sent& sent : SentPackets()) {
        if (!sent.packet.IsControlChange())
            continue;
        values.push_back(static_cast<int>(sent.packet.CCValue()));
        times.push_back(static_cast<double>(sent.timestamp) / 1e6);
    }
    EXPECT_EQ(values, (std::vector<int>{0, 21, 42, 64, 85, 106}));
    ASSERT_EQ(times.size(), 6u);
    for (std::size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], kT + 20.0 * (i + 1), kEps) << i;
}

} // namespace
