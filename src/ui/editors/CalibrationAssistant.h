// The velocity calibration assistant of the modifier editor: a modal that
// asks the player to play one input port ten times at each dynamic level of
// a calibration curve, shows the running mean velocity, refuses a level that
// is not louder than the one before, and finally writes the measured
// velocities into the curve's points.
//
// The state is process-wide: the editor draws it and the tick
// (app/EventPump.cpp) adds the note-ons of the chosen port while measuring.
// Main thread only, without locking.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "model/Modifier.h"

struct Route;

struct CalibrationAssistantState
{
    // Shown; also the modal's open flag (its close button clears it).
    bool open = false;
    std::uint64_t routeId = ~std::uint64_t{0};
    std::uint64_t modifierId = ~std::uint64_t{0};
    // The port whose note-ons are measured; -1 = none.
    std::uint64_t inputPortId = ~std::uint64_t{0};
    // Measured note-ons per velocity 0..127 at the current level.
    std::array<float, 128> histogram{};
    std::uint32_t sampleCount = 0;
    // Levels done: the index of the point being measured.
    std::uint64_t step = 0;
    // The accepted mean of each point; sized to the point count at Begin.
    std::vector<std::uint8_t> capturedVelocities;
    // kCalibrationPhase*.
    std::int32_t phase = 0;
};

inline constexpr std::int32_t kCalibrationPhaseIntroduction = 0;
inline constexpr std::int32_t kCalibrationPhaseMeasuring = 1;
inline constexpr std::int32_t kCalibrationPhaseComplete = 2;

// Note-ons needed per level.
inline constexpr std::uint32_t kCalibrationAssistantSampleCount = 10;

extern CalibrationAssistantState g_calibrationAssistant;

namespace CalibrationAssistant {

// Points of a calibration curve: 5 standard, 8 advanced, 3 simple; 0 for
// every other curve type.
std::size_t PointCount(Tavrin::CurveType type);

// Every histogram entry and the sample count back to 0.
void ClearSamples(CalibrationAssistantState& state);
// Closed, no ids, step 0, no samples, no captured velocities (storage
// released), phase 0.
void Reset(CalibrationAssistantState& state);
// What the assistant button does: reset, then open for this modifier.
void Open(std::uint64_t routeId, std::uint64_t modifierId);

// The mean velocity of the samples: the sum of velocity x count (whole
// counts) over the sample count, rounded half away from zero, clamped to
// 0..127; 0 without samples.
int MeanVelocity(const CalibrationAssistantState& state);

// A note-on the on-screen keyboard plays, at the velocity it sends. Its
// notes enter the routes as not coming from a device, so they are never
// recorded as input events, which is what the assistant measures: while it
// measures the keyboard's port, the keyboard hands its note-ons here and
// each counts as a sample, as a note-on from a device's port does.
void CaptureOnscreenKeyboardNoteOn(std::uint8_t velocity);

// The modifier the assistant calibrates: the entry with `modifierId` in the
// route's own chain or in any of its input or output port chains; null when
// there is none.
Tavrin::Modifier* FindModifier(Route& route, std::uint64_t modifierId);

// What the last drawn frame of the modal showed (empty where it showed
// nothing of the kind).
struct Shown {
    std::string portLabel;     // the port picker's current entry
    bool portMissing = false;  // ... the chosen port is gone
    std::string prompt;        // "play ten notes at ..."
    float levelGlyphSize = 0;  // the pixel size the prompt's level is shown at beside it
    std::string mustIncrease;  // the refusal of a level not louder
    int count = 0;             // the samples knob
    int mean = 0;              // the velocity knob
};
const Shown& ShownForTesting();

// The assistant closed and reset, the port filter empty, nothing shown.
void ResetForTesting();

} // namespace CalibrationAssistant

// Draws the modal for `route` when the assistant is open for it (call
// inside the route's modifier editor windows, after the chain list). A
// modifier that is gone or no longer a calibration curve, or whose curve
// type changed since measuring began, resets the assistant without writing.
void RenderCalibrationAssistant(Route* route);
