/*
 * Checks the evaluation of calibration curves and the upkeep of their point lists. The first tests
 * evaluate small lists under each interpolation and compare them with values worked out by hand,
 * or with properties such as monotone output and staying within a segment. The later ones cover
 * the default points of each curve type, the fitting of a list to its type and the resampling of a
 * custom curve. Points are in the range 0 to 127, while the evaluator works on 0 to 1.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/Calibration.h"

using Tavrin::CurveType;
using Tavrin::Modifier;
using Interp = Modifier::CalibrationInterpolation;
using Points = std::vector<Modifier::CurvePoint>;

namespace {

constexpr Interp kAllInterpolations[] = {Interp::Linear, Interp::Pchip, Interp::Step, Interp::ModifiedAkima};

// Lets the tests work in the units of the points: the input is divided by 127 for the evaluator
// and its result multiplied back.
double Eval(const Points& points, double w, Interp interpolation)
{
    return Tavrin::EvaluateCurvePoints(points, w / 127.0, interpolation) * 127.0;
}

} // namespace

TEST(Calibration, LinearAndStepReproduceTheirCases)
{
    const Points line{{1, 1}, {64, 100}, {127, 127}};
    // 32.5 is halfway between the inputs 1 and 64, so the output is halfway from 1 to 100, which
    // is 50.5, scaled by 127.
    EXPECT_NEAR(Tavrin::EvaluateCurvePoints(line, 32.5 / 127.0, Interp::Linear), (1 + 0.5 * 99) / 127.0, 1e-12);

    const Points steps{{1, 10}, {64, 80}, {127, 127}};
    // A step keeps the left output until the next input is reached: 63.9 still gives 10 and 64.0
    // gives 80. At full input the last point applies, 127 / 127 = 1.
    EXPECT_DOUBLE_EQ(Tavrin::EvaluateCurvePoints(steps, 63.9 / 127.0, Interp::Step), 10.0 / 127.0);
    EXPECT_DOUBLE_EQ(Tavrin::EvaluateCurvePoints(steps, 64.0 / 127.0, Interp::Step), 80.0 / 127.0);
    EXPECT_DOUBLE_EQ(Tavrin::EvaluateCurvePoints(steps, 1.0, Interp::Step), 1.0);
}

TEST(Calibration, OutsideThePointsAndUnsortedLists)
{
    const Points sorted{{20, 30}, {64, 70}, {100, 90}};
    // The same three points in another order. The evaluator must not depend on the order of the
    // list.
    const Points unsorted{{100, 90}, {20, 30}, {64, 70}};
    for (Interp interpolation : kAllInterpolations)
    {
        // Below the first input and above the last one the curve stays at the output of the
        // nearest end point; it is not extended along its slope.
        EXPECT_DOUBLE_EQ(Eval(sorted, 5, interpolation), 30.0);
        EXPECT_DOUBLE_EQ(Eval(sorted, 120, interpolation), 90.0);
        for (double w = 0; w <= 127; w += 0.5)
            EXPECT_DOUBLE_EQ(Eval(sorted, w, interpolation), Eval(unsorted, w, interpolation)) << w;
    }
    // Any value other than linear, step and Akima is PCHIP.
    for (double w = 0; w <= 127; w += 3)
        EXPECT_DOUBLE_EQ(Eval(sorted, w, static_cast<Interp>(7)), Eval(sorted, w, Interp::Pchip));
}

TEST(Calibration, EmptyAndSinglePointLists)
{
    // Without points the input is returned as it is, limited to at most 1, so 0.3 stays and 1.7
    // becomes 1.0.
    EXPECT_DOUBLE_EQ(Tavrin::EvaluateCurvePoints({}, 0.3, Interp::ModifiedAkima), 0.3);
    EXPECT_DOUBLE_EQ(Tavrin::EvaluateCurvePoints({}, 1.7, Interp::Linear), 1.0);
    // A single point gives its output everywhere, at its own input too.
    for (Interp interpolation : kAllInterpolations)
        for (double w : {0.0, 50.0, 64.0, 127.0})
            EXPECT_DOUBLE_EQ(Eval({{64, 20}}, w, interpolation), 20.0) << w;
}

TEST(Calibration, TwoPointsGiveAStraightLineUnderEveryInterpolation)
{
    // Both points lie on output = input + 10, which gives the expected value at each position
    // between them.
    const Points two{{10, 20}, {110, 120}};
    for (Interp interpolation : {Interp::Linear, Interp::Pchip, Interp::ModifiedAkima})
        for (double w = 10; w <= 110; w += 2.5)
            EXPECT_NEAR(Eval(two, w, interpolation), w + 10, 1e-9) << w;
    // Step holds the left point's output up to the right point.
    for (double w = 10; w < 110; w += 2.5)
        EXPECT_DOUBLE_EQ(Eval(two, w, Interp::Step), 20.0) << w;
    // Collinear points stay on their line under the cubic interpolations too.
    const Points collinear{{0, 0}, {30, 30}, {64, 64}, {127, 127}};
    for (Interp interpolation : {Interp::Pchip, Interp::ModifiedAkima})
        for (double w = 0; w <= 127; w += 1.5)
            EXPECT_NEAR(Eval(collinear, w, interpolation), w, 1e-9) << w;
}

TEST(Calibration, PchipKeepsMonotoneDataMonotone)
{
    // The fixed seed gives the same 200 curves on each run, so a reported trial number can be
    // reproduced.
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial)
    {
        // Increasing inputs with non-decreasing outputs, some flat runs and steep jumps.
        Points points;
        int in = random() % 10;
        int out = random() % 20;
        const int count = 3 + random() % 10;
        // Ends the list as soon as a coordinate would pass 127, so the casts to 8 bits lose
        // nothing.
        for (int i = 0; i < count && in <= 127 && out <= 127; ++i)
        {
            points.push_back({static_cast<std::uint8_t>(in), static_cast<std::uint8_t>(out)});
            in += 1 + random() % 20;
            // About one point in three repeats the output before it, giving flat runs; the others
            // rise by 0 to 39. Inputs rise by at least 1, so no two are equal.
            out += (random() % 3 == 0) ? 0 : static_cast<int>(random() % 40);
        }
        if (points.size() < 3)
            continue;
        // Lies below any output, so the first comparison passes.
        double previous = -1.0;
        for (double w = 0; w <= 127; w += 0.25)
        {
            const double y = Eval(points, w, Interp::Pchip);
            ASSERT_GE(y, previous - 1e-9) << "trial " << trial << " at " << w;
            previous = y;
        }
    }
}

TEST(Calibration, AkimaStaysInsideEachSegmentsRange)
{
    // Three equal outputs followed by a steep rise: a cubic that ignored the flat part would dip
    // below 10 before the jump.
    const Points flatThenRising{{1, 10}, {30, 10}, {60, 10}, {80, 90}, {100, 95}, {127, 127}};
    for (std::size_t i = 1; i < flatThenRising.size(); ++i)
    {
        // The bounds are taken per segment, so an overshoot is caught even where it stays within
        // the range of the whole curve. On the flat segments both bounds are 10.
        const double lo = std::min(flatThenRising[i - 1].out, flatThenRising[i].out);
        const double hi = std::max(flatThenRising[i - 1].out, flatThenRising[i].out);
        for (double w = flatThenRising[i - 1].in; w <= flatThenRising[i].in; w += 0.25)
        {
            const double y = Eval(flatThenRising, w, Interp::ModifiedAkima);
            EXPECT_GE(y, lo - 1e-9) << w;
            EXPECT_LE(y, hi + 1e-9) << w;
        }
    }
    // The flat start stays exactly flat.
    EXPECT_DOUBLE_EQ(Eval(flatThenRising, 45, Interp::ModifiedAkima), 10.0);
}

TEST(Calibration, CubicsPassThroughTheirPointsAndDifferBetween)
{
    const Points points{{1, 5}, {40, 60}, {64, 70}, {127, 127}};
    for (Interp interpolation : {Interp::Pchip, Interp::ModifiedAkima})
        for (const auto& p : points)
            EXPECT_NEAR(Eval(points, p.in, interpolation), p.out, 1e-9);
    // Linear gives about 31.8 here. The gap shows that the cubic does not simply fall back to
    // straight lines.
    EXPECT_GT(std::abs(Eval(points, 20, Interp::Pchip) - Eval(points, 20, Interp::Linear)), 0.1);
}

TEST(Calibration, DefaultPointsAndLevels)
{
    // The default points lie on the diagonal, so a new curve passes its points through unchanged.
    // Types without editable points return an empty list.
    EXPECT_EQ(Modifier::DefaultCurvePoints(CurveType::Custom), (Points{{1, 1}, {33, 33}, {64, 64}, {96, 96}, {127, 127}}));
    EXPECT_EQ(Modifier::DefaultCurvePoints(CurveType::CalibrationStandard),
              (Points{{5, 5}, {45, 45}, {75, 75}, {90, 90}, {127, 127}}));
    EXPECT_EQ(Modifier::DefaultCurvePoints(CurveType::CalibrationAdvanced),
              (Points{{5, 5}, {30, 30}, {45, 45}, {60, 60}, {75, 75}, {90, 90}, {108, 108}, {127, 127}}));
    EXPECT_EQ(Modifier::DefaultCurvePoints(CurveType::CalibrationSimple), (Points{{5, 5}, {60, 60}, {127, 127}}));
    EXPECT_TRUE(Modifier::DefaultCurvePoints(CurveType::Profile).empty());
    EXPECT_TRUE(Modifier::DefaultCurvePoints(CurveType::Power).empty());

    // The result depends on the type: 3 gives 5 for the standard curve and 1 gives 3 for the
    // simple one. A number past the simple curve's three points, here 5, comes back as it is.
    EXPECT_EQ(Tavrin::CalibrationCurvePointLevel(CurveType::CalibrationStandard, 3), 5);
    EXPECT_EQ(Tavrin::CalibrationCurvePointLevel(CurveType::CalibrationSimple, 1), 3);
    EXPECT_EQ(Tavrin::CalibrationCurvePointLevel(CurveType::CalibrationSimple, 5), 5);
    EXPECT_EQ(Tavrin::CalibrationCurvePointLevel(CurveType::CalibrationAdvanced, 6), 6);
}

TEST(Calibration, EnsureCurvePointStorageFitsTheListToTheType)
{
    Modifier m;
    m.curveType = CurveType::CalibrationStandard;
    // Eight points for a type that has five: the count does not fit, so the whole list is replaced
    // by the type's defaults.
    m.curvePoints = Modifier::DefaultCurvePoints(CurveType::CalibrationAdvanced);
    m.EnsureCurvePointStorage();
    EXPECT_EQ(m.curvePoints, Modifier::DefaultCurvePoints(CurveType::CalibrationStandard));

    m.curveType = CurveType::Custom;
    // A custom curve may vary in length, but one point is too few and brings back the defaults.
    m.curvePoints = {{3, 3}};
    m.EnsureCurvePointStorage();
    EXPECT_EQ(m.curvePoints, Modifier::DefaultCurvePoints(CurveType::Custom));

    // Seven points are an allowed custom count, so the edited values must survive.
    const Points seven{{1, 1}, {20, 40}, {40, 50}, {60, 60}, {80, 90}, {100, 100}, {127, 120}};
    m.curvePoints = seven;
    m.EnsureCurvePointStorage();
    EXPECT_EQ(m.curvePoints, seven);

    m.curvePoints.clear();
    // Twenty points are over the limit for a custom curve, and the list is cut to 16. The largest
    // value, 19 * 6 = 114, fits the 8-bit fields.
    for (int i = 0; i < 20; ++i)
        m.curvePoints.push_back({static_cast<std::uint8_t>(i * 6), static_cast<std::uint8_t>(i * 6)});
    m.EnsureCurvePointStorage();
    EXPECT_EQ(m.curvePoints.size(), 16u);

    // For a profile the stored list is left alone, although the type has no default points.
    m.curveType = CurveType::Profile;
    m.curvePoints = {{3, 3}};
    m.EnsureCurvePointStorage();
    EXPECT_EQ(m.curvePoints.size(), 1u);
}

TEST(Calibration, SetCustomCurvePointCountResamplesTheCurve)
{
    Modifier m;
    m.curveType = CurveType::Custom;
    m.calibrationInterpolation = Interp::Linear;
    m.curvePoints = {{1, 20}, {64, 90}, {127, 110}};
    // A count of 1 is raised to 2, which keeps just the two ends of the curve.
    m.SetCustomCurvePointCount(1);
    EXPECT_EQ(m.curvePoints, (Points{{1, 20}, {127, 110}}));

    // A count of 40 is limited to 16. The new points still run from the first input to the last.
    m.SetCustomCurvePointCount(40);
    ASSERT_EQ(m.curvePoints.size(), 16u);
    EXPECT_EQ(m.curvePoints.front().in, 1);
    EXPECT_EQ(m.curvePoints.back().in, 127);

    m.curvePoints.clear();
    m.calibrationInterpolation = Interp::ModifiedAkima;
    // With no points the curve returns its input, so sampling it at 1, 64 and 127 gives the
    // diagonal.
    m.SetCustomCurvePointCount(3);
    EXPECT_EQ(m.curvePoints, (Points{{1, 1}, {64, 64}, {127, 127}}));

    // Outputs are kept at 1 or above.
    m.calibrationInterpolation = Interp::Linear;
    m.curvePoints = {{1, 0}, {127, 0}};
    m.SetCustomCurvePointCount(4);
    for (const auto& p : m.curvePoints)
        EXPECT_EQ(p.out, 1);
}
