#include "app/UiServicesPending.h"

CalibrationAssistantState g_calibrationAssistant;
AppMessageBox g_messageBox;

namespace UiServicesPending
{
void ResetForTesting()
{
    g_calibrationAssistant = CalibrationAssistantState{};
    g_messageBox = AppMessageBox{};
}
} // namespace UiServicesPending
