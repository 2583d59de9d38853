// The ways a note or pedal could stay down on a receiver after every key is
// up, each shown by the few steps that once left it sounding: outputs
// switched off while they sound, keys let go while the splitter or an
// arpeggiator cannot see them, releases stamped before their note-on, and
// route triggers. Also what the piano hears of arpeggiators and how many Lua
// states the threads keep.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArpeggiatorTestSupport.h"
#include "app/ProgramState.h"
#include "engine/TavrinLua.h"

namespace
{

using namespace ArpTest;

class StuckNoteTest : public ArpeggiatorFixture
{
protected:
    void SetUp() override
    {
        ArpeggiatorFixture::SetUp();
        m_ports = {InputPort(kInA, kSourceA), InputPort(kInB, kSourceB), OutputPort(kOut1), OutputPort(kOut2)};
        PublishPorts(m_ports);
        m_loop = BackendWorkerLoopState{};
    }

    // One pass of the worker's periodic work (orphan release, arpeggiators)
    // at the current fake time.
    double Pass() { return Midi::RunBackendPeriodicWork(m_loop, false, FakeNowNs()); }

    // Passes at every wake-up the worker would choose for `ms`.
    void RunFor(double ms)
    {
        const double until = NowMs() + ms;
        for (int guard = 0; guard < 100000; ++guard) {
            const double next = NowMs() + std::max(Pass(), 1.0);
            if (!(next <= until))
                break;
            SetNowMs(next);
        }
        SetNowMs(until);
        Pass();
    }

    Port& PortOf(std::uint64_t id)
    {
        return *std::find_if(m_ports.begin(), m_ports.end(), [&](const Port& port) { return port.uniqueId == id; });
    }

    void PublishPortChange(const std::function<void(Port&)>& change, std::uint64_t id)
    {
        change(PortOf(id));
        PublishPorts(m_ports);
    }

    // A received message as the worker takes it from its queue: one command
    // of a pass whose periodic work comes later; from the given incarnation of
    // its source's port, received at `timestamp` (0: now).
    static void TakeCommand(const Midi::MIDIPacket& packet, std::uint64_t source = kSourceA,
                            std::uint64_t incarnation = 0, std::uint64_t timestamp = 0)
    {
        BackendCommand command;
        command.inputId = source;
        command.packet = packet;
        command.wordCount = Midi::MIDIPacket::WordCount(packet.MessageType());
        command.timestamp = timestamp;
        command.steadyMs = NowMs();
        command.send = &RecordCallbackSend;
        command.incarnation = incarnation;
        EnqueueBackendCommand(std::move(command));
        ASSERT_TRUE(Midi::ProcessNextBackendCommand(false));
    }

    static std::vector<NoteSummary> NotesTo(std::uint64_t output)
    {
        std::vector<NoteSummary> notes;
        for (const NoteSummary& note : SentNotes())
            if (note.outputId == output)
                notes.push_back(note);
        return notes;
    }

    // Every note-off to `output` ends a note-on sent there before it, and
    // nothing is left sounding: one release per note.
    static void ExpectEachNoteEndedOnce(std::uint64_t output)
    {
        std::map<std::pair<int, int>, int> sounding;
        for (const NoteSummary& note : NotesTo(output)) {
            int& count = sounding[{note.channel, note.note}];
            count += note.status == 9 ? 1 : -1;
            EXPECT_GE(count, 0) << "a second release of note " << int(note.note) << " on channel " << int(note.channel);
        }
        for (const auto& [key, count] : sounding)
            EXPECT_LE(count, 0) << "note " << key.second << " on channel " << key.first << " still sounds";
    }

    static std::vector<double> PedalValuesTo(std::uint64_t output, std::uint8_t controller = 64)
    {
        std::vector<double> values;
        for (const Sent& sent : SentPackets())
            if (sent.outputId == output && sent.packet.IsControlChange() && sent.packet.CCNumber() == controller)
                values.push_back(sent.packet.CCValue());
        return values;
    }

    // What an output still sounds once it has played what it got in time
    // order (a time stamp of 0 is the time it was sent), one note-off ending
    // one note-on: the pitches left over.
    static std::vector<int> UnendedNotes(std::uint64_t output)
    {
        std::vector<Sent> sent;
        for (const Sent& packet : SentPackets())
            if (packet.outputId == output && packet.packet.IsNoteMessage())
                sent.push_back(packet);
        const auto time = [](const Sent& packet) {
            return packet.timestamp != 0 ? packet.timestamp : static_cast<std::uint64_t>(packet.sentAtNs);
        };
        std::stable_sort(sent.begin(), sent.end(), [&](const Sent& a, const Sent& b) { return time(a) < time(b); });
        std::map<int, int> sounding;
        for (const Sent& packet : sent) {
            int& count = sounding[packet.packet.Note()];
            count = packet.packet.StartsNote() ? count + 1 : std::max(count - 1, 0);
        }
        std::vector<int> unended;
        for (const auto& [note, count] : sounding)
            for (int i = 0; i < count; ++i)
                unended.push_back(note);
        return unended;
    }

    std::vector<Port> m_ports;
    BackendWorkerLoopState m_loop;
};

// ---- Disabled outputs ---------------------------------------------------------------

// A key and the pedal are down when their way out is lost: the orphan
// release sends their releases then (for an unplugged output the device layer
// keeps them until the device is back). Whether they go up while the way is
// lost, with keys struck meanwhile, or once it came back (an edit undone),
// nothing more reaches the output: one release per note and pedal.
TEST_F(StuckNoteTest, AKeyAndPedalWhoseWayOutIsLostAreReleasedOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(std::vector<Route>&, std::vector<Port>&)> lose;
    };
    const std::vector<Case> cases{
        {"output switched off", [](auto&, auto& p) { p[2].enabled = false; }},
        {"output unplugged", [](auto&, auto& p) { p[2].available = false; }},
        {"output taken out", [](auto& r, auto&) { r[0].outputs.clear(); }},
        {"route switched off", [](auto& r, auto&) { r[0].enabled = false; }},
        {"route removed", [](auto& r, auto&) { r.clear(); }},
        {"input switched off", [](auto&, auto& p) { p[0].enabled = false; }},
    };
    const std::vector<NoteSummary> once{{kOut1, 9, 0, 72}, {kOut1, 8, 0, 72}};
    const std::vector<double> pedalOnce{127.0, 0.0};
    const auto play = [](int note, bool down) {
        TakeCommand(Note(down, static_cast<std::uint8_t>(note), down ? 100.0 : 0.0));
        TakeCommand(ControlChange(64, down ? 127.0 : 0.0));
    };
    for (const Case& c : cases)
        for (const bool upWhileLost : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (upWhileLost ? ", up while lost" : ", up once back"));
            SetUp();
            Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
            route.modifiers = {Transpose(12)};
            PublishRoutes({route});
            play(60, true);

            std::vector<Route> routes{route};
            std::vector<Port> ports = m_ports;
            c.lose(routes, ports);
            PublishRoutes(routes);
            PublishPorts(ports);
            Pass();
            EXPECT_EQ(NotesTo(kOut1), once);
            EXPECT_EQ(PedalValuesTo(kOut1), pedalOnce);
            if (upWhileLost) {
                play(60, false);
                play(62, true);
                play(62, false);
                Pass();
            }
            PublishRoutes({route});
            PublishPorts(m_ports);
            Pass();
            if (!upWhileLost) {
                play(60, false);
                Pass();
            }
            EXPECT_EQ(NotesTo(kOut1), once);
            EXPECT_EQ(PedalValuesTo(kOut1), pedalOnce);

            // The key and the pedal work as before.
            SentPackets().clear();
            play(60, true);
            play(60, false);
            EXPECT_EQ(NotesTo(kOut1), once);
            EXPECT_EQ(PedalValuesTo(kOut1), pedalOnce);
        }
}

TEST_F(StuckNoteTest, DisabledOutputGetsTheArpeggiatorsNoteOffs)
{
    // Two arpeggiators chained on the output: the first one's note-off must
    // reach the second through the disabled output's chain.
    Tavrin::Processor second = Arp(kArpId + 1, kOut1);
    Publish(ArpRoute({Arp(kArpId, kInA), second}, {kOut1}));
    NoteOn(60);
    Pass();
    ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}}));

    PublishPortChange([](Port& port) { port.enabled = false; }, kOut1);
    NoteOff(60);
    RunFor(1000.0);
    ExpectEachNoteEndedOnce(kOut1);
    for (const ArpeggiatorRuntime& runtime : Entry().arpeggiators)
        EXPECT_FALSE(runtime.running) << "arpeggiator " << runtime.processorId;
}

// ---- A source that went and came back -------------------------------------------------

// A keyboard that leaves and comes back under a new endpoint, however
// briefly, shows up as its port's new incarnation in the port list. Its keys'
// note-offs went nowhere meanwhile: whatever it started (a key, the pedal, a
// key an arpeggiator or a splitter holds) ends once the worker takes up the
// list, before any message of the new incarnation; a message of the former
// one still queued is dropped; a key struck again on the returning keyboard,
// though the worker takes it late, is not cut by the release of its former
// press; and its own release ends it, once.
TEST_F(StuckNoteTest, WhatASourceStartedEndsWhenItComesBackUnderANewEndpoint)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&)> shape;
        Midi::MIDIPacket press;
        Midi::MIDIPacket release;
    };
    const std::vector<Case> cases{
        {"a key", [](Route& r) { r.modifiers = {Transpose(12)}; }, Note(true, 60, 100.0), Note(false, 60, 0.0)},
        {"the sustain pedal", nullptr, ControlChange(64, 127.0), ControlChange(64, 0.0)},
        {"a key an arpeggiator holds", [](Route& r) { r.processors = {Arp(kArpId, kInA)}; }, Note(true, 60, 100.0),
         Note(false, 60, 0.0)},
        {"a key the splitter holds",
         [](Route& r) {
             r.outputs = {kOut1, kOut2};
             r.voiceSplitting = 1;
         },
         Note(true, 60, 100.0), Note(false, 60, 0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
        if (c.shape)
            c.shape(route);
        PublishRoutes({route});
        const std::uint64_t former = Stamp(NowMs());
        PublishPortChange([&](Port& port) { port.incarnation = former; }, kInA);
        Pass();
        TakeCommand(c.press, kSourceA, former);
        RunFor(300.0);
        ASSERT_FALSE(SentPackets().empty());

        // A key struck just before the keyboard left, still queued.
        SetNowMs(NowMs() + 10.0);
        const std::uint64_t returned = Stamp(NowMs());
        PublishPortChange([&](Port& port) { port.incarnation = returned; }, kInA);
        SetNowMs(NowMs() + 20.0);
        TakeCommand(Note(true, 64, 100.0), kSourceA, former);
        // Struck again 10 ms after the return; the worker takes it 10 ms late.
        TakeCommand(c.press, kSourceA, returned, Stamp(NowMs() - 10.0));
        Pass();

        // Played by their time stamps, the output sounds the new press alone.
        std::vector<Sent> played = SentPackets();
        std::stable_sort(played.begin(), played.end(), [](const Sent& a, const Sent& b) {
            const auto time = [](const Sent& sent) {
                return sent.timestamp != 0 ? sent.timestamp : static_cast<std::uint64_t>(sent.sentAtNs);
            };
            return time(a) < time(b);
        });
        std::map<std::pair<bool, int>, bool> down; // (pedal, note or controller) -> down at the end
        for (const Sent& sent : played) {
            if (sent.packet.IsNoteMessage())
                down[{false, sent.packet.Note()}] = sent.packet.StartsNote();
            else if (sent.packet.IsControlChange())
                down[{true, sent.packet.CCNumber()}] = sent.packet.CCValue() >= 64.0;
        }
        std::vector<std::pair<bool, int>> sounding;
        for (const auto& [target, isDown] : down)
            if (isDown)
                sounding.push_back(target);
        const bool pedal = c.press.IsControlChange();
        const int target = pedal ? 64 : c.name == std::string("a key") ? 72 : 60;
        EXPECT_EQ(sounding, (std::vector<std::pair<bool, int>>{{pedal, target}}));
        EXPECT_EQ(UnendedNotes(kOut1).size(), pedal ? 0u : 1u);

        TakeCommand(c.release, kSourceA, returned);
        RunFor(1000.0);
        EXPECT_TRUE(UnendedNotes(kOut1).empty());
        EXPECT_TRUE(UnendedNotes(kOut2).empty());
        ExpectEachNoteEndedOnce(kOut1);
        ExpectEachNoteEndedOnce(kOut2);
        if (pedal)
            EXPECT_EQ(PedalValuesTo(kOut1), (std::vector<double>{127.0, 0.0, 127.0, 0.0}));
        for (const ArpeggiatorRuntime& runtime : Entry().arpeggiators)
            EXPECT_FALSE(runtime.running || !runtime.heldNotes.empty());
        EXPECT_TRUE(Entry().voiceSplitter.notes.empty());
    }
}

// ---- Edits between the commands of a pass ---------------------------------------------

// The worker takes up to 256 commands before its periodic work, and the main
// thread may publish edits in between. Here the route goes off while a key is
// down, the key is let go (dropped: the route is off), the route comes back
// with a transpose, and the key is struck and let go again, all before the
// periodic work: each release must end the note its own key-down struck.
TEST_F(StuckNoteTest, EditsBetweenCommandsNeverLeaveAReleaseToAnOlderNote)
{
    Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
    Publish(route);
    TakeCommand(Note(true, 60, 100.0));
    route.enabled = false;
    Publish(route);
    TakeCommand(Note(false, 60, 0.0));
    route.enabled = true;
    Publish(route);
    route.modifiers = {Transpose(2)};
    Publish(route);
    TakeCommand(Note(true, 60, 100.0));
    TakeCommand(Note(false, 60, 0.0));
    Pass();

    EXPECT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}, {kOut1, 8, 0, 60}, {kOut1, 9, 0, 62},
                                                        {kOut1, 8, 0, 62}}));
    EXPECT_EQ(Entry().tracker.NoteCount(), 0u);
}

// ---- The voice splitter --------------------------------------------------------------

// A key goes down on a splitting route whose first voice is muted (so nothing
// of it is tracked), something hides the key's release from the splitter,
// then the change is undone. A stale key would later be dealt a voice again
// and come out as a note-on that nothing releases.
TEST_F(StuckNoteTest, SplitterForgetsKeysLetGoWhileItCouldNotSeeThem)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&)> hide;
        std::function<void(Route&)> undo;
    };
    const std::vector<Case> cases{
        {"route disabled", [](Route& r) { r.enabled = false; }, [](Route& r) { r.enabled = true; }},
        {"input left the route", [](Route& r) { r.inputs = {kInB}; }, [](Route& r) { r.inputs = {kInA, kInB}; }},
        {"splitting switched off", [](Route& r) { r.voiceSplitting = 0; }, [](Route& r) { r.voiceSplitting = 1; }},
        {"route removed", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Route route = MakeRoute(kRouteId, {kInA, kInB}, {kOut1, kOut2});
        route.voiceSplitting = 1;
        route.mutedOutputs = {kOut1};
        PublishRoutes({route});
        Pass();
        NoteOn(60);

        Route hidden = route;
        if (c.hide)
            c.hide(hidden);
        PublishRoutes(c.hide ? std::vector<Route>{hidden} : std::vector<Route>{});
        Pass();
        NoteOff(60);
        if (c.undo)
            c.undo(hidden);
        hidden.mutedOutputs.clear();
        PublishRoutes({hidden});
        Pass();
        EXPECT_TRUE(Entry().voiceSplitter.notes.empty());

        SentPackets().clear();
        NoteOn(64, 100.0, kSourceB);
        NoteOn(50, 100.0, kSourceB);
        NoteOff(64, kSourceB);
        for (const NoteSummary& note : SentNotes())
            EXPECT_FALSE(note.status == 9 && note.note == 60) << "the released key came back on out " << note.outputId;
    }
}

TEST_F(StuckNoteTest, SwitchingSplittingOffReleasesTheVoicesWithoutWaitingForAMessage)
{
    Route route = MakeRoute(kRouteId, {kInA}, {kOut1, kOut2});
    route.voiceSplitting = 2;
    route.modifiers = {Transpose(12)};
    PublishRoutes({route});
    Pass();
    NoteOn(60);
    NoteOn(64);
    ASSERT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}, {kOut1, 8, 0, 72}, {kOut1, 9, 0, 76},
                                                       {kOut2, 9, 0, 72}}));
    SentPackets().clear();

    route.voiceSplitting = 0;
    PublishRoutes({route});
    Pass();
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 8, 0, 76}, {kOut2, 8, 0, 72}}));
    EXPECT_TRUE(Entry().voiceSplitter.notes.empty());
}

// ---- Arpeggiators on an output -----------------------------------------------------------

// The four steps of the fault: an arpeggiator on an output, a key held, the
// output taken away, the key let go, the output back: it must not play on.
TEST_F(StuckNoteTest, ArpeggiatorOnAnOutputStopsWhenItsKeyIsLetGoWhileTheOutputIsAway)
{
    struct Case
    {
        const char* name;
        bool routeChange;
        std::function<void(Port&)> away;
        std::function<void(Port&)> back;
    };
    const std::vector<Case> cases{
        {"disabled", false, [](Port& p) { p.enabled = false; }, [](Port& p) { p.enabled = true; }},
        {"unplugged", false, [](Port& p) { p.available = false; }, [](Port& p) { p.available = true; }},
        {"taken out of the route", true, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const Route route = ArpRoute({Arp(kArpId, kOut1)}, {kOut1, kOut2});
        Publish(route);
        NoteOn(60);
        RunFor(300.0);
        ASSERT_FALSE(NotesTo(kOut1).empty());

        if (c.routeChange)
            Publish(ArpRoute({Arp(kArpId, kOut1)}, {kOut2}));
        else
            PublishPortChange(c.away, kOut1);
        Pass();
        NoteOff(60);
        Pass();
        if (c.routeChange)
            Publish(route);
        else
            PublishPortChange(c.back, kOut1);
        SentPackets().clear();
        RunFor(1000.0);

        for (const NoteSummary& note : SentNotes())
            EXPECT_NE(note.status, 9) << "a note-on on out " << note.outputId << " after the key was let go";
        ASSERT_EQ(Entry().arpeggiators.size(), 1u);
        EXPECT_FALSE(Entry().arpeggiators.front().running);
        EXPECT_TRUE(Entry().arpeggiators.front().heldNotes.empty());
    }
}

TEST_F(StuckNoteTest, ArpeggiatorWhoseOutputWentAwayReleasesItsSoundingNote)
{
    // Gate 100: the note sounds until the next step.
    Publish(ArpRoute({Arp(kArpId, kOut1)}, {kOut1}));
    NoteOn(60);
    Pass();
    ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}}));
    SetNowMs(NowMs() + 20.0);
    PublishPortChange([](Port& port) { port.enabled = false; }, kOut1);
    Pass();
    EXPECT_EQ(NotesTo(kOut1).back(), (NoteSummary{kOut1, 8, 0, 60}));
    EXPECT_FALSE(Entry().arpeggiators.front().pattern.notesSounding);
    // Its own note-off at the end of the step is not a second one.
    NoteOff(60);
    RunFor(1000.0);
    ExpectEachNoteEndedOnce(kOut1);
}

// ---- Arpeggiators edited around their keys ---------------------------------------------

// An arpeggiator on an output holds a key; the key goes up while the
// arpeggiator is switched off, removed or moved away, and the edit is undone
// before the worker's periodic work: the arpeggiator must have heard the key
// go up, not play it for ever. The same on an input.
TEST_F(StuckNoteTest, ArpeggiatorEditedAndRestoredAroundAKeyReleaseStops)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&)> edit;
    };
    const std::vector<Case> cases{
        {"switched off", [](Route& r) { r.processors[0].active = false; }},
        {"removed", [](Route& r) { r.processors.clear(); }},
        {"moved to another port", [](Route& r) { r.processors[0].sourcePortId = kOut2; }},
    };
    for (const std::uint64_t capturePort : {kOut1, kInA}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (capturePort == kOut1 ? " on an output" : " on an input"));
            SetUp();
            const Route route = ArpRoute({Arp(kArpId, capturePort)}, {kOut1, kOut2});
            Publish(route);
            TakeCommand(Note(true, 60, 100.0));
            RunFor(300.0);
            ASSERT_FALSE(NotesTo(kOut1).empty());

            Route edited = route;
            c.edit(edited);
            Publish(edited);
            TakeCommand(Note(false, 60, 0.0));
            Publish(route);
            SentPackets().clear();
            RunFor(1000.0);

            const std::vector<NoteSummary> sent = SentNotes();
            EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const NoteSummary& note) { return note.status == 9; }),
                      0)
                << "note-ons after the key was let go";
            EXPECT_TRUE(UnendedNotes(kOut1).empty());
            for (const ArpeggiatorRuntime& runtime : Entry().arpeggiators)
                EXPECT_FALSE(runtime.running || !runtime.heldNotes.empty());
        }
    }
}

// A splitting route's arpeggiator is switched off while its only key, let go
// before its first step, still waits for the step that stops it. The key is
// struck again and let go: the arpeggiator no longer holds it, so the
// splitter must hear it go up, or its phantom key takes the route's only
// voice and every later key stays silent.
TEST_F(StuckNoteTest, ArpeggiatorSwitchedOffLetsTheSplitterHearItsKeysGoUp)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings(1);
    settings.stepRateIndex = 3; // 1/8: the runtime waits 250 ms for its next step
    Route route = ArpRoute({Arp(kArpId, kInA, settings)}, {kOut1});
    route.voiceSplitting = 2;
    Publish(route);
    Pass();
    TakeCommand(Note(true, 60, 100.0));
    TakeCommand(Note(false, 60, 0.0));
    Pass();
    ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 60}}));

    route.processors[0].active = false;
    Publish(route);
    SentPackets().clear();
    TakeCommand(Note(true, 60, 100.0));
    TakeCommand(Note(false, 60, 0.0));
    Pass();
    EXPECT_TRUE(Entry().voiceSplitter.notes.empty());
    EXPECT_TRUE(UnendedNotes(kOut1).empty());

    SentPackets().clear();
    TakeCommand(Note(true, 64, 100.0));
    EXPECT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 64}}));
}

// Through a route chain that transposes and shapes the velocity, while a
// second player on the same input already holds the chord's root (it came
// through before the arpeggiator was added): every note-on the arpeggiator
// sends finds the note-off of its own pitch before its key's next note,
// and removing the arpeggiator mid-step through the interface's stop
// command ends the step that sounds.
TEST_F(StuckNoteTest, ArpeggiatorNotesThroughAChainEndAtTheirOwnPitch)
{
    Tavrin::Modifier curve;
    curve.type = Tavrin::ModifierType::Velocity;
    curve.curveStrength = 0.5;
    Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
    route.modifiers = {Transpose(12), curve};
    Publish(route);
    TakeCommand(Note(true, 60, 90.0));
    ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 72}}));

    // The default arpeggiator: four steps with pitch offsets 0, 4, 7 and 12.
    Tavrin::Processor arp;
    arp.uniqueId = kArpId;
    arp.sourcePortId = kInA;
    route.processors = {arp};
    Publish(route);
    SentPackets().clear();
    for (const int note : {60, 64, 67})
        TakeCommand(Note(true, static_cast<std::uint8_t>(note), 100.0));
    RunFor(1130.0); // ten steps: the last one sounds

    const std::vector<Sent> steps = SentPackets();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].packet.StartsNote())
            continue;
        // The next message of this pitch is its note-off, stamped after it.
        const auto end = std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, steps.end(),
                                      [&](const Sent& sent) { return sent.packet.Note() == steps[i].packet.Note(); });
        if (end == steps.end())
            continue; // the step that sounds
        EXPECT_FALSE(end->packet.StartsNote()) << "note " << int(steps[i].packet.Note()) << " struck twice";
        EXPECT_GT(end->timestamp, steps[i].timestamp);
    }

    BackendCommand stop;
    stop.kind = kBackendCommandStopProcessor;
    route.processors.clear();
    stop.route = route;
    stop.processorId = kArpId;
    EnqueueBackendCommand(std::move(stop));
    ASSERT_TRUE(Midi::ProcessNextBackendCommand(false));
    Publish(route);
    Pass();
    for (const int note : {60, 64, 67, 60})
        TakeCommand(Note(false, static_cast<std::uint8_t>(note), 0.0));
    Pass();
    EXPECT_TRUE(UnendedNotes(kOut1).empty());
    EXPECT_EQ(Entry().tracker.NoteCount(), 0u);
}

// A controller lane on the sustain pedal holds it down for part of each
// step. However the lanes stop, the pedal they leave down comes up.
TEST_F(StuckNoteTest, ArpeggiatorLaneLetsItsPedalGoWhenTheLanesStop)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&)> stop; // null: the key is let go
    };
    const std::vector<Case> cases{
        {"key let go", nullptr},
        {"processor removed", [](Route& r) { r.processors.clear(); }},
        {"lane moved to another controller", [](Route& r) { r.processors[0].settings.ccLanes[0].controller = 74; }},
        {"lane removed", [](Route& r) { r.processors[0].settings.ccLanes.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Tavrin::ArpeggiatorSettings settings = PlainSettings();
        Tavrin::ArpeggiatorCcLane& lane = settings.ccLanes.emplace_back();
        lane.controller = 64;
        lane.subdivisions = 1;
        lane.values = {127, 127, 127, 127};
        Route route = ArpRoute({Arp(kArpId, kInA, settings)}, {kOut1});
        Publish(route);
        NoteOn(60);
        RunFor(300.0);
        ASSERT_EQ(PedalValuesTo(kOut1), (std::vector<double>{127.0}));

        if (c.stop) {
            c.stop(route);
            Publish(route);
        } else {
            NoteOff(60);
        }
        RunFor(1000.0);
        EXPECT_EQ(PedalValuesTo(kOut1).back(), 0.0);
    }
}

// ---- Many held notes -----------------------------------------------------------------

// Every key held 32 deep (the most a key keeps): a new key still comes out
// transposed, and however the crowd ends - each press let go, or the route
// switched off - every note-on that went out gets its note-off and nothing
// stays tracked.
TEST_F(StuckNoteTest, EveryKeyHeld32DeepStillRoutesAndReleasesEveryNote)
{
    constexpr int kDepth = 32;
    for (const bool byKeyUps : {true, false}) {
        SCOPED_TRACE(byKeyUps ? "keys let go" : "route switched off");
        SetUp();
        Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
        route.modifiers = {Transpose(12)};
        PublishRoutes({route});
        Pass();
        SentPackets().clear();
        for (int depth = 0; depth < kDepth; ++depth)
            for (int key = 0; key < 128; ++key)
                NoteOn(key);
        Pass();
        std::vector<int> ons(128, 0);
        for (const NoteSummary& note : SentNotes())
            ons[note.note] += note.status == 9 ? 1 : 0;

        SentPackets().clear();
        NoteOn(60, 100.0, kSourceA, 3);
        NoteOff(60, kSourceA, 3);
        EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 3, 72}, {kOut1, 8, 3, 72}}));
        SentPackets().clear();

        if (byKeyUps) {
            for (int depth = 0; depth < kDepth; ++depth)
                for (int key = 127; key >= 0; --key)
                    NoteOff(key);
        } else {
            route.enabled = false;
            PublishRoutes({route});
        }
        Pass();

        std::vector<int> offs(128, 0);
        for (const NoteSummary& note : SentNotes()) {
            ASSERT_EQ(note.status, 8) << "note " << int(note.note);
            ++offs[note.note];
        }
        for (int note = 0; note < 128; ++note) {
            // One release per press when the keys go up; at least one when
            // the route lets the whole note go at once.
            if (byKeyUps)
                EXPECT_EQ(offs[note], ons[note]) << "note " << note;
            else
                EXPECT_EQ(offs[note] > 0, ons[note] > 0) << "note " << note;
        }
        EXPECT_EQ(Entry().tracker.NoteCount(), 0u);
    }
}

// ---- Time stamps -------------------------------------------------------------------

// The arpeggiator sends a step up to 10 ms before it is due, stamped with its
// due time; the output then leaves the route before that time comes. The
// release must come after the note-on, or the receiver plays them the wrong
// way round and keeps the note.
TEST_F(StuckNoteTest, ReleaseIsNeverStampedBeforeItsNoteOn)
{
    Route route = ArpRoute({Arp(kArpId, kInA)}, {kOut1, kOut2});
    Publish(route);
    NoteOn(60);
    Pass();
    // The second step is due 125 ms in and goes out 10 ms early.
    SetNowMs(NowMs() + 117.0);
    Pass();
    const auto on = std::find_if(SentPackets().rbegin(), SentPackets().rend(), [](const Sent& sent) {
        return sent.outputId == kOut1 && sent.packet.StartsNote();
    });
    ASSERT_NE(on, SentPackets().rend());
    const std::uint64_t onStamp = on->timestamp;
    ASSERT_GT(onStamp, Stamp(NowMs()));

    route.outputs = {kOut2};
    Publish(route);
    SentPackets().clear();
    Pass();
    ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 8, 0, 60}}));
    EXPECT_GT(SentPackets()[0].timestamp, onStamp);

    // Whatever asks for the release time: "now" or a time at or before the
    // press both give one tick after it.
    EXPECT_EQ(Tavrin::ReleaseTimestampAfter(Stamp(NowMs()), onStamp), onStamp + 1);
    EXPECT_EQ(Tavrin::ReleaseTimestampAfter(0, onStamp), onStamp + 1);
    EXPECT_EQ(Tavrin::ReleaseTimestampAfter(onStamp + 5, onStamp), onStamp + 5);
    EXPECT_EQ(Tavrin::ReleaseTimestampAfter(0, 0), 0u);
}

// ---- Port groups ---------------------------------------------------------------------

// A port's group changes while a key and the sustain pedal are held: the
// releases go to the group the presses went to, and a key its input no longer
// passes is released by the worker.
TEST_F(StuckNoteTest, ReleasesFollowTheGroupOfTheirPressWhenAPortsGroupChanges)
{
    PublishRoutes({MakeRoute(kRouteId, {kInA}, {kOut1})});
    Receive(Note(true, 60, 100.0, 0, 4));
    Receive(Midi::MIDIPacket::CreateControlChange(false, 4, 0, 64, 127.0));
    ASSERT_EQ(SentPackets().size(), 2u);
    ASSERT_EQ(SentPackets()[0].packet.Group(), 4); // the output keeps the group

    PublishPortChange([](Port& port) { port.group = 9; }, kOut1);
    SentPackets().clear();
    Receive(Note(false, 60, 0.0, 0, 4));
    Receive(Midi::MIDIPacket::CreateControlChange(false, 4, 0, 64, 0.0));
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].packet, Midi::MIDIPacket::CreateNote(false, 4, 0x8, 0, 60, 0.0));
    EXPECT_EQ(SentPackets()[1].packet, Midi::MIDIPacket::CreateControlChange(false, 4, 0, 64, 0.0));

    // Now on group 9, then the input is set to pass group 2 only: the key's
    // note-off can no longer come in.
    Receive(Note(true, 62, 100.0, 0, 2));
    PublishPortChange([](Port& port) { port.group = 2; }, kInA);
    Receive(Note(true, 64, 100.0, 0, 4));
    SentPackets().clear();
    Pass();
    EXPECT_EQ(SentPackets().size(), 0u) << "a key on a group the input still passes stays";
    PublishPortChange([](Port& port) { port.group = 5; }, kInA);
    Pass();
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].packet, Midi::MIDIPacket::CreateNote(false, 9, 0x8, 0, 62, 0.0));
}

// ---- Route triggers ------------------------------------------------------------------

TEST_F(StuckNoteTest, TriggerNoteSoundsUntilItsRouteOrOutputGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&, std::vector<Port>&)> change;
        bool released; // through its route, to its output (the device layer keeps it for an unplugged one)
    };
    const std::vector<Case> cases{
        {"route removed", nullptr, true},
        {"route disabled", [](Route& r, std::vector<Port>&) { r.enabled = false; }, true},
        {"output taken out", [](Route& r, std::vector<Port>&) { r.outputs = {kOut2}; }, true},
        {"output disabled", [](Route&, std::vector<Port>& p) { p[2].enabled = false; }, true},
        {"output unplugged", [](Route&, std::vector<Port>& p) { p[2].available = false; }, true},
        {"input taken out", [](Route& r, std::vector<Port>&) { r.inputs.clear(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Route route = MakeRoute(kRouteId, {kInA}, {kOut1, kOut2});
        RouteTrigger note;
        note.note = 48;
        note.outputPortId = kOut1;
        RouteTrigger sustain;
        sustain.message = RouteTriggerMessage::ControlChange;
        sustain.controller = 64;
        sustain.value = 127;
        sustain.outputPortId = kOut1;
        route.triggers = {note, sustain};
        PublishRoutes({route});
        FireRouteTriggers(route);
        while (Midi::ProcessNextBackendCommand(false)) {
        }
        RunFor(1000.0);
        ASSERT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 48}})) << "no note-off follows";
        SentPackets().clear();

        if (c.change)
            c.change(route, m_ports);
        PublishPorts(m_ports);
        PublishRoutes(c.change ? std::vector<Route>{route} : std::vector<Route>{});
        Pass();
        if (c.released) {
            EXPECT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 8, 0, 48}}));
            EXPECT_EQ(PedalValuesTo(kOut1), (std::vector<double>{0.0}));
        } else {
            EXPECT_TRUE(SentPackets().empty());
        }
    }
}

// ---- What the piano hears -----------------------------------------------------------

std::vector<int> g_pianoNotes;

bool CapturePianoNote(double, std::uint8_t note, std::uint8_t velocity, std::uint8_t)
{
    if (velocity > 0)
        g_pianoNotes.push_back(note);
    return true;
}

bool IgnorePianoPedal(double, std::uint8_t, std::uint8_t, std::uint8_t, std::uint64_t)
{
    return true;
}

TEST_F(StuckNoteTest, PianoMonitoringAnInputPlaysTheKeysNotAnArpeggiatorsNotes)
{
    g_pianoNotes.clear();
    ActivityRecording::SetPlaybackSinksForTesting(&CapturePianoNote, &IgnorePianoPedal);
    g_playbackRouteId.store(kRouteId);
    g_playbackPortId.store(kInA);
    g_playbackPortIsInput.store(true);

    Tavrin::ArpeggiatorSettings settings = PlainSettings();
    settings.stepOffsets = {0, 7, 12, 0};
    Publish(ArpRoute({Arp(kArpId, kInA, settings)}, {kOut1}));
    NoteOn(60);
    RunFor(400.0);
    ASSERT_GE(NotesTo(kOut1).size(), 4u);
    EXPECT_TRUE(g_pianoNotes.empty()) << "the piano played " << g_pianoNotes.size() << " arpeggiated notes";

    // A key that no arpeggiator takes is played.
    Publish(ArpRoute({}, {kOut1}));
    NoteOn(62);
    EXPECT_EQ(g_pianoNotes, (std::vector<int>{62}));
}

// ---- Lua states ---------------------------------------------------------------------------

Tavrin::Modifier LuaModifier(std::uint64_t id)
{
    Tavrin::Modifier modifier;
    modifier.uniqueId = id;
    modifier.type = Tavrin::ModifierType::Lua;
    modifier.luaScript = "function onNoteOn(n, v, c) return n + 1 end";
    return modifier;
}

TEST_F(StuckNoteTest, LuaStatesOfModifiersThatLeftTheRouteSetAreClosed)
{
    // The worker: every chain of every route keeps its states.
    Route route = MakeRoute(kRouteId, {kInA}, {kOut1});
    route.modifiers = {LuaModifier(11)};
    route.inputModifiers[kInA] = {LuaModifier(12)};
    route.outputModifiers[kOut1] = {LuaModifier(13)};
    PublishRoutes({route});
    NoteOn(60);
    EXPECT_EQ(NotesTo(kOut1), (std::vector<NoteSummary>{{kOut1, 9, 0, 63}}));
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 3u);
    Pass();
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 3u);

    // A preset loaded with fresh ids: the old states go at the next pass.
    route.modifiers = {LuaModifier(21)};
    route.inputModifiers.clear();
    route.outputModifiers[kOut1] = {LuaModifier(13)};
    PublishRoutes({route});
    NoteOn(62);
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 4u);
    Pass();
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 2u);

    // The main thread drops its own when it publishes the route set.
    g_routes = {};
    UpdateBackendRouteSnapshot(0x1234);
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 0u);
}

} // namespace
