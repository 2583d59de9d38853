#pragma once

// Value curves of velocity, aftertouch and controller modifiers. The member
// `Tavrin::Modifier::ApplyValueCurve` is defined in Curves.cpp; the function
// curves are also offered on their own for previews.

#include "model/Modifier.h"

namespace Tavrin {

// Power, logarithmic, sigmoid, compress/expand, crossfade and bell: curves
// given by a formula and the input and output ranges (the others are point
// curves).
constexpr bool IsFunctionCurve(CurveType type)
{
    const auto t = static_cast<unsigned>(type);
    return t < 16 && ((0x387u >> t) & 1u) != 0;
}

struct FunctionCurveShape
{
    CurveType type = CurveType::Power;
    double strength = 0.0; // signed amount of power, log, sigmoid, compress/expand, crossfade
    double width = 0.3;    // bell width
    double shape = 2.0;    // bell exponent
    bool invert = false;   // mirrored power and log curves
};

// y of a function curve at position t (0..1 inside the input range; values
// outside are treated as the curve says). Point-curve types give t.
double EvaluateFunctionCurve(const FunctionCurveShape& shape, double t);

} // namespace Tavrin
