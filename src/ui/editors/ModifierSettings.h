// What the modifier editor draws inside one modifier's open section after
// its action row: the filtering section (channels and keys) and the settings
// of the modifier's type (response curves with their knobs, profiles,
// calibration points and the inline graph; transposition; output channel;
// scale snapping; Lua scripts), and the calibration assistant of the
// editor's route. Main thread only, inside the editor window (the record
// functions work anywhere on the main thread).
//
// Drawing never writes: the controls show a normalised copy of the record
// (curve type allowed for the kind, strength in range, ranges ordered, point
// lists fitted, ...) and the whole copy is stored only when the user edits
// something, so opening an editor leaves the route set as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/Modifier.h"
#include "model/Profiles.h"
#include "model/Route.h"
#include "ui/FilteredPopup.h"
#include "ui/KnobGrid.h"

// The body of one open modifier section, inside its "ModifierSettingsChild"
// after the action row. `modifier` is an element of the edited chain and
// stays valid for the call (the body never inserts into or removes from the
// chain).
void DrawModifierSettings(Route& route, Tavrin::Modifier& modifier);

// After the chain list, inside the editor window: the calibration assistant
// when it is open for this route.
void DrawModifierEditorCalibrationAssistant(Route& route, std::vector<Tavrin::Modifier>& chain);

// The curve types in the order every curve-type picker offers them:
// compress/expand, crossfade, bell, power, logarithmic, sigmoid, calibration
// simple, standard, advanced, custom, profile.
inline constexpr std::array<Tavrin::CurveType, Tavrin::kCurveTypeCount> kCurveTypeValues = {
    Tavrin::CurveType::CompressExpand,      Tavrin::CurveType::Crossfade,
    Tavrin::CurveType::Bell,                Tavrin::CurveType::Power,
    Tavrin::CurveType::Logarithmic,         Tavrin::CurveType::Sigmoid,
    Tavrin::CurveType::CalibrationSimple,   Tavrin::CurveType::CalibrationStandard,
    Tavrin::CurveType::CalibrationAdvanced, Tavrin::CurveType::Custom,
    Tavrin::CurveType::Profile,
};

// The interpolations in knob order: linear, modified Akima, PCHIP, step.
inline constexpr std::array<Tavrin::Modifier::CalibrationInterpolation, 4> kCurveInterpolations = {
    Tavrin::Modifier::CalibrationInterpolation::Linear,
    Tavrin::Modifier::CalibrationInterpolation::ModifiedAkima,
    Tavrin::Modifier::CalibrationInterpolation::Pchip,
    Tavrin::Modifier::CalibrationInterpolation::Step,
};

// The eight dynamic levels ppp to fff as glyphs of the music font (UTF-8).
extern const std::array<const char*, 8> kCurvePointNames;

// Whether the modifier is a response curve (velocity, aftertouch or
// controller curve).
bool IsCurveModifier(Tavrin::ModifierType type);
// Whether a curve modifier of `type` offers `curveType`: velocity curves
// every type; aftertouch curves no calibration types; controller curves no
// point-based types. False for any other modifier type or a curve type past
// the last.
bool IsCurveTypeAllowed(Tavrin::ModifierType type, Tavrin::CurveType curveType);

struct CurveStrengthRange {
    double minimum = 0.0;
    double maximum = 0.0;
};
// The strength knob's range of an analytic curve: power -10..10,
// compress/expand and crossfade -3..3, the others -100..100.
CurveStrengthRange CurveStrengthRangeOf(Tavrin::CurveType type);

// The record as the settings show it, with every stored value the controls
// cannot show corrected: a curve type past the last or not offered for the
// kind becomes power; then (not for filter-only velocity and controller
// curves) point lists fitted to their curve type, a new profile curve takes
// the first profile, an analytic curve's strength is clamped into its range
// and its input and output ranges are put in order with 0 read as 1, a
// transposition below -127 becomes -127 and an output channel above 15
// becomes 15. Reads the profile tables; changes nothing.
Tavrin::Modifier NormalizeModifierSettings(const Tavrin::Modifier& modifier);
// The same on the record itself.
void NormalizeModifierSettingsInPlace(Tavrin::Modifier& modifier);

// A pick in the curve-type picker, on the record: adopts a profile when
// switching to profiles, resets the points after leaving a profile or when
// entering or leaving a custom curve, and takes modified Akima when leaving
// an analytic curve for a point curve. Picking the current type changes
// nothing.
void ApplyCurveTypeChange(Tavrin::Modifier& modifier, Tavrin::CurveType curveType);

// The display text of a profile's category: the text of
// "modifier.profile_category." + the category in lower-case letters and
// digits with every other run of bytes as one "_" (none at the end), or the
// category itself when no table has that key.
std::string LocalizedVelocityProfileCategory(const Tavrin::VelocityProfile& profile);

// The interpolation knob of point curves in a knob grid; true when `value`
// changed.
bool DrawCurveInterpolationKnob(const KnobGridLayout& layout, int group, int item, int count,
                                Tavrin::Modifier::CalibrationInterpolation& value);

namespace ModifierSettings {
// The picker filters and the profile list back to their start.
void ResetForTesting();
// The profile picker's rows as last built, and how many times they were
// built.
const std::vector<FilteredPopupItem>& ProfileItemsForTesting();
int ProfileItemBuildCountForTesting();
} // namespace ModifierSettings
