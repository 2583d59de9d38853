/*
 * Draws the scale rows of a property table and edits the caller's values in place.
 * DrawScaleModeProperties builds one Row per visible setting, holding the current choice, the list
 * to offer and a callback that writes the pick, and DrawRow turns it into label, button, popup and
 * text. Out-of-range values are clamped in local copies only, so a stored value changes solely
 * through a callback. The scale and root lists are built once from fixed tables, while lists with
 * translated labels are rebuilt on each call.
 */
#include "ui/editors/ScaleModeProperties.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "app/Localization.h"
#include "engine/Scales.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/NoteNames.h"
#include "ui/TextWidgets.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

// Holds localization keys rather than texts, so the table can be constexpr and the wording is
// looked up again at each draw.
struct SnappingChoice {
    Tavrin::ScaleSnappingMode mode;
    const char* labelKey;
    const char* tooltipKey;
};

// The order here is the order of the rows in the list, and the first entry doubles as the choice
// shown for a mode that matches none.
constexpr SnappingChoice kSnappingChoices[] = {
    {Tavrin::ScaleSnappingMode::NearestUp, "modifier.scale_snapping.nearest_up",
     "modifier.scale_snapping.nearest_up_tooltip"},
    {Tavrin::ScaleSnappingMode::NearestDown, "modifier.scale_snapping.nearest_down",
     "modifier.scale_snapping.nearest_down_tooltip"},
    {Tavrin::ScaleSnappingMode::AlwaysUp, "modifier.scale_snapping.always_up",
     "modifier.scale_snapping.always_up_tooltip"},
    {Tavrin::ScaleSnappingMode::AlwaysDown, "modifier.scale_snapping.always_down",
     "modifier.scale_snapping.always_down_tooltip"},
    {Tavrin::ScaleSnappingMode::WhiteKeys, "modifier.scale_snapping.white_keys",
     "modifier.scale_snapping.white_keys_tooltip"},
};

// One filter per row, shared by the modifier and arpeggiator editors.
FilteredPopupFilter g_scaleSourceFilter = {};
FilteredPopupFilter g_scaleRootFilter = {};
FilteredPopupFilter g_scaleTypeFilter = {};
FilteredPopupFilter g_snappingModeFilter = {};

ScaleModeProperties::Shown g_shown;

// Lives for one DrawRow call. The items and filter pointers are borrowed, and pick holds
// references to the caller's values, so a Row must not outlive the DrawScaleModeProperties call
// that built it.
struct Row {
    const char* suffix;
    const char* labelKey;
    const char* icon;
    const std::vector<FilteredPopupItem>* items;
    std::int64_t currentId;
    std::string currentText;
    // The second part of the button's tooltip.
    std::string help;
    FilteredPopupFilter* filter;
    std::function<void(std::int64_t)> pick;
};

void DrawRow(const Row& row, const char* idPrefix)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    DrawPropertyLabel(row.labelKey);
    ImGui::TableSetColumnIndex(1);
    const float availableWidth = ImGui::GetContentRegionAvail().x;

    const std::string scope = std::string(idPrefix) + row.suffix;
    // Every row opens its popup under the same kFilteredPopupId, so this scope is what keeps them
    // apart: a prefix "arp_" gives "arp_scale_root" for the root row. The button, the open call
    // and the popup must all stay between PushID and PopID.
    ImGui::PushID(scope.c_str());
    const bool pressed = DrawToolButton(Tavrin::Localization::Get(row.labelKey), row.icon, ToolButtonSegment::Standalone, false,
                                        ToolButtonSize::Normal, ToolButtonEmphasis::Normal);
    ItemProbe::Note(scope);
    if (row.currentText.empty())
        Tooltip::SetItem("%s", row.help.c_str());
    else
        Tooltip::SetItem("%s\n\n%s", row.currentText.c_str(), row.help.c_str());
    if (pressed)
        OpenFilteredPopup(kFilteredPopupId, *row.filter);
    const std::int64_t currentId = row.currentId;
    DrawFilteredPopup(
        kFilteredPopupId, *row.items, *row.filter, nullptr,
        [currentId](const FilteredPopupItem& item) { return item.id == currentId; },
        [&row](const FilteredPopupItem& item) { row.pick(item.id); });

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    const ImGuiStyle& style = ImGui::GetStyle();
    // What is left of the cell after one frame height for the button and one gap: a 200 pixel cell
    // with a 24 pixel frame and 8 pixel spacing leaves 168 for the text.
    TextEllipsisWithTooltip(row.currentText, nullptr, availableWidth - ImGui::GetFrameHeight() - style.ItemSpacing.x);
    ImGui::PopID();
}

} // namespace

const std::vector<FilteredPopupItem>& NoteScalePickerItems()
{
    // Can be built once because the labels come from fixed tables and not from the language texts;
    // the returned reference stays valid until the program ends.
    static const std::vector<FilteredPopupItem> items = [] {
        std::vector<FilteredPopupItem> built;
        built.reserve(Tavrin::kNoteScaleCount);
        for (int index = 0; index < Tavrin::kNoteScaleCount; ++index) {
            FilteredPopupItem item;
            item.label = std::string(Tavrin::kNoteScaleBanks[static_cast<std::size_t>(index)]) + " / " +
                         Tavrin::kNoteScaleNames[static_cast<std::size_t>(index)];
            item.id = index;
            built.push_back(std::move(item));
        }
        return built;
    }();
    return items;
}

void DrawScaleModeProperties(bool& usesGlobal, std::uint8_t& root, std::uint8_t& scaleType,
                             Tavrin::ScaleSnappingMode& snappingMode, const char* idPrefix)
{
    if (idPrefix == nullptr)
        idPrefix = "";
    // Cleared first so that the root and type texts of an earlier custom draw do not linger when
    // the global scale is in use.
    g_shown = ScaleModeProperties::Shown{};

    // Rebuilt per call: the texts follow the interface language.
    std::vector<FilteredPopupItem> sourceItems(2);
    sourceItems[0].label = Tavrin::Localization::Get("modifier.scale_source.custom");
    sourceItems[0].id = 0;
    sourceItems[1].label = Tavrin::Localization::Get("modifier.scale_source.global");
    sourceItems[1].id = 1;
    {
        // The bool serves as both id and index into sourceItems, so the global entry has to stay
        // at position 1.
        Row row{"scale_source", "modifier.scale_source", Icons::kGlobe, &sourceItems, usesGlobal ? 1 : 0,
                sourceItems[usesGlobal ? 1 : 0].label, Tavrin::Localization::Get("modifier.scale_source"),
                &g_scaleSourceFilter, [&usesGlobal](std::int64_t id) { usesGlobal = id == 1; }};
        g_shown.source = row.currentText;
        DrawRow(row, idPrefix);
    }

    // A pick above switches the rows below from this frame on.
    if (!usesGlobal) {
        // The clamp also keeps the kNoteNames lookup in bounds: a stored 14 reads entry 11.
        const int shownRoot = std::min<int>(root, 11);
        Row rootRow{"scale_root", "modifier.scale_root", Icons::kMusic, &ScaleModeProperties::RootItems(), shownRoot,
                    Tavrin::kNoteNames[shownRoot], Tavrin::Localization::Get("modifier.scale_root"),
                    &g_scaleRootFilter, [&root](std::int64_t id) { root = static_cast<std::uint8_t>(id); }};
        g_shown.root = rootRow.currentText;
        DrawRow(rootRow, idPrefix);

        const std::vector<FilteredPopupItem>& scales = NoteScalePickerItems();
        const int shownType = std::min<int>(scaleType, static_cast<int>(scales.size()) - 1);
        Row typeRow{"scale_type", "modifier.scale_type", Icons::kMusic, &scales, shownType,
                    scales[static_cast<std::size_t>(shownType)].label,
                    Tavrin::Localization::Get("modifier.scale_type"), &g_scaleTypeFilter,
                    [&scaleType](std::int64_t id) { scaleType = static_cast<std::uint8_t>(id); }};
        g_shown.type = typeRow.currentText;
        DrawRow(typeRow, idPrefix);
    }

    std::vector<FilteredPopupItem> snappingItems;
    // The mode is matched against the table instead of being used as an index. The row below takes
    // its id from the matched entry, so the marked row and the shown text agree even for an
    // unknown stored mode.
    const SnappingChoice* current = &kSnappingChoices[0];
    for (const SnappingChoice& choice : kSnappingChoices) {
        FilteredPopupItem item;
        item.label = Tavrin::Localization::Get(choice.labelKey);
        item.id = static_cast<std::int64_t>(choice.mode);
        snappingItems.push_back(std::move(item));
        if (choice.mode == snappingMode)
            current = &choice;
    }
    std::string help = Tavrin::Localization::Get(current->tooltipKey);
    if (help.empty())
        help = Tavrin::Localization::Get("modifier.scale_snapping");
    Row snappingRow{"scale_snapping", "modifier.scale_snapping", Icons::kSliders, &snappingItems,
                    static_cast<std::int64_t>(current->mode), Tavrin::Localization::Get(current->labelKey),
                    std::move(help), &g_snappingModeFilter, [&snappingMode](std::int64_t id) {
                        snappingMode = static_cast<Tavrin::ScaleSnappingMode>(id);
                    }};
    g_shown.snapping = snappingRow.currentText;
    DrawRow(snappingRow, idPrefix);
}

namespace ScaleModeProperties {

const Shown& ShownForTesting()
{
    return g_shown;
}

void ResetForTesting()
{
    std::memset(g_scaleSourceFilter, 0, sizeof g_scaleSourceFilter);
    std::memset(g_scaleRootFilter, 0, sizeof g_scaleRootFilter);
    std::memset(g_scaleTypeFilter, 0, sizeof g_scaleTypeFilter);
    std::memset(g_snappingModeFilter, 0, sizeof g_snappingModeFilter);
    g_shown = Shown{};
}

} // namespace ScaleModeProperties

namespace ScaleModeProperties {
// Each id equals the position in kNoteNames, which lets DrawScaleModeProperties use one number for
// both the marked row and its text.
const std::vector<FilteredPopupItem>& RootItems()
{
    static const std::vector<FilteredPopupItem> items = [] {
        std::vector<FilteredPopupItem> built;
        for (int root = 0; root < 12; ++root) {
            FilteredPopupItem item;
            item.label = Tavrin::kNoteNames[root];
            item.id = root;
            built.push_back(std::move(item));
        }
        return built;
    }();
    return items;
}
} // namespace ScaleModeProperties
