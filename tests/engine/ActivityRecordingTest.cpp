/*
 * Checks what the recording calls leave in their queues, which notes and pedals go on to the piano
 * playback, and when a resting interface is woken. The tests call RecordEvent and its siblings
 * directly, then drain the queues and read two vectors that the capture functions fill in place of
 * the real playback. The clock stands still at one value, so recorded times can be compared
 * exactly. Queues, monitoring target and drop counter are globals, which is why the fixture resets
 * before and after a test; Monitor has to come before the records that should be heard.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "engine/ActivityRecording.h"
#include "midi/MidiTime.h"

namespace
{

constexpr std::uint64_t kRoute = 11;
constexpr std::uint64_t kOtherRoute = 12;
constexpr std::uint64_t kIn = 101;
constexpr std::uint64_t kOut = 201;
constexpr std::uint64_t kOtherOut = 202;
// All bits set, the -1 of the comments below: no port, or every port when it is the monitoring
// target.
constexpr std::uint64_t kNoId = ~std::uint64_t{0};
constexpr std::int64_t kNowNs = 5'000'000'123'456; // 5000000.123456 ms

struct PlayedNote
{
    double timeMs;
    int note;
    int velocity;
    int channel;
    bool operator==(const PlayedNote&) const = default;
};

void PrintTo(const PlayedNote& played, std::ostream* os)
{
    *os << "{note " << played.note << " vel " << played.velocity << " ch " << played.channel << "}";
}

struct PlayedPedal
{
    int channel;
    int controller;
    int value;
    std::uint64_t sourceId;
    bool operator==(const PlayedPedal&) const = default;
};

std::vector<PlayedNote> g_playedNotes;
std::vector<PlayedPedal> g_playedPedals;

bool CaptureNote(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel)
{
    g_playedNotes.push_back({timeMs, note, velocity, channel});
    return true;
}

bool CapturePedal(double, std::uint8_t channel, std::uint8_t controller, std::uint8_t value, std::uint64_t sourceId)
{
    g_playedPedals.push_back({channel, controller, value, sourceId});
    return true;
}

std::int64_t FakeClock()
{
    return kNowNs;
}

// Takes the records out, oldest first, so a second drain sees only what was recorded since. Record
// cannot be deduced from the queue argument, which is why callers spell out both types.
template <typename Queue, typename Record>
std::vector<Record> DrainAll(Queue& queue)
{
    std::vector<Record> records;
    Record record;
    while (queue.TryDequeue(record))
        records.push_back(record);
    return records;
}

std::vector<Event> DrainEvents()
{
    return DrainAll<decltype(g_events), Event>(g_events);
}

class ActivityRecordingTest : public ::testing::Test
{
protected:
    // The reset comes first, so it cannot undo the clock and the sinks set after it. It also
    // leaves no monitoring target, and a test that does not call Monitor hears nothing.
    void SetUp() override
    {
        ActivityRecording::ResetForTesting();
        Midi::SetSteadyClockForTesting(&FakeClock);
        ActivityRecording::SetPlaybackSinksForTesting(&CaptureNote, &CapturePedal);
        g_playedNotes.clear();
        g_playedPedals.clear();
    }

    void TearDown() override
    {
        ActivityRecording::ResetForTesting();
        Midi::ResetTimeForTesting();
    }

    static void Monitor(std::uint64_t route, std::uint64_t port = kNoId, bool isInput = false)
    {
        g_playbackRouteId.store(route);
        g_playbackPortId.store(port);
        g_playbackPortIsInput.store(isInput);
    }

    // An output note as the send step records it.
    static void Output(std::uint8_t note, double velocity, bool on, const NoteStages* stages = nullptr,
                       std::uint64_t route = kRoute, std::uint64_t port = kOut, std::uint8_t channel = 0)
    {
        // Sent and received note are the same here and the input is kIn, so without stages the
        // played note is simply the sent one.
        RecordEvent(note, velocity, on, EventType::Output, port, route, note, velocity, kIn, stages, 0, channel);
    }

    // The stage after the route chain gets the next note up and a fixed value of 99, so a test
    // that reads the wrong stage sees a wrong note.
    static NoteStages Stages(std::uint8_t afterInput, double afterInputVelocity, std::uint8_t marker = 0)
    {
        NoteStages stages;
        stages.stages[kNoteStageAfterInputChain] = {afterInput, afterInputVelocity};
        stages.stages[kNoteStageAfterRouteChain] = {static_cast<std::uint8_t>(afterInput + 1), 99.0};
        stages.marker = marker;
        return stages;
    }
};

TEST_F(ActivityRecordingTest, EventRecordsStagesTimesAndDerivedInputPort)
{
    const NoteStages stages = Stages(62, 80.0, kNoteStageMarkerArpeggiator);
    // 300 and -4 lie outside 0 to 127 on either side and are recorded as 127 and 0, not refused.
    RecordEvent(72, 300.0, true, EventType::Output, kOut, kRoute, 60, -4.0, kIn, &stages, 0, 3);
    RecordEvent(60, 90.0, true, EventType::Input, kIn, kNoId, 60, 90.0, kNoId, nullptr, 0, 0);
    RecordEvent(61, 90.0, false, EventType::Output, kOut, kRoute, 61, 90.0, kNoId, nullptr, 0, 0);
    RecordEvent(61, 0.0, true, EventType::Output, kOut, kRoute, 61, 0.0, kIn, nullptr, 0, 0);

    const std::vector<Event> events = DrainEvents();
    ASSERT_EQ(events.size(), 4u);
    const Event& out = events[0];
    EXPECT_EQ(out.stages[kNoteStageSent].note, 72);
    EXPECT_EQ(out.stages[kNoteStageSent].value, 127.0); // velocity above 127 is recorded as 127
    EXPECT_EQ(out.stages[kNoteStageReceived].note, 60);
    EXPECT_EQ(out.stages[kNoteStageReceived].value, 0.0);
    EXPECT_EQ(out.stages[kNoteStageAfterInputChain].note, 62);
    EXPECT_EQ(out.stages[kNoteStageAfterRouteChain].note, 63);
    EXPECT_EQ(out.marker, kNoteStageMarkerArpeggiator);
    EXPECT_EQ(out.channel, 3);
    EXPECT_EQ(out.type, EventType::Output);
    EXPECT_TRUE(out.isNoteOn);
    EXPECT_EQ(out.steadyTimeMs, 5'000'000u);
    EXPECT_DOUBLE_EQ(out.eventTimeMs, 5'000'000.123456);
    EXPECT_EQ(out.portId, kOut);
    EXPECT_EQ(out.inputPortId, kIn);
    EXPECT_EQ(out.routeId, kRoute);

    EXPECT_EQ(events[1].inputPortId, kIn);  // -1 on an input event: its own port
    EXPECT_EQ(events[1].type, EventType::Input);
    EXPECT_EQ(events[2].inputPortId, kNoId); // -1 on an output event stays -1
    EXPECT_FALSE(events[2].isNoteOn);
    // The caller's verdict stands: a note-on of velocity 0 that starts a note
    // is a MIDI 2.0 one (the MIDI 1.0 kind reaches here as a note-off).
    EXPECT_TRUE(events[3].isNoteOn);
    EXPECT_EQ(events[3].stages[kNoteStageAfterInputChain].note, 0); // no stages: zero
}

TEST_F(ActivityRecordingTest, NothingIsPlayedWithoutAMonitoringTargetButEverythingIsRecorded)
{
    Output(60, 100.0, true);
    Output(60, 0.0, false);
    RecordPlaybackPedal(Midi::MIDIPacket::CreateControlChange(false, 0, 0, 64, 127.0), kRoute, kIn, kOut, 0);

    EXPECT_TRUE(g_playedNotes.empty());
    EXPECT_TRUE(g_playedPedals.empty());
    EXPECT_EQ(DrainEvents().size(), 2u);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((DrainAll<decltype(g_pedalEvents), Event>(g_pedalEvents).size()), 1u);
    EXPECT_EQ(g_droppedPendingEvents.load(), 0u);
}

TEST_F(ActivityRecordingTest, MonitoringTargetsSelectWhatIsPlayed)
{
    struct Case
    {
        const char* name;
        std::uint64_t route;
        std::uint64_t port;
        bool isInput;
        bool expectPlayed;
    };
    // kOut marked as an input must not match: the events carry kIn as their input, so the id alone
    // is not enough.
    const std::vector<Case> cases{
        {"every route", kPlaybackEveryRoute, kNoId, false, true},
        {"this route, every port", kRoute, kNoId, false, true},
        {"this route, this output", kRoute, kOut, false, true},
        {"this route, another output", kRoute, kOtherOut, false, false},
        {"this route, this input", kRoute, kIn, true, true},
        {"this route, output id taken as an input", kRoute, kOut, true, false},
        {"another route", kOtherRoute, kNoId, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_playedNotes.clear();
        Monitor(c.route, c.port, c.isInput);
        Output(60, 100.0, true);
        Output(60, 0.0, false);
        EXPECT_EQ(g_playedNotes.size(), c.expectPlayed ? 2u : 0u);
    }
    // Seven cases with a note-on and a note-off each: all 14 are recorded, though only four cases
    // are played.
    EXPECT_EQ(DrainEvents().size(), 2 * cases.size());

    // Input events are never played.
    g_playedNotes.clear();
    Monitor(kPlaybackEveryRoute);
    RecordEvent(60, 100.0, true, EventType::Input, kIn, kNoId, 60, 100.0, kNoId, nullptr, 0, 0);
    EXPECT_TRUE(g_playedNotes.empty());
}

TEST_F(ActivityRecordingTest, InputTargetHearsTheNoteAfterTheInputChainAndSkipsArpeggiatedNotes)
{
    Monitor(kRoute, kIn, true);
    const NoteStages transposed = Stages(62, 70.9);
    Output(74, 100.0, true, &transposed); // route chain added 12 more
    // The marker alone keeps this note from being played; without it, the input target would match
    // as it does for the first note.
    const NoteStages arpeggiated = Stages(64, 90.0, kNoteStageMarkerArpeggiator);
    Output(76, 100.0, true, &arpeggiated);

    ASSERT_EQ(g_playedNotes.size(), 1u);
    // An input target plays 62, the note as the input chain left it, and not the sent 74; its
    // velocity 70.9 is cut to 70.
    EXPECT_EQ(g_playedNotes[0], (PlayedNote{5'000'000.123456, 62, 70, 0}));
}

TEST_F(ActivityRecordingTest, PlayedVelocitiesAreBoundedAndNoteOffsAreZero)
{
    Monitor(kPlaybackEveryRoute);
    // A note-on of 0.4 must not fall to 0, which the piano takes as a release, so it is played as
    // 1. The note-off goes the other way: its velocity 64 is replaced by 0.
    Output(60, 0.4, true);
    Output(61, 300.0, true);
    Output(60, 64.0, false);
    const std::vector<PlayedNote> expected{
        {5'000'000.123456, 60, 1, 0}, {5'000'000.123456, 61, 127, 0}, {5'000'000.123456, 60, 0, 0}};
    EXPECT_EQ(g_playedNotes, expected);
}

// A note-off releases on the piano the note its note-on played there, even
// when it carries no stages (the orphan release) or stages that changed since
// (a transpose turned while the key was held).
TEST_F(ActivityRecordingTest, NoteOffReleasesWhatItsNoteOnPlayed)
{
    // An input target plays the note after the input chain, so the played notes differ from the
    // sent 72 and 73, and a release by the sent number would miss.
    Monitor(kRoute, kIn, true);
    const NoteStages onStages = Stages(65, 100.0);
    Output(72, 100.0, true, &onStages);
    Output(72, 0.0, false); // no stages
    const NoteStages laterOn = Stages(66, 100.0);
    Output(73, 100.0, true, &laterOn);
    const NoteStages changed = Stages(70, 0.0);
    // The stages now say 70, but 66 is what sounds; releasing 70 would leave 66 hanging.
    Output(73, 0.0, false, &changed);
    // Two note-ons of one key are released oldest first.
    const NoteStages first = Stages(50, 100.0);
    const NoteStages second = Stages(51, 100.0);
    // Both note-ons are sent as 40 and played as 50 and 51, so the sent number cannot tell them
    // apart and the order decides.
    Output(40, 100.0, true, &first);
    Output(40, 100.0, true, &second);
    Output(40, 0.0, false);
    Output(40, 0.0, false);

    ASSERT_EQ(g_playedNotes.size(), 8u);
    EXPECT_EQ(g_playedNotes[1].note, 65);
    EXPECT_EQ(g_playedNotes[1].velocity, 0);
    EXPECT_EQ(g_playedNotes[3].note, 66);
    EXPECT_EQ(g_playedNotes[6].note, 50);
    EXPECT_EQ(g_playedNotes[7].note, 51);

    // A note-off whose note-on was never played: as sent, never note 0.
    g_playedNotes.clear();
    // With no stages the stage after the input chain reads 0, which is why the sent note is used.
    Output(80, 0.0, false);
    ASSERT_EQ(g_playedNotes.size(), 1u);
    EXPECT_EQ(g_playedNotes[0].note, 80);
}

TEST_F(ActivityRecordingTest, PedalsOfThePlaybackAreRecordedAndPlayedWithTheirSourceId)
{
    Monitor(kPlaybackEveryRoute);
    for (std::uint8_t controller : {64, 66, 67, 69, 1})
        RecordPlaybackPedal(Midi::MIDIPacket::CreateControlChange(false, 0, 2, controller, 100.0), 1, 2, 3, 0);
    // A note packet numbered 64 is no sustain pedal: the kind of the message counts as well as the
    // number.
    RecordPlaybackPedal(Midi::MIDIPacket::CreateNote(false, 0, 0x9, 0, 64, 100.0), 1, 2, 3, 0);

    const std::uint64_t source = 0xcd94bf3ecef64cfbull; // hash combine of route 1, input 2, output 3
    // Route, input and output all enter the id, so one pedal sent over two routes is two sources
    // to the playback, and each must lift it before the sustain ends.
    EXPECT_EQ(PlaybackPedalSourceId(1, 2, 3), source);
    const std::vector<PlayedPedal> expected{{2, 64, 100, source}, {2, 66, 100, source}, {2, 67, 100, source}};
    EXPECT_EQ(g_playedPedals, expected);

    const auto pedals = DrainAll<decltype(g_pedalEvents), Event>(g_pedalEvents);
    ASSERT_EQ(pedals.size(), 3u);
    EXPECT_EQ(pedals[2].stages[kNoteStageSent].note, 67);
    EXPECT_EQ(pedals[2].stages[kNoteStageSent].value, 100.0);
    EXPECT_EQ(pedals[2].type, EventType::Input);
    EXPECT_EQ(pedals[2].portId, 3u);
    EXPECT_EQ(pedals[2].inputPortId, 2u);
    EXPECT_EQ(pedals[2].routeId, 1u);
    EXPECT_EQ(pedals[2].channel, 2);

    // Port targets: the input id for an input target, the output id otherwise.
    g_playedPedals.clear();
    const auto sustain = Midi::MIDIPacket::CreateControlChange(false, 0, 0, 64, 0.0);
    // The first and third target match, giving two pedals. Port 2 taken as an output does not,
    // since the output here is 3.
    Monitor(1, 2, true);
    RecordPlaybackPedal(sustain, 1, 2, 3, 0);
    Monitor(1, 2, false);
    RecordPlaybackPedal(sustain, 1, 2, 3, 0);
    Monitor(1, 3, false);
    RecordPlaybackPedal(sustain, 1, 2, 3, 0);
    EXPECT_EQ(g_playedPedals.size(), 2u);
}

TEST_F(ActivityRecordingTest, FullQueuesDropAndCountEachRecord)
{
    // Nothing drains the queues here, so exactly this many fit and the next two are dropped and
    // counted.
    for (std::size_t i = 0; i < kArpeggiatorStepEventQueueSize; ++i)
        RecordArpeggiatorStepEvent(9, static_cast<std::uint32_t>(i));
    EXPECT_EQ(g_droppedPendingEvents.load(), 0u);
    RecordArpeggiatorStepEvent(9, 5000);
    RecordArpeggiatorStepEvent(9, 5001);
    EXPECT_EQ(g_droppedPendingEvents.load(), 2u);

    // One more than fits, so a single drop; the counter is shared by the queues and goes from 2 to
    // 3.
    for (std::size_t i = 0; i < kControlChangeEventQueueSize + 1; ++i)
        RecordControlChangeEvent(1, 0, 10.0, 20.0, kOut, kRoute);
    EXPECT_EQ(g_droppedPendingEvents.load(), 3u);

    // Other queues are untouched, and the first records are intact.
    RecordAftertouchEvent(60, 1, true, 200.0, -3.0, kOut, kRoute);
    EXPECT_EQ(g_droppedPendingEvents.load(), 3u);
    const auto steps = DrainAll<decltype(g_arpeggiatorStepEvents), ArpeggiatorStepEvent>(g_arpeggiatorStepEvents);
    ASSERT_EQ(steps.size(), kArpeggiatorStepEventQueueSize);
    // The last record kept is the last one that fitted, so a full queue refuses new records
    // instead of overwriting old ones: 5000 and 5001 are gone.
    EXPECT_EQ(steps.back().stepIndex, kArpeggiatorStepEventQueueSize - 1);
    EXPECT_EQ(steps.front().steadyTimeMs, 5'000'000u);
    const auto aftertouch = DrainAll<decltype(g_aftertouchEvents), AftertouchEvent>(g_aftertouchEvents);
    ASSERT_EQ(aftertouch.size(), 1u);
    EXPECT_EQ(aftertouch[0].inputValue, 127.0);
    EXPECT_EQ(aftertouch[0].outputValue, 0.0);
    EXPECT_TRUE(aftertouch[0].isPolyphonic);
}

int g_interfaceWakes = 0;

TEST_F(ActivityRecordingTest, ARestingInterfaceIsWokenOnceByTheFirstRecordAfterItArmed)
{
    ActivityRecording::SetInterfaceWakeFunction([] { ++g_interfaceWakes; });
    g_interfaceWakes = 0;
    // Not armed: the tick runs anyway, nobody is woken.
    Output(60, 100.0, true);
    EXPECT_EQ(g_interfaceWakes, 0);

    // Armed: the first record of any kind wakes, the next ones do not.
    ActivityRecording::ArmInterfaceWake();
    RecordControlChangeEvent(1, 0, 10.0, 20.0, kOut, kRoute);
    RecordArpeggiatorStepEvent(9, 1);
    Output(60, 0.0, false);
    EXPECT_EQ(g_interfaceWakes, 1);

    // Armed again at the next rest: woken again, also by a record its full
    // queue dropped (the tick has something to report then too).
    for (std::size_t i = 0; i < kArpeggiatorStepEventQueueSize; ++i)
        RecordArpeggiatorStepEvent(9, static_cast<std::uint32_t>(i));
    // Armed only after the queue is full. Armed earlier, the filling would already have used the
    // wake, and the dropped record would prove nothing.
    ActivityRecording::ArmInterfaceWake();
    RecordArpeggiatorStepEvent(9, 7);
    EXPECT_EQ(g_interfaceWakes, 2);
    EXPECT_GT(g_droppedPendingEvents.load(), 0u);

    // Reset forgets the function and the arming.
    ActivityRecording::ArmInterfaceWake();
    // The arming just before gives the check its meaning: if the function and the arming both
    // outlived the reset, the next record would raise the count to 3.
    ActivityRecording::ResetForTesting();
    Output(61, 100.0, true);
    EXPECT_EQ(g_interfaceWakes, 2);
}

TEST_F(ActivityRecordingTest, ColoursCycleThroughTheTwelvePastelsWithStrideFive)
{
    // Seeded from the (fake) clock on first use: 5000000 ms, 5000000 mod 12 = 8.
    std::vector<EventColor> colors;
    for (int i = 0; i < 13; ++i)
        colors.push_back(RandomPastelEventColor());
    // 5 and 12 share no factor, so stepping by 5 visits all twelve entries before the thirteenth
    // colour repeats the first.
    EXPECT_EQ(std::set<EventColor>(colors.begin(), colors.begin() + 12).size(), 12u);
    EXPECT_EQ(colors[12], colors[0]);
    // Entry (5 * 8) mod 12 = 4, then 9.
    EXPECT_EQ(colors[0], (EventColor{0.48f, 0.83f, 0.6f, 1.0f}));
    EXPECT_EQ(colors[1], (EventColor{0.84f, 0.53f, 0.91f, 1.0f}));
}

} // namespace
