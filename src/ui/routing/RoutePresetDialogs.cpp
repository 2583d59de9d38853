/*
 * Draws the modal dialogs that save a whole route set as a preset, load one, or go back to a
 * recent one. Visibility flags decide which dialog appears, and closing a dialog clears its flag.
 * The two loading dialogs share DrawRoutePresetList, which returns the clicked index, and they
 * check that the entry still exists before queuing the load with RequestLoadRoutes.
 * g_refreshRoutePresetList works as a freshness mark: while it is false, the visible load dialog
 * reads the list again before drawing it.
 */
#include "ui/routing/RoutePresetDialogs.h"

#include <cfloat>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "model/Presets.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/PresetSavePopup.h"

bool g_saveRoutesDialogVisible = false;
bool g_loadRoutesDialogVisible = false;
bool g_previousRoutesDialogVisible = false;
char g_routePresetFilter[kRoutePresetFilterSize] = {};
char g_previousRouteFilter[kRoutePresetFilterSize] = {};
std::vector<FilteredPopupItem> g_routePresetItems;

namespace {

// The save dialog's group text and icon filter.
PresetSavePopupState g_saveDialogState;

const char* Text(const char* key)
{
    return Tavrin::Localization::Get(key);
}

// The list of a load dialog: the entries of `infos` whose name or group holds
// the filter, under a heading per group, each row the preset's icon in its
// colour and its name. Returns the index of the row clicked this frame, or
// -1. Shows the disabled empty row when nothing is listed.
int DrawRoutePresetList(const std::vector<Tavrin::PresetInfo>& infos, char* filter, std::size_t filterSize)
{
    const float line = ImGui::GetTextLineHeight();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::SetNextItemWidth(-FLT_MIN);
    InputTextWithQuietHint("##route_preset_filter", Text("common.filter"), filter, filterSize);
    ItemProbe::Note("route_preset_filter");

    int clicked = -1;
    bool anyShown = false;
    // A heading is drawn whenever the group differs from that of the row shown before, so infos
    // has to come grouped to get one heading per group: A, A, B gives two headings, A, B, A gives
    // three.
    std::string lastHeading;
    bool headingDrawn = false;
    ImGui::BeginChild("##route_preset_list", ImVec2(0.0f, 280.0f / 16.0f * line), true);
    for (std::size_t index = 0; index < infos.size(); ++index) {
        const Tavrin::PresetInfo& info = infos[index];
        if (filter[0] != '\0' && !ContainsCaseInsensitive(info.name, filter)
            && !ContainsCaseInsensitive(info.metadata.group, filter))
            continue;
        const std::string heading = info.metadata.group.empty() ? std::string("Default") : info.metadata.group;
        if (!headingDrawn || heading != lastHeading) {
            DrawSectionHeading(heading.c_str());
            lastHeading = heading;
            headingDrawn = true;
        }
        anyShown = true;

        // The index counts all of infos, including rows the filter hides, so callers can apply the
        // returned value directly to the list they passed in.
        ImGui::PushID(static_cast<int>(index));
        // A click must not close the popup by itself: the caller first checks that the preset is
        // still there, and may refresh the list and stay open instead.
        if (ImGui::Selectable("##route_preset", false, ImGuiSelectableFlags_DontClosePopups,
                              ImVec2(0.0f, line + style.ItemSpacing.y)))
            clicked = static_cast<int>(index);
        ItemProbe::Note("route_preset_row", index);
        // The selectable has no text and only provides the click area. Icon and name are painted
        // over its rectangle, which must be read before another item is submitted.
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const char* icon = kPresetIcons[PresetIconIndex(info.metadata.icon)];
        const ImVec4 colour(info.metadata.color[0], info.metadata.color[1], info.metadata.color[2], 1.0f);
        const float x = min.x + style.FramePadding.x;
        // Centres the text line: in a row 20 high, a line of 16 starts 2 below the top.
        const float y = min.y + (max.y - min.y - line) * 0.5f;
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        drawList->AddText(ImVec2(x, y), ImGui::GetColorU32(colour), icon);
        drawList->AddText(ImVec2(x + ImGui::CalcTextSize(icon).x + style.ItemInnerSpacing.x, y),
                          ImGui::GetColorU32(ImGuiCol_Text), info.name.c_str());
        ImGui::PopID();
    }
    if (!anyShown) {
        ImGui::Selectable(infos.empty() ? Text("routing.no_presets_available") : Text("common.no_matches"), false,
                          ImGuiSelectableFlags_Disabled);
        ItemProbe::Note(infos.empty() ? "route_preset_no_presets" : "route_preset_no_matches");
    }
    ImGui::EndChild();
    return clicked;
}

void DrawSaveRoutesDialog()
{
    const std::string& id = PopupTitle("menu.save_routes", "save_routes_dialog");
    // The callback reports a failed save as false. After a success it clears the freshness mark,
    // so the load dialog reads the list again and can show the new preset.
    DrawPresetSavePopup(
        id.c_str(), "###new_route_preset_name", g_routePresetName, kRoutePresetNameSize, g_routePresetMetadata,
        [] {
            if (!SaveRoutes(g_routePresetName, g_routePresetMetadata))
                return false;
            g_refreshRoutePresetList = false;
            return true;
        },
        "common.save_tooltip", true, &g_saveRoutesDialogVisible, g_saveDialogState);
}

// Makes the chosen preset the current one: its name and metadata.
void TakeAsCurrentPreset(const Tavrin::PresetInfo& info)
{
    // The save dialog edits these same two globals, so it next starts from the chosen preset. A
    // name too long for the buffer is cut.
    CopyTextCut(g_routePresetName, kRoutePresetNameSize, info.name);
    g_routePresetMetadata = info.metadata;
}

void DrawLoadRoutesDialog()
{
    // Must come before the list is drawn, because the refresh renews g_routePresetInfos, which the
    // clicked index refers to.
    if (g_loadRoutesDialogVisible && !g_refreshRoutePresetList)
        RefreshRoutePresetListAndItems();
    const std::string& id = PopupTitle("menu.load_routes", "load_routes_dialog");
    if (!PrepareModalPopup(id.c_str(), g_loadRoutesDialogVisible, false))
        return;
    SetRoutePresetDialogMinimumWidth();
    // False means the popup is not open, and then EndPopup must not be called.
    if (!ImGuiCompat::BeginPopupModal(id.c_str(), &g_loadRoutesDialogVisible, ImGuiWindowFlags_AlwaysAutoResize))
        return;

    const int clicked = DrawRoutePresetList(g_routePresetInfos, g_routePresetFilter, sizeof g_routePresetFilter);
    if (clicked >= 0) {
        const Tavrin::PresetInfo info = g_routePresetInfos[static_cast<std::size_t>(clicked)];
        if (IsRouteSetPresetAvailable(info.name, false)) {
            RequestLoadRoutes(info.name, false, false);
            TakeAsCurrentPreset(info);
            g_loadRoutesDialogVisible = false;
            ImGui::CloseCurrentPopup();
        } else {
            // Gone since the list was made: the next frame lists what is there.
            g_refreshRoutePresetList = false;
        }
    }
    // The button stands left of || because this call also draws it; with the Escape test first, it
    // would be missing from the frame in which Escape is pressed.
    if (DrawRoutePresetDialogCancelButton() || PopupEscapePressed()) {
        g_loadRoutesDialogVisible = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Works like the load dialog, but its entries can be backups as well as presets, and it renews its
// list only when a chosen entry turns out to be gone.
void DrawPreviousRoutesDialog()
{
    const std::string& id = PopupTitle("menu.previous_routes", "previous_routes_dialog");
    if (!PrepareModalPopup(id.c_str(), g_previousRoutesDialogVisible, false))
        return;
    SetRoutePresetDialogMinimumWidth();
    if (!ImGuiCompat::BeginPopupModal(id.c_str(), &g_previousRoutesDialogVisible, ImGuiWindowFlags_AlwaysAutoResize))
        return;

    const int clicked =
        DrawRoutePresetList(g_previousRoutePresetInfos, g_previousRouteFilter, sizeof g_previousRouteFilter);
    if (clicked >= 0) {
        const Tavrin::PresetInfo info = g_previousRoutePresetInfos[static_cast<std::size_t>(clicked)];
        if (IsRouteSetPresetAvailable(info.name, info.isBackup)) {
            RequestLoadRoutes(info.name, false, info.isBackup);
            // A backup is a safety copy, not a preset: the next save still goes
            // to the preset that was current.
            if (!info.isBackup)
                TakeAsCurrentPreset(info);
            g_previousRoutesDialogVisible = false;
            ImGui::CloseCurrentPopup();
        } else {
            RefreshRecentRoutePresets(true);
            g_previousRoutePresetInfos = RecentRoutePresetInfos();
        }
    }
    if (DrawRoutePresetDialogCancelButton() || PopupEscapePressed()) {
        g_previousRoutesDialogVisible = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

} // namespace

void RefreshRoutePresetListAndItems()
{
    // The items are built from g_routePresetInfos, so the refresh has to come first.
    RefreshRoutePresetList();
    g_routePresetItems = BuildPresetPopupItems(g_routePresetInfos);
}

void RenderRoutePresetDialogs()
{
    DrawSaveRoutesDialog();
    DrawLoadRoutesDialog();
    DrawPreviousRoutesDialog();
}

void SetRoutePresetDialogMinimumWidth()
{
    // At a line height of 16 this is 460 pixels, at 20 it is 575. The settings below apply to the
    // next window begun, so no other window may be opened between this call and BeginPopupModal.
    // Height 0 lets ImGui fit the contents.
    const float width = 460.0f / 16.0f * ImGui::GetTextLineHeight();
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
}

bool DrawRoutePresetDialogCancelButton()
{
    DrawUiSeparator();
    const char* label = Text("common.cancel");
    AlignToolButtonsRight({label}, false);
    const bool clicked = DrawToolButton(label, Icons::kXmark, ToolButtonSegment::Standalone, false,
                                        ToolButtonSize::Dialog, ToolButtonEmphasis::Normal);
    ItemProbe::Note("route_preset_cancel");
    return clicked;
}

namespace RoutePresetDialogs {

void ResetForTesting()
{
    g_saveRoutesDialogVisible = false;
    g_loadRoutesDialogVisible = false;
    g_previousRoutesDialogVisible = false;
    g_routePresetFilter[0] = '\0';
    g_previousRouteFilter[0] = '\0';
    g_routePresetItems.clear();
    g_saveDialogState = PresetSavePopupState{};
}

} // namespace RoutePresetDialogs
