#include "ui/editors/ArpeggiatorStepGrid.h"

#include <gtest/gtest.h>
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <SDL_scancode.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "app/MonitoringData.h"
#include "midi/MidiTime.h"
#include "support/ItemProbeSupport.h"
#include "ui/WidgetTestSupport.h"

namespace {

using ArpeggiatorStepGrid::LaneGeometry;
using Tavrin::ArpeggiatorSettings;

std::atomic<std::int64_t> g_nowNs{0};

ArpeggiatorSettings Pattern(std::uint32_t steps)
{
    ArpeggiatorSettings settings;
    settings.stepCount = steps;
    settings.EnsureStepStorage(steps);
    return settings;
}

// ---- Pure pieces ---------------------------------------------------------------

TEST(ArpeggiatorBarIndicator, DrawsOnlyWholeBarsOfThePattern)
{
    struct Case {
        std::uint32_t stepCount;
        std::uint64_t firstStep, count;
        float stepsPerBar;
        std::vector<std::pair<float, float>> segments;
    };
    const Case cases[] = {
        // 6 steps of 4 per bar: one whole bar, the remainder stays empty.
        {6, 0, 6, 4.0f, {{0, 4}}},
        // 6 steps at 1/16 (16 per bar): not one whole bar.
        {6, 0, 6, 16.0f, {}},
        // A bar split over two rows of 8 shows on both.
        {16, 0, 8, 16.0f, {{0, 8}}},
        {16, 8, 8, 16.0f, {{0, 8}}},
        // Rows that start inside a bar; the last bar is partial.
        {10, 3, 5, 4.0f, {{0, 1}, {1, 5}}},
        {10, 8, 2, 4.0f, {}},
        // Dotted sixteenths: 384 / 36 steps per bar; 32 steps hold exactly 3.
        {32, 0, 32, 384.0f / 36.0f, {{0, 384.0f / 36.0f}, {384.0f / 36.0f, 768.0f / 36.0f}, {768.0f / 36.0f, 32}}},
        {4, 0, 4, 0.0f, {}},
    };
    for (const Case& c : cases) {
        const auto segments = GetArpeggiatorBarSegments(c.stepCount, c.firstStep, c.count, c.stepsPerBar);
        ASSERT_EQ(segments.size(), c.segments.size()) << c.stepCount << " steps from " << c.firstStep;
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_NEAR(segments[i].start, c.segments[i].first, 1e-4f);
            EXPECT_NEAR(segments[i].end, c.segments[i].second, 1e-4f);
        }
    }

    ArpeggiatorSettings settings;
    settings.stepRateIndex = 4; // 1/16
    EXPECT_FLOAT_EQ(GetArpeggiatorStepsPerBar(settings), 16.0f);
    settings.stepRateIndex = 2; // 1/4
    EXPECT_FLOAT_EQ(GetArpeggiatorStepsPerBar(settings), 4.0f);
    settings.stepRateIndex = 13; // the 1/64 triplet plays and shows as 1/64
    EXPECT_FLOAT_EQ(GetArpeggiatorStepsPerBar(settings), 64.0f);
}

TEST(ArpeggiatorStepHighlight, FadesOutOver450Milliseconds)
{
    const double now = 100000.0;
    EXPECT_FLOAT_EQ(GetArpeggiatorStepHighlightAlpha(now, 100000), 0.45f);
    EXPECT_FLOAT_EQ(GetArpeggiatorStepHighlightAlpha(now, 100200), 0.45f) << "a time ahead counts as now";
    EXPECT_GT(GetArpeggiatorStepHighlightAlpha(now, 100000 - 449), 0.0f);
    EXPECT_EQ(GetArpeggiatorStepHighlightAlpha(now, 100000 - 450), 0.0f);
    EXPECT_EQ(GetArpeggiatorStepHighlightAlpha(now, 0), 0.0f) << "never played";
    EXPECT_NEAR(GetArpeggiatorStepHighlightAlpha(now, 100000 - 225), 0.45f * 0.25f, 1e-6f);
}

TEST(ArpeggiatorStepSwatch, HitTestCutsTheRoundedCorners)
{
    // 20 x 8 at (100 - 10, 50), rounding 4: the ends are half circles.
    struct Case {
        float x, y;
        bool inside;
    };
    const Case cases[] = {
        {100, 54, true},   {90.5f, 54, true}, {91, 50.5f, false}, {109, 57.5f, false},
        {94, 50, true},    {110, 54, false},  {100, 58, false},   {100, 49.9f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInsideArpeggiatorStepSwatch(100, 50, 20, 8, 4, c.x, c.y), c.inside) << c.x << ", " << c.y;
}

TEST(ArpeggiatorCcLanes, StrokeFillsAStraightRampInsideItsRowOnly)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.values.assign(48, 64);
    // Row [24, 48): from point 26 at 0 to point 30 at 100, backwards too.
    PaintArpeggiatorCcStroke(lane, 24, 24, 26, 0, 30, 100);
    EXPECT_EQ(std::vector<int>(lane.values.begin() + 25, lane.values.begin() + 32),
              (std::vector<int>{64, 0, 25, 50, 75, 100, 64}));
    PaintArpeggiatorCcStroke(lane, 24, 24, 40, 127, 38, 0);
    EXPECT_EQ(std::vector<int>(lane.values.begin() + 37, lane.values.begin() + 42),
              (std::vector<int>{64, 0, 64, 127, 64}));
    // A stroke reaching back into the row before stops at the row's edge.
    PaintArpeggiatorCcStroke(lane, 24, 24, 20, 0, 28, 80);
    EXPECT_EQ(lane.values[23], 64);
    EXPECT_EQ(lane.values[24], 40);
    EXPECT_EQ(lane.values[28], 80);
    // Points the lane does not hold are left alone.
    PaintArpeggiatorCcStroke(lane, 24, 40, 44, 10, 60, 10);
    EXPECT_EQ(lane.values.size(), 48u);
    EXPECT_EQ(lane.values[47], 10);
}

TEST(ArpeggiatorCcLanes, CurveOfTheLastRowEndsAtThePatternsFirstPoint)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.subdivisions = 2;
    lane.values = {0, 127, 127, 127, 127, 127, 127}; // 4 steps x 2, the last missing (64)
    const auto curve = BuildArpeggiatorCcCurve(lane, 8, 4, 4, 10.0f, 5.0f, 0.0f, 127.0f);
    ASSERT_EQ(curve.size(), 5u);
    EXPECT_FLOAT_EQ(curve.front().x, 10.0f);
    EXPECT_FLOAT_EQ(curve.front().y, 0.0f);
    EXPECT_FLOAT_EQ(curve[3].y, 127.0f - 64.0f) << "a missing point reads as 64";
    EXPECT_FLOAT_EQ(curve.back().x, 30.0f);
    EXPECT_FLOAT_EQ(curve.back().y, 127.0f) << "wrapped to point 0";
}

// ---- The grid drawn in a window ---------------------------------------------------

class ArpeggiatorStepGridTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        MonitoringData::ResetForTesting();
        g_nowNs = 100000LL * 1000000LL;
        Midi::SetSteadyClockForTesting([] { return g_nowNs.load(); });
        processor.settings = Pattern(16);
        Frames(2);
    }
    void TearDown() override
    {
        Midi::ResetTimeForTesting();
        MonitoringData::ResetForTesting();
        WidgetTest::TearDown();
    }

    std::function<void()> Draw()
    {
        return InWindow(ImVec2(0, 0), ImVec2(460, 760), [this] {
            if (withTextField) {
                ImGui::InputText("##text", text, sizeof(text));
                ItemProbe::Note("test_text");
            }
            DrawArpeggiatorStepsSection(route, processor);
        });
    }

    ArpeggiatorSettings& Settings() { return processor.settings; }

    // The stored tool of the host window's step area.
    ArpeggiatorStepTool StoredTool()
    {
        ImGuiWindow* host = ImGui::FindWindowByName("host");
        return static_cast<ArpeggiatorStepTool>(host->StateStorage.GetInt(ImHashStr("arp_step_tool", 0, host->ID), 0));
    }
    int StoredInt(const char* key, int fallback)
    {
        ImGuiWindow* host = ImGui::FindWindowByName("host");
        return host->StateStorage.GetInt(ImHashStr(key, 0, host->ID), fallback);
    }

    void Frames(int count = 1) { ui->Frames(count, Draw()); }
    void MoveTo(ImVec2 p, int frames = 1)
    {
        ui->SetMousePos(p);
        Frames(frames);
    }
    void Press(bool shift = false)
    {
        ui->SetModifiers(false, shift);
        ui->SetMouseButton(0, true);
        Frames();
    }
    void Release()
    {
        ui->SetMouseButton(0, false);
        Frames();
        ui->SetModifiers(false, false);
    }
    // Buttons act on release; one more frame lays out what they changed.
    void ClickAt(ImVec2 p, bool shift = false)
    {
        MoveTo(p);
        Press(shift);
        Release();
        Frames();
    }
    void SelectTool(ArpeggiatorStepTool tool)
    {
        Frames();
        ClickAt(TavrinTest::ProbeCenter("arp_tool", static_cast<std::uint64_t>(tool)));
        ASSERT_EQ(StoredTool(), tool);
    }
    // Holds the mouse still until a hover tooltip shows.
    std::string HoverTooltip(ImVec2 p)
    {
        MoveTo(p, 20);
        return TooltipShownLastFrame() ? Tooltip::LastTextForTesting() : std::string();
    }

    LaneGeometry Lane(std::uint64_t row, const char* name = "arp_step_lane")
    {
        const ItemProbe::Item* item = ItemProbe::Find(name, row);
        if (item == nullptr) {
            ADD_FAILURE() << "row " << row << " of " << name << " was not drawn";
            return {};
        }
        return ArpeggiatorStepGrid::LaneGeometryOf(item->rect.Min, item->rect.Max);
    }
    float StepWidth() const { return 4.0f * ImGui::GetTextLineHeight(); }
    float StepX(const LaneGeometry& lane, int step) { return lane.left + (step + 0.5f) * StepWidth(); }
    // A point of step `step` of row `row` at `fraction` of the plot's height
    // from its top.
    ImVec2 PlotPoint(std::uint64_t row, int step, float fraction)
    {
        const LaneGeometry lane = Lane(row);
        return ImVec2(StepX(lane, step), lane.plotTop + fraction * (lane.plotBottom - lane.plotTop));
    }
    ImVec2 VelocitySwatch(std::uint64_t row, int step)
    {
        const LaneGeometry lane = Lane(row);
        return ImVec2(StepX(lane, step),
                      ArpeggiatorStepGrid::VelocitySwatchTop(lane) + ArpeggiatorStepGrid::SwatchHeight() / 2);
    }
    // Whole pixels, as the toolkit keeps the mouse.
    ImVec2 RandomSwatch(std::uint64_t row, int step, float offsetX = 0.0f)
    {
        const LaneGeometry lane = Lane(row);
        return ImVec2(std::floor(StepX(lane, step)) + std::round(offsetX),
                      ArpeggiatorStepGrid::RandomSwatchTop(lane) + ArpeggiatorStepGrid::SwatchHeight() / 2);
    }

    TavrinTest::ItemProbeScope probe;
    Route route;
    Tavrin::Processor processor;
    bool withTextField = false;
    char text[32] = "";
};

TEST_F(ArpeggiatorStepGridTest, RowsFollowTheWindowWidthAndDrawingWritesNothing)
{
    // Lanes shorter than the pattern read as their defaults; nothing grows.
    ArpeggiatorSettings& s = Settings();
    s = ArpeggiatorSettings{};
    s.stepCount = 12;
    s.stepTies[1] = 1;
    s.stepMuted[3] = 1;
    Tavrin::ArpeggiatorCcLane lane;
    lane.values = {1, 2, 3};
    s.ccLanes.push_back(lane);
    const ArpeggiatorSettings before = s;

    for (const ArpeggiatorStepTool tool : kArpeggiatorStepToolOrder) {
        SelectTool(tool);
        MoveTo(PlotPoint(0, 2, 0.5f), 6);
        EXPECT_EQ(s, before) << "tool " << static_cast<int>(tool);
    }
    // 444 px of content hold 8 steps of 4 line heights: two rows.
    SelectTool(ArpeggiatorStepTool::Cursor);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("arp_step_lane", 1));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("arp_step_lane", 2));
    EXPECT_FLOAT_EQ(ItemProbe::Find("arp_step_lane", 0)->rect.GetWidth(), 8 * StepWidth());
    EXPECT_FLOAT_EQ(ItemProbe::Find("arp_step_lane", 1)->rect.GetWidth(), 4 * StepWidth());
    EXPECT_EQ(s, before);
}

TEST_F(ArpeggiatorStepGridTest, StepGroupsFollowTiesAcrossRowsAndThePatternsEnd)
{
    ArpeggiatorSettings& s = Settings();
    s = Pattern(12);
    s.stepTies[1] = 1;  // 1-3 joined
    s.stepTies[2] = 1;
    s.stepTies[4] = 2;  // legato after 4
    s.stepTies[7] = 1;  // 7 joined with 8 across a row of 8
    s.stepTies[11] = 1; // the last step joins the first
    struct Expected {
        std::uint64_t first, last, start;
        ImDrawFlags corners;
    };
    struct Case {
        std::uint64_t firstStep, count;
        std::vector<Expected> groups;
        std::vector<float> separators; // in cells from the origin
    };
    const Case cases[] = {
        {0, 8,
         {{0, 0, 11, ImDrawFlags_RoundCornersRight},
          {1, 3, 1, ImDrawFlags_RoundCornersAll},
          {4, 4, 4, ImDrawFlags_RoundCornersAll},
          {5, 5, 5, ImDrawFlags_RoundCornersAll},
          {6, 6, 6, ImDrawFlags_RoundCornersAll},
          {7, 7, 7, ImDrawFlags_RoundCornersLeft}},
         {5}},
        {8, 4,
         {{0, 0, 7, ImDrawFlags_RoundCornersRight},
          {1, 1, 9, ImDrawFlags_RoundCornersAll},
          {2, 2, 10, ImDrawFlags_RoundCornersAll},
          {3, 3, 11, ImDrawFlags_RoundCornersLeft}},
         {}},
        // A row of one step inside a group: open on both sides.
        {2, 1, {{0, 0, 1, ImDrawFlags_RoundCornersNone}}, {}},
    };
    ui->Frame([&] {
        const float lh = ImGui::GetTextLineHeight();
        const float origin = 100.0f;
        const float width = 50.0f;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.firstStep);
            const ArpeggiatorStepGroups groups = BuildArpeggiatorStepGroups(s, c.firstStep, c.count, origin, width);
            ASSERT_EQ(groups.groups.size(), c.groups.size());
            for (std::size_t i = 0; i < c.groups.size(); ++i) {
                const ArpeggiatorStepGroup& g = groups.groups[i];
                const Expected& e = c.groups[i];
                EXPECT_EQ(g.firstStep, e.first);
                EXPECT_EQ(g.lastStep, e.last);
                EXPECT_EQ(g.groupStart, e.start);
                EXPECT_EQ(g.corners, e.corners);
                const bool openLeft = (e.corners & ImDrawFlags_RoundCornersTopLeft) == 0;
                const bool openRight = (e.corners & ImDrawFlags_RoundCornersTopRight) == 0;
                EXPECT_FLOAT_EQ(g.leftX, origin + e.first * width + (openLeft ? 0 : lh / 16));
                EXPECT_FLOAT_EQ(g.rightX, origin + (e.last + 1) * width - (openRight ? 0 : lh / 16));
            }
            ASSERT_EQ(groups.separators.size(), c.separators.size());
            for (std::size_t i = 0; i < c.separators.size(); ++i)
                EXPECT_FLOAT_EQ(groups.separators[i], origin + c.separators[i] * width);
        }
    });
}

TEST_F(ArpeggiatorStepGridTest, EveryStepOfATieGroupEditsTheGroupsFirstStep)
{
    ArpeggiatorSettings& s = Settings();
    s.stepTies[2] = 1;
    s.stepTies[3] = 1; // steps 2, 3 and 4 are one group
    s.stepVelocityOffsets[2] = 40;

    SelectTool(ArpeggiatorStepTool::Gate);
    // A bar drag pressed on step 4 writes step 2.
    MoveTo(PlotPoint(0, 4, 0.5f));
    Press();
    MoveTo(PlotPoint(0, 4, 0.75f));
    EXPECT_NEAR(s.stepGateLength[2], 25, 1); // the toolkit keeps the mouse on whole pixels
    EXPECT_EQ(s.stepGateLength[4], 100);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Step 5: gate length " + std::to_string(s.stepGateLength[2]));
    Release();

    // The hover tooltip and a Shift-click on the velocity swatch of step 3
    // also go to step 2.
    EXPECT_EQ(HoverTooltip(VelocitySwatch(0, 3)), "Step 4: velocity +40");
    ClickAt(VelocitySwatch(0, 3), true);
    EXPECT_EQ(s.stepVelocityOffsets[2], 0);

    SelectTool(ArpeggiatorStepTool::Mute);
    ClickAt(PlotPoint(0, 3, 0.5f));
    EXPECT_EQ(s.stepMuted, (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(HoverTooltip(PlotPoint(0, 4, 0.5f)), "Step 5: muted");

    // Only the tie tool works on the step itself: ending the group at 3.
    SelectTool(ArpeggiatorStepTool::Tie);
    ClickAt(PlotPoint(0, 3, 0.5f));
    EXPECT_EQ(s.stepTies[3], 2);
    EXPECT_EQ(s.stepTies[2], 1);
    EXPECT_EQ(HoverTooltip(PlotPoint(0, 3, 0.5f)), "Step 4: legato");
}

TEST_F(ArpeggiatorStepGridTest, TieToolCyclesUntiedTiedLegato)
{
    SelectTool(ArpeggiatorStepTool::Tie);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        ClickAt(PlotPoint(0, 1, 0.3f));
        seen.push_back(Settings().stepTies[1]);
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    EXPECT_EQ(HoverTooltip(PlotPoint(0, 1, 0.3f)), "Step 2: tied");
}

TEST_F(ArpeggiatorStepGridTest, ShiftClickResetsTheToolsValue)
{
    struct Case {
        ArpeggiatorStepTool tool;
        std::function<int(const ArpeggiatorSettings&)> read;
        std::function<void(ArpeggiatorSettings&)> set;
        int reset;
    };
    const Case cases[] = {
        {ArpeggiatorStepTool::Cursor, [](const auto& s) { return s.stepOffsets[1]; },
         [](auto& s) { s.stepOffsets[1] = -7; }, 0},
        {ArpeggiatorStepTool::Velocity, [](const auto& s) { return s.stepVelocityOffsets[1]; },
         [](auto& s) { s.stepVelocityOffsets[1] = 30; }, 0},
        {ArpeggiatorStepTool::Gate, [](const auto& s) { return s.stepGateLength[1]; },
         [](auto& s) { s.stepGateLength[1] = 20; }, 100},
        {ArpeggiatorStepTool::TimingOffset, [](const auto& s) { return s.stepTimingOffsetsMs[1]; },
         [](auto& s) { s.stepTimingOffsetsMs[1] = -300; }, 0},
        {ArpeggiatorStepTool::Mute, [](const auto& s) { return s.stepMuted[1]; },
         [](auto& s) { s.stepMuted[1] = 1; }, 0},
        {ArpeggiatorStepTool::Tie, [](const auto& s) { return s.stepTies[1]; }, [](auto& s) { s.stepTies[1] = 2; },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tool));
        SelectTool(c.tool);
        c.set(Settings());
        ClickAt(PlotPoint(0, 1, 0.2f), true);
        EXPECT_EQ(c.read(Settings()), c.reset);
        // The Shift-click started nothing: moving with the button held
        // elsewhere writes nothing.
        MoveTo(PlotPoint(0, 1, 0.2f));
        Press(true);
        const ArpeggiatorSettings afterReset = Settings();
        MoveTo(PlotPoint(0, 2, 0.9f), 2);
        MoveTo(PlotPoint(0, 3, 0.1f), 2);
        EXPECT_EQ(Settings(), afterReset);
        Release();
    }
}

TEST_F(ArpeggiatorStepGridTest, MuteStrokePaintsAcrossRowsWhileHeld)
{
    SelectTool(ArpeggiatorStepTool::Mute);
    MoveTo(PlotPoint(0, 6, 0.5f));
    Press();
    MoveTo(PlotPoint(0, 7, 0.5f));
    MoveTo(PlotPoint(1, 7, 0.5f)); // the second row: steps 8 to 15
    MoveTo(PlotPoint(1, 6, 0.5f));
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Step 15: muted");
    Release();
    MoveTo(PlotPoint(1, 2, 0.5f), 2); // released: nothing more is painted
    std::vector<int> muted;
    for (std::size_t i = 0; i < Settings().stepMuted.size(); ++i)
        if (Settings().stepMuted[i] != 0)
            muted.push_back(static_cast<int>(i));
    EXPECT_EQ(muted, (std::vector<int>{6, 7, 14, 15}));

    // A stroke from a muted step unmutes.
    MoveTo(PlotPoint(0, 7, 0.5f));
    Press();
    MoveTo(PlotPoint(0, 6, 0.5f));
    Release();
    EXPECT_EQ(Settings().stepMuted[6], 0);
    EXPECT_EQ(Settings().stepMuted[7], 0);
}

// A quick stroke crosses several steps between two frames: mute and tie
// strokes paint every step the pointer passed, and a bar drag ramps the
// bars it swept from the value it left to the one it reached.
TEST_F(ArpeggiatorStepGridTest, QuickStrokesLeaveNoStepBehind)
{
    const auto steps = [](const auto& lane, int value) {
        std::vector<int> found;
        for (std::size_t i = 0; i < lane.size(); ++i)
            if (lane[i] == value)
                found.push_back(static_cast<int>(i));
        return found;
    };
    SelectTool(ArpeggiatorStepTool::Mute);
    MoveTo(PlotPoint(0, 1, 0.5f));
    Press();
    MoveTo(PlotPoint(0, 6, 0.5f));
    Release();
    EXPECT_EQ(steps(Settings().stepMuted, 1), (std::vector<int>{1, 2, 3, 4, 5, 6}));

    SelectTool(ArpeggiatorStepTool::Tie);
    MoveTo(PlotPoint(1, 5, 0.5f));
    Press();
    MoveTo(PlotPoint(1, 1, 0.5f));
    Release();
    EXPECT_EQ(steps(Settings().stepTies, 1), (std::vector<int>{9, 10, 11, 12, 13}));

    SelectTool(ArpeggiatorStepTool::Gate);
    MoveTo(PlotPoint(0, 0, 1.0f));
    Press();
    MoveTo(PlotPoint(0, 4, 0.0f));
    Release();
    const std::vector<int> gates(Settings().stepGateLength.begin(), Settings().stepGateLength.begin() + 5);
    EXPECT_EQ(gates, (std::vector<int>{0, 25, 50, 75, 100}));
}

TEST_F(ArpeggiatorStepGridTest, BarDragMapsHalfSpeedPinsAndStaysOnItsRow)
{
    SelectTool(ArpeggiatorStepTool::Velocity);
    const LaneGeometry lane = Lane(0);
    const float height = lane.plotBottom - lane.plotTop;
    const float x = StepX(lane, 2);
    MoveTo(ImVec2(x, lane.zeroY));
    Press();
    EXPECT_EQ(Settings().stepVelocityOffsets[2], 0);
    // The toolkit keeps the mouse on whole pixels: values in the plot may
    // be one off; the pinned ones are exact.
    struct Case {
        float y;
        int value;
        int tolerance;
    };
    const Case cases[] = {
        {lane.plotTop, 64, 1},             // the plot's edge: half the full scale
        {lane.zeroY - height, 127, 0},     // a whole plot height above zero
        {lane.zeroY - 2 * height, 127, 0}, // pinned beyond
        {lane.zeroY + height / 4, -32, 1},
        {lane.zeroY + 3 * height, -127, 0},
    };
    for (const Case& c : cases) {
        MoveTo(ImVec2(x, c.y));
        EXPECT_NEAR(Settings().stepVelocityOffsets[2], c.value, c.tolerance) << c.y;
    }
    // Over the next row the drag keeps to its own row's step.
    const ArpeggiatorSettings beforeOtherRow = Settings();
    MoveTo(ImVec2(x, Lane(1).zeroY));
    EXPECT_EQ(Settings().stepVelocityOffsets[2], -127);
    EXPECT_EQ(Settings().stepVelocityOffsets, beforeOtherRow.stepVelocityOffsets);
    MoveTo(ImVec2(lane.right + 200, lane.plotTop));
    EXPECT_NEAR(Settings().stepVelocityOffsets[7], 64, 1) << "sideways past the row: its last step";
    Release();

    // Gate grows from the bottom and is pinned to 0..100.
    SelectTool(ArpeggiatorStepTool::Gate);
    MoveTo(ImVec2(x, lane.zeroY));
    Press();
    EXPECT_NEAR(Settings().stepGateLength[2], 50, 1);
    MoveTo(ImVec2(x, lane.plotTop - 40));
    EXPECT_EQ(Settings().stepGateLength[2], 100);
    MoveTo(ImVec2(x, lane.plotBottom + 40));
    EXPECT_EQ(Settings().stepGateLength[2], 0);
    Release();
}

TEST_F(ArpeggiatorStepGridTest, RandomnessSwatchDragsTheRangeAndAStillShiftClickClearsIt)
{
    ArpeggiatorSettings& s = Settings();
    s.stepPitchRandomnessMin[1] = -2;
    s.stepPitchRandomnessMax[1] = 2;
    EXPECT_EQ(HoverTooltip(RandomSwatch(0, 1)),
              "Step 2: -2 to +2 semitones\nDrag sideways to move the random range; Shift-drag to widen or narrow it; "
              "Shift-click to clear it");

    // Half the swatch width is 12 semitones; a drag moves the whole range.
    const float unit = ArpeggiatorStepGrid::SwatchWidth(StepWidth()) / 2 / 12;
    MoveTo(RandomSwatch(0, 1));
    Press();
    MoveTo(RandomSwatch(0, 1, 6 * unit));
    EXPECT_EQ(s.stepPitchRandomnessMin[1], 4);
    EXPECT_EQ(s.stepPitchRandomnessMax[1], 8);
    EXPECT_EQ(Tooltip::LastTextForTesting().substr(0, 26), "Step 2: +4 to +8 semitones");
    Release();

    // Shift held without moving: cleared on release.
    MoveTo(RandomSwatch(0, 1));
    Press(true);
    EXPECT_EQ(s.stepPitchRandomnessMax[1], 8);
    Frames(3);
    ui->SetMouseButton(0, false);
    Frames();
    EXPECT_EQ(s.stepPitchRandomnessMin[1], 0);
    EXPECT_EQ(s.stepPitchRandomnessMax[1], 0);

    // Shift and a drag widens instead, and nothing is cleared.
    s.stepGateRandomnessMin[1] = -10;
    s.stepGateRandomnessMax[1] = 10;
    ui->SetModifiers(false, false);
    SelectTool(ArpeggiatorStepTool::Gate);
    const float gateUnit = ArpeggiatorStepGrid::SwatchWidth(StepWidth()) / 2 / 100;
    MoveTo(RandomSwatch(0, 1));
    Press(true);
    MoveTo(RandomSwatch(0, 1, 40 * gateUnit));
    Release();
    EXPECT_EQ(s.stepGateRandomnessMin[1], -50);
    EXPECT_EQ(s.stepGateRandomnessMax[1], 50);
}

TEST_F(ArpeggiatorStepGridTest, DigitKeysSwitchToolsOnlyWithFocusAndNoTextInput)
{
    withTextField = true;
    Frames(2);
    // Focus the editor window by a click on its background.
    const LaneGeometry lane = Lane(0);
    ClickAt(ImVec2(440, lane.bottom + 100));
    struct Case {
        int scancode;
        ArpeggiatorStepTool tool;
    };
    const Case cases[] = {
        {SDL_SCANCODE_2, ArpeggiatorStepTool::Velocity}, {SDL_SCANCODE_3, ArpeggiatorStepTool::Gate},
        {SDL_SCANCODE_4, ArpeggiatorStepTool::TimingOffset}, {SDL_SCANCODE_5, ArpeggiatorStepTool::Mute},
        {SDL_SCANCODE_6, ArpeggiatorStepTool::Tie}, {SDL_SCANCODE_7, ArpeggiatorStepTool::Cc},
        {SDL_SCANCODE_1, ArpeggiatorStepTool::Cursor},
    };
    for (const Case& c : cases) {
        ui->PressKey(c.scancode, Draw());
        EXPECT_EQ(StoredTool(), c.tool) << c.scancode;
    }

    // While the text field takes the keys they do not switch.
    ClickAt(TavrinTest::ProbeCenter("test_text"));
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    ui->PressKey(SDL_SCANCODE_3, Draw());
    EXPECT_EQ(StoredTool(), ArpeggiatorStepTool::Cursor);

    // Nor while another window has the focus.
    const auto both = [this] {
        Draw()();
        ImGui::SetNextWindowPos(ImVec2(600, 100));
        ImGui::SetNextWindowSize(ImVec2(200, 200));
        ImGui::Begin("other");
        ImGui::End();
    };
    ui->Click(ImVec2(700, 200), both);
    ASSERT_FALSE(ImGui::GetIO().WantTextInput);
    ui->PressKey(SDL_SCANCODE_3, both);
    EXPECT_EQ(StoredTool(), ArpeggiatorStepTool::Cursor);
}

TEST_F(ArpeggiatorStepGridTest, PlayedStepsLightOnTheInjectedSteadyClock)
{
    // Step 1 played just now, step 2 450 ms ago (gone).
    ArpeggiatorStepHighlights highlights;
    highlights.stepTimes = {0, 100000, 100000 - 450};
    highlights.lastMs = 100000;
    g_arpeggiatorStepHighlights[processor.uniqueId] = highlights;
    Frames(2);

    const ImVec4 lit = UiMix(g_uiColors.accent, g_uiColors.text, 0.35f);
    const ImU32 colour = ImGui::ColorConvertFloat4ToU32(lit) & ~IM_COL32_A_MASK;
    const LaneGeometry lane = Lane(0);
    std::vector<float> xs;
    for (const ImDrawVert& v : ImGui::FindWindowByName("host")->DrawList->VtxBuffer) {
        if ((v.col & ~IM_COL32_A_MASK) == colour && std::abs(TavrinTest::VertexAlpha(v) - 0.45f) < 0.01f &&
            v.pos.y >= lane.plotTop && v.pos.y <= lane.plotBottom)
            xs.push_back(v.pos.x);
    }
    ASSERT_FALSE(xs.empty());
    EXPECT_GE(*std::min_element(xs.begin(), xs.end()), lane.left + StepWidth() - 0.5f);
    EXPECT_LE(*std::max_element(xs.begin(), xs.end()), lane.left + 2 * StepWidth() + 0.5f);

    // Half a second later nothing is lit.
    g_nowNs = (100000LL + 450) * 1000000LL;
    Frames();
    for (const ImDrawVert& v : ImGui::FindWindowByName("host")->DrawList->VtxBuffer)
        EXPECT_FALSE((v.col & ~IM_COL32_A_MASK) == colour && TavrinTest::VertexAlpha(v) > 0.0f);
}

TEST_F(ArpeggiatorStepGridTest, GesturesEndWhenTheSettingsAreReplacedMidDrag)
{
    struct Case {
        const char* name;
        ArpeggiatorStepTool tool;
        std::uint64_t row;
        int step;
        bool swatch; // the randomness swatch rather than the plot
    };
    const Case cases[] = {
        {"bar drag on the second row", ArpeggiatorStepTool::Gate, 1, 2, false},
        {"bar drag on the first row", ArpeggiatorStepTool::Cursor, 0, 1, false},
        {"mute stroke", ArpeggiatorStepTool::Mute, 0, 1, false},
        {"tie stroke", ArpeggiatorStepTool::Tie, 0, 1, false},
        {"randomness drag", ArpeggiatorStepTool::Velocity, 0, 1, true},
        {"controller stroke", ArpeggiatorStepTool::Cc, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings() = Pattern(16);
        Tavrin::ArpeggiatorCcLane lane;
        lane.values.assign(48, 64);
        Settings().ccLanes = {lane};
        SelectTool(c.tool);
        const char* rowName = c.tool == ArpeggiatorStepTool::Cc ? "arp_cc_row" : "arp_step_lane";
        const LaneGeometry start = Lane(c.row, rowName);
        MoveTo(c.swatch ? RandomSwatch(c.row, c.step) : ImVec2(StepX(start, c.step), start.zeroY));
        Press();
        MoveTo(c.swatch ? RandomSwatch(c.row, c.step, 12) : ImVec2(StepX(start, c.step), start.plotTop + 4));

        // An undo or a preset load puts a 4-step record in place while the
        // button is still held.
        ArpeggiatorSettings replacement;
        Tavrin::ArpeggiatorCcLane small;
        small.values.assign(12, 64);
        replacement.ccLanes = {small};
        Settings() = replacement;
        for (int frame = 0; frame < 4; ++frame) {
            const LaneGeometry now = Lane(0, rowName);
            MoveTo(ImVec2(StepX(now, frame), now.plotTop + 10 + 20 * frame));
        }
        MoveTo(RandomSwatch(0, 1, 30));
        Release();
        EXPECT_EQ(Settings(), replacement);
    }
}

TEST_F(ArpeggiatorStepGridTest, ControllerLanesAreAddedInSequenceAndRemovedKeepingASelection)
{
    SelectTool(ArpeggiatorStepTool::Cc);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("arp_cc_row", 0)) << "no lanes: the hint instead";
    for (int i = 0; i < 9; ++i)
        ClickAt(TavrinTest::ProbeCenter("arp_cc_add_lane"));
    const auto& lanes = Settings().ccLanes;
    std::vector<int> controllers;
    for (const auto& lane : lanes) {
        controllers.push_back(lane.controller);
        EXPECT_EQ(lane.channel, 0);
        EXPECT_EQ(lane.subdivisions, 3);
        EXPECT_EQ(lane.values, std::vector<std::uint8_t>(48, 64));
    }
    EXPECT_EQ(controllers, (std::vector<int>{1, 74, 71, 11, 7, 10, 91, 93})) << "the ninth press is refused";
    EXPECT_EQ(StoredInt("arp_cc_selected_lane", -1), 7);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("arp_cc_row", 1));

    // Removing the last lane selects the new last one; a lane in the middle
    // keeps the place selected.
    ClickAt(TavrinTest::ProbeCenter("arp_cc_remove_lane"));
    EXPECT_EQ(lanes.size(), 7u);
    EXPECT_EQ(StoredInt("arp_cc_selected_lane", -1), 6);
    ClickAt(TavrinTest::ProbeCenter("arp_cc_lane", 1));
    EXPECT_EQ(StoredInt("arp_cc_selected_lane", -1), 1);
    ClickAt(TavrinTest::ProbeCenter("arp_cc_remove_lane"));
    EXPECT_EQ(lanes[1].controller, 71);
    EXPECT_EQ(StoredInt("arp_cc_selected_lane", -1), 1);
    // The freed controller is the first one offered again.
    ClickAt(TavrinTest::ProbeCenter("arp_cc_add_lane"));
    EXPECT_EQ(lanes.back().controller, 74);

    while (!lanes.empty())
        ClickAt(TavrinTest::ProbeCenter("arp_cc_remove_lane"));
    Frames();
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("arp_cc_row", 0));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("arp_cc_remove_lane"));
    EXPECT_EQ(StoredInt("arp_cc_selected_lane", -1), 0);
}

TEST_F(ArpeggiatorStepGridTest, ControllerKnobsShowTheChannelFromOneAndResampleSubdivisions)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.controller = 74;
    lane.channel = 15;
    lane.values.assign(48, 64);
    for (int i = 0; i < 48; i += 3)
        lane.values[static_cast<std::size_t>(i)] = 0;
    Settings().ccLanes = {lane};
    SelectTool(ArpeggiatorStepTool::Cc);
    EXPECT_EQ(HoverTooltip(TavrinTest::ProbeCenter("arp_cc_lane", 0)), "Lane 1: controller 74, channel 16");
    EXPECT_EQ(HoverTooltip(TavrinTest::ProbeCenter("arp_cc_channel")), "Ch 16");

    // A Shift-click puts the knob's 1 back, which is channel 0; a long drag
    // up reaches 16, which is 15.
    ClickAt(TavrinTest::ProbeCenter("arp_cc_channel"), true);
    EXPECT_EQ(Settings().ccLanes[0].channel, 0);
    ui->Advance(1.0); // not a double click
    ui->Drag(TavrinTest::ProbeCenter("arp_cc_channel"), TavrinTest::ProbeCenter("arp_cc_channel") + ImVec2(0, -300),
             6, Draw());
    EXPECT_EQ(Settings().ccLanes[0].channel, 15);

    // One subdivision more (a drag of 200 px sweeps 1 to 8).
    const ImVec2 knob = TavrinTest::ProbeCenter("arp_cc_subdivisions");
    ui->Drag(knob, knob + ImVec2(0, -30), 3, Draw());
    ASSERT_EQ(Settings().ccLanes[0].subdivisions, 4);
    EXPECT_EQ(Settings().ccLanes[0].values.size(), 64u);
    EXPECT_EQ(Settings().ccLanes[0].values[0], 0);
    EXPECT_EQ(Settings().ccLanes[0].values[3], 48) << "resampled on the way back up to 64";
}

TEST_F(ArpeggiatorStepGridTest, FastControllerStrokeRampsWithinItsRow)
{
    Tavrin::ArpeggiatorCcLane lane;
    lane.values.assign(48, 64);
    Settings().ccLanes = {lane};
    SelectTool(ArpeggiatorStepTool::Cc);
    const LaneGeometry row = Lane(0, "arp_cc_row");
    const float pointWidth = StepWidth() / 3;

    // Pressed on point 2 at the top, then in one frame far past the row's
    // end at the bottom: points 2 to 23 ramp from 127 to 0.
    MoveTo(ImVec2(row.left + 2.5f * pointWidth, row.top + 1));
    Press();
    MoveTo(ImVec2(row.right + 300, row.plotBottom + 5));
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Step 8.3: 0");
    const auto& values = Settings().ccLanes[0].values;
    EXPECT_EQ(values[0], 64);
    EXPECT_EQ(values[1], 64);
    for (int i = 2; i < 24; ++i)
        EXPECT_EQ(values[static_cast<std::size_t>(i)], std::lround(127.0 * (23 - i) / 21.0)) << i;
    // Back over the next row: the stroke stays in its own.
    MoveTo(ImVec2(row.left + 10, Lane(1, "arp_cc_row").zeroY));
    Release();
    EXPECT_EQ(values[0], 0);
    for (int i = 24; i < 48; ++i)
        EXPECT_EQ(values[static_cast<std::size_t>(i)], 64) << i;
}

} // namespace
