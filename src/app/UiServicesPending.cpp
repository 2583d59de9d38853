/*
 * Defines the calibration assistant's one shared state and returns it to its defaults.
 */
#include "app/UiServicesPending.h"

CalibrationAssistantState g_calibrationAssistant;

namespace UiServicesPending
{
void ResetForTesting()
{
    g_calibrationAssistant = CalibrationAssistantState{};
}
} // namespace UiServicesPending
