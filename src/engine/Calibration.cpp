/*
 * Turns lists of input/output points into value curves and keeps those lists at a length that
 * suits their curve type. Evaluation sorts its own copy of the points, finds the segment around
 * the input, then holds a value, interpolates linearly or blends a cubic whose tangents come from
 * neighbouring segment slopes. Points use a scale where 127 is full, while evaluation takes and
 * returns 0 to 1. Resizing a custom list goes back through the evaluator to sample the old curve.
 */
#include "engine/Calibration.h"

#include <algorithm>
#include <cmath>

namespace Tavrin {

namespace {

using CurvePoint = Modifier::CurvePoint;
using Interpolation = Modifier::CalibrationInterpolation;

// Slope of segment j (0 when both ends share their input).
double Secant(const std::vector<CurvePoint>& p, int j)
{
    const int dx = static_cast<int>(p[j + 1].in) - static_cast<int>(p[j].in);
    if (dx == 0)
        return 0.0;
    return (static_cast<double>(p[j + 1].out) - static_cast<double>(p[j].out)) / dx;
}

double Input(const std::vector<CurvePoint>& p, int k)
{
    return static_cast<double>(p[k].in);
}

// Secants extended linearly past both ends, as the modified Akima weights
// look two segments to each side.
double ExtendedSecant(const std::vector<CurvePoint>& p, int j)
{
    const int n = static_cast<int>(p.size());
    if (j < 0)
    {
        // Needs at least three points, because the second segment sets the trend: with starting
        // slopes 1 and 3, segment -1 gets -1 and segment -2 gets -3.
        const double d0 = Secant(p, 0);
        return d0 + j * (Secant(p, 1) - d0);
    }
    if (j > n - 2)
    {
        const double dLast = Secant(p, n - 2);
        return dLast + (j - n + 2) * (dLast - Secant(p, n - 3));
    }
    return Secant(p, j);
}

// The slope on each side is weighted by how uneven and steep the other side is, so the calmer side
// wins. Slopes 0, 0, 2, 2 around the point give w1 = 2 and w2 = 0, hence tangent 0, and the flat
// run stays flat.
double AkimaTangent(const std::vector<CurvePoint>& p, int k)
{
    const double dm2 = ExtendedSecant(p, k - 2);
    const double dm1 = ExtendedSecant(p, k - 1);
    const double d0 = ExtendedSecant(p, k);
    const double dp1 = ExtendedSecant(p, k + 1);
    const double w1 = std::fabs(dp1 - d0) + 0.5 * std::fabs(dp1 + d0);
    const double w2 = std::fabs(dm1 - dm2) + 0.5 * std::fabs(dm1 + dm2);
    if (w1 + w2 > 0.0)
        return (w1 * dm1 + w2 * d0) / (w1 + w2);
    // Both weights are zero only when all four slopes are zero, so this yields 0 instead of
    // dividing 0 by 0.
    return (dm1 + d0) / 2.0;
}

// One-sided three-point end tangent, kept from overshooting. A flat end
// segment gets a flat tangent: the three-point formula would give it the
// opposite slope of its neighbour and dip below (or rise above) the flat run.
double PchipEndTangent(double h0, double h1, double d0, double d1)
{
    if (d0 == 0.0)
        return 0.0;
    // A nonzero d0 implies a nonzero h0, so the divisor cannot be zero here.
    const double m = ((2.0 * h0 + h1) * d0 - h0 * d1) / (h0 + h1);
    // With h0 = h1 = 1, d0 = 1 and d1 = 5 the formula gives -1, against the segment's own
    // direction, so 0 is used. With d1 = -5 it gives 4, which the limit below cuts to 3.
    if ((d0 > 0.0) != (m > 0.0))
        return 0.0;
    return d0 > 0.0 ? std::min(m, 3.0 * d0) : std::max(m, 3.0 * d0);
}

double PchipTangent(const std::vector<CurvePoint>& p, int k)
{
    const int n = static_cast<int>(p.size());
    if (k == 0)
        return PchipEndTangent(Input(p, 1) - Input(p, 0), Input(p, 2) - Input(p, 1), Secant(p, 0), Secant(p, 1));
    if (k == n - 1)
        return PchipEndTangent(Input(p, n - 1) - Input(p, n - 2), Input(p, n - 2) - Input(p, n - 3), Secant(p, n - 2),
                               Secant(p, n - 3));
    const double dl = Secant(p, k - 1);
    const double dr = Secant(p, k);
    // A flat side or a change of direction gets a flat tangent, so the curve does not swing past
    // the point. This also keeps zeros out of the divisions below.
    if (dl == 0.0 || dr == 0.0 || (dl > 0.0) != (dr > 0.0))
        return 0.0;
    const double hL = Input(p, k) - Input(p, k - 1);
    const double hR = Input(p, k + 1) - Input(p, k);
    const double wL = 2.0 * hR + hL;
    const double wR = hR + 2.0 * hL;
    // Weighted harmonic mean, which leans toward the gentler slope: equal spacing with slopes 1
    // and 3 gives 6 / (3 + 1) = 1.5 rather than 2.
    return (wL + wR) / (wL / dl + wR / dr);
}

} // namespace

int CalibrationCurvePointLevel(CurveType type, int index)
{
    static constexpr int kStandard[] = {0, 2, 4, 5, 7};
    static constexpr int kSimple[] = {0, 3, 7};
    if (type == CurveType::CalibrationStandard && index >= 0 && index < 5)
        return kStandard[index];
    if (type == CurveType::CalibrationSimple && index >= 0 && index < 3)
        return kSimple[index];
    return index;
}

double EvaluateCurvePoints(std::vector<CurvePoint> points, double x, Interpolation interpolation)
{
    x = std::clamp(x, 0.0, 1.0);
    if (points.empty())
        return x;
    std::sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.in < b.in; });

    const bool step = interpolation == Interpolation::Step;
    const double w = 127.0 * x;
    const CurvePoint first = points.front();
    const CurvePoint last = points.back();
    // A step curve switches to a point's output at that point's own input, so reaching the last
    // input already selects the last point. The other modes let equality fall through to the right
    // end of the final segment.
    if (step ? w >= last.in : w > last.in)
        return last.out / 127.0;
    if (w < first.in)
        return first.out / 127.0;

    const int n = static_cast<int>(points.size());
    int i = 1;
    while (i < n && !(step ? points[i].in > w : points[i].in >= w))
        ++i;
    // Only a single point reaches this at exactly its own input: it gives its
    // output there as it does everywhere else.
    if (i >= n)
        return last.out / 127.0;

    const double x0 = points[i - 1].in;
    const double y0 = points[i - 1].out;
    const double x1 = points[i].in;
    const double y1 = points[i].out;
    // Reached when the first two points share an input and w equals it; any later segment the loop
    // picks starts below its end. Without this return, h would be 0 and s undefined.
    if (x0 == x1)
        return y1 / 127.0;
    const double h = x1 - x0;
    const double s = (w - x0) / h;

    if (step)
        return y0 / 127.0;
    // Two points form a single segment, but the tangent helpers read a second one and would index
    // past the list.
    if (interpolation == Interpolation::Linear || n == 2)
        return std::clamp((y0 + s * (y1 - y0)) / 127.0, 0.0, 1.0);

    const bool akima = interpolation == Interpolation::ModifiedAkima;
    const double t0 = akima ? AkimaTangent(points, i - 1) : PchipTangent(points, i - 1);
    const double t1 = akima ? AkimaTangent(points, i) : PchipTangent(points, i);
    const double s2 = s * s;
    const double s3 = s2 * s;
    // Cubic Hermite blend; h converts tangents from per input unit to per segment. With y0 = 20,
    // y1 = 60, h = 40, t0 = 2 and t1 = 0, s = 0.5 gives 40 + 40 * 2 / 8 = 50.
    const double y = (2 * s3 - 3 * s2 + 1) * y0 + (s3 - 2 * s2 + s) * h * t0 + (3 * s2 - 2 * s3) * y1 + (s3 - s2) * h * t1;
    // Akima tangents can push the cubic beyond its end points, so it is held between them. The
    // other tangents are at most three times the adjacent slopes, which already keeps a segment
    // monotonic.
    if (akima)
        return std::clamp(y, std::min(y0, y1), std::max(y0, y1)) / 127.0;
    return std::clamp(y / 127.0, 0.0, 1.0);
}

double Modifier::EvalCalibration(std::vector<CurvePoint> points, double x, CalibrationInterpolation interpolation) const
{
    return EvaluateCurvePoints(std::move(points), x, interpolation);
}

std::vector<Modifier::CurvePoint> Modifier::DefaultCurvePoints(CurveType type)
{
    std::vector<CurvePoint> points;
    switch (type)
    {
    case CurveType::Custom:
        for (int i = 0; i < 5; ++i)
        {
            // Spreads the points over 1 to 127, halves rounding up: 1, 33, 64, 96, 127. Input
            // equals output, so the default curve changes nothing.
            const auto v = static_cast<std::uint8_t>(std::lround(1.0 + 126.0 * i / 4.0));
            points.push_back({v, v});
        }
        break;
    case CurveType::CalibrationStandard:
    case CurveType::CalibrationAdvanced:
    case CurveType::CalibrationSimple: {
        const int count = type == CurveType::CalibrationStandard ? 5 : type == CurveType::CalibrationAdvanced ? 8 : 3;
        for (int i = 0; i < count; ++i)
        {
            const std::uint8_t v = kDefaultCurvePointValues[CalibrationCurvePointLevel(type, i)];
            points.push_back({v, v});
        }
        break;
    }
    default:
        break;
    }
    return points;
}

void Modifier::ResetCurvePoints(CurveType type)
{
    curvePoints = DefaultCurvePoints(type);
}

// A calibration list of the wrong length is replaced by defaults, losing its edits, since each
// point stands for a fixed level. Types not listed keep whatever points they have.
void Modifier::EnsureCurvePointStorage()
{
    const std::size_t size = curvePoints.size();
    switch (curveType)
    {
    case CurveType::CalibrationStandard:
        if (size != 5)
            ResetCurvePoints(curveType);
        break;
    case CurveType::CalibrationAdvanced:
        if (size != 8)
            ResetCurvePoints(curveType);
        break;
    case CurveType::CalibrationSimple:
        if (size != 3)
            ResetCurvePoints(curveType);
        break;
    case CurveType::Custom:
        if (size < static_cast<std::size_t>(kMinCustomCurvePoints))
            ResetCurvePoints(curveType);
        else if (size > static_cast<std::size_t>(kMaxCustomCurvePoints))
            SetCustomCurvePointCount(kMaxCustomCurvePoints);
        break;
    default:
        break;
    }
}

// Uses the current calibrationInterpolation to read the old curve, so that setting must be in
// place before the call. A list already at the target length is left untouched.
void Modifier::SetCustomCurvePointCount(int count)
{
    const int target = std::clamp(count, kMinCustomCurvePoints, kMaxCustomCurvePoints);
    if (curvePoints.empty())
        curvePoints = DefaultCurvePoints(CurveType::Custom);
    if (curvePoints.size() == static_cast<std::size_t>(target))
        return;

    // Sample the old curve at evenly spaced inputs so it keeps its shape.
    const std::vector<CurvePoint> old = curvePoints;
    std::vector<CurvePoint> resampled;
    resampled.reserve(target);
    for (int i = 0; i < target; ++i)
    {
        // The lower bound of two points keeps target - 1 above zero. A target of 3 gives inputs 1,
        // 64 and 127.
        const long in = std::lround(1.0 + 126.0 * i / (target - 1));
        const long out = std::lround(127.0 * EvalCalibration(old, in / 127.0, calibrationInterpolation));
        // Outputs are kept at 1 or more, so an old output of 0 comes back as 1.
        resampled.push_back({static_cast<std::uint8_t>(in), static_cast<std::uint8_t>(std::clamp(out, 1L, 127L))});
    }
    curvePoints = std::move(resampled);
}

} // namespace Tavrin
