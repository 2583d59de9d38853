/*
 * Maps a modifier's incoming value through its selected curve and mixes the result with the
 * original. ApplyValueCurve optionally flips the value, scales it to a 0 to 1 position, evaluates
 * either a formula or a point list, scales back and blends by strength. The formula helpers work
 * purely on that position and share no state, so EvaluateFunctionCurve can run without a modifier.
 */
#include "engine/Curves.h"

#include <algorithm>
#include <cmath>

#include "engine/Calibration.h"

namespace Tavrin {

namespace {

// Here e is 1 or more. Inverting swaps the exponents and turns the curve half a turn, so it stays
// on the same side of the diagonal: for s = 1, u = 0.5 gives 0.25 plain and about 0.293 inverted.
double Power(double u, double s, double e, bool invert)
{
    double y;
    if (!invert)
        y = s >= 0 ? std::pow(u, e) : std::pow(u, 1.0 / e);
    else
        y = s >= 0 ? 1.0 - std::pow(1.0 - u, 1.0 / e) : 1.0 - std::pow(1.0 - u, e);
    return std::clamp(y, 0.0, 1.0);
}

double Logarithmic(double u, double s, bool invert)
{
    // Zero strength would make both a and l zero, and the formulas below 0 / 0.
    if (s == 0.0)
        return u;
    const double a = std::fabs(s);
    const double l = std::log1p(a);
    double y;
    // Both forms run from 0 to 1 and are inverses of each other: u = 0.5 gives 1/3 for s = 3 and
    // about 0.66 for s = -3.
    if (!invert)
        y = s >= 0 ? std::expm1(l * u) / a : std::log1p(a * u) / l;
    else
    {
        const double v = 1.0 - u;
        y = s >= 0 ? 1.0 - std::log1p(a * v) / l : 1.0 - std::expm1(l * v) / a;
    }
    return std::clamp(y, 0.0, 1.0);
}

double Sigmoid(double t, double s)
{
    if (s == 0.0)
        return t;
    // The end points are answered here because the logarithm below is not finite there.
    if (t <= 0.0)
        return 0.0;
    if (t >= 1.0)
        return 1.0;
    // t^k / (t^k + (1 - t)^k), written so that no exponential overflows.
    const double k = std::exp(0.05 * s);
    const double z = k * std::log((1.0 - t) / t);
    double y;
    if (z >= 0.0)
    {
        const double ez = std::exp(-z);
        y = ez / (1.0 + ez);
    }
    else
        y = 1.0 / (1.0 + std::exp(z));
    return std::min(y, 1.0);
}

// Follows an arc below the diagonal for positive s and above it for negative s. With e = 2, u =
// 0.6 gives 0.2 when s = 1, and u = 0.4 gives 0.8 when s = -1. The max calls stop rounding from
// feeding a negative base to a fractional power, which would give NaN.
double CompressExpand(double u, double s, double e)
{
    if (s >= 0)
    {
        const double p = std::pow(u, e);
        return 1.0 - std::pow(std::max(1.0 - p, 0.0), 1.0 / e);
    }
    const double p = std::pow(1.0 - u, e);
    return std::pow(std::max(1.0 - p, 0.0), 1.0 / e);
}

double Crossfade(double u, double s, double e)
{
    if (u < 0.5)
    {
        const double w = 2.0 * u;
        if (s >= 0)
            return 0.5 * std::pow(std::max(1.0 - std::pow(1.0 - w, e), 0.0), 1.0 / e);
        return 0.5 * (1.0 - std::pow(std::max(1.0 - std::pow(w, e), 0.0), 1.0 / e));
    }
    const double w = 2.0 * (u - 0.5);
    if (s >= 0)
        return 0.5 + 0.5 * (1.0 - std::pow(std::max(1.0 - std::pow(w, e), 0.0), 1.0 / e));
    return 0.5 + 0.5 * std::pow(std::max(1.0 - std::pow(1.0 - w, e), 0.0), 1.0 / e);
}

// 1 in the middle of the range, 0 at both ends.
double Bell(double t, double width, double shape)
{
    const double w = std::clamp(width, 0.05, 1.0);
    const double p = std::clamp(shape, 0.5, 6.0);
    const double d = t < 0.0 ? 0.5 : std::fabs(std::min(t, 1.0) - 0.5);
    const double g = std::exp(-std::pow(d / w, p));
    const double g0 = std::exp(-std::pow(0.5 / w, p));
    // Subtracting the end value g0 and rescaling makes the ends exactly 0. The limits on w and p
    // keep g0 below 1 (about 0.984 at w = 1, p = 6), so the divisor stays positive.
    return (g - g0) / (1.0 - g0);
}

double BoundedVelocity(std::uint8_t v)
{
    return std::clamp(static_cast<double>(v), 1.0, 127.0);
}

} // namespace

double EvaluateFunctionCurve(const FunctionCurveShape& shape, double t)
{
    const double u = std::clamp(t, 0.0, 1.0);
    const double s = shape.strength;
    const double e = std::fabs(s) + 1.0;
    switch (shape.type)
    {
    case CurveType::Power:
        return Power(u, s, e, shape.invert);
    case CurveType::Logarithmic:
        return Logarithmic(u, s, shape.invert);
    case CurveType::Sigmoid:
        // Sigmoid and Bell receive the unclamped t and deal with positions outside 0 to 1
        // themselves.
        return Sigmoid(t, s);
    case CurveType::CompressExpand:
        return CompressExpand(u, s, e);
    case CurveType::Crossfade:
        return Crossfade(u, s, e);
    case CurveType::Bell:
        return Bell(t, shape.width, shape.shape);
    default:
        return t;
    }
}

double Modifier::ApplyValueCurve(double x) const
{
    const bool functionCurve = IsFunctionCurve(curveType);
    const bool flip = curveFlip && functionCurve;
    // Without this, a point curve would raise 0 to 1, the lower limit applied to its output. A
    // flipped curve must go on, since 0 then maps to the top.
    if (x <= 0.0 && !flip)
        return x;

    // Velocities flip around 128 so that 1 maps to 127; controller values and
    // pressures around 127.
    const double k = (type == ModifierType::Aftertouch || type == ModifierType::ControllerCurve) ? 127.0 : 128.0;
    const double xf = flip ? k - x : x;
    double t = std::clamp(xf / 127.0, 0.0, 1.0);

    if (functionCurve)
    {
        const double a = BoundedVelocity(minInputVelocity);
        const double b = BoundedVelocity(maxInputVelocity);
        // A range of one value has no width to divide by, so the position is fixed. Otherwise,
        // limits 20 and 100 put 60 at 0.5.
        if (a == b)
            t = a / 127.0;
        else
            t = std::min(1.0, std::max(0.0, xf - a) / (b - a));
    }

    double y;
    switch (curveType)
    {
    case CurveType::CalibrationStandard:
    case CurveType::CalibrationAdvanced:
    case CurveType::CalibrationSimple:
    case CurveType::Custom:
        y = EvaluateCurvePoints(curvePoints.empty() ? DefaultCurvePoints(curveType) : curvePoints, t,
                                calibrationInterpolation);
        break;
    case CurveType::Profile:
        y = EvaluateCurvePoints(curvePoints, t, calibrationInterpolation);
        break;
    default:
        y = EvaluateFunctionCurve({curveType, curveStrength, curveWidth, curveShape, curveInvert}, t);
        break;
    }

    double v;
    if (functionCurve)
    {
        // Sorting the limits means that swapping them does not reverse the curve. With 20 and 100,
        // y = 0.25 gives 40.
        const double lo = std::min(BoundedVelocity(minOutputVelocity), BoundedVelocity(maxOutputVelocity));
        const double hi = std::max(BoundedVelocity(minOutputVelocity), BoundedVelocity(maxOutputVelocity));
        v = std::clamp(lo + y * (hi - lo), 0.0, 127.0);
    }
    else
        v = std::clamp(127.0 * y, 1.0, 127.0);

    // Blends with the unflipped input: x = 60, v = 100 and strength 0.25 give 70.
    const double result = x * (1.0 - strength) + strength * v;
    // Parameters read from a file are not range-checked: a curve that cannot
    // be evaluated leaves the value as it was.
    return std::isfinite(result) ? result : x;
}

} // namespace Tavrin
