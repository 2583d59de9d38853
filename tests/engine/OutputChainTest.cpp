/*
 * Sends MIDI messages through published routes and checks what reaches the outputs. A message
 * passes the input port's modifiers, then the route's, then those of the output port, and is
 * recorded in SentPackets. Each route entry also has a tracker that remembers what a note-on or
 * pedal press became, so that its release and pressure follow it even when the route is published
 * again in between. Routes have to be published before Receive is called, and sent packets pile up
 * until a test clears them.
 */
#include "EngineTestSupport.h"
#include "LuaTestSupport.h"

using namespace EngineTest;

namespace
{

class OutputChainTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        // The base setup has to be called by hand, because this override replaces it, and it comes
        // before the ports are published.
        EngineFixture::SetUp();
        PublishPorts({InputPort(kInA, kSourceA), InputPort(kInB, kSourceB), OutputPort(kOut1), OutputPort(kOut2)});
    }
};

TEST_F(OutputChainTest, NoteOffFollowsWhatItsNoteOnBecameWhenModifiersChangeMeanwhile)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {Transpose(12)};
    PublishRoutes({route});
    Receive(Note(true, 60, 100));

    // Publishing route 1 again while key 60 is held must not lose its tracker. The release still
    // goes to 72, where the press went, and not to 65, which would leave 72 sounding. The next
    // press uses the new transpose.
    route.modifiers = {Transpose(5)};
    PublishRoutes({route});
    Receive(Note(false, 60, 0));
    Receive(Note(true, 60, 100));
    Receive(Note(false, 60, 0));

    // A NoteSummary lists the output, the status (9 for on, 8 for off), the channel and the note.
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}, {kOut1, 8, 0, 72}, {kOut1, 9, 0, 65},
                                                       {kOut1, 8, 0, 65}}));
}

// Each protocol keeps its own rule for a note-on of velocity 0: in MIDI 1.0 it
// is a note-off, in MIDI 2.0 a note-on (a MIDI 1.0 receiver gets velocity 1).
TEST_F(OutputChainTest, NoteOnOfVelocityZeroStartsANoteInMidi2AndEndsOneInMidi1)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {Transpose(12)};
    PublishRoutes({route});
    const auto note = [](bool midi2, std::uint8_t status, double velocity) {
        return Midi::MIDIPacket::CreateNote(midi2, 0, status, 0, 60, velocity);
    };

    // MIDI 2.0: sent as a note-on, tracked, ended by its note-off.
    Receive(note(true, 0x9, 0.0));
    // ASSERT stops the test if nothing was sent, because back() on an empty list is undefined.
    ASSERT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}}));
    EXPECT_TRUE(SentPackets().back().packet.IsMidi2());
    EXPECT_EQ(GetRouteEntry(1).tracker.NoteCount(), 1u);
    Receive(note(true, 0x8, 0.0));
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}, {kOut1, 8, 0, 72}}));
    EXPECT_EQ(GetRouteEntry(1).tracker.NoteCount(), 0u);

    // MIDI 1.0: the velocity-0 note-on ends the key's note.
    SentPackets().clear();
    Receive(note(false, 0x9, 100.0));
    Receive(note(false, 0x9, 0.0));
    // The second message came in with status 9 and goes out as 8, so the receiver gets a real
    // note-off.
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}, {kOut1, 8, 0, 72}}));
    EXPECT_EQ(GetRouteEntry(1).tracker.NoteCount(), 0u);
}

TEST_F(OutputChainTest, NoteOffOfADroppedNoteOnIsDroppedEvenAfterTheFilterWentAway)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    // The filter lets keys from 61 upwards through, so the press of 60 is dropped. The tracker has
    // to remember that drop, or the later release would reach the output without a matching
    // note-on.
    route.modifiers = {KeyFilterFrom(61)};
    PublishRoutes({route});
    Receive(Note(true, 60, 100));
    EXPECT_TRUE(SentPackets().empty());

    route.modifiers.clear();
    PublishRoutes({route});
    Receive(Note(false, 60, 0));
    EXPECT_TRUE(SentPackets().empty());

    // The record is used up: the next press of the key passes normally.
    Receive(Note(true, 60, 100));
    Receive(Note(false, 60, 0));
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}, {kOut1, 8, 0, 60}}));
}

// The tracker counts how many held keys share an output note. Sending the first release would cut
// off the note that the second key still holds.
TEST_F(OutputChainTest, TwoKeysSnappedOntoOneNoteReleaseItOnlyWithTheLastKey)
{
    Tavrin::Modifier scale;
    scale.type = Tavrin::ModifierType::Scale;
    scale.scaleRoot = 0;
    scale.scaleType = 1; // major: C# is not in it
    scale.scaleSnappingMode = Tavrin::ScaleSnappingMode::NearestDown;
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {scale};
    PublishRoutes({route});

    Receive(Note(true, 60, 100));
    Receive(Note(true, 61, 100));
    ASSERT_EQ(SentNotes().size(), 2u);
    const std::uint8_t snapped = SentNotes()[1].note;
    // The rest of the test means nothing unless both keys land on the same note, so a change in
    // snapping stops it here.
    ASSERT_EQ(snapped, 60) << "test premise: C# snaps down onto C in C major";

    Receive(Note(false, 60, 0));
    EXPECT_EQ(SentNotes().size(), 2u) << "the other key still sounds the same output note";
    Receive(Note(false, 61, 0));
    ASSERT_EQ(SentNotes().size(), 3u);
    EXPECT_EQ(SentNotes()[2], (NoteSummary{kOut1, 8, 0, 60}));

    // The piano counted two presses of the snapped note, so both releases
    // are recorded even though only the last one was sent.
    int outputNoteOffs = 0;
    Event event;
    // The queue also holds the input events and the note-ons, so the loop picks out the output
    // note-offs of note 60 while it drains the queue.
    while (g_events.TryDequeue(event))
        if (event.type == EventType::Output && !event.isNoteOn && event.stages[kNoteStageSent].note == 60)
            ++outputNoteOffs;
    EXPECT_EQ(outputNoteOffs, 2);
}

TEST_F(OutputChainTest, SustainReleaseWaitsUntilNoRouteHoldsThePedalOnTheOutput)
{
    // Two inputs feed the same output through separate routes, so the source passed to Receive
    // decides which route handles a message. Controller 64 is the sustain pedal.
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1}), MakeRoute(2, {kInB}, {kOut1})});
    Receive(ControlChange(64, 127), kSourceA);
    Receive(ControlChange(64, 127), kSourceB);
    // The presses themselves are not the subject here; clearing them lets the next checks count
    // releases alone.
    SentPackets().clear();

    Receive(ControlChange(64, 0), kSourceA);
    EXPECT_TRUE(SentPackets().empty()) << "route 2 still holds sustain on the output";

    Receive(ControlChange(64, 0), kSourceB);
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_TRUE(SentPackets()[0].packet.IsControlChange());
    EXPECT_EQ(SentPackets()[0].packet.CCNumber(), 64);
    EXPECT_EQ(SentPackets()[0].packet.CCValue(), 0.0);
}

// The press went out on channel 4. If the release followed the current modifiers it would go to
// channel 0, and channel 4 would stay sustained.
TEST_F(OutputChainTest, SustainPressGoesWhereTheChannelModifierSentIt)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {ChannelTo(4)};
    PublishRoutes({route});
    Receive(ControlChange(64, 127));
    route.modifiers.clear();
    PublishRoutes({route});
    Receive(ControlChange(64, 0));

    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[1].packet.Channel(), 4) << "the release reaches the pedal its press became";
    EXPECT_EQ(SentPackets()[1].packet.CCValue(), 0.0);
}

TEST_F(OutputChainTest, UntrackedSustainReleasePassesUnlessAnotherRouteHoldsIt)
{
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1}), MakeRoute(2, {kInB}, {kOut1})});
    // No press was tracked for this release and no other route holds the pedal, so it is passed
    // on. Once route 2 holds sustain, the same message is held back because it would lift that
    // pedal too.
    Receive(ControlChange(64, 0), kSourceA);
    EXPECT_EQ(SentPackets().size(), 1u);

    Receive(ControlChange(64, 127), kSourceB);
    SentPackets().clear();
    Receive(ControlChange(64, 0), kSourceA);
    EXPECT_TRUE(SentPackets().empty());
}

TEST_F(OutputChainTest, ResetAllControllersClearsEveryTrackedPedalOfTheOutputAndIsSent)
{
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1}), MakeRoute(2, {kInB}, {kOut1})});
    // The pedal is held by route 2 but the reset arrives through route 1. The receiver lifts its
    // pedals on a reset whoever sent it, so a pedal still tracked on route 2 would wrongly block
    // later releases.
    Receive(ControlChange(64, 127), kSourceB);
    Receive(ControlChange(121, 0), kSourceA);
    EXPECT_TRUE(GetRouteEntry(2).tracker.pedals.empty());
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[1].packet.CCNumber(), 121);

    // Nothing holds sustain any more: a plain release passes.
    Receive(ControlChange(64, 0), kSourceA);
    EXPECT_EQ(SentPackets().size(), 3u);
}

TEST_F(OutputChainTest, AftertouchFollowsTheNotesItBelongsTo)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {Transpose(12)};
    PublishRoutes({route});
    Receive(Note(true, 60, 100));
    SentPackets().clear();

    // The transpose is gone by now; the pressure still reaches note 72.
    route.modifiers.clear();
    PublishRoutes({route});
    // 0xA0 is pressure for a single key, here key 60 with a pressure of 50. Sent on as note 60 it
    // would reach a note that is not sounding.
    Receive(Bytes({0xA0, 60, 50}));
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].packet.AftertouchNote(), 72);
    EXPECT_EQ(SentPackets()[0].packet.AftertouchValue(), 50.0);
}

TEST_F(OutputChainTest, ChannelAftertouchGoesOncePerDistinctOutputChannel)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {ChannelTo(5)};
    PublishRoutes({route});
    // These two notes share channel 5, and the third goes to channel 2 after the change.
    Receive(Note(true, 60, 100));
    Receive(Note(true, 64, 100));
    route.modifiers = {ChannelTo(2)};
    PublishRoutes({route});
    Receive(Note(true, 67, 100));
    SentPackets().clear();

    // 0xD0 carries no key, so the message goes to the channels of the held notes. Channel 5 gets
    // it once despite its two notes, and the order follows the order in which the channels were
    // first used.
    Receive(Bytes({0xD0, 40}));
    std::vector<std::uint8_t> channels;
    for (const Sent& sent : SentPackets())
        channels.push_back(sent.packet.Channel());
    EXPECT_EQ(channels, (std::vector<std::uint8_t>{5, 2}));
}

TEST_F(OutputChainTest, PortChainsRunWhileTheRouteChainIsSwitchedOff)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    // Just the route's own chain is switched off: 60 + 1 + 2 gives 63. If the transpose of 100 ran
    // as well, the note would be far higher.
    route.modifiersActive = false;
    route.modifiers = {Transpose(100)};
    route.inputModifiers[kInA] = {Transpose(1)};
    route.outputModifiers[kOut1] = {Transpose(2)};
    PublishRoutes({route});
    Receive(Note(true, 60, 100));
    ASSERT_EQ(SentNotes().size(), 1u);
    EXPECT_EQ(SentNotes()[0].note, 63);
}

// A script the chain stops or that fails lets every message through
// unchanged, and the user is told once per script and kind of failure, with
// the route, the modifier and the port whose chain it is.
TEST_F(OutputChainTest, AScriptStoppedOnTheMidiPathIsReportedOncePerScriptAndFailure)
{
    // The instruction limit decides, not a pause of a loaded machine.
    TavrinTest::FreezeLuaClock();
    // The number is what the warnings show, as in "Lua modifier 1"; the unique id is kept distinct
    // for each script.
    const auto script = [](std::uint32_t number, std::string text) {
        Tavrin::Modifier modifier;
        modifier.type = Tavrin::ModifierType::Lua;
        modifier.uniqueId = 5000 + number;
        modifier.number = number;
        modifier.luaScript = std::move(text);
        return modifier;
    };
    Port keys = InputPort(kInA, kSourceA);
    keys.name = "Keys";
    Port synth = OutputPort(kOut1);
    synth.name = "Synth";
    // The custom name takes precedence over the port's own name, as the warning for modifier 5
    // shows.
    synth.customName = "Big Synth";
    PublishPorts({keys, synth});
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.name = "Piano";
    // Each of the first five scripts fails in its own way: an endless loop, an error raised for
    // note 60, a string of 4 MiB against a limit of 1 MiB, a text that does not compile, and a
    // string returned where a number belongs.
    route.inputModifiers[kInA] = {script(1, "function onNoteOn(n, v, c) while true do end end")};
    route.modifiers = {
        script(2, "function onNoteOn(n, v, c) if n == 60 then error('no sixty') end return n, v, c end"),
        script(3, "function onNoteOn(n, v, c) return n, string.rep('x', 4 * 1048576), c end"),
        script(4, "this is not lua"),
    };
    route.outputModifiers[kOut1] = {script(5, "function onNoteOn(n, v, c) return 'high', v, c end"),
                                    script(6, "function onNoteOn(n, v, c) return n + 1, v, c end")};
    PublishRoutes({route});

    // Repeating the notes makes the failures occur again, so a warning per message instead of per
    // failure would show up as extra lines.
    for (int round = 0; round < 3; ++round)
        for (const std::uint8_t note : {60, 62}) {
            Receive(Note(true, note, 100));
            Receive(Note(false, note, 0));
        }
    // Only the last script does its work.
    const std::vector<NoteSummary> played{{kOut1, 9, 0, 61}, {kOut1, 8, 0, 61}, {kOut1, 9, 0, 63}, {kOut1, 8, 0, 63}};
    std::vector<NoteSummary> expected;
    for (int round = 0; round < 3; ++round)
        expected.insert(expected.end(), played.begin(), played.end());
    EXPECT_EQ(SentNotes(), expected);

    // Each call empties the log queue, so the second call sees just the warnings that arrived
    // after the first.
    const auto warnings = [] {
        std::vector<std::string> messages;
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry))
            if (entry.level == LogEntry::Level::Warning)
                messages.push_back(entry.message);
        return messages;
    };
    const std::string tail = "; the messages it could not handle pass unchanged.";
    // The order is that of the chain: input port, route, output port. Port chains name their port
    // in brackets, while route modifiers name just the route.
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Lua modifier 1 of route \"Piano\" (input \"Keys\") was stopped in onNoteOn at its limit of 10000 "
                  "instructions" + tail,
                  "Lua modifier 2 of route \"Piano\" failed in onNoteOn ([string \"modifier\"]:1: no sixty)" + tail,
                  "Lua modifier 3 of route \"Piano\" was stopped in onNoteOn at its memory limit of 1 MiB" + tail,
                  "Lua modifier 4 of route \"Piano\" could not be loaded ([string \"modifier\"]:1: syntax error near "
                  "'is')" + tail,
                  "Lua modifier 5 of route \"Piano\" (output \"Big Synth\") returned values from onNoteOn that are "
                  "neither numbers nor nil" + tail,
              }));

    // Another failure of a script is told too, and so is the same failure
    // once the script was edited.
    route.modifiers[0].luaScript = "function onNoteOn(n, v, c) if n == 60 then error('still no sixty') end "
                                   "while n == 62 do end return n, v, c end";
    PublishRoutes({route});
    for (int round = 0; round < 2; ++round)
        for (const std::uint8_t note : {60, 62})
            Receive(Note(true, note, 100));
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "Lua modifier 2 of route \"Piano\" failed in onNoteOn ([string \"modifier\"]:1: still no sixty)" +
                      tail,
                  "Lua modifier 2 of route \"Piano\" was stopped in onNoteOn at its limit of 10000 instructions" + tail,
              }));
}

TEST_F(OutputChainTest, ProgramChangeOnlyGetsItsChannelChanged)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.modifiers = {Transpose(12), ChannelTo(9)};
    PublishRoutes({route});
    Receive(Bytes({0xC0, 42}));
    ASSERT_EQ(SentPackets().size(), 1u);
    // The 42 is a program number, not a note, so the transpose leaves it alone. The channel sits
    // in the low half of the status byte, which turns 0xC0 into 0xC9.
    EXPECT_EQ(SentPackets()[0].packet, Bytes({0xC9, 42}));
}

TEST_F(OutputChainTest, StagesAndRecordedEventDescribeTheNoteAlongTheChain)
{
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.inputModifiers[kInA] = {Transpose(1)};
    route.modifiers = {Transpose(2)};
    route.outputModifiers[kOut1] = {Transpose(3)};
    PublishRoutes({route});
    Receive(Note(true, 60, 90));

    // The input event is queued before the output event, so the two have to be taken out in this
    // order.
    Event input;
    ASSERT_TRUE(g_events.TryDequeue(input));
    EXPECT_EQ(input.type, EventType::Input);
    Event output;
    ASSERT_TRUE(g_events.TryDequeue(output));
    EXPECT_EQ(output.type, EventType::Output);
    // The stages do not run in chain order. Index 0 is the note as sent, 60 + 1 + 2 + 3 = 66; then
    // come the note as received, after the input chain (61) and after the route chain (63).
    EXPECT_EQ(output.stages[0].note, 66);
    EXPECT_EQ(output.stages[1].note, 60);
    EXPECT_EQ(output.stages[2].note, 61);
    EXPECT_EQ(output.stages[3].note, 63);
    EXPECT_EQ(output.portId, kOut1);
    EXPECT_EQ(output.inputPortId, kInA);
    EXPECT_EQ(output.routeId, 1u);
}

TEST_F(OutputChainTest, ProcessorOnAnOutputTakesTheNoteBeforeTheChain)
{
    Tavrin::Processor processor;
    processor.uniqueId = 77;
    // The processor is tied to output 1 through its source port, so output 2 of the same route is
    // unaffected.
    processor.sourcePortId = kOut1;
    Route route = MakeRoute(1, {kInA}, {kOut1, kOut2});
    route.processors = {processor};
    PublishRoutes({route});

    Receive(Note(true, 60, 100));
    Receive(Note(false, 60, 0));
    // Output 1 belongs to the arpeggiator; output 2 gets the note directly.
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 9, 0, 60}, {kOut2, 8, 0, 60}}));
    ASSERT_EQ(GetRouteEntry(1).arpeggiators.size(), 1u);
    const ArpeggiatorRuntime& runtime = GetRouteEntry(1).arpeggiators.front();
    // The flag tells an empty list of held notes that has been filled in from one that was never
    // set. Testing emptiness alone would also pass if the press had not reached the arpeggiator.
    EXPECT_TRUE(runtime.nextHeldNotesValid && runtime.nextHeldNotes.empty()) << "the note-off was taken back";
}

} // namespace
