// State of the modifier editors that the core touches before those windows
// exist in the program: the calibration assistant's capture state. The
// editor units take it over when they land (and this unit goes away with
// them). Main thread only.
#pragma once

#include <array>
#include <cstdint>

// The velocity calibration assistant of the modifier editor. The tick adds
// the input note-ons of the chosen port while it is open and capturing.
struct CalibrationAssistantState
{
    bool open = false;
    std::uint64_t routeUniqueId = ~std::uint64_t{0};
    std::uint64_t modifierUniqueId = ~std::uint64_t{0};
    std::uint64_t inputPortUniqueId = ~std::uint64_t{0};
    // Captured note-ons by velocity.
    std::array<float, 128> velocityHistogram{};
    std::uint32_t sampleCount = 0;
    // 1 = capturing.
    int phase = 0;
};

inline constexpr int kCalibrationPhaseCapturing = 1;

extern CalibrationAssistantState g_calibrationAssistant;

namespace UiServicesPending
{
void ResetForTesting();
}
