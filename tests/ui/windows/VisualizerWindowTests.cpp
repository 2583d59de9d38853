/*
 * Checks the visualizer's data functions on known input, then the drawn window and its reset
 * button. The tests fill the global event lists and histograms by hand, ask what a monitoring
 * target shows, and compare with values worked out beforehand. Two plain tests use only local
 * histograms; the others share a fixture that makes the window visible, draws a whole frame and
 * builds sent events. The last test hashes the editor state around the drawing and only then
 * clicks, so the effects of drawing and of the reset stay apart.
 */
#include "ui/windows/VisualizerWindow.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "model/Hash.h"
#include "ui/Monitoring.h"
#include "ui/windows/ToolWindowTestSupport.h"

namespace {

using Visualizer::CollectStripMarks;
using Visualizer::HistogramsFor;
using Visualizer::StripMark;
using Visualizer::TableRows;
using Visualizer::TrimmedAverage;

// Velocities not named stay at zero, and a velocity named twice keeps its last count. The index is
// not checked, so it must lie in 0 to kHistogramSize - 1.
std::array<float, kHistogramSize> Bins(std::initializer_list<std::pair<int, float>> counts)
{
    std::array<float, kHistogramSize> bins{};
    for (const auto& [velocity, count] : counts)
        bins[static_cast<std::size_t>(velocity)] = count;
    return bins;
}

TEST(VisualizerHistograms, TrimmedAverageLeavesOutTheOuterTenths)
{
    struct Case {
        const char* name;
        std::array<float, kHistogramSize> bins;
        // Given apart from the bins, so the first case can pass zero with a filled bin and expect
        // 0.0 instead of a division by zero.
        std::uint32_t samples;
        double average;
    };
    // The trim at each end is a tenth of the samples, rounded down: 9 gives 0, 10 gives 1, 20
    // gives 2. In "twenty" that leaves one 1, fourteen 50s and one 100, so 801 / 16 = 50.0625. In
    // "all at 127" both ends are taken from the same bin, 25 each, and 200 samples remain.
    const Case cases[] = {
        {"no samples", Bins({{50, 3.0f}}), 0, 0.0},
        // 9 samples: trim 0, all count.
        {"nine", Bins({{10, 1.0f}, {20, 7.0f}, {120, 1.0f}}), 9, (10.0 + 140.0 + 120.0) / 9.0},
        // 10 samples: the lowest and the highest one go.
        {"ten", Bins({{0, 1.0f}, {40, 4.0f}, {60, 4.0f}, {127, 1.0f}}), 10, 50.0},
        {"all at 127", Bins({{127, 250.0f}}), 250, 127.0},
        // 20 samples: two go at each end, taken from the bins in order.
        {"twenty", Bins({{1, 3.0f}, {50, 14.0f}, {100, 3.0f}}), 20, (1.0 + 14 * 50.0 + 100.0) / 16.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(TrimmedAverage(c.bins.data(), c.samples), c.average) << c.name;
}

TEST(VisualizerHistograms, AggregateSumsEveryNoteAndScaleIsAtLeast127)
{
    Histogram h;
    // Each count fits in 32 bits, but their sum of 8,000,000,000 does not, so an aggregate summed
    // in 32 bits would wrap and fail below.
    h.grid.At(0, 5) = 4'000'000'000u;
    h.grid.At(127, 5) = 4'000'000'000u; // beyond 32 bits together
    h.grid.At(60, 127) = 3;
    std::array<float, kHistogramSize> bins{};
    h.grid.Aggregate(bins.data());
    EXPECT_FLOAT_EQ(bins[5], 8e9f);
    EXPECT_FLOAT_EQ(bins[127], 3.0f);
    EXPECT_FLOAT_EQ(bins[6], 0.0f);

    const auto small = Bins({{3, 100.0f}});
    const auto large = Bins({{9, 300.0f}});
    // The scale is the higher peak of the two histograms, but no less than 127: a peak of 100
    // gives 127, and peaks of 100 and 300 give 300.
    EXPECT_FLOAT_EQ(Visualizer::HistogramScale(small.data(), small.data()), 127.0f);
    EXPECT_FLOAT_EQ(Visualizer::HistogramScale(small.data(), large.data()), 300.0f);
}

class VisualizerTest : public TavrinTest::ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        g_editorState.visualizerVisible = true;
    }

    // The window must be drawn between laying out the dock space and ending the layout. Being
    // static, this can be called from the captureless lambdas handed to `ui`.
    static void DrawFrame()
    {
        Tavrin::MainFrame::LayOutDockSpace();
        RenderVisualizerWindow();
        Dock::EndLayout();
    }

    // A sent note-on of route 7 from input 5 to output 6, received at 60
    // with `received` and sent with `sent`.
    static Event Sent(std::uint64_t timeMs, double received, double sent, std::uint64_t route = 7)
    {
        Event e;
        e.type = EventType::Output;
        e.isNoteOn = true;
        e.routeId = route;
        e.inputPortId = 5;
        e.portId = 6;
        e.steadyTimeMs = timeMs;
        // The four stages get different values, so a check can tell which stage was read: 44 and
        // 54 give 44, 45, 53 and 54.
        e.stages[kNoteStageReceived] = {60, received};
        e.stages[kNoteStageAfterInputChain] = {62, received + 1.0};
        e.stages[kNoteStageAfterRouteChain] = {64, sent - 1.0};
        e.stages[kNoteStageSent] = {64, sent};
        return e;
    }
};

TEST_F(VisualizerTest, HistogramsComeFromTheTargetsEntryOrTheGlobalPair)
{
    AddHistogramSample(g_unmodifiedHistogram, 60, 10.0);
    RouteHistograms& route = g_monitoringHistograms[MonitoringHistogramKey(7, 5, true)];
    AddHistogramSample(route.unmodified, 60, 20.0);
    AddHistogramSample(route.modified, 60, 30.0);

    // Addresses are compared, so returning an equal copy would fail.
    EXPECT_EQ(HistogramsFor({kMonitorAllRoutes, kMonitorWholeRoute, false}).unmodified, &g_unmodifiedHistogram);
    EXPECT_EQ(HistogramsFor({kMonitorAllRoutes, kMonitorWholeRoute, false}).modified, &g_modifiedHistogram);
    EXPECT_EQ(HistogramsFor({7, 5, true}).unmodified, &route.unmodified);
    EXPECT_EQ(HistogramsFor({7, 5, true}).modified, &route.modified);
    // The first target differs from the stored key only in its flag. Targets without data must
    // still yield histograms that can be dereferenced, and empty ones.
    for (const MonitoringTarget& none : {MonitoringTarget{7, 5, false}, MonitoringTarget{kMonitorNoRoute, kMonitorWholeRoute, false}}) {
        const auto shown = HistogramsFor(none);
        EXPECT_EQ(shown.unmodified->count, 0u);
        EXPECT_EQ(shown.modified->count, 0u);
        // This is the cell the route's own unmodified sample went into.
        EXPECT_EQ(shown.unmodified->grid.At(60, 20), 0u);
    }
}

TEST_F(VisualizerTest, StripShowsTheLastHalfSecondFadingAndTheTableEverything)
{
    const std::uint64_t now = 100000;
    // The ages sit around the 500 ms limit: 500 is already out and 499 still in. The last event
    // belongs to route 8 and must not show for route 7.
    g_eventsDisplay = {Sent(now - 3000, 40, 50), Sent(now - 500, 41, 51), Sent(now - 499, 42, 52),
                       Sent(now - 250, 43, 53), Sent(now, 44, 54), Sent(now + 40, 45, 55), Sent(now, 46, 56, 8)};
    Event received = Sent(now, 47, 57);
    received.type = EventType::Input; // a recorded input never marks the strip
    g_eventsDisplay.push_back(received);

    const MonitoringTarget route7{7, kMonitorWholeRoute, false};
    const std::vector<StripMark> both = CollectStripMarks(route7, now, true, true);
    // Four events of route 7 are recent enough, and each gives a received mark followed by a sent
    // one.
    ASSERT_EQ(both.size(), 8u);
    const double values[] = {42, 52, 43, 53, 44, 54, 45, 55};
    for (std::size_t i = 0; i < both.size(); ++i) {
        EXPECT_EQ(both[i].value, values[i]) << i;
        EXPECT_EQ(both[i].modified, i % 2 == 1) << i;
    }
    EXPECT_NEAR(both[0].alpha, 0.0f, 1e-4f);      // 499 ms: nearly gone
    EXPECT_FLOAT_EQ(both[2].alpha, 0.5f);         // halfway: 1 - 0.25 x 2
    EXPECT_FLOAT_EQ(both[4].alpha, 1.0f);
    // In unsigned arithmetic, now minus a later stamp wraps to a huge age, which would drop this
    // event; it has to count as brand new.
    EXPECT_FLOAT_EQ(both[6].alpha, 1.0f);         // stamped after now
    EXPECT_EQ(CollectStripMarks(route7, now, false, true).size(), 4u);
    EXPECT_TRUE(CollectStripMarks(route7, now, false, false).empty());
    // An output-port target compares after the route chain with as sent.
    EXPECT_EQ(CollectStripMarks({7, 6, false}, now, true, false)[0].value, 51.0);
    EXPECT_TRUE(CollectStripMarks({kMonitorNoRoute, kMonitorWholeRoute, false}, now, true, true).empty());

    // The table: newest first, whatever the age or the type.
    EXPECT_EQ(TableRows(route7), (std::vector<std::size_t>{7, 5, 4, 3, 2, 1, 0}));
    // Rows are indices into g_eventsDisplay. Index 6, the event of route 8, is missing from the
    // list above and makes the eighth row here.
    EXPECT_EQ(TableRows({kMonitorAllRoutes, kMonitorWholeRoute, false}).size(), 8u);
    EXPECT_TRUE(TableRows({kMonitorNoRoute, kMonitorWholeRoute, false}).empty());
}

TEST_F(VisualizerTest, ResetEmptiesWhatTheVisualizerShowsAndDrawingWritesNothing)
{
    g_eventsDisplay = {Sent(99990, 40, 50)};
    g_aftertouchEventsDisplay.resize(2);
    g_controlChangeEventsDisplay.resize(3);
    AddHistogramSample(g_unmodifiedHistogram, 60, 10.0);
    AddHistogramSample(g_modifiedHistogram, 60, 12.0);
    g_monitoringHistograms[7].unmodified.count = 1;
    KeyHighlight lit;
    lit.held = true;
    g_keyHighlights = {lit};
    g_pedalStates.resize(1);
    g_routes.resize(1);
    g_routes[0].uniqueId = 7;
    // Only route 7 is monitored, yet the reset must empty the global histograms too.
    g_editorState.visualizerMonitoring = {7, kMonitorWholeRoute, false};

    const std::uint64_t before = HashEditorState();
    ui->Frame([] { DrawFrame(); });
    Dock::FocusWindow("visualizer"); // a tab behind the routing window's
    ui->Frames(12, [] { DrawFrame(); });
    // Compared before the click, so a difference can only come from drawing.
    EXPECT_EQ(HashEditorState(), before);
    EXPECT_EQ(g_eventsDisplay.size(), 1u);

    // ImGui hashes a name from "###" on, so this finds the window whatever title is shown before
    // it. The result is dereferenced at once, so the window must have been drawn by now.
    const std::string title = ImGui::FindWindowByName("###visualizer")->Name;
    const ImGuiWindow* window = ImGui::FindWindowByName(title.c_str());
    // The middle of the first row of the window's content, where the search for the reset button
    // runs from the left edge to the right.
    const float y = window->DC.CursorStartPos.y + ImGui::GetFrameHeight() / 2.0f;
    const auto reset = FindAlongLine(IdPath(title.c_str(), {"##tool_Reset"}), y, window->Pos.x,
                                     window->Pos.x + window->Size.x, [] { DrawFrame(); });
    // Stops the test here, because the position is dereferenced for the click.
    ASSERT_TRUE(reset.has_value());
    ui->Click(*reset, [] { DrawFrame(); });

    EXPECT_TRUE(g_eventsDisplay.empty());
    EXPECT_TRUE(g_aftertouchEventsDisplay.empty());
    EXPECT_TRUE(g_controlChangeEventsDisplay.empty());
    EXPECT_EQ(g_unmodifiedHistogram.count, 0u);
    EXPECT_EQ(g_modifiedHistogram.count, 0u);
    // A zero count alone would not show that the grid's cells were cleared as well.
    EXPECT_EQ(g_unmodifiedHistogram.grid.At(60, 10), 0u);
    EXPECT_EQ(g_modifiedHistogram.grid.At(60, 12), 0u);
    EXPECT_TRUE(g_monitoringHistograms.empty());
    // What the keyboard and the pedals show is the tick's, not the visualizer's.
    EXPECT_EQ(g_keyHighlights.size(), 1u);
    EXPECT_EQ(g_pedalStates.size(), 1u);
}

} // namespace
