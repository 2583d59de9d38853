/*
 * Decides which events, lit keys and pedals a monitoring target takes in, and draws the button
 * that chooses the target. Both forms of IsMonitored go through Hears, while GetPedalStates makes
 * its own route and port tests. The chooser rebuilds its rows from g_routes and g_ports on each
 * call, looks up the stored target among them and writes the chosen row's target back through the
 * reference, so a stored target can change without a click.
 */
#include "ui/Monitoring.h"

#include <algorithm>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "midi/MidiSession.h"
#include "model/Presets.h"
#include "ui/IconGlyphs.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

FilteredPopupFilter g_monitoringFilter = {};

// Truncates to 0-127: 63.9 gives 63 and 200 gives 127. The negated comparison also sends NaN to 0,
// which would otherwise reach the cast, where its result is undefined.
std::uint8_t PedalByte(double value)
{
    if (!(value > 0.0))
        return 0;
    return static_cast<std::uint8_t>(std::min(value, 127.0));
}

// The pointer leads into g_ports, so use it before that container changes. An unknown id gives
// null.
const Port* FindPort(std::uint64_t id)
{
    const auto found = std::find_if(g_ports.begin(), g_ports.end(), [&](const Port& port) { return port.uniqueId == id; });
    return found == g_ports.end() ? nullptr : &*found;
}

// The one rule both forms of IsMonitored follow.
bool Hears(const MonitoringTarget& target, std::uint64_t routeId, std::uint64_t outputPortId,
           std::uint64_t inputPortId, std::uint8_t marker)
{
    if (target.routeUniqueId == kMonitorAllRoutes)
        return true;
    // kMonitorNoRoute has no case of its own: it hears nothing because no real route may carry
    // that id. The same holds for kMonitorAllRoutes, so route ids must stay clear of both.
    if (routeId != target.routeUniqueId)
        return false;
    if (target.portUniqueId == kMonitorWholeRoute)
        return true;
    // The marker counts on the input side alone; a note with a nonzero marker is still heard by a
    // target on its output port.
    if (target.isInput)
        return inputPortId == target.portUniqueId && marker == 0;
    return outputPortId == target.portUniqueId;
}

} // namespace

// Picks the stages without asking whether the target hears the note; that is IsMonitored's part. A
// target of no route also gets the whole-path pair.
std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const NoteStages& stages)
{
    const auto& s = stages.stages;
    if (target.routeUniqueId == kMonitorAllRoutes || target.routeUniqueId == kMonitorNoRoute ||
        target.portUniqueId == kMonitorWholeRoute)
        return {s[kNoteStageReceived], s[kNoteStageSent]};
    if (target.isInput)
        return {s[kNoteStageReceived], s[kNoteStageAfterInputChain]};
    return {s[kNoteStageAfterRouteChain], s[kNoteStageSent]};
}

std::pair<NoteStage, NoteStage> GetMonitoredNote(const MonitoringTarget& target, const Event& event)
{
    NoteStages stages;
    stages.stages = event.stages;
    stages.marker = event.marker;
    return GetMonitoredNote(target, stages);
}

std::uint32_t GetPedalStates(const MonitoringTarget& target)
{
    if (target.routeUniqueId == kMonitorNoRoute)
        return 0;
    // Zero stands for a pedal that is up, and also for one that no matching event mentions.
    std::uint8_t sustain = 0;
    std::uint8_t sostenuto = 0;
    std::uint8_t soft = 0;
    for (const Event& pedal : g_pedalStates) {
        if (target.routeUniqueId != kMonitorAllRoutes) {
            if (pedal.routeId != target.routeUniqueId)
                continue;
            if (target.portUniqueId != kMonitorWholeRoute) {
                // Unlike Hears, this looks at the port alone and ignores the marker.
                const std::uint64_t port = target.isInput ? pedal.inputPortId : pedal.portId;
                if (port != target.portUniqueId)
                    continue;
            }
        }
        const std::uint8_t value = PedalByte(pedal.stages[kNoteStageSent].value);
        // For a pedal event the `note` field holds the controller number. Taking the largest value
        // keeps a pedal down while at least one matching event still holds it.
        switch (pedal.stages[kNoteStageSent].note) {
        case 64: sustain = std::max(sustain, value); break;
        case 66: sostenuto = std::max(sostenuto, value); break;
        default: soft = std::max(soft, value); break;
        }
    }
    // Sustain 127, sostenuto 0 and soft 64 give 0x40007F.
    return static_cast<std::uint32_t>(sustain) | (static_cast<std::uint32_t>(sostenuto) << 8) |
           (static_cast<std::uint32_t>(soft) << 16);
}

bool IsMonitored(const MonitoringTarget& target, const KeyHighlight& highlight)
{
    // Hears takes the output port before the input port. Both are plain 64-bit ids, so swapping
    // them would compile and match the wrong side.
    return Hears(target, highlight.routeUniqueId, highlight.portUniqueId, highlight.inputPortUniqueId,
                 highlight.stages.marker);
}

bool IsMonitored(const MonitoringTarget& target, const Event& event)
{
    return Hears(target, event.routeId, event.portId, event.inputPortId, event.marker);
}

void BuildMonitoringChoices(MonitoringChoices& into)
{
    // Rows are filled in place, so a chooser drawn every frame reuses the
    // rows' strings instead of allocating new ones.
    static const std::string kNoGroup;
    std::size_t count = 0;
    // Claims the next row, growing the vectors if needed, and returns its label for the caller to
    // fill. Use the reference at once: a later call may grow `items` and move the strings.
    const auto next = [&](const char* icon, const ImVec4& colour, const std::string& group,
                          const MonitoringTarget& target) -> std::string& {
        if (into.items.size() <= count)
            into.items.emplace_back();
        if (into.targets.size() <= count)
            into.targets.emplace_back();
        FilteredPopupItem& item = into.items[count];
        item.id = static_cast<std::int64_t>(count);
        // Every field is written, also for a row without an icon, because the reused row may hold
        // another route's icon and colour from the last call.
        item.icon.assign(icon != nullptr ? icon : "");
        item.iconColor = icon != nullptr ? colour : ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
        item.useIconColor = icon != nullptr;
        item.group.assign(group);
        into.targets[count] = target;
        ++count;
        return item.label;
    };
    // These two rows must stay first and in this order, as kMonitoringIndexAll (0) and
    // kMonitoringIndexNone (1) name them by position.
    next(nullptr, {}, kNoGroup, MonitoringTarget{kMonitorAllRoutes, kMonitorWholeRoute, false})
        .assign(Tavrin::Localization::Get("monitoring.all"));
    next(nullptr, {}, kNoGroup, MonitoringTarget{kMonitorNoRoute, kMonitorWholeRoute, false})
        .assign(Tavrin::Localization::Get("common.none"));
    for (const Route& route : g_routes) {
        next(Icons::kRoute, g_uiColors.accent, route.name, MonitoringTarget{route.uniqueId, kMonitorWholeRoute, false})
            .assign(route.name);
        const auto addPort = [&](std::uint64_t id, bool input) {
            // An unknown port is skipped before a row is claimed, so row numbers stay without
            // gaps.
            const Port* port = FindPort(id);
            if (port == nullptr)
                return;
            std::string& label = next(input ? Icons::kInputPort : Icons::kOutputPort,
                                      input ? g_uiColors.success : g_uiColors.info, route.name,
                                      MonitoringTarget{route.uniqueId, id, input});
            label.assign(route.name);
            label.append(" / ");
            label.append(GetPortDisplayName(*port));
        };
        for (const std::uint64_t id : route.inputs)
            addPort(id, true);
        for (const std::uint64_t id : route.outputs)
            addPort(id, false);
    }
    // Drops rows left from a longer earlier list: after 9 rows, a rebuild with 6 cuts both vectors
    // to 6.
    into.items.resize(count);
    into.targets.resize(count);
}

MonitoringChoices BuildMonitoringChoices()
{
    MonitoringChoices choices;
    BuildMonitoringChoices(choices);
    return choices;
}

std::uint64_t FindMonitoringChoice(const std::vector<MonitoringTarget>& targets, const MonitoringTarget& target,
                                   std::uint64_t fallbackIndex)
{
    const auto found = std::find(targets.begin(), targets.end(), target);
    if (found == targets.end())
        return fallbackIndex;
    return static_cast<std::uint64_t>(found - targets.begin());
}

void DrawMonitoringToolButton(MonitoringTarget& target, std::uint64_t fallbackIndex)
{
    // One chooser's rows at a time (they are rebuilt on every call).
    static MonitoringChoices choices;
    BuildMonitoringChoices(choices);
    const std::size_t count = choices.targets.size();
    // The two fixed rows are present even without routes, so index 0 is valid here.
    if (fallbackIndex >= count)
        fallbackIndex = kMonitoringIndexAll;
    // Passing `count` as the fallback marks "not found" with an index no row can have.
    const std::uint64_t found = FindMonitoringChoice(choices.targets, target, count);
    std::uint64_t selected = found < count ? found : fallbackIndex;
    bool picked = false;

    ImGui::PushID("monitoring");
    // A route with an empty name would leave the button blank, so the tooltip text stands in.
    const std::string& label = choices.items[selected].label;
    const char* shown = label.empty() ? Tavrin::Localization::Get("monitoring.tooltip") : label.c_str();
    if (DrawToolButton(shown, Icons::kRoute, ToolButtonSegment::Standalone, false, ToolButtonSize::Large,
                       ToolButtonEmphasis::Normal))
        OpenFilteredPopup(kFilteredPopupId, g_monitoringFilter);
    Tooltip::SetItem("%s", Tavrin::Localization::Get("monitoring.tooltip"));
    // Two routes may share a name, so the current row is known by its index.
    DrawFilteredPopup(
        kFilteredPopupId, choices.items, g_monitoringFilter, nullptr,
        [&](const FilteredPopupItem& item) { return static_cast<std::uint64_t>(item.id) == selected; },
        [&](const FilteredPopupItem& item) {
            selected = static_cast<std::uint64_t>(item.id);
            picked = true;
        });
    ImGui::PopID();

    // A target naming a route that a pending load may bring stays stored
    // until that load has run; anything else follows the chosen row.
    if (!picked && found >= count && g_pendingRoutePreset.has_value())
        return;
    // Runs without a pick too: if the target's route is gone and the fallback is 1, `found` equals
    // `count`, row 1 is selected and the target becomes no route.
    if (selected < count)
        target = choices.targets[selected];
}
