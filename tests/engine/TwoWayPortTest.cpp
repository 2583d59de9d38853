// A port of both directions (direction 0) is offered by the route windows as
// an input and as an output. As an output it must get everything an output
// gets: the route's messages, its arpeggiators' notes, its triggers, and the
// releases of what it sounds when it leaves the route; as an input it feeds
// the route like any input.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ArpeggiatorTestSupport.h"

namespace
{

using namespace ArpTest;

constexpr std::uint64_t kBoth = 301;
constexpr std::uint64_t kSourceBoth = 0xB07B;

class TwoWayPortTest : public ArpeggiatorFixture
{
protected:
    void SetUp() override
    {
        ArpeggiatorFixture::SetUp();
        Port both = InputPort(kBoth, kSourceBoth);
        both.direction = 0;
        m_ports = {InputPort(kInA, kSourceA), both, OutputPort(kOut1)};
        PublishPorts(m_ports);
        m_loop = BackendWorkerLoopState{};
    }

    double Pass() { return Midi::RunBackendPeriodicWork(m_loop, false, FakeNowNs()); }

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

    static std::vector<NoteSummary> NotesTo(std::uint64_t output)
    {
        std::vector<NoteSummary> notes;
        for (const NoteSummary& note : SentNotes())
            if (note.outputId == output)
                notes.push_back(note);
        return notes;
    }

    static std::vector<double> SustainValuesTo(std::uint64_t output)
    {
        std::vector<double> values;
        for (const Sent& sent : SentPackets())
            if (sent.outputId == output && sent.packet.IsControlChange() && sent.packet.CCNumber() == 64)
                values.push_back(sent.packet.CCValue());
        return values;
    }

    std::vector<Port> m_ports;
    BackendWorkerLoopState m_loop;
};

TEST_F(TwoWayPortTest, OutputGetsTheRoutesMessagesAndTheReleasesWhenItGoes)
{
    struct Case
    {
        const char* name;
        std::function<void(Route&, std::vector<Port>&)> change;
    };
    const std::vector<Case> cases{
        {"taken out of the route", [](Route& r, std::vector<Port>&) { r.outputs = {kOut1}; }},
        {"port disabled", [](Route&, std::vector<Port>& p) { p[1].enabled = false; }},
        {"route disabled", [](Route& r, std::vector<Port>&) { r.enabled = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Route route = MakeRoute(kRouteId, {kInA}, {kBoth});
        route.modifiers = {Transpose(12)};
        Publish(route);
        NoteOn(60);
        Receive(ControlChange(64, 127.0));
        ASSERT_EQ(NotesTo(kBoth), (std::vector<NoteSummary>{{kBoth, 9, 0, 72}}));
        ASSERT_EQ(SustainValuesTo(kBoth), (std::vector<double>{127.0}));

        SentPackets().clear();
        c.change(route, m_ports);
        PublishPorts(m_ports);
        Publish(route);
        Pass();
        EXPECT_EQ(NotesTo(kBoth), (std::vector<NoteSummary>{{kBoth, 8, 0, 72}}));
        EXPECT_EQ(SustainValuesTo(kBoth), (std::vector<double>{0.0}));
    }
}

TEST_F(TwoWayPortTest, ArpeggiatorPlaysToItAndEndsItsNotes)
{
    // Capturing the keys of input A, or those reaching the two-way output
    // itself (a capture on an output plays to that output only).
    for (const std::uint64_t source : {kInA, kBoth}) {
        SCOPED_TRACE(source == kInA ? "capture on the input" : "capture on the two-way output");
        SetUp();
        Publish(ArpRoute({Arp(kArpId, source)}, {kBoth}));
        NoteOn(60);
        Pass();
        ASSERT_EQ(NotesTo(kBoth), (std::vector<NoteSummary>{{kBoth, 9, 0, 60}}));
        RunFor(300.0);
        EXPECT_GE(NotesTo(kBoth).size(), 4u) << "the arpeggiator goes on stepping";

        NoteOff(60);
        RunFor(1000.0);
        EXPECT_EQ(NotesTo(kBoth).back().status, 8);
        ASSERT_EQ(Entry().arpeggiators.size(), 1u);
        EXPECT_FALSE(Entry().arpeggiators.front().running);
    }
}

// The port is an input and an output of the route, and its arpeggiator takes
// input A's key at the start of the port's output chain. The port then leaves
// the outputs (staying an input) between a step's note-off and the next
// step, and the key goes up: the key's release no longer passes the port's
// chain, so the arpeggiator must let the key go with the output.
TEST_F(TwoWayPortTest, ArpeggiatorThatTookAKeyOnTheOutputSideStopsWhenThePortLeavesTheOutputs)
{
    Tavrin::ArpeggiatorSettings settings = PlainSettings();
    settings.stepGateLength.assign(settings.stepGateLength.size(), 50);
    Route route = MakeRoute(kRouteId, {kInA, kBoth}, {kBoth, kOut1});
    route.processors = {Arp(kArpId, kBoth, settings)};
    Publish(route);
    NoteOn(60);
    Pass();
    ASSERT_EQ(NotesTo(kBoth), (std::vector<NoteSummary>{{kBoth, 9, 0, 60}}));
    RunFor(100.0); // the first step's note-off came at 62.5 ms, the next step is due at 125 ms
    ASSERT_EQ(NotesTo(kBoth), (std::vector<NoteSummary>{{kBoth, 9, 0, 60}, {kBoth, 8, 0, 60}}));

    route.outputs = {kOut1};
    Publish(route);
    Pass();
    NoteOff(60);
    SentPackets().clear();
    RunFor(2000.0);

    for (const NoteSummary& note : SentNotes())
        EXPECT_NE(note.status, 9) << "a note-on on out " << note.outputId << " after the key went up";
    ASSERT_EQ(Entry().arpeggiators.size(), 1u);
    EXPECT_FALSE(Entry().arpeggiators.front().running);
}

TEST_F(TwoWayPortTest, TriggersReachItAndItFeedsARouteAsAnInput)
{
    Route route = MakeRoute(kRouteId, {kBoth}, {kOut1, kBoth});
    RouteTrigger program;
    program.message = RouteTriggerMessage::ProgramChange;
    program.program = 5;
    route.triggers = {program};
    Publish(route);
    FireRouteTriggers(route);
    while (Midi::ProcessNextBackendCommand(false)) {
    }
    ASSERT_EQ(SentPackets().size(), 2u);
    EXPECT_EQ(SentPackets()[0].outputId, kOut1);
    EXPECT_EQ(SentPackets()[1].outputId, kBoth);
    EXPECT_EQ(SentPackets()[1].packet, Bytes({0xC0, 5}));

    SentPackets().clear();
    Receive(Note(true, 64, 90.0), kSourceBoth);
    EXPECT_EQ(SentNotes(), (std::vector<NoteSummary>{{kOut1, 9, 0, 64}, {kBoth, 9, 0, 64}}));
}

} // namespace
