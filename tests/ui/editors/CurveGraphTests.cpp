/*
 * Checks the curve graph from its arithmetic outwards: where the plot square goes, how a modifier
 * chain is sampled into screen points, how event dots fade, and how the drawn graph answers the
 * mouse. The first tests call plain functions without a window, while the CurveGraphTest ones draw
 * frames through the headless toolkit and find handles by their probe names. The graph keeps state
 * between frames, such as the output-axis lock and a sample counter, so that fixture resets it
 * before and after a test.
 */
#include "ui/editors/CurveGraph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/ItemProbeSupport.h"
#include "ui/windows/ToolWindowTestSupport.h"

namespace {

using CurveGraph::BuildCurvePoints;
using CurveGraph::PlotSquare;
using CurveGraph::PlotSquareIn;
using CurveGraph::SampleChain;
using CurveGraph::ValueKind;

Tavrin::Modifier Curve(Tavrin::ModifierType type, Tavrin::CurveType curve)
{
    Tavrin::Modifier m;
    m.type = type;
    m.curveType = curve;
    return m;
}

TEST(CurveGraphGeometry, PlotSquareLeavesRoomForTheLabelsAndCentresInTheRest)
{
    struct Case {
        ImVec2 cursor, size;
        float padding;
        bool drawn;
        float left, top, side;
    };
    // In the second case the padding leaves 180 x 80, so the side is min(80 - 20, 180 - 36) = 60.
    // Of the width, 180 - 36 - 60 = 84 px are spare, and the left edge lands at 20 + 42 + 32 = 94,
    // just as 10 + 32 = 42 in the first case. The first three undrawn cases sit exactly on the
    // limit: 36 - 36, 52 - 16 - 36 and 20 - 20 give a side of 0, which counts as no plot.
    const Case cases[] = {
        // Side = min(100 - 20, 100 - 36); the 36 px of labels sit left of it.
        {{10, 20}, {100, 100}, 0, true, 42, 28, 64},
        // Wide: the square is centred in what the labels leave.
        {{10, 20}, {200, 100}, 10, true, 94, 30, 60},
        // Too narrow or too low for any plot, or nothing inside the padding.
        {{0, 0}, {36, 300}, 0, false, 0, 0, 0},
        {{0, 0}, {52, 300}, 8, false, 0, 0, 0},
        {{0, 0}, {300, 20}, 0, false, 0, 0, 0},
        {{0, 0}, {300, 300}, 150, false, 0, 0, 0},
        {{0, 0}, {0, 0}, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const auto plot = PlotSquareIn(c.cursor, c.size, c.padding);
        ASSERT_EQ(plot.has_value(), c.drawn) << c.size.x << " x " << c.size.y << " padding " << c.padding;
        if (!plot)
            continue;
        EXPECT_FLOAT_EQ(plot->left, c.left);
        EXPECT_FLOAT_EQ(plot->top, c.top);
        EXPECT_FLOAT_EQ(plot->side, c.side);
    }
}

TEST(CurveGraphSampler, EmptyAndInactiveChainsDrawTheDiagonal)
{
    Tavrin::Modifier steep = Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Power);
    steep.curveStrength = 8.0;
    steep.active = false;
    Tavrin::Modifier cc = Curve(Tavrin::ModifierType::ControllerCurve, Tavrin::CurveType::Power);
    cc.curveStrength = -8.0;
    cc.active = false;
    Tavrin::Modifier pressure = Curve(Tavrin::ModifierType::Aftertouch, Tavrin::CurveType::Sigmoid);
    pressure.curveStrength = 90.0;
    pressure.active = false;
    const std::vector<Tavrin::Modifier> inactive{steep, cc, pressure};
    const std::vector<Tavrin::Modifier> none;
    const PlotSquare plot{100.0f, 50.0f, 254.0f};

    for (const ValueKind kind : {ValueKind::Velocity, ValueKind::ControlChange, ValueKind::Aftertouch}) {
        for (const std::vector<Tavrin::Modifier>* chain : {&inactive, &none}) {
            // The loop starts at the kind's own minimum, since the velocity axis begins at 1 and
            // the controller axis at 0.
            for (int x = CurveGraph::AxisMinimum(kind); x <= 127; ++x)
                ASSERT_DOUBLE_EQ(SampleChain(*chain, x, kind, 60), x) << static_cast<int>(kind);
            const std::vector<ImVec2> points = BuildCurvePoints(*chain, kind, 255, plot);
            // One point per whole input: 127 of them for an axis from 1, 128 for one from 0.
            ASSERT_EQ(points.size(), 128u - CurveGraph::AxisMinimum(kind)) << "a straight line needs no midpoints";
            // Screen y grows downwards, so the output is measured up from the bottom edge.
            for (const ImVec2& p : points)
                EXPECT_NEAR(p.x - plot.left, plot.Bottom() - p.y, 1e-3f);
            EXPECT_FLOAT_EQ(points.front().x, plot.left);
            EXPECT_FLOAT_EQ(points.back().x, plot.Right());
        }
    }
    // The same modifier switched on does bend the curve.
    steep.active = true;
    // Guards the checks above against passing for the wrong reason: an unbent line would give 64
    // here.
    EXPECT_LT(SampleChain({steep}, 64, ValueKind::Velocity, 60), 60.0);
}

TEST(CurveGraphSampler, OutputsBeyondTheAxisLieOnItsEdgesAndSteepPartsGetMidpoints)
{
    // A blend above 1 (as a file may hold) pushes the curve past 127...
    Tavrin::Modifier loud = Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Power);
    // Equal limits flatten the curve to the constant 127. As a linear blend, a strength of 2 then
    // gives 20 + 2 * (127 - 20) = 234 for input 20.
    loud.minOutputVelocity = loud.maxOutputVelocity = 127;
    loud.strength = 2.0;
    // ...and below the controller axis's 0.
    Tavrin::Modifier quiet = Curve(Tavrin::ModifierType::ControllerCurve, Tavrin::CurveType::Power);
    quiet.minOutputVelocity = quiet.maxOutputVelocity = 1;
    quiet.strength = 2.0;
    const PlotSquare plot{10.0f, 10.0f, 300.0f};

    EXPECT_GT(SampleChain({loud}, 20, ValueKind::Velocity, 255), 127.0);
    // Drawing pins the height although the sampled value runs past the axis. Inputs below 127
    // overshoot and 127 itself lands on 127, so the whole line follows the top edge.
    for (const ImVec2& p : BuildCurvePoints({loud}, ValueKind::Velocity, 255, plot))
        EXPECT_FLOAT_EQ(p.y, plot.top);
    EXPECT_LT(SampleChain({quiet}, 20, ValueKind::ControlChange, 255), 0.0);
    // Only the far end is compared with the bottom edge. Blended the same way, input 0 gives 0 + 2
    // * (1 - 0) = 2, which lies above that edge, while input 127 gives 127 + 2 * (1 - 127) = -125
    // and is pinned to it.
    const std::vector<ImVec2> low = BuildCurvePoints({quiet}, ValueKind::ControlChange, 255, plot);
    EXPECT_FLOAT_EQ(low.back().y, plot.Bottom());
    EXPECT_FLOAT_EQ(low.back().x, plot.Right()) << "inputs are never clamped";

    // A custom curve jumping from 1 to 127 between two inputs gets midpoints
    // there, and the points stay in order along x.
    Tavrin::Modifier step = Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Custom);
    step.curvePoints = {{1, 1}, {63, 1}, {64, 127}, {127, 127}};
    step.calibrationInterpolation = Tavrin::Modifier::CalibrationInterpolation::Step;
    const std::vector<ImVec2> stepped = BuildCurvePoints({step}, ValueKind::Velocity, 255, plot);
    // A velocity axis sampled at whole inputs alone has 127 points, so a larger count means that
    // midpoints were added.
    EXPECT_GT(stepped.size(), 127u);
    for (std::size_t i = 1; i < stepped.size(); ++i)
        ASSERT_LE(stepped[i - 1].x, stepped[i].x) << i;
}

TEST(CurveGraphSampler, KeyMasksActOnlyOnTheGivenNote)
{
    Tavrin::Modifier low = Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Power);
    low.minOutputVelocity = low.maxOutputVelocity = 10;
    low.keyMask.min = 0;
    low.keyMask.max = 59; // not note 60
    // Note 60 is outside the mask, so the modifier is left out and velocity 100 passes unchanged.
    // Note 40 is inside and gets the constant 10.
    EXPECT_DOUBLE_EQ(SampleChain({low}, 100, ValueKind::Velocity, 60), 100.0);
    EXPECT_DOUBLE_EQ(SampleChain({low}, 100, ValueKind::Velocity, 40), 10.0);
    EXPECT_DOUBLE_EQ(SampleChain({low}, 100, ValueKind::Velocity, 255), 10.0) << "no note passes every mask";
}

TEST(CurveGraphEvents, DotsFadeOverFiveSecondsAndSkipFutureStamps)
{
    struct Case {
        std::uint64_t now, event;
        bool drawn;
        float alpha;
    };
    // With t as the age over 5000 ms, the fade is 0.65 * (1 - t * t * (3 - 2 * t)). At 2500 ms t
    // is 0.5, the smooth step is 0.25 * 2 = 0.5 and the alpha 0.325. At 4999 ms a dot is still
    // returned, though next to invisible; at 5000 ms there is none, rather than one with alpha 0.
    const Case cases[] = {
        {10000, 10000, true, 0.65f},
        {10000, 7500, true, 0.325f},
        {10000, 5001, true, 0.65f * (1.0f - 0.9998f * 0.9998f * (3.0f - 2.0f * 0.9998f))},
        {10000, 5000, false, 0.0f},
        {10000, 0, false, 0.0f},
        {10000, 10001, false, 0.0f}, // stamped later than now
    };
    for (const Case& c : cases) {
        const auto alpha = CurveGraph::EventDotAlpha(c.now, c.event);
        ASSERT_EQ(alpha.has_value(), c.drawn) << c.event;
        if (alpha) {
            EXPECT_NEAR(*alpha, c.alpha, 1e-6f) << c.event;
        }
    }
}

class CurveGraphTest : public TavrinTest::ToolWindowTest {
protected:
    void SetUp() override
    {
        ToolWindowTest::SetUp();
        CurveGraph::ResetForTesting();
    }
    void TearDown() override
    {
        CurveGraph::ResetForTesting();
        ToolWindowTest::TearDown();
    }
};

TEST_F(CurveGraphTest, AnAreaTooSmallOrOutOfSightSamplesNothing)
{
    const std::vector<Tavrin::Modifier> chain{Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Sigmoid)};
    std::vector<Tavrin::Modifier> copy = chain;
    struct Case {
        const char* name;
        ImVec2 child;
        float padding;
        bool fill;
        float scrolledBy;
        bool samples;
    };
    // The limits are those of the plot square: 35 is less than the 36 px of labels, 52 - 2 * 8 -
    // 36 leaves 0, and a height of 20 leaves no side either. The last child is large enough, but
    // the 900 px item above it pushes it below the 500 px window.
    const Case cases[] = {
        {"large", {300, 300}, 0, true, 0, true},
        {"narrow", {35, 300}, 0, false, 0, false},
        {"narrow inside its padding", {52, 300}, 8, true, 0, false},
        {"low", {300, 20}, 0, true, 0, false},
        {"scrolled out of view", {300, 300}, 0, true, 900, false},
    };
    for (const Case& c : cases) {
        const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 500), [&] {
            ImGui::Dummy(ImVec2(1, c.scrolledBy));
            ImGui::BeginChild("graph_area", c.child, false, ImGuiWindowFlags_NoScrollbar);
            DrawVelocityCurves({{&copy, IM_COL32_WHITE}}, 1, 255, true, c.padding, c.fill, false, false);
            ImGui::EndChild();
        });
        ui->Frame(draw);
        // The first frame lets the layout settle. Zeroing the counter after it makes the count
        // cover the second frame alone.
        CurveGraph::ResetForTesting();
        ui->Frame(draw);
        if (c.samples)
            EXPECT_GE(CurveGraph::SampleCountForTesting(), 127u) << c.name;
        else
            EXPECT_EQ(CurveGraph::SampleCountForTesting(), 0u) << c.name;
    }
    EXPECT_EQ(copy, chain) << "a read-only graph leaves its chain alone";
}

TEST_F(CurveGraphTest, HandlesPinToThePlotAndTheLockedAxisMovesOnlyTheInput)
{
    TavrinTest::ItemProbeScope probe;
    Tavrin::Modifier custom = Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Custom);
    // Both chains hold copies of one modifier, and a copy keeps its uniqueId, so neither the id
    // nor the point index tells the two graphs apart during a drag.
    std::vector<Tavrin::Modifier> chain{custom};
    std::vector<Tavrin::Modifier> other{custom};
    bool moved = false;
    bool otherMoved = false;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(900, 480), [&] {
        // The probe keeps the handles of the graph drawn last.
        ImGui::BeginChild("first", ImVec2(420, 440));
        otherMoved |= DrawVelocityCurves({{&other, IM_COL32_WHITE}}, 1, 255, false, 0, false, false, false);
        ImGui::EndChild();
        ImGui::SameLine();
        ImGui::BeginChild("second", ImVec2(420, 440));
        moved |= DrawVelocityCurves({{&chain, IM_COL32_WHITE}}, 1, 255, false, 0, false, false, false);
        ImGui::EndChild();
    });
    ui->Frames(2, draw);
    // The graph fitted the point list of a custom curve to its five defaults.
    ASSERT_EQ(chain[0].curvePoints, Tavrin::Modifier::DefaultCurvePoints(Tavrin::CurveType::Custom));
    // Filling in the default points is not reported as a change; the flag speaks for the user's
    // edits.
    EXPECT_FALSE(moved);
    ASSERT_TRUE(CurveGraph::IsOutputAxisLocked());

    // Far past the top right corner: the input pins at 127, the output stays.
    const ImVec2 middle = TavrinTest::ProbeCenter("curve_point_handle", 2);
    ui->Drag(middle, ImVec2(middle.x + 2000.0f, middle.y - 2000.0f), 4, draw);
    EXPECT_TRUE(moved);
    EXPECT_EQ(chain[0].curvePoints[2], (Tavrin::Modifier::CurvePoint{127, 64}));
    EXPECT_FALSE(otherMoved) << "the other graph's point with the same indices stays";
    EXPECT_EQ(other[0].curvePoints, Tavrin::Modifier::DefaultCurvePoints(Tavrin::CurveType::Custom));

    // Unlocked, far past the bottom left: both pin at 1.
    ui->Click(TavrinTest::ProbeCenter("curve_lock_output_axis"), draw);
    ASSERT_FALSE(CurveGraph::IsOutputAxisLocked());
    ui->Frame(draw);
    // The first drag took the handle to the right edge, so its place has to be looked up again.
    const ImVec2 moved2 = TavrinTest::ProbeCenter("curve_point_handle", 2);
    ui->Drag(moved2, ImVec2(moved2.x - 2000.0f, moved2.y + 2000.0f), 4, draw);
    // At input 1 this point now lies left of point 1 at input 33. Its index stays 2, so the drag
    // keeps hold of the same point.
    EXPECT_EQ(chain[0].curvePoints[2], (Tavrin::Modifier::CurvePoint{1, 1}));
    // The others stay where they were: the list is not re-sorted.
    EXPECT_EQ(chain[0].curvePoints[1], (Tavrin::Modifier::CurvePoint{33, 33}));
    EXPECT_EQ(chain[0].curvePoints[3], (Tavrin::Modifier::CurvePoint{96, 96}));
}

TEST_F(CurveGraphTest, TheLockButtonShowsOnlyOnAnEditableGraphWithPointCurves)
{
    TavrinTest::ItemProbeScope probe;
    // A bell has no points to drag, while a simple calibration curve has, so the two differ in
    // whether handles and lock make sense.
    std::vector<Tavrin::Modifier> analytic{Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::Bell)};
    std::vector<Tavrin::Modifier> points{Curve(Tavrin::ModifierType::Velocity, Tavrin::CurveType::CalibrationSimple)};
    struct Case {
        std::vector<Tavrin::Modifier>* chain;
        bool readOnly;
        bool lock;
    };
    for (const Case& c : {Case{&analytic, false, false}, Case{&points, true, false}, Case{&points, false, true}}) {
        ItemProbe::Enable(false);
        ItemProbe::Enable(true);
        ui->Frame(InWindow(ImVec2(0, 0), ImVec2(420, 480), [&] {
            DrawVelocityCurves({{c.chain, IM_COL32_WHITE}}, 1, 255, c.readOnly, 0, false, false, false);
        }));
        EXPECT_EQ(ItemProbe::DrawnInLastFrame("curve_lock_output_axis"), c.lock) << c.readOnly;
        EXPECT_EQ(ItemProbe::DrawnInLastFrame("curve_point_handle", 0), c.lock) << c.readOnly;
    }
}

TEST(CurveGraphWindow, SquareConstraintKeepsOneControlRowAndAMinimumOf320)
{
    TavrinTest::HeadlessImGui ui;
    ui.Frame([] {
        const float extra = 2.0f * ImGui::GetStyle().FramePadding.y + ImGui::GetTextLineHeight();
        struct Case {
            ImVec2 desired;
            float side;
        };
        // Width plus height is kept: 600 + 600 and 800 + 400 both give 1200, which is shared out
        // as side + (side + extra). For the two small requests that formula gives less than 320,
        // so the minimum applies.
        const Case cases[] = {
            {{600, 600}, (1200 - extra) / 2}, {{800, 400}, (1200 - extra) / 2}, {{100, 100}, 320}, {{0, 0}, 320}};
        for (const Case& c : cases) {
            ImGuiSizeCallbackData data{};
            data.DesiredSize = c.desired;
            ConstrainWindowToSquareContent(&data);
            EXPECT_FLOAT_EQ(data.DesiredSize.x, c.side);
            EXPECT_FLOAT_EQ(data.DesiredSize.y, c.side + extra);
        }
    });
}

} // namespace
