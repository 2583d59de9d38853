/*
 * Draws a route's configuration window frame by frame and carries out what its preset bar asks for
 * on the live route. The windows work on one g_state, so a preset list read for one serves the
 * others too. The refreshPresets flag drives that list: a successful save clears it, and the next
 * window body drawn reads the folder again before its bar uses the rows. Loading and initializing
 * replace the whole Route value but put its id back, because the window title, the popup id and
 * g_editorState.routeStates are keyed by it.
 */
#include "ui/routing/RouteConfigurationWindow.h"

#include <cfloat>
#include <system_error>
#include <utility>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Platform.h"
#include "model/EditorState.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/routing/PresetSavePopup.h"
#include "ui/KnobGrid.h"
#include "ui/PresetBar.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/RouteSections.h"

namespace {

using Tavrin::Localization::Get;

// Starts with refreshPresets false, so the first window body drawn fills the lists.
RouteConfigurationWorkingState g_state;

void DrawPresetBar(Route& route)
{
    // The route's id is part of the popup id, which keeps the save popups of two open windows
    // apart although they share their contents.
    const std::string& savePopupId = CachedTitle({"save_route_preset_", fmt::format_int(route.uniqueId).c_str()},
                                                 {Tavrin::Localization::Get("popup.save_preset")});
    // The bar is rebuilt each frame. Its callbacks hold `route` by reference, so they must not
    // outlive this call.
    PresetLoadSaveButtons bar;
    bar.loadScopeId = "route_presets";
    bar.loadFallbackKey = "routing.select_route_preset";
    bar.loadTooltipKey = "routing.select_route_preset";
    bar.loadProbe = "route_preset_load";
    bar.saveProbe = "route_preset_save";
    bar.probeKey = route.uniqueId;
    bar.saveTooltipKey = "routing.save_route_preset_tooltip";
    bar.items = &g_state.presetItems;
    bar.filter = &g_state.presetFilter;
    bar.emptyText = [] { return Get("routing.no_presets_available"); };
    bar.refresh = [] { RefreshSingleRoutePresetList(); };
    bar.load = [&route](const FilteredPopupItem& item) { LoadSingleRoutePreset(route, item.label); };
    bar.savePopupId = savePopupId.c_str();
    bar.nameInputId = "###new_route_preset_name";
    bar.nameBuffer = g_state.newRoutePresetName;
    bar.nameBufferSize = sizeof g_state.newRoutePresetName;
    bar.metadata = &g_state.newRoutePresetMetadata;
    bar.save = [&route] { return SaveSingleRoutePreset(route); };
    bar.popupSaveTooltipKey = "common.save_tooltip";
    bar.savePopup = &g_state.savePopup;
    // The name field is shared, so it may still hold another route's name; it is filled from this
    // route before the popup opens, cut to at most 127 bytes.
    bar.beforeSaveOpens = [&route] {
        CopyTextCut(g_state.newRoutePresetName, sizeof g_state.newRoutePresetName, route.name);
    };
    DrawPresetLoadSaveButtons(bar);

    ImGui::SameLine();
    PresetMoreActions more;
    more.scopeId = "preset_actions";
    more.moreProbe = "route_preset_more";
    more.openFolderProbe = "route_open_presets_folder";
    more.initializeProbe = "route_initialize";
    more.probeKey = route.uniqueId;
    more.openFolderTooltipKey = "routing.open_presets_folder";
    more.initializeTooltipKey = "routing.initialize_route_tooltip";
    more.initialize = [&route] { InitializeRoute(route); };
    DrawPresetMoreActions(more);
}

// Holds localisation keys rather than texts; the window looks the label up each frame, so the
// table needs no rebuilding when the language changes.
struct Section {
    const char* headerId;
    const char* icon;
    const char* labelKey;
    bool openAtFirst;
    const char* helpKey;
    const char* childId;
    void (*body)(Route&);
};

// The table order is the order on screen. Settings and ports start open, triggers and processors
// collapsed.
const Section kSections[] = {
    {"route_settings_section_header", Icons::kGear, "routing.route", true, "route.help", "RouteSettingsChild",
     DrawRouteSettingsSection},
    {"triggers_section_header", Icons::kBolt, "trigger.section", false, "trigger.help", "TriggersTableChild",
     DrawRouteTriggersSection},
    {"processors_section_header", Icons::kMicrochip, "processor.section", false, "processor.help",
     "ProcessorsTableChild", DrawRouteProcessorsSection},
    {"ports_section_header", Icons::kPlug, "routing.inputs_outputs", true, "routing.inputs_outputs_help",
     "RoutePortsTableChild", DrawRoutePortsSection},
};

} // namespace

RouteConfigurationWorkingState& RouteConfigurationState()
{
    return g_state;
}

// The id part depends on uniqueId alone, so renaming the route changes the visible title while
// ImGui still sees the same window.
const std::string& RouteConfigurationWindowTitle(const Route& route)
{
    return CachedTitle({"route_config_", fmt::format_int(route.uniqueId).c_str()},
                       {Icons::kRoute, "  ", Tavrin::Localization::Get("routing.route"), " (", route.name, ")"});
}

void RenderRouteConfigurationWindow(Route* route)
{
    if (route == nullptr)
        return;
    const std::string& title = RouteConfigurationWindowTitle(*route);
    // The frame created the entry before calling; the map's nodes stay put.
    RouteState& state = g_editorState.routeStates[route->uniqueId];

    // The size, dock, tab label and constraint calls apply to the next window begun, so they have
    // to stay ahead of Dock::Begin.
    ImGui::SetNextWindowSize(kInitialRouteConfigurationWindowSize, ImGuiCond_FirstUseEver);
    SetDefaultDockForDynamicWindow();
    SetNextRouteWindowTabLabel(Icons::kRoute, route->name);
    ImGui::SetNextWindowSizeConstraints(kMinimumRouteConfigurationWindowSize, ImVec2(FLT_MAX, FLT_MAX));
    // End is called even when Begin returns false. A window that is not showing its contents
    // returns here and does not read the presets folder.
    if (!Dock::Begin(title.c_str(), &state.configurationVisible)) {
        Dock::End();
        return;
    }
    DrawWindowTitleBarHelp("window.route_configuration_help");

    // Despite its name, the flag is true when the lists are current. The check comes before the
    // bar because the bar points straight at presetItems.
    if (!g_state.refreshPresets)
        RefreshSingleRoutePresetList();

    DrawPresetBar(*route);
    ImGui::Spacing();

    if (ImGui::BeginChild("RouteConfigurationContent", RestOfWindowAtLeast(kMinimumContentLines), false,
                          ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground |
                              ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        for (const Section& section : kSections) {
            if (!DrawKnobCollapsingHeader(section.headerId, section.icon, Get(section.labelKey), section.openAtFirst,
                                          NoKnobHeaderControls{}, 0.0f, section.helpKey))
                continue;
            if (ImGuiCompat::BeginChildAutoHeight(section.childId))
                section.body(*route);
            ImGuiCompat::EndChildAutoHeight();
        }
    }
    // ImGui requires EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
    Dock::End();
}

// Each list is built from the one before: names, then infos with metadata, then popup rows. The
// flag is set even if the listing came back empty, so a folder that cannot be read is not tried
// again every frame.
void RefreshSingleRoutePresetList()
{
    ListPresets(Tavrin::kRoutePresetSuffix, g_state.presets);
    g_state.presetInfos = MakePresetInfoList(g_state.presets, Tavrin::kRoutePresetSuffix);
    g_state.presetItems = BuildPresetPopupItems(g_state.presetInfos);
    g_state.refreshPresets = true;
}

void LoadSingleRoutePreset(Route& route, std::string_view name)
{
    // Reading into a separate Route leaves the live one untouched when the file cannot be read.
    // The id and the fresh chain ids are set before the move, so the live route goes from old to
    // complete in one step.
    Route loaded;
    if (ReadRoutePresetFile(name, loaded)) {
        loaded.uniqueId = route.uniqueId;
        // Two routes loaded from one preset must not share modifier or
        // processor ids: editors and step highlights are keyed by them.
        Tavrin::AssignFreshChainIds(loaded);
        route = std::move(loaded);
    }
    CopyTextCut(g_state.newRoutePresetName, sizeof g_state.newRoutePresetName, route.name);
    for (const Tavrin::PresetInfo& info : g_state.presetInfos) {
        if (info.name == name) {
            g_state.newRoutePresetMetadata = info.metadata;
            break;
        }
    }
}

bool SaveSingleRoutePreset(const Route& route)
{
    // On failure the lists stay marked current and the false result keeps the popup open with its
    // contents.
    if (!WriteRoutePresetFile(g_state.newRoutePresetName, route, g_state.newRoutePresetMetadata))
        return false;
    g_state.refreshPresets = false;
    return true;
}

void InitializeRoute(Route& route)
{
    // Saved first, because the assignment below overwrites the whole route, id included.
    const std::uint64_t id = route.uniqueId;
    route = Route{};
    route.uniqueId = id;
    // Named like a route the routing window adds, in the interface's language.
    route.name = Get("routing.new_route_name");
    // These editors belonged to the replaced route's chains. configurationVisible is left alone,
    // which keeps this window open.
    RouteState& state = g_editorState.routeStates[id];
    state.editorVisible = false;
    state.modifierPreviewVisible = false;
    state.inputModifierEditors.clear();
    state.outputModifierEditors.clear();
    state.processorEditors.clear();
}

namespace RouteConfigurationWindow {
void ResetForTesting()
{
    // Assigns in place, so references from RouteConfigurationState stay valid; the cleared flag
    // makes the next window drawn read the folder again.
    g_state = RouteConfigurationWorkingState{};
}
} // namespace RouteConfigurationWindow
