/*
 * Drives the processors section of a route through simulated clicks and hovers, then compares the
 * stored route, the worker's queue, the tooltip text and the colours drawn with what is expected.
 * The fixture gives a test route 7 with no processors, in a list of known ports. A drawing test
 * takes a closure from Processors(), runs frames so the item probe knows where the controls are,
 * acts on them, and reads the result back from the global state. The row lists and the tempo text
 * are also checked directly, without drawing.
 */
#include "ui/routing/RouteSectionTestSupport.h"

#include <algorithm>
#include <string>

#include "app/ProgramState.h"
#include "model/Hash.h"
#include "ui/Theme.h"

namespace {

using TavrinTest::kBoth;
using TavrinTest::kInA;
using TavrinTest::kInB;
using TavrinTest::kInDisabled;
using TavrinTest::kInOff;
using TavrinTest::kOutA;
using TavrinTest::kOutB;
using TavrinTest::kUnknown;
using TavrinTest::ProbeCenter;

// All 64 bits set: the source id a new arpeggiator stores when the route has no ports at all.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

class RouteProcessorsSectionTest : public TavrinTest::RouteSectionTest {
protected:
    void TearDown() override
    {
        // The clock test stores 140 in this global. Putting 120 back keeps a changed tempo from
        // leaking into whichever test runs next.
        g_internalClockBpm.store(120);
        RouteSectionTest::TearDown();
    }

    // The closure looks up TheRoute() again on each call, so a test can change the route between
    // frames and keep using the same closure.
    std::function<void()> Processors() { return Body(DrawRouteProcessorsSection); }

    std::vector<std::uint64_t> ProcessorIds() const
    {
        std::vector<std::uint64_t> ids;
        for (const Tavrin::Processor& processor : TheRoute().processors)
            ids.push_back(processor.uniqueId);
        return ids;
    }

    // Appends straight to the route without going through the popup, so a test can choose the ids
    // that the probe later uses as keys. Later calls add behind earlier ones: {11}, then {12, 13},
    // gives 11, 12, 13.
    void AddProcessors(std::initializer_list<std::uint64_t> ids)
    {
        for (const std::uint64_t id : ids) {
            Tavrin::Processor processor;
            processor.uniqueId = id;
            TheRoute().processors.push_back(processor);
        }
    }

    std::string HoverText(const char* name, std::uint64_t key, const std::function<void()>& draw)
    {
        // The position comes from what has already been drawn, so callers run frames first. The
        // mouse then rests there for 20 frames before the tooltip text is read.
        ui->SetMousePos(ProbeCenter(name, key));
        ui->Frames(20, draw);
        return Tooltip::LastTextForTesting();
    }
};

// The source is chosen by the order of the route's lists, not by id: outputs {202, 201} give 202.
// An input wins over an output when the route has both.
TEST_F(RouteProcessorsSectionTest, ANewArpeggiatorTakesTheFirstInputElseTheFirstOutputElseNothing)
{
    struct Case {
        std::vector<std::uint64_t> inputs;
        std::vector<std::uint64_t> outputs;
        std::uint64_t source;
        const char* shown;
    };
    const Case cases[] = {
        {{}, {}, kNone, "None"},
        {{}, {kOutB, kOutA}, kOutB, "Out B"},
        {{kInB, kInA}, {kOutA}, kInB, "In B"},
    };
    const auto draw = Processors();
    for (const Case& c : cases) {
        TheRoute().inputs = c.inputs;
        TheRoute().outputs = c.outputs;
        // Without this the processors of earlier cases would stay, and index 0 would not be the
        // one just added.
        TheRoute().processors.clear();
        // The popup's key 7 is the route's id; row 0 is the arpeggiator.
        Pick(draw, "route_processors", 7, 0);
        ASSERT_EQ(TheRoute().processors.size(), 1u);
        const Tavrin::Processor& added = TheRoute().processors[0];
        EXPECT_EQ(added.sourcePortId, c.source);
        EXPECT_TRUE(added.active);
        EXPECT_EQ(added.settings, Tavrin::ArpeggiatorSettings{});
        EXPECT_EQ(HoverText("processor_source", added.uniqueId, draw),
                  std::string(c.shown) + "\n\n" + Tavrin::Localization::Get("processor.select_source"));
    }
    // Each gets an id of its own.
    Pick(draw, "route_processors", 7, 0);
    ASSERT_EQ(TheRoute().processors.size(), 2u);
    EXPECT_NE(TheRoute().processors[0].uniqueId, TheRoute().processors[1].uniqueId);
}

// The rows come from the route's own two port lists. Both and In A appear again among the outputs
// but keep their first place, which leaves Out A as the only row the outputs add.
TEST_F(RouteProcessorsSectionTest, SourceRowsListNoneThenInputsThenOutputsOnceAndKeepAMissingSource)
{
    TheRoute().inputs = {kInA, kBoth, kUnknown};
    TheRoute().outputs = {kBoth, kOutA, kInA};
    const std::vector<FilteredPopupItem> rows = ProcessorSourceItems(TheRoute());
    std::vector<std::string> labels;
    for (const FilteredPopupItem& row : rows)
        labels.push_back(row.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"None", "In A", "Both", "Missing port", "Out A"}));
    EXPECT_EQ(rows[1].iconColor.x, g_uiColors.success.x);
    EXPECT_EQ(rows[4].iconColor.x, g_uiColors.info.x);

    // A source that left the route stays stored and shows as missing, in
    // the warning colour.
    AddProcessors({31});
    // Out B is still in the port list and usable. It counts as missing here because neither list
    // of this route holds it.
    TheRoute().processors[0].sourcePortId = kOutB;
    const auto draw = Processors();
    // Taken before the first frame, so the comparison below shows that drawing and hovering leave
    // the missing source as stored.
    const std::uint64_t hash = HashRoute(TheRoute());
    ui->Frames(3, draw);
    EXPECT_EQ(HoverText("processor_source", 31, draw),
              std::string("Missing port\n\n") + Tavrin::Localization::Get("processor.select_source"));
    EXPECT_TRUE(DrawnInColour("sections", ItemProbe::Find("processor_source", 31)->rect, g_uiColors.warning));
    EXPECT_EQ(HashRoute(TheRoute()), hash);

    // Row 4 is Out A in the list checked above: None, In A, Both, Missing port, Out A.
    Pick(draw, "processor_source", 31, 4);
    EXPECT_EQ(TheRoute().processors[0].sourcePortId, kOutA);
}

// The buttons are keyed by processor id, so a test follows one processor while its row changes. A
// single row is both first and last, which is why neither button may move it.
TEST_F(RouteProcessorsSectionTest, MoveButtonsStopAtTheEndsAndMoveOneRowPerClick)
{
    const auto draw = Processors();
    AddProcessors({11});
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("move_processor_up", 11), draw);
    ui->Click(ProbeCenter("move_processor_down", 11), draw);
    EXPECT_EQ(ProcessorIds(), (std::vector<std::uint64_t>{11}));

    AddProcessors({12, 13});
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("move_processor_up", 11), draw);
    ui->Click(ProbeCenter("move_processor_down", 13), draw);
    EXPECT_EQ(ProcessorIds(), (std::vector<std::uint64_t>{11, 12, 13}));
    ui->Click(ProbeCenter("move_processor_down", 11), draw);
    EXPECT_EQ(ProcessorIds(), (std::vector<std::uint64_t>{12, 11, 13}));
    // The previous click changed the order. These frames draw the new one before the next button's
    // position is read.
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("move_processor_up", 13), draw);
    EXPECT_EQ(ProcessorIds(), (std::vector<std::uint64_t>{12, 13, 11}));
    // Reordering changes only the route; nothing is queued for the worker.
    EXPECT_TRUE(DrainCommands().empty());
}

// Removing 22 queues one stop command that names the removed id but carries a route already
// reduced to 21 and 23. The fields a stop does not use hold their empty values.
TEST_F(RouteProcessorsSectionTest, RemovalTellsTheWorkerOnceWithTheRouteAsItIsAfterwards)
{
    TheRoute().outputs = {kOutA};
    AddProcessors({21, 22, 23});
    const auto draw = Processors();
    ui->Frames(2, draw);
    ui->Click(ProbeCenter("remove_processor", 22), draw);
    EXPECT_EQ(ProcessorIds(), (std::vector<std::uint64_t>{21, 23}));

    const std::vector<BackendCommand> commands = DrainCommands();
    ASSERT_EQ(commands.size(), 1u);
    const BackendCommand& command = commands[0];
    EXPECT_EQ(command.kind, kBackendCommandStopProcessor);
    EXPECT_EQ(command.processorId, 22u);
    EXPECT_EQ(command.route, TheRoute());
    EXPECT_EQ(command.routeId, kBackendNoId);
    EXPECT_EQ(command.outputPortId, kBackendNoId);
    EXPECT_EQ(command.send, nullptr);
    EXPECT_EQ(command.wordCount, 0u);
}

TEST_F(RouteProcessorsSectionTest, EditTogglesTheProcessorEditorAndDrawingCreatesNoEditorEntry)
{
    AddProcessors({41});
    const auto draw = Processors();
    // Compared before the first click, because the clicks are meant to change the editor state
    // while drawing alone must not.
    const std::uint64_t editorHash = HashEditorState();
    ui->Frames(12, draw);
    EXPECT_EQ(HashEditorState(), editorHash);
    ui->Click(ProbeCenter("edit_processor", 41), draw);
    EXPECT_TRUE(g_editorState.routeStates[7].processorEditors[41].editorVisible);
    ui->Click(ProbeCenter("edit_processor", 41), draw);
    EXPECT_FALSE(g_editorState.routeStates[7].processorEditors[41].editorVisible);
}

// The internal clock shows its bpm from 20 to 300 and dashes outside that range. An external clock
// shows 60000 / beatMs rounded, so 480 ms gives 125. The result never falls below 1: 240000 ms is
// 0.25 bpm yet reads 1. A beat of 0 ms reads 999, and no measured beat gives dashes.
TEST(RouteTempoText, FollowsTheInternalClockOrTheMeasuredBeat)
{
    struct Case {
        bool external;
        std::uint16_t bpm;
        bool measured;
        std::uint64_t beatMs;
        const char* text;
    };
    const Case cases[] = {
        {false, 120, false, 500, "120 bpm."}, {false, 20, false, 500, "20 bpm."},
        {false, 300, false, 500, "300 bpm."}, {false, 19, false, 500, "-- bpm."},
        {false, 301, false, 500, "-- bpm."},  {true, 120, true, 500, "120 bpm."},
        {true, 120, true, 0, "999 bpm."},     {true, 120, true, 130000, "1 bpm."},
        {true, 120, true, 480, "125 bpm."},   {true, 120, true, 461, "130 bpm."}, // 130.15
        {true, 120, true, 240000, "1 bpm."},  {true, 120, true, 96000, "1 bpm."}, // 0.625 rounds up
        {true, 120, false, 500, "-- bpm."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatRouteTempo(c.external, c.bpm, c.measured, c.beatMs), c.text)
            << c.external << " " << c.bpm << " " << c.measured << " " << c.beatMs;
}

TEST_F(RouteProcessorsSectionTest, ClockRowsOfferEveryUsableInputAndADisabledChoiceTurnsToTheWarningColour)
{
    const std::vector<FilteredPopupItem> rows = ClockInputItems();
    std::vector<std::int64_t> ids;
    for (const FilteredPopupItem& row : rows)
        ids.push_back(row.id);
    // Not only the route's inputs (it has none); no outputs, unavailable or
    // disabled inputs.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{-1, static_cast<std::int64_t>(kInA), static_cast<std::int64_t>(kInB),
                                              static_cast<std::int64_t>(kBoth)}));
    EXPECT_EQ(rows[0].label, "Internal clock");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<std::int64_t>(kInOff)), 0);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), static_cast<std::int64_t>(kInDisabled)), 0);

    const auto draw = Processors();
    // Row 2 is In B, after the internal clock and In A.
    Pick(draw, "clock_input", 7, 2);
    EXPECT_EQ(TheRoute().clockInputPortId, kInB);
    const ItemProbe::Item* label = ItemProbe::Find("clock_input_label", 7);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(DrawnInColour("sections", label->rect, g_uiColors.warning));

    // Disabled only after it was chosen. The choice stays stored and keeps its name, and only the
    // label's colour tells the user.
    for (Port& port : g_ports)
        if (port.uniqueId == kInB)
            port.enabled = false;
    ui->Frames(2, draw);
    EXPECT_EQ(TheRoute().clockInputPortId, kInB);
    EXPECT_TRUE(DrawnInColour("sections", ItemProbe::Find("clock_input_label", 7)->rect, g_uiColors.warning));
    EXPECT_EQ(HoverText("clock_input", 7, draw),
              std::string("In B\n\n") + Tavrin::Localization::Get("routing.select_clock_input"));

    // The tempo light's text follows the clock: internal at 140.
    Pick(draw, "clock_input", 7, 0);
    g_internalClockBpm.store(140);
    EXPECT_EQ(HoverText("clock_bpm", 7, draw), "140 bpm.");
}

} // namespace
