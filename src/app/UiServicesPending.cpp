#include "app/UiServicesPending.h"

#include <algorithm>

CalibrationAssistantState g_calibrationAssistant;
AppMessageBox g_messageBox;

namespace
{
constexpr std::uint64_t kEveryRoute = ~std::uint64_t{0};
constexpr std::uint64_t kNoRoute = ~std::uint64_t{1};
constexpr std::uint64_t kEveryPort = ~std::uint64_t{0};

std::uint8_t PedalByte(double value)
{
    if (!(value > 0.0))
        return 0;
    return static_cast<std::uint8_t>(std::min(value, 127.0));
}
} // namespace

std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const NoteStages& stages)
{
    const auto& s = stages.stages;
    if (target.routeUniqueId == kEveryRoute || target.routeUniqueId == kNoRoute ||
        target.portUniqueId == kEveryPort)
        return {s[kNoteStageReceived], s[kNoteStageSent]};
    if (target.isInput)
        return {s[kNoteStageReceived], s[kNoteStageAfterInputChain]};
    return {s[kNoteStageAfterRouteChain], s[kNoteStageSent]};
}

std::uint32_t GetPedalStates(const MonitoringTarget& target)
{
    if (target.routeUniqueId == kNoRoute)
        return 0;
    std::uint8_t sustain = 0;
    std::uint8_t sostenuto = 0;
    std::uint8_t soft = 0;
    for (const Event& pedal : g_pedalStates) {
        if (target.routeUniqueId != kEveryRoute) {
            if (pedal.routeId != target.routeUniqueId)
                continue;
            if (target.portUniqueId != kEveryPort) {
                const std::uint64_t port = target.isInput ? pedal.inputPortId : pedal.portId;
                if (port != target.portUniqueId)
                    continue;
            }
        }
        const std::uint8_t value = PedalByte(pedal.stages[kNoteStageSent].value);
        switch (pedal.stages[kNoteStageSent].note) {
        case 64: sustain = std::max(sustain, value); break;
        case 66: sostenuto = std::max(sostenuto, value); break;
        case 67: soft = std::max(soft, value); break;
        default: break;
        }
    }
    return static_cast<std::uint32_t>(sustain) | (static_cast<std::uint32_t>(sostenuto) << 8) |
           (static_cast<std::uint32_t>(soft) << 16);
}

bool IsMonitored(const MonitoringTarget& target, const KeyHighlight& highlight)
{
    if (target.routeUniqueId == kEveryRoute)
        return true;
    if (highlight.routeUniqueId != target.routeUniqueId)
        return false;
    if (target.portUniqueId == kEveryPort)
        return true;
    if (target.isInput)
        return highlight.inputPortUniqueId == target.portUniqueId && highlight.stages.marker == 0;
    return highlight.portUniqueId == target.portUniqueId;
}

namespace UiServicesPending
{
void ResetForTesting()
{
    g_calibrationAssistant = CalibrationAssistantState{};
    g_messageBox = AppMessageBox{};
}
} // namespace UiServicesPending
