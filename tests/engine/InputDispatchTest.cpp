/*
 * Drives MIDI packets through input dispatch and checks what reaches the outputs, the event queues
 * and the route state. A test publishes ports and routes, feeds packets through Receive or
 * ProcessMidiPacketNow, then reads the sends collected in SentPackets. Route runtime state such as
 * arpeggiators, pulse counts and note sequences is reached through GetRouteEntry after the route
 * is published. Sends pile up until SentPackets is cleared, so tests with several stages clear it
 * between them. Triggers and processor stops go through the backend command queue instead, and are
 * checked after that queue has been drained.
 */
#include "EngineTestSupport.h"

#include <string>

using namespace EngineTest;

namespace
{

// Gives the tests two inputs on different sources and three outputs without a group of their own.
// Tests that need other ports publish a full list again.
class InputDispatchTest : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        PublishPorts({InputPort(kInA, kSourceA), InputPort(kInB, kSourceB), OutputPort(kOut1), OutputPort(kOut2),
                      OutputPort(kOut3)});
    }

    // Processes every queued command the way the worker does.
    static void RunQueuedCommands()
    {
        // The empty body is intended: each call handles one command, and the loop ends when a call
        // returns false. A check that nothing was sent means something only after this drain.
        while (Midi::ProcessNextBackendCommand(false)) {
        }
    }
};

TEST_F(InputDispatchTest, ChannelVoicePacketNeedsTheWordCountOfItsType)
{
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1})});
    // The third argument is the word count. A note packet of this type occupies one word, so a
    // claim of two is refused before anything is sent. The same packet with a count of 1 then
    // passes, which shows that the count alone decided.
    ProcessMidiPacketNow(kSourceA, Note(true, 60, 100), 2, 0, 0.0, kNone, true, &RecordCallbackSend);
    EXPECT_TRUE(SentPackets().empty());
    ProcessMidiPacketNow(kSourceA, Note(true, 60, 100), 1, 0, 0.0, kNone, true, &RecordCallbackSend);
    EXPECT_EQ(SentPackets().size(), 1u);
}

TEST_F(InputDispatchTest, InputPortMustCarryTheSourceAndAcceptTheGroup)
{
    struct Case
    {
        std::string name;
        Port port;
        std::uint8_t packetGroup;
        bool reaches;
    };
    // Starts from the matching port and changes one property, so a case that fails to reach the
    // output can fail only because of that property.
    auto with = [](auto change) {
        Port port = InputPort(kInA, kSourceA);
        change(port);
        return port;
    };
    const std::vector<Case> cases = {
        {"matching", InputPort(kInA, kSourceA), 0, true},
        {"other source", InputPort(kInA, kSourceB), 0, false},
        {"unavailable", with([](Port& p) { p.available = false; }), 0, false},
        {"disabled", with([](Port& p) { p.enabled = false; }), 0, false},
        {"an output", with([](Port& p) { p.direction = 2; }), 0, false},
        {"group 3, packet group 3", with([](Port& p) { p.group = 3; }), 3, true},
        {"group 3, packet group 0", with([](Port& p) { p.group = 3; }), 0, false},
    };
    for (const Case& c : cases) {
        SentPackets().clear();
        // Ports and routes are published anew for each case, since the port under test keeps the
        // id kInA and the route refers to it by that id.
        PublishPorts({c.port, OutputPort(kOut1)});
        PublishRoutes({MakeRoute(1, {kInA}, {kOut1})});
        Receive(Note(true, 60, 100, 0, c.packetGroup));
        EXPECT_EQ(SentPackets().size(), c.reaches ? 1u : 0u) << c.name;
        // Ends the note so the next case starts with no key held. What this sends is removed by
        // the clear at the top of the loop.
        Receive(Note(false, 60, 0, 0, c.packetGroup));
    }
}

TEST_F(InputDispatchTest, MutedInputPassesOnlyReleases)
{
    // Muting an input must not leave notes or pedals hanging on the outputs, so messages that let
    // go of something still pass. For the pedal controllers 64, 66 and 69 the border lies between
    // 63 and 64: sostenuto 63 passes and sustain 64 does not. Modulation 0 is blocked because that
    // controller holds nothing.
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.mutedInputs = {kInA};
    PublishRoutes({route});
    struct Case
    {
        std::string name;
        Midi::MIDIPacket packet;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"note-off", Note(false, 60, 30), true},
        {"note-on velocity 0", Bytes({0x90, 60, 0}), true},
        {"poly aftertouch 0", Bytes({0xA0, 60, 0}), true},
        {"channel aftertouch 0", Bytes({0xD0, 0}), true},
        {"sustain 0", ControlChange(64, 0), true},
        {"sostenuto 63", ControlChange(66, 63), true},
        {"hold 2 10", ControlChange(69, 10), true},
        {"note-on velocity 1", Note(true, 60, 1), false},
        {"sustain 64", ControlChange(64, 64), false},
        {"modulation 0", ControlChange(1, 0), false},
        {"channel aftertouch 1", Bytes({0xD0, 1}), false},
    };
    for (const Case& c : cases) {
        SentPackets().clear();
        // The predicate and the dispatch are checked separately, so a dispatch path that stops
        // using the predicate is noticed. The first note-off arrives with no note held and still
        // passes.
        EXPECT_EQ(IsMuteReleasePacket(c.packet), c.passes) << c.name;
        Receive(c.packet);
        EXPECT_EQ(!SentPackets().empty(), c.passes) << c.name;
    }
}

TEST_F(InputDispatchTest, MutedOutputGetsReleasesOnly)
{
    Route route = MakeRoute(1, {kInA}, {kOut1, kOut2});
    route.mutedOutputs = {kOut2};
    PublishRoutes({route});
    Receive(Note(true, 60, 100));
    Receive(Note(false, 60, 0));
    // A summary holds output, status nibble, channel and note, where 9 is a note-on and 8 a
    // note-off. kOut2 gets the note-off although it never got the note-on, so a note started
    // before muting can still end.
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}, {kOut1, 8, 0, 60}, {kOut2, 8, 0, 60}}));
}

TEST_F(InputDispatchTest, OutputGroupReplacesThePacketGroup)
{
    // Only kOut1 has a group. The packet comes in on group 2, leaves kOut1 on group 5 and leaves
    // kOut2 unchanged. The input port has no group set and accepts group 2 as well as group 0.
    PublishPorts({InputPort(kInA, kSourceA), OutputPort(kOut1, 5), OutputPort(kOut2)});
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1, kOut2})});
    Receive(Note(true, 60, 100, 0, 2));
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].packet.Group(), 5);
    EXPECT_EQ(SentPackets()[1].packet.Group(), 2);
}

TEST_F(InputDispatchTest, RemoteProgramChangesAreQueuedPerMatchingPortKeepingTheNewest64AndStillRouted)
{
    // Both inputs share one source here, so one packet can match two ports and the group decides
    // which of them count.
    PublishPorts({InputPort(kInA, kSourceA), InputPort(kInB, kSourceA, 4), OutputPort(kOut1)});
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1})});

    Receive(Bytes({0xC0, 7}));
    {
        // The lock lives in its own block so that it is released before the Receive calls below,
        // which add to the same list.
        std::lock_guard lock(g_pendingRemoteProgramChangesMutex);
        ASSERT_EQ(g_pendingRemoteProgramChanges.size(), 1u) << "port B takes group 4 only";
        EXPECT_EQ(g_pendingRemoteProgramChanges[0].inputPortId, kInA);
        EXPECT_EQ(g_pendingRemoteProgramChanges[0].program, 7);
    }
    // Being recorded for remote control does not consume the program change: the route passes it
    // on as well.
    EXPECT_EQ(SentPackets().size(), 1u);

    PublishPorts({InputPort(kInA, kSourceA), InputPort(kInB, kSourceA), OutputPort(kOut1)});
    // 40 changes on two ports make 80 records, and the one from above makes 81. With a limit of 64
    // the oldest 17 fall out: program 7 and both records of programs 10 to 17. The front is
    // therefore 50 - 64 / 2 = 18.
    for (std::uint8_t program = 10; program < 50; ++program)
        Receive(Bytes({0xC0, program}));
    // Two records per change (both ports match): the list is full and holds
    // the newest ones, the last change received at its end.
    std::lock_guard lock(g_pendingRemoteProgramChangesMutex);
    ASSERT_EQ(g_pendingRemoteProgramChanges.size(), kMaxPendingRemoteProgramChanges);
    EXPECT_EQ(g_pendingRemoteProgramChanges.front().program, 50 - kMaxPendingRemoteProgramChanges / 2);
    EXPECT_EQ(g_pendingRemoteProgramChanges.back().program, 49);
    // For one packet the records follow the order of the published ports, so kInB comes after
    // kInA.
    EXPECT_EQ(g_pendingRemoteProgramChanges.back().inputPortId, kInB);
}

TEST_F(InputDispatchTest, MacroControllerSetsEveryMatchingSlot)
{
    // Slots 3 and 4 share both controller and port, so the search must not stop at the first
    // match. Slot 5 has the same controller number but belongs to the other port and must stay at
    // 0.
    g_remoteMacroCCNumbers[3].store(20);
    g_remoteMacroPortIds[3].store(kInA);
    g_remoteMacroCCNumbers[4].store(20);
    g_remoteMacroPortIds[4].store(kInA);
    g_remoteMacroCCNumbers[5].store(20);
    g_remoteMacroPortIds[5].store(kInB); // another source
    Receive(ControlChange(20, 99));
    EXPECT_EQ(Tavrin::GetLuaMacroValue(3), 99.0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(4), 99.0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(5), 0.0);

    // Only commands for every route serve remote control.
    ProcessMidiPacketNow(kSourceA, ControlChange(20, 10), 1, 0, 0.0, 1, true, &RecordCallbackSend);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(3), 99.0);
}

TEST_F(InputDispatchTest, DeviceNotesAreRecordedAsInputEventsKeyboardNotesAreNot)
{
    // No route is published by the test, so recording the input does not depend on one.
    Receive(Note(true, 62, 80));
    Event event;
    ASSERT_TRUE(g_events.TryDequeue(event));
    EXPECT_EQ(event.type, EventType::Input);
    EXPECT_EQ(event.portId, kInA);
    EXPECT_TRUE(event.isNoteOn);

    // With the last argument false the same note counts as a keyboard note. The empty queue also
    // shows that the device note above left exactly one event.
    Receive(Note(true, 62, 80), kSourceA, false);
    EXPECT_FALSE(g_events.TryDequeue(event));
}

TEST_F(InputDispatchTest, ClockMessagesReachOnlyRoutesThatListenForThem)
{
    // This route has no ordinary inputs and hears the clock only through clockInputPortId. The
    // other route has kInA as an ordinary input, which is not enough to receive clock messages, so
    // kOut3 stays silent.
    Route listening = MakeRoute(1, {}, {kOut1, kOut2});
    listening.clockInputPortId = kInA;
    listening.mutedOutputs = {kOut2};
    listening.outputModifiers[kOut1] = {ChannelTo(7)};
    Route other = MakeRoute(2, {kInA}, {kOut3});
    PublishRoutes({listening, other});

    const Midi::MIDIPacket clock = Bytes({0xF8});
    Receive(clock);
    // A single send proves three things at once: the muted kOut2 gets no clock, the route that
    // does not listen gets none, and kOut1 gets it once.
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].outputId, kOut1);
    EXPECT_EQ(SentPackets()[0].inputId, kInA);
    EXPECT_EQ(SentPackets()[0].packet, clock) << "no modifier touches a clock message";

    // 17 is an arbitrary running count that makes the reset visible. Start (0xFA) sets the count
    // to -1 and stores the current time, converted from nanoseconds to milliseconds; stop (0xFC)
    // puts the start time back to 0.
    GetRouteEntry(1).pulseCount = 17;
    Receive(Bytes({0xFA}));
    EXPECT_EQ(GetRouteEntry(1).pulseCount, -1);
    EXPECT_EQ(GetRouteEntry(1).beatStartMs, static_cast<std::uint64_t>(FakeNowNs() / 1000000));
    Receive(Bytes({0xFC}));
    EXPECT_EQ(GetRouteEntry(1).beatStartMs, 0u);

    // A clock message with a wrong word count goes nowhere.
    SentPackets().clear();
    ProcessMidiPacketNow(kSourceA, clock, 2, 0, 0.0, kNone, true, &RecordCallbackSend);
    EXPECT_TRUE(SentPackets().empty());
}

TEST_F(InputDispatchTest, ClockForADisabledRouteDropsItsArpeggiatorsAndPassesNothing)
{
    Route route = MakeRoute(1, {}, {kOut1});
    route.clockInputPortId = kInA;
    route.enabled = false;
    PublishRoutes({route});
    // The runtime is planted by hand, as a disabled route would not gain one from notes. The clock
    // message still visits the route to clean up, although nothing is passed on.
    GetRouteEntry(1).arpeggiators.emplace_back();
    Receive(Bytes({0xF8}));
    EXPECT_TRUE(GetRouteEntry(1).arpeggiators.empty());
    EXPECT_TRUE(SentPackets().empty());
}

TEST_F(InputDispatchTest, ArpeggiatorOnAnInputCapturesTheNoteAndItsNoteOff)
{
    Tavrin::Processor processor;
    processor.uniqueId = 55;
    processor.sourcePortId = kInA;
    // The mask covers just note 60, so 60 is captured and 61 goes past the arpeggiator.
    processor.settings.keyMask.min = 60;
    processor.settings.keyMask.max = 60;
    Route route = MakeRoute(1, {kInA}, {kOut1});
    route.processors = {processor};
    PublishRoutes({route});

    Receive(Note(true, 60, 100));
    ASSERT_EQ(GetRouteEntry(1).arpeggiators.size(), 1u);
    // The reference is read again after the note-off, which works because a note-off adds no
    // further runtime to the container.
    const ArpeggiatorRuntime& runtime = GetRouteEntry(1).arpeggiators.front();
    ASSERT_EQ(runtime.heldNotes.size(), 1u);
    EXPECT_EQ(runtime.heldNotes[0].inputOrder, 1u);
    Receive(Note(false, 60, 0));
    // An idle runtime keeps its only note for the first step and takes the
    // release at the step after it.
    EXPECT_EQ(runtime.heldNotes.size(), 1u);
    // The flag tells a pending empty set apart from no pending change. Without it the release of
    // the last key could not be told from nothing having happened.
    EXPECT_TRUE(runtime.nextHeldNotesValid);
    EXPECT_TRUE(runtime.nextHeldNotes.empty());
    EXPECT_TRUE(SentPackets().empty()) << "captured notes reach no output directly";

    // A note the processor does not accept passes.
    Receive(Note(true, 61, 100));
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 61}}));
}

TEST_F(InputDispatchTest, VoiceSplittingGivesEachNoteAVoiceAndSwitchingOffReleasesThem)
{
    Route route = MakeRoute(1, {kInA}, {kOut1, kOut2});
    route.voiceSplitting = 1;
    PublishRoutes({route});
    Receive(Note(true, 64, 100));
    // The lower note belongs on the first output. 64 is therefore released on kOut1 before 60
    // starts there, and then sounds again on kOut2, so neither output holds two notes at once.
    Receive(Note(true, 60, 100));
    // 64 came first and took voice 1; 60 takes it over and 64 moves up.
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 64}, {kOut1, 8, 0, 64}, {kOut1, 9, 0, 60},
                                                       {kOut2, 9, 0, 64}}));
    EXPECT_EQ(GetRouteEntry(1).noteSequence, 3u);

    SentPackets().clear();
    route.voiceSplitting = 0;
    PublishRoutes({route});
    // After the switch an unrelated controller is enough to bring out the releases. Each note ends
    // on the output where it was sounding, and the note-offs precede the controller: two of them
    // plus one controller for each output make four packets.
    Receive(ControlChange(1, 5));
    ASSERT_EQ(SentPackets().size(), 4u);
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 8, 0, 60}, {kOut2, 8, 0, 64}}));
    EXPECT_TRUE(SentPackets()[2].packet.IsControlChange());
    EXPECT_TRUE(SentPackets()[3].packet.IsControlChange());
    // Only the controller is recorded as one, once per output it reached: the
    // note-offs that ended the splitting are no controller events.
    ControlChangeEvent recorded;
    std::vector<std::uint64_t> recordedRoutes;
    while (g_controlChangeEvents.TryDequeue(recorded))
        recordedRoutes.push_back(recorded.routeId);
    EXPECT_EQ(recordedRoutes, (std::vector<std::uint64_t>{1, 1}));

    // The later note-offs of the keys find nothing tracked and pass as they are.
    SentPackets().clear();
    // With splitting off the note-off goes to both outputs, although 60 had sounded on kOut1
    // alone.
    Receive(Note(false, 60, 0));
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 8, 0, 60}, {kOut2, 8, 0, 60}}));
}

TEST_F(InputDispatchTest, WithoutVoiceSplittingEveryNoteGoesToEveryOutputInOrder)
{
    // The outputs are listed in reverse so that the expected order can come only from the route's
    // list, not from the port ids.
    PublishRoutes({MakeRoute(1, {kInA, kInB}, {kOut2, kOut1})});
    Receive(Note(true, 60, 100), kSourceB);
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 9, 0, 60}, {kOut1, 9, 0, 60}}));
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].inputId, kInB);
}

TEST_F(InputDispatchTest, DisabledOrUnaddressedRoutesGetNothing)
{
    Route disabled = MakeRoute(1, {kInA}, {kOut1});
    disabled.enabled = false;
    PublishRoutes({disabled, MakeRoute(2, {kInA}, {kOut2})});
    // Route 1 is addressed but disabled, and the enabled route 2 is not addressed, so neither one
    // sends.
    ProcessMidiPacketNow(kSourceA, Note(true, 60, 100), 1, 0, 0.0, 1, true, &RecordCallbackSend);
    EXPECT_TRUE(SentPackets().empty());
    ProcessMidiPacketNow(kSourceA, Note(true, 60, 100), 1, 0, 0.0, 2, true, &RecordCallbackSend);
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut2, 9, 0, 60}}));
}

TEST_F(InputDispatchTest, NoteTriggerSendsItsNoteOnAloneToEveryOutputIncludingMutedOnes)
{
    Route route = MakeRoute(1, {kInA}, {kOut1, kOut2});
    route.mutedOutputs = {kOut2};
    route.modifiers = {Transpose(12)};
    RouteTrigger note;
    // 200 lies above the MIDI range and must come out as 127, also with a transpose of 12 on the
    // route.
    note.note = 200;
    note.velocity = 90;
    RouteTrigger program;
    program.message = RouteTriggerMessage::ProgramChange;
    program.program = 3;
    program.outputPortId = kOut1;
    route.triggers = {note, program};

    // The route is passed directly and is not published first. The note trigger names no output
    // and goes to both, while the program trigger goes to kOut1 alone, which makes three packets
    // with no note-off among them.
    FireRouteTriggers(route);
    RunQueuedCommands();

    ASSERT_EQ(SentPackets().size(), 3u);
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 127}, {kOut2, 9, 0, 127}}));
    EXPECT_EQ(SentPackets()[2].packet, Bytes({0xC0, 3}));
    EXPECT_FALSE(SentPackets()[0].throughCallback) << "triggers go straight to the device send";
    EXPECT_EQ(SentPackets()[0].inputId, kNone);
}

TEST_F(InputDispatchTest, TriggerForAnOutputOutsideTheRouteOrAMissingPortSendsNothing)
{
    // Each refused trigger breaks one condition: kOut2 has a port but is not in the route, and 999
    // is in the route but has no port.
    const Route route = MakeRoute(1, {kInA}, {kOut1, 999});
    Midi::SendRouteTrigger(route, kOut2, Bytes({0xC0, 1}));
    Midi::SendRouteTrigger(route, 999, Bytes({0xC0, 1}));
    RunQueuedCommands();
    EXPECT_TRUE(SentPackets().empty());

    // The same trigger for an output of the route with a port does go out.
    Midi::SendRouteTrigger(route, kOut1, Bytes({0xC0, 1}));
    RunQueuedCommands();
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].outputId, kOut1);
    EXPECT_EQ(SentPackets()[0].packet, Bytes({0xC0, 1}));
}

TEST_F(InputDispatchTest, StopCommandDiscardsOnlyTheRuntimesOfThatProcessor)
{
    const Route route = MakeRoute(1, {kInA}, {kOut1});
    PublishRoutes({route});
    RouteEntry& entry = GetRouteEntry(1);
    // The two runtimes to be removed stand on both sides of the one that stays, so removal that
    // ends at the first match would be noticed.
    for (std::uint64_t id : {5u, 6u, 5u}) {
        ArpeggiatorRuntime& runtime = entry.arpeggiators.emplace_back();
        runtime.processorId = id;
    }
    BackendCommand command;
    command.kind = kBackendCommandStopProcessor;
    command.route = route;
    command.processorId = 5;
    EnqueueBackendCommand(std::move(command));
    RunQueuedCommands();
    ASSERT_EQ(entry.arpeggiators.size(), 1u);
    EXPECT_EQ(entry.arpeggiators.front().processorId, 6u);
}

} // namespace
