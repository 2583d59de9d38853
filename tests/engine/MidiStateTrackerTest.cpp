/*
 * Checks how the sounding notes and pressed pedals of a MIDI route are remembered, matched and
 * finally released. The first half drives a MidiStateTracker alone: records go in, then lookups
 * take them out and the tests check what came back and what stayed. The second half files such
 * records in a route entry's tracker, calls Midi::ReleaseOrphanedNotes with a changed list of
 * routes or ports, and reads the packets sent, the activity events and the notes and pedals
 * captured for the piano. Those three outputs collect across calls, so a test that makes a second
 * pass clears the sent packets first, and reading the event queues empties them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "EngineTestSupport.h"
#include "audio/TavrinAudioPlayback.h"
#include "engine/ActivityRecording.h"
#include "engine/MidiStateTracker.h"

namespace
{

using Tavrin::ActiveNoteTransform;
using Tavrin::ActivePedal;
using Tavrin::MidiStateTracker;

// The values only have to differ from each other and from the ids 5, 77 and 99, which the tests
// below use as another input or output.
constexpr std::uint64_t kIn = 1;
constexpr std::uint64_t kOut = 2;

// Only the identity and the resulting note are filled in. The other fields keep their defaults,
// and the tests count on that: a plain record is found on input channel 0 as MIDI 1.0, without a
// voice key, an arpeggiator number, a scale snap or the dropped flag.
ActiveNoteTransform NoteOn(std::uint8_t inputNote, std::uint8_t outputNote, std::uint8_t outputChannel = 0,
                           std::uint64_t inputId = kIn, std::uint64_t outputId = kOut)
{
    ActiveNoteTransform t;
    t.inputNote = inputNote;
    t.outputNote = outputNote;
    t.outputChannel = outputChannel;
    t.inputId = inputId;
    t.outputId = outputId;
    return t;
}

// A note-on that was received but not sent on. The output note 0 is a filler, so the flag alone
// must tell the tracker that nothing sounds.
ActiveNoteTransform Dropped(std::uint8_t inputNote)
{
    ActiveNoteTransform t = NoteOn(inputNote, 0);
    t.dropped = true;
    return t;
}

// The controller is set on both the received and the sent side, as for a pedal that no modifier
// remapped. The output group keeps its default; PedalOn further down sets it for the release
// tests.
ActivePedal Pedal(std::uint64_t inputId, std::uint64_t outputId, std::uint8_t outputChannel = 0,
                  std::uint8_t controller = 64)
{
    ActivePedal p;
    p.inputId = inputId;
    p.outputId = outputId;
    p.outputChannel = outputChannel;
    p.controller = controller;
    p.inputController = controller;
    return p;
}

TEST(MidiStateTrackerTest, RepeatedKeyIsReleasedOldestFirst)
{
    MidiStateTracker tracker;
    tracker.RecordNote(NoteOn(60, 72));
    tracker.RecordNote(NoteOn(60, 65)); // the transpose changed between the strikes
    tracker.RecordNote(NoteOn(61, 73));

    // The arguments are note, input channel, voice key, input, output and the MIDI 2.0 flag; -1
    // means that the note-off carries no voice key. The first strike went out as 72 and must be
    // released as 72, although the later strike of the same key went out as 65.
    auto first = tracker.TakeNote(60, 0, -1, kIn, kOut, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->outputNote, 72);
    auto second = tracker.TakeNote(60, 0, -1, kIn, kOut, false);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->outputNote, 65);
    EXPECT_FALSE(tracker.TakeNote(60, 0, -1, kIn, kOut, false).has_value());
    // The key is the whole identity: channel, ports and protocol.
    EXPECT_FALSE(tracker.TakeNote(61, 1, -1, kIn, kOut, false).has_value());
    EXPECT_FALSE(tracker.TakeNote(61, 0, -1, kIn, 99, false).has_value());
    EXPECT_FALSE(tracker.TakeNote(61, 0, -1, kIn, kOut, true).has_value());
    // A lookup that misses must leave the record in place. Key 61 was asked for with a wrong
    // channel, output and protocol, and it is still there.
    ASSERT_EQ(tracker.NoteCount(), 1u);
    EXPECT_EQ(tracker.Notes()[0].inputNote, 61);
}

TEST(MidiStateTrackerTest, RepeatedNoteOnsOfAKeyWithoutNoteOffsStayBounded)
{
    MidiStateTracker tracker;
    tracker.RecordNote(NoteOn(61, 61));
    for (int strike = 0; strike < 1000; ++strike)
        tracker.RecordNote(NoteOn(60, static_cast<std::uint8_t>(strike % 100)));
    // The limit counts per key, so the one record of key 61 comes on top of the full quota of key
    // 60.
    EXPECT_EQ(tracker.NoteCount(), MidiStateTracker::kMaxNoteOnsPerKey + 1);
    // The newest strikes are kept, oldest first; the other key is untouched.
    const std::size_t firstKept = 1000 - MidiStateTracker::kMaxNoteOnsPerKey;
    auto first = tracker.TakeNote(60, 0, -1, kIn, kOut, false);
    ASSERT_TRUE(first.has_value());
    // The strike number modulo 100 serves as output note, which keeps it within the 0 to 127 of
    // MIDI and still shows which strike survived. With a limit of 16, for example, strikes 984 to
    // 999 would be left and the first one taken would carry 84.
    EXPECT_EQ(first->outputNote, firstKept % 100);
    EXPECT_TRUE(tracker.TakeNote(61, 0, -1, kIn, kOut, false).has_value());
}

TEST(MidiStateTrackerTest, DroppedNoteOnsAreTakenOnlyAsDropped)
{
    MidiStateTracker tracker;
    tracker.RecordNote(Dropped(60));
    // The caller has to ask for dropped notes separately. If TakeNote returned this record, a
    // note-off for output note 0 would go out although no note-on ever did.
    EXPECT_FALSE(tracker.TakeNote(60, 0, -1, kIn, kOut, false).has_value());
    EXPECT_TRUE(tracker.NoteTargetsFor(60, 0, kIn, kOut, false).empty());
    EXPECT_TRUE(tracker.TakeDroppedNote(60, 0, kIn, kOut, false));
    EXPECT_FALSE(tracker.TakeDroppedNote(60, 0, kIn, kOut, false));

    // A new note-on of the key clears an earlier dropped record, so the next
    // note-off releases the new note instead of being swallowed.
    tracker.RecordNote(Dropped(60));
    tracker.RecordNote(Dropped(60));
    // One real note-on clears both dropped records, not just the latest. A leftover would swallow
    // the note-off of the note that now sounds.
    tracker.RecordNote(NoteOn(60, 60));
    EXPECT_FALSE(tracker.TakeDroppedNote(60, 0, kIn, kOut, false));
    EXPECT_TRUE(tracker.TakeNote(60, 0, -1, kIn, kOut, false).has_value());
    EXPECT_TRUE(tracker.Notes().empty());
}

TEST(MidiStateTrackerTest, VoiceKeyOverwritesAndIdentifiesItsNote)
{
    MidiStateTracker tracker;
    ActiveNoteTransform a = NoteOn(60, 60);
    a.voiceKey = 3;
    tracker.RecordNote(a);
    ActiveNoteTransform b = NoteOn(62, 62);
    b.voiceKey = 3;
    tracker.RecordNote(b); // same voice: replaces the first
    ASSERT_EQ(tracker.NoteCount(), 1u);
    EXPECT_EQ(tracker.Notes()[0].outputNote, 62);

    tracker.RecordNote(NoteOn(64, 64));
    // The voice key wins over the note.
    auto taken = tracker.TakeNote(64, 0, 3, kIn, kOut, false);
    ASSERT_TRUE(taken.has_value());
    // Note 64 was asked for, but voice 3 last played 62, so 62 is what has to be released. The
    // record of key 64 stays and is taken by the next lookup.
    EXPECT_EQ(taken->outputNote, 62);
    // An unknown voice key falls back to the key.
    taken = tracker.TakeNote(64, 0, 7, kIn, kOut, false);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->outputNote, 64);
}

// An arpeggiator plays many notes from one key: each is found by its own
// number and output, never by the key, and a key's note-off never takes one.
TEST(MidiStateTrackerTest, ArpeggiatorNotesAreFoundByTheirNumberAlone)
{
    MidiStateTracker tracker;
    tracker.RecordNote(NoteOn(60, 72)); // the key itself, before the arpeggiator came
    ActiveNoteTransform first = NoteOn(60, 84);
    first.arpeggiatorVoice = 5;
    tracker.RecordNote(first);
    ActiveNoteTransform second = NoteOn(60, 79);
    second.arpeggiatorVoice = 6;
    tracker.RecordNote(second);
    // Number 6 is now in use on two outputs. Taking it for kOut must leave this record alone,
    // which the last lookups of the test confirm with output 99.
    ActiveNoteTransform elsewhere = NoteOn(60, 79, 0, kIn, 99);
    elsewhere.arpeggiatorVoice = 6; // the same note on another output
    tracker.RecordNote(elsewhere);
    ActiveNoteTransform dropped = Dropped(60);
    dropped.arpeggiatorVoice = 7;
    tracker.RecordNote(dropped);

    auto taken = tracker.TakeArpeggiatorNote(6, kOut);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->outputNote, 79);
    EXPECT_FALSE(tracker.TakeArpeggiatorNote(6, kOut).has_value());
    // A dropped arpeggiator note must not count as a dropped press of the key. Otherwise the key's
    // own note-off would be swallowed and its 72 would go on sounding.
    EXPECT_FALSE(tracker.TakeDroppedNote(60, 0, kIn, kOut, false)) << "the key dropped nothing";
    taken = tracker.TakeNote(60, 0, -1, kIn, kOut, false);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->outputNote, 72);
    EXPECT_FALSE(tracker.TakeNote(60, 0, -1, kIn, kOut, false).has_value()) << "a key took an arpeggiated note";
    taken = tracker.TakeArpeggiatorNote(7, kOut);
    // Unlike TakeNote, the lookup by arpeggiator number also returns dropped notes, so the caller
    // must check the flag before it sends a note-off.
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(taken->dropped);

    // What is left goes with its way out, like any note.
    const auto drained = tracker.DrainNotes([](const ActiveNoteTransform& note) { return note.outputId == kOut; });
    // By now 72, 79 and the dropped note have been taken, so number 5 with note 84 is the last
    // record on kOut. The record on output 99 does not match the predicate and stays.
    ASSERT_EQ(drained.size(), 1u);
    EXPECT_EQ(drained[0].outputNote, 84);
    EXPECT_FALSE(tracker.TakeArpeggiatorNote(5, kOut).has_value());
    EXPECT_TRUE(tracker.TakeArpeggiatorNote(6, 99).has_value());
    EXPECT_EQ(tracker.NoteCount(), 0u);
}

TEST(MidiStateTrackerTest, AftertouchTargetsAreDistinctSoundingNotes)
{
    MidiStateTracker tracker;
    tracker.RecordNote(NoteOn(60, 72, 0));
    tracker.RecordNote(NoteOn(60, 72, 0)); // struck twice: one target
    tracker.RecordNote(NoteOn(60, 72, 4));
    tracker.RecordNote(NoteOn(61, 73, 4));
    tracker.RecordNote(NoteOn(62, 74, 5));
    ActiveNoteTransform dropped = Dropped(63);
    dropped.outputChannel = 9;
    tracker.RecordNote(dropped);
    tracker.RecordNote(NoteOn(60, 72, 6, kIn, 99)); // another output

    const auto notes = tracker.NoteTargetsFor(60, 0, kIn, kOut, false);
    // Key 60 was struck four times: twice on channel 0, once on channel 4 and once for another
    // output. That leaves two targets, in the order in which they were first recorded.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].outputChannel, 0);
    EXPECT_EQ(notes[1].outputChannel, 4);

    const auto channels = tracker.ChannelTargetsFor(0, kIn, kOut, false);
    // Channel pressure concerns every key of the input channel, so keys 61 and 62 count too.
    // Channel 4 is used by two keys but listed once; channel 9 belongs to a dropped note and
    // channel 6 to another output, so neither appears.
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].outputChannel, 0);
    EXPECT_EQ(channels[1].outputChannel, 4);
    EXPECT_EQ(channels[2].outputChannel, 5);
}

TEST(MidiStateTrackerTest, SnappedNoteOffIsHeldWhileAnotherKeySoundsTheSameNote)
{
    MidiStateTracker tracker;
    ActiveNoteTransform first = NoteOn(61, 60);
    first.scaleSnapped = true;
    ActiveNoteTransform second = NoteOn(62, 60, 0, 5);
    second.scaleSnapped = true;
    tracker.RecordNote(first);
    tracker.RecordNote(second);

    auto taken = tracker.TakeNote(61, 0, -1, kIn, kOut, false);
    ASSERT_TRUE(taken.has_value());
    // The note is taken before the question is asked, so the answer comes from the other records
    // alone. Key 62 still sounds 60, and a note-off now would cut it short; once that key is taken
    // as well, nothing holds the note back.
    EXPECT_TRUE(tracker.ShouldHoldNote(*taken));
    taken = tracker.TakeNote(62, 0, -1, 5, kOut, false);
    ASSERT_TRUE(taken.has_value());
    EXPECT_FALSE(tracker.ShouldHoldNote(*taken));

    // Only snapped notes are held back, and only by other snapped notes.
    tracker.RecordNote(NoteOn(60, 60));
    // Both directions are checked against the plain record of note 60: first a note that is not
    // snapped itself, then a snapped one that finds no snapped partner.
    EXPECT_FALSE(tracker.ShouldHoldNote(NoteOn(64, 60)));
    EXPECT_FALSE(tracker.ShouldHoldNote(first));
}

TEST(MidiStateTrackerTest, PedalsAreReplacedPerIdentityAndFoundPerOutputTarget)
{
    MidiStateTracker tracker;
    tracker.RecordPedal(Pedal(kIn, kOut));
    tracker.RecordPedal(Pedal(kIn, kOut)); // pressed again: still one
    tracker.RecordPedal(Pedal(5, kOut));   // another input on the same target
    // The input is part of a pedal's identity, so two inputs that press the same target are kept
    // apart and each can let go on its own.
    EXPECT_EQ(tracker.pedals.size(), 2u);

    // Input 77 never pressed anything. The lookup asks whether anyone holds the target, so it
    // ignores the input and compares output, channel and controller, each of which is varied
    // below.
    EXPECT_TRUE(tracker.HasPedalTarget(Pedal(77, kOut)));
    EXPECT_FALSE(tracker.HasPedalTarget(Pedal(kIn, kOut, 1)));
    EXPECT_FALSE(tracker.HasPedalTarget(Pedal(kIn, kOut, 0, 66)));
    EXPECT_FALSE(tracker.HasPedalTarget(Pedal(kIn, 99)));
}

TEST(MidiStateTrackerTest, DrainMatchingIsStable)
{
    std::vector<int> list{1, 2, 3, 4, 5, 6};
    // Matches are moved out of the list and returned, and both the returned and the remaining
    // elements keep their order. The tracker needs this so that repeated strikes are still
    // released oldest first after a drain.
    const auto drained = MidiStateTracker::DrainMatching(list, [](int v) { return v % 2 == 0; });
    EXPECT_EQ(drained, (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(list, (std::vector<int>{1, 3, 5}));
    EXPECT_TRUE(MidiStateTracker::DrainMatching(list, [](int) { return false; }).empty());
    EXPECT_EQ(list.size(), 3u);
}

// ---- Orphan release --------------------------------------------------------

using namespace EngineTest;

constexpr std::uint64_t kRoute1 = 9001;
constexpr std::uint64_t kRoute2 = 9002;

// The playback sinks are plain functions without a fixture to write to, so what they capture has
// to live at namespace scope. SetUp empties both lists.
std::vector<Tavrin::TimedNote> g_pianoNotes;
std::vector<Tavrin::TimedNote> g_pianoPedals;

bool CapturePianoNote(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel)
{
    // In a TimedNote the note lands in status and the velocity in value, which is how the piano
    // test reads them. For pedals the controller takes the place of the note.
    g_pianoNotes.push_back({timeMs, note, velocity, channel, 0});
    return true;
}

bool CapturePianoPedal(double timeMs, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                       std::uint64_t sourceId)
{
    g_pianoPedals.push_back({timeMs, controller, value, channel, sourceId});
    return true;
}

// Sets up two inputs and two outputs and runs the orphan release against them. Tests file records
// directly in a route entry, change the routes or m_ports, call Release and then compare packets
// and events.
class OrphanReleaseTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The order matters, because tests change ports by index: 0 and 1 are the inputs, 2 is
        // output 1 on group 5 and 3 is output 2.
        m_ports = {InputPort(kInA, kSourceA), InputPort(kInB, kSourceB), OutputPort(kOut1, 5), OutputPort(kOut2)};
        g_pianoNotes.clear();
        g_pianoPedals.clear();
        ActivityRecording::SetPlaybackSinksForTesting(&CapturePianoNote, &CapturePianoPedal);
    }

    void Release(const std::vector<Route>& routes)
    {
        // The sender passed here hands packets directly to the device layer, so a release does not
        // run through the route's modifiers a second time. The recorded output note is already the
        // transformed one.
        Midi::ReleaseOrphanedNotes(routes, m_ports, kNow, &Midi::SendBackendProcessedPacket);
    }

    // As the engine files them: output 1 is on group 5, so its notes and
    // pedals went out on group 5.
    static ActiveNoteTransform Sounding(std::uint64_t input, std::uint8_t inputNote, std::uint64_t output,
                                        std::uint8_t outputNote, std::uint8_t outputChannel = 0)
    {
        ActiveNoteTransform note = NoteOn(inputNote, outputNote, outputChannel, input, output);
        note.outputGroup = output == kOut1 ? 5 : 0;
        return note;
    }

    static ActivePedal PedalOn(std::uint64_t input, std::uint64_t output, std::uint8_t outputChannel = 0,
                               std::uint8_t controller = 64)
    {
        ActivePedal pedal = Pedal(input, output, outputChannel, controller);
        pedal.outputGroup = output == kOut1 ? 5 : 0;
        return pedal;
    }

    // Reading empties the queue, so a second call returns only what was recorded since the first.
    // Keep the result in a variable when several checks need it.
    static std::vector<Event> RecordedNotes()
    {
        std::vector<Event> events;
        Event event;
        while (g_events.TryDequeue(event))
            events.push_back(event);
        return events;
    }

    static std::vector<Event> RecordedPedals()
    {
        std::vector<Event> events;
        Event event;
        while (g_pedalEvents.TryDequeue(event))
            events.push_back(event);
        return events;
    }

    static constexpr std::uint64_t kNow = 0; // "now" as a MIDI time stamp
    std::vector<Port> m_ports;
};

TEST_F(OrphanReleaseTest, OutputTakenOutOfTheRouteGetsTheNoteOffOfTheTransformedNote)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    entry.tracker.RecordNote(Sounding(kInA, 60, kOut1, 72, 3));
    entry.tracker.RecordNote(Sounding(kInA, 60, kOut2, 72, 3));
    ActiveNoteTransform midi2 = Sounding(kInA, 62, kOut1, 74);
    midi2.isMidi2 = true;
    entry.tracker.RecordNote(midi2);

    // The route still exists and is enabled, but it names only output 2. Both records on output 1
    // are orphans, while the one on output 2 must survive.
    const std::vector<Route> routes{MakeRoute(kRoute1, {kInA}, {kOut2})};
    Release(routes);

    ASSERT_EQ(SentPackets().size(), 2u);
    const Sent& off = SentPackets()[0];
    EXPECT_FALSE(off.throughCallback); // straight to the device layer
    EXPECT_EQ(off.outputId, kOut1);
    EXPECT_EQ(off.inputId, kInA);
    EXPECT_EQ(off.packet, Midi::MIDIPacket::CreateNote(false, 5, 0x8, 3, 72, 0.0)); // the group it went to
    EXPECT_EQ(off.wordCount, 1u);
    const Sent& off2 = SentPackets()[1];
    EXPECT_EQ(off2.packet, Midi::MIDIPacket::CreateNote(true, 5, 0x8, 0, 74, 0.0));
    // The release follows the protocol of the note-on: a MIDI 2.0 note message takes two 32-bit
    // words, a MIDI 1.0 one takes a single word.
    EXPECT_EQ(off2.wordCount, 2u);

    ASSERT_EQ(entry.tracker.NoteCount(), 1u);
    EXPECT_EQ(entry.tracker.Notes()[0].outputId, kOut2);

    const auto events = RecordedNotes();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, EventType::Output);
    EXPECT_FALSE(events[0].isNoteOn);
    EXPECT_EQ(events[0].stages[kNoteStageSent].note, 72);
    EXPECT_EQ(events[0].stages[kNoteStageReceived].note, 60);
    EXPECT_EQ(events[0].channel, 3);
    EXPECT_EQ(events[0].routeId, kRoute1);
    EXPECT_EQ(events[0].inputPortId, kInA);

    // Nothing is left to release on the next pass.
    SentPackets().clear();
    Release(routes);
    EXPECT_TRUE(SentPackets().empty());
}

TEST_F(OrphanReleaseTest, RemovedOutputThroughTheWholeEngine)
{
    Route route = MakeRoute(kRoute1, {kInA}, {kOut1, kOut2});
    route.modifiers.push_back(Transpose(12));
    PublishPorts(m_ports);
    PublishRoutes({route});
    Receive(Note(true, 60, 100.0));
    ASSERT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}, {kOut2, 9, 0, 72}}));
    SentPackets().clear();

    route.outputs = {kOut2};
    // The transpose changes together with the outputs, so a release computed from the current
    // modifiers would send 65. Only the recorded 72 stops the note that sounds.
    route.modifiers[0].transpose = 5;
    PublishRoutes({route});
    Release({route});
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 8, 0, 72}}));
    EXPECT_EQ(SentPackets()[0].packet.Group(), 5);

    // The key's note-off reaches only the output that still sounds it, as 72.
    SentPackets().clear();
    Receive(Note(false, 60, 0.0));
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 8, 0, 72}}));
}

TEST_F(OrphanReleaseTest, DisabledRouteReleasesSustainOnlyWhenNoOtherRouteHoldsIt)
{
    RouteEntry& first = GetRouteEntry(kRoute1);
    first.tracker.RecordNote(Sounding(kInA, 60, kOut2, 60));
    first.tracker.RecordPedal(Pedal(kInA, kOut2));
    RouteEntry& second = GetRouteEntry(kRoute2);
    second.tracker.RecordPedal(Pedal(kInB, kOut2));

    Route one = MakeRoute(kRoute1, {kInA}, {kOut2});
    Route two = MakeRoute(kRoute2, {kInB}, {kOut2});
    one.enabled = false;
    Release({one, two});
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 8, 0, 60}}));
    ASSERT_EQ(SentPackets().size(), 1u); // no sustain release: route 2 still holds it
    // The pedal record goes even though no packet was sent. The duty to lift the pedal passes to
    // the last route that still holds the target, here route 2.
    EXPECT_TRUE(first.tracker.pedals.empty());
    const auto pedalEvents = RecordedPedals();
    ASSERT_EQ(pedalEvents.size(), 1u); // recorded for the interface all the same
    EXPECT_EQ(pedalEvents[0].stages[kNoteStageSent].note, 64);
    EXPECT_EQ(pedalEvents[0].stages[kNoteStageSent].value, 0.0);

    SentPackets().clear();
    two.enabled = false;
    // With both routes disabled nobody holds the target any more, so this pass sends the pedal-up
    // that the first one held back. Route 1 adds nothing, as its record is already gone.
    Release({one, two});
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].packet, Midi::MIDIPacket::CreateControlChange(false, 0, 0, 64, 0.0));
    EXPECT_EQ(SentPackets()[0].outputId, kOut2);
}

TEST_F(OrphanReleaseTest, PedalsAreReleasedOncePerOutputChannelAndController)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    entry.tracker.RecordPedal(PedalOn(kInA, kOut1));
    entry.tracker.RecordPedal(PedalOn(kInB, kOut1));        // same target from another input
    entry.tracker.RecordPedal(PedalOn(kInA, kOut1, 2, 69)); // hold 2 on channel 3
    // An empty list means that the route was removed, so all its records are orphans. Three pedal
    // records give two packets, because both inputs pressed controller 64 on the same output and
    // channel.
    Release({});
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].packet, Midi::MIDIPacket::CreateControlChange(false, 5, 0, 64, 0.0));
    EXPECT_EQ(SentPackets()[1].packet, Midi::MIDIPacket::CreateControlChange(false, 5, 2, 69, 0.0));
    EXPECT_EQ(RecordedPedals().size(), 1u); // hold 2 is not a pedal of the playback
}

// The device behind a port that vanished still sounds the note and holds
// the pedal: their releases go to the device layer, which keeps them for
// the device's return.
TEST_F(OrphanReleaseTest, VanishedPortIsHandedTheReleasesToKeepForItsReturn)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    entry.tracker.RecordNote(Sounding(kInA, 60, kOut1, 60));
    entry.tracker.RecordPedal(PedalOn(kInA, kOut1));
    // Only the availability changes. The port stays in the list and the route still names both
    // ends, so this flag alone must make the note and the pedal orphans.
    m_ports[2].available = false;
    Release({MakeRoute(kRoute1, {kInA}, {kOut1})});
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].packet, Midi::MIDIPacket::CreateNote(false, 5, 0x8, 0, 60, 0.0));
    EXPECT_EQ(SentPackets()[1].packet, Midi::MIDIPacket::CreateControlChange(false, 5, 0, 64, 0.0));
    EXPECT_EQ(SentPackets()[1].outputId, kOut1);
    EXPECT_TRUE(entry.tracker.Notes().empty());
    EXPECT_TRUE(entry.tracker.pedals.empty());
    EXPECT_EQ(RecordedNotes().size(), 1u);
    const auto pedals = RecordedPedals();
    ASSERT_EQ(pedals.size(), 1u);
    EXPECT_EQ(pedals[0].portId, kOut1);
    EXPECT_EQ(pedals[0].inputPortId, kInA);
    EXPECT_EQ(pedals[0].routeId, kRoute1);
}

TEST_F(OrphanReleaseTest, InputsThatLeaveOrFailReleaseTheirNotes)
{
    // One way in which a note loses its input or output. The change gets the route and the ports,
    // and its lambdas capture nothing, so they fit a plain function pointer.
    struct Case
    {
        const char* name;
        void (*change)(Route&, std::vector<Port>&);
    };
    const std::vector<Case> cases{
        {"input removed from the route", [](Route& r, std::vector<Port>&) { r.inputs = {kInB}; }},
        {"input port disabled", [](Route&, std::vector<Port>& p) { p[0].enabled = false; }},
        {"input port unknown", [](Route&, std::vector<Port>& p) { p.erase(p.begin()); }},
        {"input id names an output", [](Route&, std::vector<Port>& p) { p[0].direction = 2; }},
        {"output id names an input", [](Route&, std::vector<Port>& p) { p[3].direction = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The changes alter m_ports and the passes leave records and events behind, so the fixture
        // is set up again for each case. Without this, a port disabled in one case would still be
        // disabled in the next.
        SetUp();
        RouteEntry& entry = GetRouteEntry(kRoute1);
        entry.tracker.RecordNote(Sounding(kInA, 60, kOut2, 61));
        entry.tracker.RecordNote(Sounding(kInB, 70, kOut2, 71));
        Route route = MakeRoute(kRoute1, {kInA, kInB}, {kOut2});
        c.change(route, m_ports);
        Release({route});
        // The first letter of the case name picks the expected count, so take care when renaming.
        // The case that starts with "o" spoils the shared output and releases both notes; those
        // that start with "i" lose input A only, and the note of input B stays.
        ASSERT_EQ(entry.tracker.NoteCount(), c.name[0] == 'o' ? 0u : 1u);
        EXPECT_EQ(RecordedNotes().front().stages[kNoteStageSent].note, 61);
    }
}

TEST_F(OrphanReleaseTest, DroppedNoteOfARemovedRouteLeavesNothingToSend)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    ActiveNoteTransform dropped = Sounding(kInA, 60, kOut1, 0);
    dropped.dropped = true;
    entry.tracker.RecordNote(dropped);
    // A bare entry is enough, since the test only asks whether the splitter still remembers a key
    // after the route is gone.
    entry.voiceSplitter.notes.push_back(Tavrin::VoiceNote{});
    Release({});
    EXPECT_TRUE(SentPackets().empty());
    EXPECT_TRUE(RecordedNotes().empty());
    EXPECT_TRUE(entry.tracker.Notes().empty());
    // Nothing sounded, but the keys of a route that is gone are forgotten all
    // the same: no note-off of theirs can reach the splitter any more.
    EXPECT_TRUE(entry.voiceSplitter.notes.empty());
}

TEST_F(OrphanReleaseTest, SnappedNoteStaysWhileAnotherInputStillSoundsIt)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    ActiveNoteTransform fromA = Sounding(kInA, 61, kOut2, 60);
    fromA.scaleSnapped = true;
    ActiveNoteTransform fromB = Sounding(kInB, 62, kOut2, 60);
    fromB.scaleSnapped = true;
    entry.tracker.RecordNote(fromA);
    entry.tracker.RecordNote(fromB);

    Route route = MakeRoute(kRoute1, {kInB}, {kOut2});
    Release({route});
    // Input A's record is released and shown in the activity, but no note-off goes out, because
    // input B holds the same snapped note 60 on that output. The packet follows only when B's
    // record is released as well.
    EXPECT_TRUE(SentPackets().empty());
    EXPECT_EQ(RecordedNotes().size(), 1u);
    ASSERT_EQ(entry.tracker.NoteCount(), 1u);
    EXPECT_EQ(entry.tracker.Notes()[0].inputId, kInB);

    route.enabled = false;
    Release({route});
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 8, 0, 60}}));
}

TEST_F(OrphanReleaseTest, ReleaseEmptiesTheVoicesAndTheArpeggiatorNotesOfLostInputs)
{
    RouteEntry& entry = GetRouteEntry(kRoute1);
    entry.tracker.RecordNote(Sounding(kInA, 60, kOut2, 60));
    entry.voiceSplitter.notes.push_back(Tavrin::VoiceNote{});
    entry.voiceSplitter.assignments.push_back(Tavrin::VoiceAssignment{{kOut2}, Tavrin::VoiceNote{}});
    entry.voiceSplitter.voicePitches = {60};
    ArpeggiatorRuntime& runtime = entry.arpeggiators.emplace_back();
    // The arpeggiator's own source stays in the route, so the arpeggiator survives and only the
    // keys held from input A are removed from it.
    runtime.sourcePortId = kInB;
    runtime.heldNotes.push_back(ArpeggiatorHeldNote{kInA, 1, 0, 50});
    runtime.heldNotes.push_back(ArpeggiatorHeldNote{kInB, 2, 0, 51});
    ArpeggiatorRuntime& pending = entry.arpeggiators.emplace_back();
    pending.sourcePortId = kInB;
    // This flag says that a prepared list is waiting to replace heldNotes. The release then has to
    // clean the prepared list, or key 53 of the lost input would come back with the switch.
    pending.nextHeldNotesValid = true;
    pending.heldNotes.push_back(ArpeggiatorHeldNote{kInA, 1, 0, 52});
    pending.nextHeldNotes.push_back(ArpeggiatorHeldNote{kInA, 1, 0, 53});

    Release({MakeRoute(kRoute1, {kInB}, {kOut2})});
    EXPECT_TRUE(entry.voiceSplitter.notes.empty());
    EXPECT_TRUE(entry.voiceSplitter.assignments.empty());
    EXPECT_EQ(entry.voiceSplitter.voicePitches.size(), 1u); // the memory stays
    ASSERT_EQ(runtime.heldNotes.size(), 1u);
    EXPECT_EQ(runtime.heldNotes[0].inputId, kInB);
    EXPECT_EQ(pending.heldNotes.size(), 1u); // the list in use is the next one
    EXPECT_TRUE(pending.nextHeldNotes.empty());

    // A route that is gone loses its arpeggiators at once.
    Release({});
    EXPECT_TRUE(entry.arpeggiators.empty());
    EXPECT_EQ(g_routeEntries.count(kRoute1), 1u); // the entry itself stays
}

// The piano must lose what the lost route played on it: the note it played
// (not note 0, not the note as sent) and the pedal of the same source.
TEST_F(OrphanReleaseTest, PianoReleasesWhatTheLostRoutePlayed)
{
    g_playbackRouteId.store(kRoute1);
    g_playbackPortId.store(kInA);
    g_playbackPortIsInput.store(true);
    NoteStages stages;
    // The key has three numbers here: 60 as received, 65 after the input chain and 72 as sent.
    // Playback follows input port A, so the piano played 65, and only a release of 65 silences it.
    stages.stages[kNoteStageAfterInputChain] = {65, 100.0};
    RecordEvent(72, 100.0, true, EventType::Output, kOut2, kRoute1, 60, 100.0, kInA, &stages, 0, 0);
    RouteEntry& entry = GetRouteEntry(kRoute1);
    entry.tracker.RecordNote(Sounding(kInA, 60, kOut2, 72));

    Route route = MakeRoute(kRoute1, {kInA}, {kOut2});
    route.enabled = false;
    Release({route});
    // Entry 0 is the note-on that RecordEvent played and entry 1 is the release, with velocity 0.
    ASSERT_EQ(g_pianoNotes.size(), 2u);
    EXPECT_EQ(g_pianoNotes[1].status, 65);
    EXPECT_EQ(g_pianoNotes[1].value, 0);

    // A removed route: the pedal release keeps the source of the press.
    g_playbackRouteId.store(kPlaybackEveryRoute);
    entry.tracker.RecordPedal(Pedal(kInA, kOut2));
    Release({});
    ASSERT_EQ(g_pianoPedals.size(), 1u);
    // The source id is built from the route, the input and the output. It has to match that of the
    // press, so that the piano lifts this pedal and not one that another source holds.
    EXPECT_EQ(g_pianoPedals[0].sourceId, PlaybackPedalSourceId(kRoute1, kInA, kOut2));
    EXPECT_EQ(g_pianoPedals[0].value, 0);
}

} // namespace
