#pragma once

// Point curves of modifiers (calibration standard, advanced and simple,
// profile and custom): evaluation with four interpolations, default point
// lists and fitting a list to its curve type. The member functions of
// `Tavrin::Modifier` that work on curve points are defined in Calibration.cpp.

#include <vector>

#include "model/Modifier.h"

namespace Tavrin {

inline constexpr int kMinCustomCurvePoints = 2;
inline constexpr int kMaxCustomCurvePoints = 16;

// Dynamic level (index into Modifier::kDefaultCurvePointValues) of point
// `index` of a calibration curve: standard 0, 2, 4, 5, 7; simple 0, 3, 7; any
// other type or index maps to the index itself.
int CalibrationCurvePointLevel(CurveType type, int index);

// The curve through `points` at input 127 x, divided by 127 (0..1). The
// points need not be sorted: the copy is sorted here. An empty list gives x.
double EvaluateCurvePoints(std::vector<Modifier::CurvePoint> points, double x,
                           Modifier::CalibrationInterpolation interpolation);

} // namespace Tavrin
