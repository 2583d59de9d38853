/*
 * Draws a route's processor area: a button that adds a processor, a light that follows the beat,
 * the choice of clock input, and a table with one row per processor. DrawRouteProcessorsSection
 * reads the worker's activity once, draws these parts in order and lets the rows collect move and
 * removal requests, which it applies after the table. Source, clock and active changes go straight
 * into the route. Popup rows use id -1 for no port, which cast to unsigned equals kNone, so picks
 * are stored without translation. A removal also queues a command that stops the processor in the
 * worker.
 */
#include "ui/routing/RouteProcessorsSection.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "app/Redraw.h"
#include "engine/BackendWorker.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "model/EditorState.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/KnobButtonPopup.h"
#include "ui/routing/RouteSections.h"

namespace {

using Tavrin::Localization::Get;

// Stands for three things here: the internal clock, a processor without a source, and no request
// in ProcessorRequests.
constexpr std::uint64_t kNone = ~std::uint64_t{0}; // -1

// Shared by every route's window.
struct ProcessorsWorkingState {
    FilteredPopupFilter processorFilter{};
    FilteredPopupFilter clockInputFilter{};
    FilteredPopupFilter processorSourceFilter{};
};
ProcessorsWorkingState g_processorsState;

const Port* FindPort(std::uint64_t portId)
{
    for (const Port& port : g_ports) {
        if (port.uniqueId == portId)
            return &port;
    }
    return nullptr;
}

std::string FormatBpm(unsigned bpm)
{
    return fmt::format(fmt::runtime("{} bpm."), bpm);
}

// The activity the worker last published for the route: beat start, beat
// length and whether a tempo was measured.
RouteEntryUiState RouteActivity(const RouteEntryUiSnapshot& snapshot, std::uint64_t routeId)
{
    // The snapshot can be null, and the route may not be in it; both give the default state, so
    // callers need no test of their own. The entry is returned by value and does not depend on how
    // long the snapshot lives.
    if (snapshot) {
        const auto it = snapshot->find(routeId);
        if (it != snapshot->end())
            return it->second;
    }
    return RouteEntryUiState{}; // beat start 0, length 500, not measured
}

void DrawAddProcessor(Route& route)
{
    // Built once, as neither the id nor the icon depends on the language; the label is filled in
    // on each call.
    static const std::vector<FilteredPopupItem> kinds = [] {
        FilteredPopupItem arpeggiator;
        arpeggiator.id = 0;
        arpeggiator.icon = Icons::kMusic;
        return std::vector<FilteredPopupItem>{arpeggiator};
    }();
    // The label follows the language.
    std::vector<FilteredPopupItem> items = kinds;
    items[0].label = Get("processor.arpeggiator");

    const char* help = Get("processor.add");
    KnobButtonPopup control;
    control.scope = "route_processors";
    control.face = Icons::kCirclePlus;
    control.help = help;
    control.tooltip = help;
    control.emptyListText = Get("processor.none");
    // Tests whether there is a pick, not its value, since the one kind offered has id 0. The
    // picked id is not looked at, so a second kind would need it to be read here.
    if (DrawKnobButtonPopup(control, items, g_processorsState.processorFilter, route.uniqueId))
        route.processors.push_back(NewRouteProcessor(route));
}

// How often a tempo light whose clock stopped looks for the next beat.
constexpr double kStoppedTempoLightPollSeconds = 0.25;

void DrawTempoLight(const Route& route, const RouteEntryUiState& activity)
{
    const std::string tempo = FormatRouteTempo(route.clockInputPortId != kNone, g_internalClockBpm.load(),
                                               activity.tempoMeasured, activity.beatLengthMs);
    // Starts over from the success colour at every beat (and asks for frames
    // while it fades).
    const ImVec4 colour = ActivityIndicatorColor(activity.beatStartMs, activity.beatLengthMs);
    // Faded out: the next beat is drawn by the frame after the worker
    // publishes it. A beat start alone asks for no frame, so the light looks
    // for it: at the animation rate while a beat is due, a few times a
    // second once the clock has stopped.
    const std::uint64_t nowMs = static_cast<std::uint64_t>(std::max<std::int64_t>(Midi::SteadyNowNs(), 0) / 1000000);
    // A beat at 1000 with a length of 500 ends at 1500. At 1600 the next beat is due, as 100 is
    // not above 500, and frames are asked for at the animation rate. From 2001 on the clock counts
    // as stopped and the slow polling takes over. Before 1500 neither branch below is taken.
    const std::uint64_t beatEndMs = activity.beatStartMs + activity.beatLengthMs;
    // The comparison comes first because the difference is unsigned and would wrap while the beat
    // is still running.
    if (nowMs >= beatEndMs && nowMs - beatEndMs <= activity.beatLengthMs)
        Tavrin::RequestAnimationFrame();
    else if (nowMs >= beatEndMs)
        Tavrin::RequestRedrawIn(kStoppedTempoLightPollSeconds);
    DrawKnobButton("##clock_bpm", Icons::kStopwatch, KnobMode::Inline, 0.0f, false, &colour, tempo.c_str(),
                   tempo.c_str());
    ItemProbe::Note("clock_bpm", route.uniqueId);
}

void DrawClockInput(Route& route)
{
    const std::vector<FilteredPopupItem> items = ClockInputItems();
    std::string label;
    bool warning = false;
    if (route.clockInputPortId == kNone) {
        label = Get("routing.internal_clock");
    } else {
        const Port* port = FindPort(route.clockInputPortId);
        label = port != nullptr ? GetPortDisplayName(*port) : Get("ports.missing");
        warning = port == nullptr || !port->available || !port->enabled || !Tavrin::IsInputDirection(port->direction);
    }
    const ImVec4& colour = warning ? g_uiColors.warning : g_uiColors.text;

    const char* help = Get("routing.select_clock_input");
    KnobButtonPopup control;
    control.scope = "clock_input";
    control.face = Icons::kClock;
    control.current = label;
    control.help = help;
    control.emptyListText = Get("routing.no_inputs_available");
    control.textColour = &colour;
    // The first row's id of -1 becomes kNone and selects the internal clock. The label was made
    // before the pick, so the new name shows from the next frame on.
    if (const auto picked = DrawKnobButtonPopup(control, items, g_processorsState.clockInputFilter, route.uniqueId))
        route.clockInputPortId = static_cast<std::uint64_t>(*picked);

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    TextEllipsisWithTooltip(label, &colour, -1.0f);
    ItemProbe::Note("clock_input_label", route.uniqueId);
}

// Rows only note what was clicked: each works through a reference into route.processors, and a
// swap or an erase during the loop would leave it on another processor or on none.
struct ProcessorRequests {
    std::uint64_t moveId = kNone;
    bool moveUp = false;
    std::uint64_t removeId = kNone;
};

void DrawSourceSelector(Tavrin::Processor& processor, const std::vector<FilteredPopupItem>& sources)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float frameHeight = ImGui::GetFrameHeight();
    // Leaves room for the row's four buttons. With a frame height of 22, a spacing of 8 and a line
    // height of 16, an available width of 250 gives 250 - 120 = 130, while 400 gives 280 and is
    // capped at 180. A cell that is too narrow yields 1 instead of a negative width.
    float width = ImGui::GetContentRegionAvail().x - 4.0f * (frameHeight + style.ItemSpacing.x);
    width = std::max(1.0f, std::min(width, 180.0f / 16.0f * ImGui::GetTextLineHeight()));

    const FilteredPopupItem* current = nullptr;
    for (const FilteredPopupItem& item : sources) {
        // A processor without a source matches the first row through -1, so it shows as none and
        // not as missing.
        if (item.id == static_cast<std::int64_t>(processor.sourcePortId)) {
            current = &item;
            break;
        }
    }
    // A source that left the route stays stored and shows as missing.
    const std::string label = current != nullptr ? current->label : std::string(Get("ports.missing"));
    const bool warning = current == nullptr;
    const bool hasIcon = current != nullptr && !current->icon.empty();
    const char* icon = hasIcon ? current->icon.c_str() : Icons::kPlug;
    const ImVec4& iconColour = hasIcon ? current->iconColor : g_uiColors.text;
    const char* help = Get("processor.select_source");
    const std::string tooltip = label.empty() ? std::string(help) : label + "\n\n" + help;

    const std::int64_t sourceId = static_cast<std::int64_t>(processor.sourcePortId);
    DrawFilteredPopupHeaderButton(
        "processor_source", icon, iconColour, label, warning ? g_uiColors.warning : g_uiColors.text, tooltip, width,
        g_processorsState.processorSourceFilter, sources,
        [sourceId](const FilteredPopupItem& item) { return item.id == sourceId; },
        [&processor](const FilteredPopupItem& item) { processor.sourcePortId = static_cast<std::uint64_t>(item.id); },
        Get("routing.no_clock_input"));
}

void DrawProcessorRow(Route& route, Tavrin::Processor& processor, std::size_t index,
                      const std::vector<FilteredPopupItem>& sources, ProcessorRequests& requests)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    TextEllipsisWithTooltip(IconLabel(Icons::kMusic, "processor.arpeggiator"), nullptr, -1.0f);
    ImGui::TableSetColumnIndex(1);

    const std::uint64_t id = processor.uniqueId;
    // The rows use the same widget ids, so the processor's id has to scope them. It belongs to the
    // processor and not to the position, so the widgets keep their ImGui identity after a move.
    ImGui::PushID(static_cast<int>(static_cast<std::uint32_t>(id)));
    DrawToolToggle("##processor_active", &processor.active, ToolButtonSegment::Standalone, true);
    ItemProbe::Note("processor_active", id);
    Tooltip::SetItem("%s", Get("processor.enable"));

    ImGui::SameLine();
    DrawSourceSelector(processor, sources);
    ItemProbe::Note("processor_source", id);

    ImGui::SameLine();
    ImGui::BeginDisabled(index == 0);
    const char* upTooltip = Get("processor.move_up");
    if (DrawKnobButton("##move_processor_up", Icons::kCircleArrowUp, KnobMode::Inline, 0.0f, false, nullptr,
                       upTooltip, upTooltip)) {
        requests.moveId = id;
        requests.moveUp = true;
    }
    ImGui::EndDisabled();
    ItemProbe::Note("move_processor_up", id);

    ImGui::SameLine();
    ImGui::BeginDisabled(index + 1 >= route.processors.size());
    const char* downTooltip = Get("processor.move_down");
    if (DrawKnobButton("##move_processor_down", Icons::kCircleArrowDown, KnobMode::Inline, 0.0f, false, nullptr,
                       downTooltip, downTooltip)) {
        requests.moveId = id;
        requests.moveUp = false;
    }
    ImGui::EndDisabled();
    ItemProbe::Note("move_processor_down", id);

    // Looked up, never created, by drawing: the entry appears when the user
    // opens the editor.
    bool editorVisible = false;
    if (const auto state = g_editorState.routeStates.find(route.uniqueId); state != g_editorState.routeStates.end()) {
        const auto editor = state->second.processorEditors.find(id);
        editorVisible = editor != state->second.processorEditors.end() && editor->second.editorVisible;
    }
    ImGui::SameLine();
    const char* editTooltip = Get("processor.edit");
    if (DrawKnobButton("##edit_processor", Icons::kMicrochip, KnobMode::Inline, 0.0f, editorVisible, nullptr,
                       editTooltip, editTooltip)) {
        // Creates the route's and the processor's entries if they do not exist. The reference is
        // used at once, before anything else can be inserted into the maps.
        bool& visible = g_editorState.routeStates[route.uniqueId].processorEditors[id].editorVisible;
        visible = !visible;
    }
    ItemProbe::Note("edit_processor", id);

    ImGui::SameLine();
    const char* removeTooltip = Get("processor.remove");
    if (DrawKnobButton("##remove_processor", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr, removeTooltip,
                       removeTooltip))
        requests.removeId = id;
    ItemProbe::Note("remove_processor", id);
    ImGui::PopID();
}

void ApplyMove(Route& route, const ProcessorRequests& requests)
{
    if (requests.moveId == kNone)
        return;
    auto& list = route.processors;
    // Searched by id, not by row number. The swap is with the direct neighbour: in A, B, C, moving
    // C up gives A, C, B. A move past either end does nothing.
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const Tavrin::Processor& p) { return p.uniqueId == requests.moveId; });
    if (it == list.end())
        return;
    if (requests.moveUp && it != list.begin())
        std::iter_swap(it, it - 1);
    else if (!requests.moveUp && it + 1 != list.end())
        std::iter_swap(it, it + 1);
}

void ApplyRemoval(Route& route, const ProcessorRequests& requests)
{
    if (requests.removeId == kNone)
        return;
    auto& list = route.processors;
    // The list is changed first, so the route assigned to the command below no longer holds the
    // processor.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const Tavrin::Processor& p) { return p.uniqueId == requests.removeId; }),
               list.end());
    // The worker silences the processor's arpeggiators at once; it would
    // also do so when the next route snapshot lacks the processor, so a
    // full queue leaves no note hanging.
    BackendCommand command;
    command.kind = kBackendCommandStopProcessor;
    command.inputId = 0;
    command.wordCount = 0;
    command.timestamp = 0;
    command.steadyMs = 0.0;
    command.routeId = kBackendNoId;
    command.fromDevice = true;
    command.send = nullptr;
    command.route = route;
    command.outputPortId = kBackendNoId;
    command.processorId = requests.removeId;
    EnqueueBackendCommand(std::move(command));
}

} // namespace

std::string FormatRouteTempo(bool external, std::uint16_t internalBpm, bool tempoMeasured,
                             std::uint64_t beatLengthMs)
{
    // The internal clock shows a number only from 20 to 300. Outside that range the dashes appear,
    // as they do for an external clock without a measured tempo.
    if (!external)
        return internalBpm >= 20 && internalBpm <= 300 ? FormatBpm(internalBpm) : std::string("-- bpm.");
    if (!tempoMeasured)
        return "-- bpm.";
    // Keeps the divisor below from being zero.
    const std::uint64_t length = std::max<std::uint64_t>(beatLengthMs, 1);
    // 60000 / length rounded half up, in integers.
    const std::uint64_t bpm = (2 * 60000 + length) / (2 * length);
    return FormatBpm(static_cast<unsigned>(std::clamp<std::uint64_t>(bpm, 1, 999)));
}

void AppendRoutePortItems(std::vector<FilteredPopupItem>& items, const std::vector<std::uint64_t>& portIds,
                          const char* glyph, const ImVec4& colour)
{
    for (const std::uint64_t portId : portIds) {
        const auto id = static_cast<std::int64_t>(portId);
        // An id already in items is skipped, so a port that is both an input and an output appears
        // once, with the icon of the list that was appended first.
        if (std::any_of(items.begin(), items.end(), [id](const FilteredPopupItem& item) { return item.id == id; }))
            continue;
        const Port* port = FindPort(portId);
        FilteredPopupItem item;
        item.label = port != nullptr ? GetPortDisplayName(*port) : std::string(Get("ports.missing"));
        item.id = id;
        item.icon = glyph != nullptr ? glyph : "";
        item.iconColor = colour;
        item.useIconColor = true;
        items.push_back(std::move(item));
    }
}

std::vector<FilteredPopupItem> ProcessorSourceItems(const Route& route)
{
    std::vector<FilteredPopupItem> items;
    FilteredPopupItem none;
    none.label = Get("common.none");
    none.id = -1;
    items.push_back(std::move(none));
    AppendRoutePortItems(items, route.inputs, Icons::kInputPort, g_uiColors.success);
    AppendRoutePortItems(items, route.outputs, Icons::kOutputPort, g_uiColors.info);
    return items;
}

std::vector<FilteredPopupItem> InputPortItems(const char* firstRowLabel)
{
    std::vector<FilteredPopupItem> items;
    FilteredPopupItem first;
    first.label = firstRowLabel;
    first.id = -1;
    items.push_back(std::move(first));
    for (const Port& port : g_ports) {
        if (!Tavrin::IsInputDirection(port.direction) || !port.available || !port.enabled)
            continue;
        FilteredPopupItem item;
        item.label = GetPortDisplayName(port);
        item.id = static_cast<std::int64_t>(port.uniqueId);
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<FilteredPopupItem> ClockInputItems()
{
    return InputPortItems(Get("routing.internal_clock"));
}

Tavrin::Processor NewRouteProcessor(const Route& route)
{
    Tavrin::Processor processor;
    // The first input is preferred, then the first output. A route without ports gets kNone, which
    // the source selector shows as none.
    if (!route.inputs.empty())
        processor.sourcePortId = route.inputs.front();
    else if (!route.outputs.empty())
        processor.sourcePortId = route.outputs.front();
    else
        processor.sourcePortId = kNone;
    processor.active = true;
    return processor;
}

void DrawRouteProcessorsSection(Route& route)
{
    // Once per frame: the worker's activity, the clock rows, the source rows.
    const RouteEntryUiState activity = RouteActivity(LoadRouteEntryUiSnapshot(), route.uniqueId);

    DrawAddProcessor(route);
    ImGui::SameLine();
    DrawTempoLight(route, activity);
    ImGui::SameLine();
    DrawClockInput(route);
    ImGui::Spacing();

    if (route.processors.empty())
        DrawCallout("routing.no_processors_available", CalloutType::Info, 0.0f);

    const std::vector<FilteredPopupItem> sources = ProcessorSourceItems(route);
    ProcessorRequests requests;
    if (BeginPropertyTable("RouteProcessors", ImGuiTableFlags_PadOuterX)) {
        // Runs over the live list, so a processor added above gets its row in this same frame.
        // Nothing inside a row may insert or erase processors, since the row holds a reference to
        // one of them.
        for (std::size_t i = 0; i < route.processors.size(); ++i)
            DrawProcessorRow(route, route.processors[i], i, sources, requests);
        ImGui::EndTable();
        // BeginPropertyTable leaves a style variable pushed when it returns true, so the pop
        // belongs inside this branch.
        ImGui::PopStyleVar();
    }
    // The list is changed only after its rows: one move, then one removal.
    ApplyMove(route, requests);
    // Both requests carry ids, so a removal still finds its processor after a move has shifted it.
    ApplyRemoval(route, requests);
}

namespace RouteProcessorsSection {

void ResetForTesting()
{
    g_processorsState = ProcessorsWorkingState{};
}

} // namespace RouteProcessorsSection
