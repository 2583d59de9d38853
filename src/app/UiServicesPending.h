// State and services of the main window and the modifier editors that the
// core touches before those windows exist in the program: the calibration
// assistant's capture state, the application message box and the three
// monitoring functions the tick asks. The window units take these over when
// they land (and this unit goes away with them).
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "app/MonitoringData.h"
#include "engine/ActivityRecording.h"
#include "model/EditorState.h"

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

// The stages a monitor compares for a note: (before, after). The whole path
// (route -1 or -2, or port -1): as received -> as sent; an input port: as
// received -> after the input-port chain; an output port: after the route
// chain -> as sent.
std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const NoteStages& stages);

// Pedals of g_pedalStates seen by the target: the largest value of
// controller 64 in bits 0-7, of 66 in bits 8-15 and of 67 in bits 16-23.
std::uint32_t GetPedalStates(const MonitoringTarget& target);

// Whether the target hears the highlighted key. On an input port only notes
// played into it count (not those an arpeggiator generated).
bool IsMonitored(const MonitoringTarget& target, const KeyHighlight& highlight);

namespace UiServicesPending
{
void ResetForTesting();
}
