#include "ui/routing/RoutingWindow.h"

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/MidiTime.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/KnobGrid.h"
#include "ui/PresetBar.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/PresetSavePopup.h"
#include "ui/routing/RoutePresetDialogs.h"

namespace {

constexpr std::uint64_t kNoRoute = ~std::uint64_t{0};
constexpr std::size_t kTextBufferSize = 128;

// The window's working state between frames.
struct RoutingWindowState {
    // The preset lists were rebuilt at least once by this window.
    bool refreshRoutes = false;
    // Filter text of the load-preset popup and of the route table.
    FilteredPopupFilter routeFilter = {};
    char routeListFilter[kTextBufferSize] = {};
    // The inline name edit: the route whose name is being edited, its text,
    // whether the field takes the keyboard on its next frame and whether the
    // user changed the text (only an edited text is committed, so a name
    // longer than the field survives a double click and a click away).
    char routeNameEditBuffer[kTextBufferSize] = {};
    bool focusRouteNameEdit = false;
    bool routeNameEdited = false;
    std::uint64_t editingRouteNameId = kNoRoute;
    // The frame the name field was last drawn in (or the edit started in).
    int routeNameFieldFrame = -1;
    PresetSavePopupState savePopup;
    // The indices of the routes that pass the filters, rebuilt every frame
    // (kept here so its storage is reused).
    std::vector<std::size_t> listedRoutes;
};

RoutingWindowState g_window;

const char* Text(const char* key)
{
    return Tavrin::Localization::Get(key);
}

// The width of a tag of DrawTag with this icon and text.
float TagWidth(const char* icon, const std::string& text)
{
    return ImGui::CalcTextSize(icon).x + ImGui::CalcTextSize(text.c_str()).x + ImGui::GetStyle().ItemInnerSpacing.x
           + 10.0f / 16.0f * ImGui::GetTextLineHeight();
}

std::size_t ActiveModifierCount(const std::vector<Tavrin::Modifier>& chain)
{
    return static_cast<std::size_t>(
        std::count_if(chain.begin(), chain.end(), [](const Tavrin::Modifier& m) { return m.active; }));
}

std::size_t ActivePortChainCount(const std::vector<std::uint64_t>& ports,
                                 const std::unordered_map<std::uint64_t, std::vector<Tavrin::Modifier>>& chains)
{
    std::size_t count = 0;
    for (const std::uint64_t port : ports) {
        const auto chain = chains.find(port);
        if (chain != chains.end())
            count += ActiveModifierCount(chain->second);
    }
    return count;
}

// ---- Tool bar ------------------------------------------------------------------

void RequestRoutePresetLoad(const std::string& name)
{
    RequestLoadRoutes(name, false, false);
    CopyTextCut(g_routePresetName, kRoutePresetNameSize, name);
    for (const Tavrin::PresetInfo& info : g_routePresetInfos) {
        if (info.name == name) {
            g_routePresetMetadata = info.metadata;
            break;
        }
    }
}

void DrawToolBar()
{
    const std::string& saveRoutesPopupId = PopupTitle("popup.save_routes", "save_routes");
    const char* saveRoutesPopup = saveRoutesPopupId.c_str();

    // Load, joined to Save.
    ImGui::PushID("route_presets");
    const char* loadLabel = Text("routing.load_preset_label");
    if (loadLabel[0] == '\0')
        loadLabel = Text("routing.select_preset");
    if (DrawToolButton(loadLabel, Icons::kFolderOpen, ToolButtonSegment::Left, false, ToolButtonSize::Large,
                       ToolButtonEmphasis::Normal)) {
        RefreshRoutePresetListAndItems();
        g_window.refreshRoutes = true;
        OpenFilteredPopup(kFilteredPopupId, g_window.routeFilter);
    }
    ItemProbe::Note("load_routes");
    Tooltip::SetItem("%s", Text("routing.select_preset"));
    ImGui::PopID();

    ImGui::SameLine(0.0f, 0.0f);
    if (DrawToolButton(Text("routing.save_preset_label"), Icons::kFloppyDisk, ToolButtonSegment::Right, false,
                       ToolButtonSize::Large, ToolButtonEmphasis::Normal)) {
        if (g_routePresetName[0] == '\0')
            CopyTextCut(g_routePresetName, kRoutePresetNameSize, "Default");
        ImGui::OpenPopup(saveRoutesPopup);
    }
    ItemProbe::Note("save_routes");
    Tooltip::SetItem("%s", Text("routing.save_preset_tooltip"));

    ImGui::SameLine();
    if (DrawToolButton(Text("routing.add_route_label"), Icons::kCirclePlus, ToolButtonSegment::Standalone, false,
                       ToolButtonSize::Large, ToolButtonEmphasis::Strong)) {
        Route route;
        route.name = Text("routing.new_route_name");
        g_routes.push_back(std::move(route));
    }
    ItemProbe::Note("add_route");
    Tooltip::SetItem("%s", Text("routing.add_route"));

    ImGui::SameLine();
    PresetMoreActions more;
    more.scopeId = "preset_actions";
    more.moreProbe = "more_actions";
    more.openFolderProbe = "open_presets_folder";
    more.initializeProbe = "initialize_routes";
    more.openFolderTooltipKey = "routing.open_presets_folder";
    more.initializeTooltipKey = "routing.initialize_routes_tooltip";
    more.initialize = [] { g_routes.clear(); };
    DrawPresetMoreActions(more);

    ImGui::SameLine();
    FilterPopupButton("routes_filter", {
                                           {"routing.filter_enabled_only", &g_editorState.showEnabledRoutesOnly, false},
                                           {"routing.filter_modifiers", &g_editorState.showRoutesWithModifiersOnly,
                                            false},
                                           {"routing.filter_processors",
                                            &g_editorState.showRoutesWithProcessorsOnly, false},
                                       });

    // The popups of the tool bar, each in its button's id scope.
    ImGui::PushID("route_presets");
    if (ImGui::IsPopupOpen(kFilteredPopupId)) {
        DrawFilteredPopup(
            kFilteredPopupId, g_routePresetItems, g_window.routeFilter, Text("routing.no_presets_available"),
            [](const FilteredPopupItem&) { return false; },
            [](const FilteredPopupItem& item) { RequestRoutePresetLoad(item.label); });
    }
    ImGui::PopID();

    DrawPresetSavePopup(
        saveRoutesPopup, "###new_route_preset_name", g_routePresetName, kRoutePresetNameSize, g_routePresetMetadata,
        [] {
            if (!SaveRoutes(g_routePresetName, g_routePresetMetadata))
                return false;
            g_refreshRoutePresetList = false;
            g_window.refreshRoutes = false;
            return true;
        },
        "common.save_tooltip", false, nullptr, g_window.savePopup);
}

// ---- Table -----------------------------------------------------------------------

struct ColumnWidths {
    float activity = 0.0f;
    float sources = 0.0f;
    float modules = 0.0f;
    float warnings = 0.0f;
    float controls = 0.0f;
};

// The content width of each fixed column, from the largest counts of all
// routes. A column is the cell padding on both sides plus this; the toolkit
// adds the padding itself.
ColumnWidths MeasureColumns(const RouteModuleCounts& most)
{
    const float s = ImGui::GetStyle().ItemSpacing.x;
    const float frame = ImGui::GetFrameHeight();
    const auto header = [](const char* key) { return ImGui::CalcTextSize(Text(key)).x; };
    const auto number = [](std::size_t n) { return std::to_string(n); };

    ColumnWidths w;
    w.activity = std::max(header("routing.activity"), frame);
    // The two tags side by side, as drawn, so the second is never clipped.
    w.sources = std::max(header("routing.sources"), TagWidth(Icons::kInputPort, number(most.inputs)) + s
                                                        + TagWidth(Icons::kOutputPort, number(most.outputs)));
    const float firstLine = TagWidth(Icons::kSliders, number(most.routeModifiers))
                            + TagWidth(Icons::kInputPort, number(most.inputModifiers));
    const float secondLine = TagWidth(Icons::kOutputPort, number(most.outputModifiers))
                             + TagWidth(Icons::kMicrochip, number(most.processors));
    w.modules = std::max(header("routing.modules"), std::max(firstLine, secondLine) + s);
    w.warnings =
        std::max(header("routing.warnings"), TagWidth(Icons::kTriangleExclamation, Text("routing.unavailable_ports")));
    w.controls = std::max(header("common.controls"), 3.0f * frame + 2.0f * s);
    return w;
}

// The requests of the row controls, carried out after the table.
struct RowRequests {
    std::uint64_t moveId = kNoRoute;
    bool moveUp = false;
    std::uint64_t removeId = kNoRoute;
};

void StartNameEdit(const Route& route)
{
    CopyTextCut(g_window.routeNameEditBuffer, sizeof g_window.routeNameEditBuffer, route.name);
    g_window.editingRouteNameId = route.uniqueId;
    g_window.focusRouteNameEdit = true;
    g_window.routeNameEdited = false;
    g_window.routeNameFieldFrame = ImGui::GetFrameCount();
}

// Ends the inline name edit, giving the route the typed name when the user
// changed it.
void CommitNameEdit(Route& route)
{
    if (g_window.routeNameEdited)
        route.name = g_window.routeNameEditBuffer;
    g_window.editingRouteNameId = kNoRoute;
}

// A name field that was not drawn in this frame (its tab went behind
// another, its section or window closed, its row scrolled away or was
// filtered out) has lost its active state without the toolkit saying so:
// what was typed is committed as when the field loses focus.
void CommitNameEditOfHiddenField()
{
    if (g_window.editingRouteNameId == kNoRoute || g_window.routeNameFieldFrame == ImGui::GetFrameCount())
        return;
    for (Route& route : g_routes) {
        if (route.uniqueId == g_window.editingRouteNameId) {
            CommitNameEdit(route);
            return;
        }
    }
    // The route went away (removed, undone, replaced by a load).
    g_window.editingRouteNameId = kNoRoute;
}

void DrawNameCell(std::size_t index)
{
    Route& route = g_routes[index];
    if (g_window.editingRouteNameId == route.uniqueId) {
        if (g_window.focusRouteNameEdit) {
            ImGui::SetKeyboardFocusHere();
            g_window.focusRouteNameEdit = false;
        }
        ImGui::SetNextItemWidth(-FLT_MIN);
        const bool entered = ImGui::InputText("##route_name", g_window.routeNameEditBuffer,
                                              sizeof g_window.routeNameEditBuffer,
                                              ImGuiInputTextFlags_EnterReturnsTrue);
        if (ImGui::IsItemEdited())
            g_window.routeNameEdited = true;
        g_window.routeNameFieldFrame = ImGui::GetFrameCount();
        ItemProbe::Note("route_name_field", route.uniqueId);
        Tooltip::SetItem("%s", Text("routing.rename_route"));
        if (ImGui::IsItemFocused() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
            g_window.editingRouteNameId = kNoRoute;
        else if (entered || ImGui::IsItemDeactivated())
            CommitNameEdit(route);
        return;
    }

    std::string shown = route.name;
    if (IsRouteChangedSinceSave(route))
        shown += "*";
    ImGui::AlignTextToFramePadding();
    const std::string cut = TextEllipsis(shown, WidthInView(ImGui::GetContentRegionAvail().x));
    ImGui::TextUnformatted(cut.c_str());
    ItemProbe::NoteText("route_name", route.uniqueId, route.name);
    if (ImGui::IsItemHovered()) {
        if (cut != shown)
            Tooltip::SetItem("%s\n\n%s", shown.c_str(), Text("routing.rename_route_inline"));
        else
            Tooltip::SetItem("%s", Text("routing.rename_route_inline"));
        if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            StartNameEdit(route);
    }
}

ImVec4 ChainCountColour(std::size_t count, const ImVec4& zeroColour)
{
    return count != 0 ? g_uiColors.accent : zeroColour;
}

void DrawModulesCell(const RouteModuleCounts& counts)
{
    DrawTag(Icons::kSliders, std::to_string(counts.routeModifiers),
            ChainCountColour(counts.routeModifiers, g_uiColors.warning), "routing.active_route_modifiers");
    ImGui::SameLine();
    DrawTag(Icons::kInputPort, std::to_string(counts.inputModifiers),
            ChainCountColour(counts.inputModifiers, g_uiColors.success), "routing.active_input_modifiers");
    DrawTag(Icons::kOutputPort, std::to_string(counts.outputModifiers),
            ChainCountColour(counts.outputModifiers, g_uiColors.info), "routing.active_output_modifiers");
    ImGui::SameLine();
    DrawTag(Icons::kMicrochip, std::to_string(counts.processors),
            counts.anyProcessorActive ? g_uiColors.accent : g_uiColors.warning, "routing.processors_tooltip");
}

void DrawWarningsCell(const Route& route)
{
    bool first = true;
    for (const RouteValidationResult& result : ValidateRoute(route)) {
        if (!first)
            ImGui::SameLine();
        first = false;
        const char* icon = Icons::kCircleInfo;
        ImVec4 colour = g_uiColors.info;
        if (result.severity == 2) {
            icon = Icons::kCircleXmark;
            colour = g_uiColors.error;
        } else if (result.severity == 1) {
            icon = Icons::kTriangleExclamation;
            colour = g_uiColors.warning;
        }
        DrawTag(icon, result.message, colour, result.tooltipKey);
    }
}

// Duplicates the route at `index` into the place right after it: a new route
// id, the formatted name and fresh ids for every modifier and processor.
void DuplicateRoute(std::size_t index)
{
    Route copy = g_routes[index];
    copy.uniqueId = GenerateUniqueId();
    copy.name = Tavrin::Localization::Format("routing.duplicate_name", g_routes[index].name);
    Tavrin::AssignFreshChainIds(copy);
    g_routes.insert(g_routes.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
}

void DrawControlsCell(std::size_t index, RowRequests& requests)
{
    const std::uint64_t routeId = g_routes[index].uniqueId;
    DrawToolToggle("##enabled", &g_routes[index].enabled, ToolButtonSegment::Standalone, true);
    ItemProbe::Note("enable_route", routeId);
    Tooltip::SetItem("%s", Text("routing.enable_route"));

    ImGui::SameLine();
    const auto state = g_editorState.routeStates.find(routeId);
    const bool configurationOpen = state != g_editorState.routeStates.end() && state->second.configurationVisible;
    if (DrawKnobButton("##edit_route", Icons::kPenToSquare, KnobMode::Inline, 0.0f, configurationOpen, nullptr,
                       Text("routing.edit_route"), nullptr)) {
        RouteState& routeState = g_editorState.routeStates[routeId];
        routeState.configurationVisible = !routeState.configurationVisible;
    }
    ItemProbe::Note("edit_route", routeId);

    ImGui::SameLine();
    if (DrawKnobButton("##duplicate_route", Icons::kClone, KnobMode::Inline, 0.0f, false, nullptr,
                       Text("routing.duplicate_route"), nullptr))
        DuplicateRoute(index); // g_routes[index] is the source again, at a new address
    ItemProbe::Note("duplicate_route", routeId);

    if (DrawKnobButton("##remove_route", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr,
                       Text("routing.remove_route"), nullptr))
        requests.removeId = routeId;
    ItemProbe::Note("remove_route", routeId);

    ImGui::SameLine();
    ImGui::BeginDisabled(index == 0);
    if (DrawKnobButton("##move_route_up", Icons::kCircleArrowUp, KnobMode::Inline, 0.0f, false, nullptr,
                       Text("routing.move_up"), nullptr)) {
        requests.moveId = routeId;
        requests.moveUp = true;
    }
    ItemProbe::Note("move_route_up", routeId);
    ImGui::EndDisabled();

    ImGui::SameLine();
    ImGui::BeginDisabled(index + 1 >= g_routes.size());
    if (DrawKnobButton("##move_route_down", Icons::kCircleArrowDown, KnobMode::Inline, 0.0f, false, nullptr,
                       Text("routing.move_down"), nullptr)) {
        requests.moveId = routeId;
        requests.moveUp = false;
    }
    ItemProbe::Note("move_route_down", routeId);
    ImGui::EndDisabled();
}

void DrawRow(std::size_t index, const RouteEntryUiSnapshot& activity, RowRequests& requests)
{
    const std::uint64_t routeId = g_routes[index].uniqueId;
    const RouteModuleCounts counts = CountRouteModules(g_routes[index]);
    ImGui::PushID(static_cast<int>(routeId));
    ImGui::TableNextRow();

    ImGui::TableSetColumnIndex(0);
    std::uint64_t lastActivity = 0;
    if (activity) {
        const auto entry = activity->find(routeId);
        if (entry != activity->end())
            lastActivity = entry->second.lastActivityMs;
    }
    const ImVec4 colour = ActivityIndicatorColor(lastActivity, 500);
    DrawKnobButton("##activity_indicator", Icons::kRoute, KnobMode::Inline, 0.0f, false, &colour,
                   Text("routing.activity_tooltip"), nullptr);
    if (ItemProbe::IsEnabled()) {
        // The light's age in ms (-1: never lit); it shows activity below 500.
        const auto nowMs = static_cast<std::uint64_t>(std::max<std::int64_t>(Midi::SteadyNowNs(), 0) / 1000000);
        const std::uint64_t elapsed = nowMs > lastActivity ? nowMs - lastActivity : 0;
        const double age = lastActivity == 0 ? -1.0 : static_cast<double>(elapsed);
        ItemProbe::Note("activity_indicator", routeId, age);
    }

    ImGui::TableSetColumnIndex(1);
    DrawNameCell(index);

    ImGui::TableSetColumnIndex(2);
    DrawTag(Icons::kInputPort, std::to_string(counts.inputs), g_uiColors.success, "routing.inputs_tooltip");
    ImGui::SameLine();
    DrawTag(Icons::kOutputPort, std::to_string(counts.outputs), g_uiColors.info, "routing.outputs_tooltip");

    ImGui::TableSetColumnIndex(3);
    DrawModulesCell(counts);

    ImGui::TableSetColumnIndex(4);
    DrawWarningsCell(g_routes[index]);

    ImGui::TableSetColumnIndex(5);
    DrawControlsCell(index, requests);

    ImGui::PopID();
}

void CarryOut(const RowRequests& requests)
{
    if (requests.moveId != kNoRoute) {
        const auto it = std::find_if(g_routes.begin(), g_routes.end(),
                                     [&](const Route& r) { return r.uniqueId == requests.moveId; });
        if (it != g_routes.end()) {
            if (requests.moveUp && it != g_routes.begin())
                std::iter_swap(it, it - 1);
            else if (!requests.moveUp && it + 1 != g_routes.end())
                std::iter_swap(it, it + 1);
        }
    }
    if (requests.removeId != kNoRoute) {
        std::erase_if(g_routes, [&](const Route& r) { return r.uniqueId == requests.removeId; });
    }
}

// A duplicate was inserted into g_routes right after the route of listed
// row `row` (at `index`): the routes after it moved down by one, and the copy
// becomes the next listed row when it passes the filters. The clipper counts
// one row more, and the copy is drawn as the next row of this frame: at once
// by widening the step under way, or, when this step is the clipper's first
// (it measures the height of exactly one row, and a second row there would
// break it), by the steps that follow, which lay out the rows in sight.
void ListDuplicate(ImGuiListClipper& clipper, int row, std::size_t index)
{
    std::vector<std::size_t>& listed = g_window.listedRoutes;
    const auto next = static_cast<std::size_t>(row) + 1;
    for (std::size_t later = next; later < listed.size(); ++later)
        ++listed[later];
    const Route& copy = g_routes[index + 1];
    if (!RoutePassesFilters(copy, CountRouteModules(copy), g_window.routeListFilter, g_editorState))
        return;
    listed.insert(listed.begin() + static_cast<std::ptrdiff_t>(next), index + 1);
    ++clipper.ItemsCount;
    const bool measuring = clipper.ItemsHeight <= 0.0f;
    if (!measuring)
        ++clipper.DisplayEnd;
}

void DrawRouteTable()
{
    if (g_routes.empty()) {
        DrawCallout("routing.no_routes_available", CalloutType::Info, 0.0f);
        ItemProbe::Note("no_routes_callout");
        return;
    }
    const ColumnWidths widths = MeasureColumns(MaxRouteModuleCounts(g_routes));
    constexpr int kFlags = ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_PadOuterX;
    // The route column shrinks (its names are cut with "...") down to a few
    // words before the table scrolls sideways: the row controls at its end
    // must stay in sight in the default layout of a 1280x800 window.
    if (!BeginRoundedHeaderTable("Routing", 6, kFlags, 5.0f * ImGui::GetTextLineHeight()))
        return;
    ImGui::TableSetupColumn(Text("routing.activity"), ImGuiTableColumnFlags_WidthFixed, widths.activity);
    ImGui::TableSetupColumn(Text("routing.route"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(Text("routing.sources"), ImGuiTableColumnFlags_WidthFixed, widths.sources);
    ImGui::TableSetupColumn(Text("routing.modules"), ImGuiTableColumnFlags_WidthFixed, widths.modules);
    ImGui::TableSetupColumn(Text("routing.warnings"), ImGuiTableColumnFlags_WidthFixed, widths.warnings);
    ImGui::TableSetupColumn(Text("common.controls"), ImGuiTableColumnFlags_WidthFixed, widths.controls);
    DrawRoundedTableHeaderRow();

    // One load of the activity map for the whole table.
    const RouteEntryUiSnapshot activity = LoadRouteEntryUiSnapshot();
    RowRequests requests;
    std::vector<std::size_t>& listed = g_window.listedRoutes;
    listed.clear();
    for (std::size_t index = 0; index < g_routes.size(); ++index) {
        const Route& route = g_routes[index];
        if (RoutePassesFilters(route, CountRouteModules(route), g_window.routeListFilter, g_editorState))
            listed.push_back(index);
    }
    // Only the rows in sight are drawn (all rows have one height): a large
    // route set would otherwise cost most of the frame, and its vertices
    // would overflow the window's draw list.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(listed.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const std::size_t index = listed[static_cast<std::size_t>(row)];
            const std::size_t countBefore = g_routes.size();
            DrawRow(index, activity, requests);
            if (g_routes.size() != countBefore)
                ListDuplicate(clipper, row, index);
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleColor();
    CarryOut(requests);
}

} // namespace

// ---- Helpers --------------------------------------------------------------------

std::vector<RouteValidationResult> ValidateRoute(const Route& route)
{
    const auto usable = [](std::uint64_t portId) {
        for (const Port& port : g_ports)
            if (port.uniqueId == portId)
                return port.available;
        return false;
    };
    const bool allUsable = std::all_of(route.inputs.begin(), route.inputs.end(), usable)
                           && std::all_of(route.outputs.begin(), route.outputs.end(), usable);
    if (allUsable)
        return {};
    return {RouteValidationResult{1, Text("routing.unavailable_ports"), "routing.unavailable_ports_tooltip"}};
}

RouteModuleCounts CountRouteModules(const Route& route)
{
    RouteModuleCounts counts;
    counts.inputs = route.inputs.size();
    counts.outputs = route.outputs.size();
    counts.routeModifiers = route.modifiersActive ? ActiveModifierCount(route.modifiers) : 0;
    counts.inputModifiers = ActivePortChainCount(route.inputs, route.inputModifiers);
    counts.outputModifiers = ActivePortChainCount(route.outputs, route.outputModifiers);
    counts.processors = route.processors.size();
    counts.anyProcessorActive = std::any_of(route.processors.begin(), route.processors.end(),
                                            [](const Tavrin::Processor& p) { return p.active; });
    return counts;
}

RouteModuleCounts MaxRouteModuleCounts(const std::vector<Route>& routes)
{
    RouteModuleCounts most;
    for (const Route& route : routes) {
        const RouteModuleCounts c = CountRouteModules(route);
        most.inputs = std::max(most.inputs, c.inputs);
        most.outputs = std::max(most.outputs, c.outputs);
        most.routeModifiers = std::max(most.routeModifiers, c.routeModifiers);
        most.inputModifiers = std::max(most.inputModifiers, c.inputModifiers);
        most.outputModifiers = std::max(most.outputModifiers, c.outputModifiers);
        most.processors = std::max(most.processors, c.processors);
        most.anyProcessorActive = most.anyProcessorActive || c.anyProcessorActive;
    }
    return most;
}

bool RoutePassesFilters(const Route& route, const RouteModuleCounts& counts, const char* nameFilter,
                        const EditorState& state)
{
    if (nameFilter != nullptr && nameFilter[0] != '\0' && !ContainsCaseInsensitive(route.name, nameFilter))
        return false;
    if (state.showEnabledRoutesOnly && !route.enabled)
        return false;
    if (state.showRoutesWithModifiersOnly
        && counts.routeModifiers + counts.inputModifiers + counts.outputModifiers == 0)
        return false;
    if (state.showRoutesWithProcessorsOnly && counts.processors == 0)
        return false;
    return true;
}

bool IsRouteChangedSinceSave(const Route& route)
{
    const auto saved = g_routeHashes.find(route.uniqueId);
    return saved == g_routeHashes.end() || saved->second != HashRoute(route);
}

const std::string& RoutingWindowTitle(std::uint64_t currentRoutesHash)
{
    const bool changed = currentRoutesHash != g_routesHash;
    return CachedTitle({"routing"}, {Icons::kRoute, "  ", Tavrin::Localization::Get("window.routing"), changed ? "*" : ""});
}

namespace {

void DrawRoutingWindow(std::uint64_t currentRoutesHash)
{
    if (!g_editorState.routingVisible)
        return;
    ImGui::SetNextWindowSize(kInitialRoutingWindowSize, ImGuiCond_FirstUseEver);
    const std::string& title = RoutingWindowTitle(currentRoutesHash);
    if (!Dock::Begin(title.c_str(), &g_editorState.routingVisible, 0)) {
        Dock::End();
        return;
    }
    DrawWindowTitleBarHelp("window.routing_help");

    if (!g_window.refreshRoutes || !g_refreshRoutePresetList) {
        RefreshRoutePresetListAndItems();
        g_window.refreshRoutes = true;
    }

    DrawToolBar();

    ImGui::Spacing();
    const bool sectionOpen = DrawKnobCollapsingHeader("routes_section_header", Icons::kRoute, Text("window.routing"),
                                                      true, NoKnobHeaderControls{}, 0.0f, "");
    ItemProbe::Note("routes_section_header");
    if (sectionOpen) {
        ImGui::SetNextItemWidth(-FLT_MIN);
        InputTextWithQuietHint("##routes_filter", Text("common.filter"), g_window.routeListFilter,
                               sizeof g_window.routeListFilter);
        ItemProbe::Note("routes_filter_text");
        ImGui::BeginChild("RoutesTableChild", RestOfWindowAtLeast(kMinimumContentLines), false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysVerticalScrollbar);
        DrawRouteTable();
        ImGui::EndChild();
    }
    Dock::End();
}

} // namespace

void RenderRoutingWindow(std::uint64_t currentRoutesHash)
{
    DrawRoutingWindow(currentRoutesHash);
    CommitNameEditOfHiddenField();
}

namespace RoutingWindow {

void ResetForTesting()
{
    g_window = RoutingWindowState{};
}

} // namespace RoutingWindow
