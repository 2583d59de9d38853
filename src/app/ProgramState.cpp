/*
 * Defines the shared program state with its start values; the reset restores them, except that the
 * port list ends empty.
 */
#include "app/ProgramState.h"

#include "midi/MidiSession.h"

std::vector<Route> g_routes;
std::vector<Port> g_ports{MakeVirtualKeyboardInputPort()};
std::atomic<std::uint16_t> g_internalClockBpm{kDefaultInternalClockBpm};
std::atomic<std::uint16_t> g_globalScalePitchMask{kAllPitchClassesMask};
std::atomic<std::uint8_t> g_globalScaleRoot{0};
bool g_windowVisible = true;

namespace ProgramState {
void ResetForTesting()
{
    g_routes.clear();
    g_ports.clear();
    // Each atomic is stored separately, so the three do not change as one step.
    g_internalClockBpm.store(kDefaultInternalClockBpm);
    g_globalScalePitchMask.store(kAllPitchClassesMask);
    g_globalScaleRoot.store(0);
    g_windowVisible = true;
}
} // namespace ProgramState
