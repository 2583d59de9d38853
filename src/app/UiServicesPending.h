// State and services of the main window and the modifier editors that the
// core touches before those windows exist in the program: the calibration
// assistant's capture state and the application message box. The window
// units take these over when they land (and this unit goes away with them).
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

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

// The application's modal message box.
struct AppMessageBox
{
    std::string title;
    std::string message;
    std::string actionLabel;
    // 0 none, 2 confirm quit.
    int actionCode = 0;
    // 1 = the warning look.
    int kind = 0;
    bool open = false;
};

inline constexpr int kMessageBoxActionNone = 0;
inline constexpr int kMessageBoxActionConfirmQuit = 2;
inline constexpr int kMessageBoxKindWarning = 1;

extern AppMessageBox g_messageBox;

namespace UiServicesPending
{
void ResetForTesting();
}
