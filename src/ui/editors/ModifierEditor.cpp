/*
 * Draws the window that edits a route's modifier chain, opens its preview, and holds the chain and
 * preset operations behind the buttons. RenderModifierEditor picks the chain and the visibility
 * flags, then draws preset bar, toolbar and sections in that order, so a change made higher up
 * already shows in the list below. Insertions take effect within the frame, while moves and
 * removals are collected in PendingEdits and applied after the last section, because sections are
 * drawn by index into the vector. Preset lists, popup filters and the settings clipboard are
 * shared by all open editors.
 */
#include "ui/editors/ModifierEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/Platform.h"
#include "model/Presets.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/PresetBar.h"
#include "ui/KnobGrid.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/CalibrationAssistant.h"
#include "ui/editors/LuaScriptEditor.h"
#include "ui/editors/ModifierSettings.h"
#include "ui/routing/PresetSavePopup.h"

namespace {

constexpr std::size_t kPresetNameSize = 128;

// What every modifier editor shares for the life of the process.
struct SharedEditorState {
    // These three lists describe the same presets in the same refresh: names, then infos made from
    // the names, then popup rows made from the infos. RefreshPresetList rebuilds them together;
    // changing one alone would leave the popup and the metadata lookup out of step.
    std::vector<std::string> presets;
    std::vector<Tavrin::PresetInfo> presetInfos;
    std::vector<FilteredPopupItem> presetItems;
    // Starts true so that the first preset bar drawn reads the list; a successful save sets it
    // again.
    bool refreshPresets = true;
    FilteredPopupFilter presetFilter{};
    char newModifiersPresetName[kPresetNameSize] = {};
    Tavrin::PresetMetadata newModifiersPresetMetadata;
    PresetSavePopupState savePopup;
    // One filter per place a type can be picked: the toolbar, the action row and the header. They
    // are kept apart so that text typed in one picker does not narrow another.
    FilteredPopupFilter addModifierTypeFilter{};
    FilteredPopupFilter addAfterModifierTypeFilter{};
    FilteredPopupFilter headerTypeFilter{};
};

SharedEditorState g_shared;

// Stands in for a type without a row in kModifierTypes. Its type value of 0 is only a filler, so
// code must not read the modifier's type back from this row.
const ModifierTypeRow kUnknownTypeRow{0, "modifier.type", "", Icons::kSliders};

const char* TextOr(const char* key, const char* fallbackKey)
{
    const char* text = Tavrin::Localization::Get(key);
    return text[0] != '\0' ? text : Tavrin::Localization::Get(fallbackKey);
}

// The id scope of a modifier's section: its id cut to 32 bits.
int SectionId(std::uint64_t uniqueId)
{
    // Ids that differ only above bit 31 fall into the same scope: 0x100000005 and 5 both give 5.
    // DrawModifierSection and DrawChainList must both derive the scope here, or expanding all
    // would write open states that no section reads.
    return static_cast<int>(static_cast<std::uint32_t>(uniqueId));
}

void RefreshPresetList()
{
    ListPresets(Tavrin::kModifiersPresetSuffix, g_shared.presets);
    g_shared.presetInfos = MakePresetInfoList(g_shared.presets, Tavrin::kModifiersPresetSuffix);
    g_shared.presetItems = BuildPresetPopupItems(g_shared.presetInfos);
    g_shared.refreshPresets = false;
}

// Whatever the load did, the save popup now names the chosen preset with
// its listed look, so saving again overwrites it as it was.
void ChoosePreset(const std::string& name, std::vector<Tavrin::Modifier>& chain)
{
    // The load result is not examined: LoadModifiersPreset reports its own failures and leaves the
    // chain as it was.
    LoadModifiersPreset(name, chain);
    CopyTextCut(g_shared.newModifiersPresetName, kPresetNameSize, name);
    // Looks in the list of the last refresh; a name that is not found there keeps the metadata
    // already in the save popup.
    for (const Tavrin::PresetInfo& info : g_shared.presetInfos) {
        if (info.name == name) {
            g_shared.newModifiersPresetMetadata = info.metadata;
            break;
        }
    }
}

// Fills a description of the shared load and save controls, with callbacks that act on this chain.
// The callbacks hold the chain by reference, so the description must not outlive the call.
void DrawPresetBar(std::vector<Tavrin::Modifier>& chain)
{
    if (g_shared.refreshPresets)
        RefreshPresetList();

    const std::string& popupId = PopupTitle("popup.save_preset", "save_modifier_preset");
    PresetLoadSaveButtons bar;
    bar.loadScopeId = "modifier_presets";
    bar.loadFallbackKey = "modifier.load_preset";
    bar.loadTooltipKey = "modifier.load_preset";
    bar.loadProbe = "modifier_load_preset";
    bar.saveProbe = "modifier_save_preset";
    bar.saveTooltipKey = "modifier.save_preset_tooltip";
    bar.items = &g_shared.presetItems;
    bar.filter = &g_shared.presetFilter;
    bar.emptyText = []() -> const char* {
        return g_shared.presets.empty() ? Tavrin::Localization::Get("modifier.no_presets_available") : nullptr;
    };
    bar.refresh = [] { RefreshPresetList(); };
    bar.load = [&chain](const FilteredPopupItem& item) { ChoosePreset(item.label, chain); };
    bar.savePopupId = popupId.c_str();
    // With ImGui, a label that starts with three hashes shows no text and takes its id from the
    // part that starts there.
    bar.nameInputId = "###new_modifiers_preset_name";
    bar.nameBuffer = g_shared.newModifiersPresetName;
    bar.nameBufferSize = kPresetNameSize;
    bar.metadata = &g_shared.newModifiersPresetMetadata;
    bar.save = [&chain]() {
        // Returning false tells the shared popup that the save failed; this covers both a missing
        // preset folder and a failed write.
        if (PresetFolderPath(false).empty())
            return false;
        if (!WriteModifiersPresetFile(g_shared.newModifiersPresetName, chain, g_shared.newModifiersPresetMetadata))
            return false;
        // The list is not rebuilt here: the flag was already checked at the top of DrawPresetBar,
        // so the new preset is listed when a bar is next drawn.
        g_shared.refreshPresets = true;
        return true;
    };
    bar.popupSaveTooltipKey = "common.save_tooltip";
    bar.savePopup = &g_shared.savePopup;
    DrawPresetLoadSaveButtons(bar);
}

// The toolbar after the preset bar. Returns the expand (true) or collapse
// (false) request of this frame, applied inside the chain list.
std::optional<bool> DrawToolbar(std::vector<Tavrin::Modifier>& chain, bool& previewVisible)
{
    using Tavrin::Localization::Get;
    // Three states: empty means neither button was pressed, which leaves every section as the user
    // last set it.
    std::optional<bool> expand;

    ImGui::SameLine();
    std::optional<std::int64_t> added;
    // The same popup id is used by the action rows too, so this scope keeps the toolbar's popup
    // distinct. Opening and drawing must both stay inside it, since ImGui resolves a popup id
    // against the current id stack.
    ImGui::PushID("add_modifier_type");
    if (DrawToolButton(TextOr("modifier.add_label", "modifier.add"), Icons::kCirclePlus, ToolButtonSegment::Standalone,
                       false, ToolButtonSize::Large, ToolButtonEmphasis::Strong))
        OpenFilteredPopup(kFilteredPopupId, g_shared.addModifierTypeFilter);
    ItemProbe::Note("modifier_add");
    Tooltip::SetItem("%s", Get("modifier.add"));
    DrawFilteredPopup(kFilteredPopupId, ModifierTypePickerList(), g_shared.addModifierTypeFilter, nullptr, {},
                      [&added](const FilteredPopupItem& item) { added = item.id; });
    ImGui::PopID();
    // MakeModifier sees the chain before the new element is in it, so the number is chosen from
    // the existing ones. No section has been drawn yet, so no reference into the vector is lost
    // when it grows.
    if (added)
        chain.push_back(
            ModifierChainEdit::MakeModifier(static_cast<Tavrin::ModifierType>(*added), chain));

    ImGui::SameLine();
    ImGui::BeginDisabled(chain.empty());
    if (DrawToolButton(Get("modifier.expand_all_label"), Icons::kChevronDown, ToolButtonSegment::Left, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        expand = true;
    ImGui::EndDisabled();
    ItemProbe::Note("modifier_expand_all");
    Tooltip::SetItem("%s", Get("modifier.expand_all_tooltip"));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginDisabled(chain.empty());
    if (DrawToolButton(Get("modifier.collapse_all_label"), Icons::kChevronRight, ToolButtonSegment::Middle, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        expand = false;
    ImGui::EndDisabled();
    ItemProbe::Note("modifier_collapse_all");
    Tooltip::SetItem("%s", Get("modifier.collapse_all_tooltip"));
    ImGui::SameLine(0.0f, 0.0f);
    // Flips the caller's flag directly; RenderModifierEditor reads it after this window, so the
    // preview opens or closes in the same frame.
    if (DrawToolButton(Get("modifier.preview_label"), Icons::kChartLine, ToolButtonSegment::Right, previewVisible,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        previewVisible = !previewVisible;
    ItemProbe::Note("modifier_preview");
    Tooltip::SetItem("%s", Get("modifier.preview_tooltip"));

    ImGui::SameLine();
    PresetMoreActions more;
    more.buttonId = "##modifier_more";
    more.popupId = "##modifier_more_actions";
    more.buttonTooltipKey = "modifier.more_actions_tooltip";
    more.moreProbe = "modifier_more";
    more.openFolderProbe = "modifier_open_presets_folder";
    more.initializeProbe = "modifier_initialize";
    more.openFolderTooltipKey = "modifier.open_presets_folder";
    more.initializeTooltipKey = "modifier.initialize_tooltip";
    // Empties the chain only. Since the check below comes after it, as well as after the add
    // button, the callout reflects what this frame's clicks did.
    more.initialize = [&chain] { chain.clear(); };
    DrawPresetMoreActions(more);

    ImGui::Spacing();
    if (chain.empty())
        DrawCallout("modifier.none_configured", CalloutType::Info, 0.0f);
    return expand;
}

// The controls at the left end of a modifier's header row.
void DrawHeaderControls(Tavrin::Modifier& modifier, std::size_t position, std::size_t count, const char* typeLabel,
                        const ModifierTypeRow& row, ModifierChainEdit::PendingEdits& pending)
{
    using Tavrin::Localization::Get;
    // Read before any control can change the modifier, so all probes and requests of this row name
    // the same id.
    const std::uint64_t id = modifier.uniqueId;
    const ImGuiStyle& style = ImGui::GetStyle();

    // Large enough for a 32-bit number: at most ten digits and the terminator.
    char number[16];
    std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(modifier.number));
    DrawToolButton("##modifier_number", number, ToolButtonSegment::Left, false, ToolButtonSize::Normal,
                   ToolButtonEmphasis::Normal);
    ItemProbe::Note("modifier_number", id);
    Tooltip::SetItem("%s", Tavrin::Localization::Format("modifier.number", modifier.number, typeLabel).c_str());
    ImGui::SameLine(0.0f, 0.0f);
    DrawToolToggle("##active", &modifier.active, ToolButtonSegment::Right, true);
    ItemProbe::Note("modifier_active", id);
    Tooltip::SetItem("%s", Get("modifier.enable"));

    ImGui::SameLine();
    ImGui::BeginDisabled(position == 0);
    if (DrawToolButton("##modifier_move_up", Icons::kCircleArrowUp, ToolButtonSegment::Left, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal)) {
        // Only a request, because swapping now would change which modifier the rest of this
        // section draws. It names the modifier by id, since insertions later in the frame can
        // shift positions.
        pending.hasMove = true;
        pending.moveId = id;
        pending.moveDirection = -1;
    }
    ImGui::EndDisabled();
    ItemProbe::Note("modifier_move_up", id);
    Tooltip::SetItem("%s", Get("modifier.move_up"));
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::BeginDisabled(position + 1 >= count);
    if (DrawToolButton("##modifier_move_down", Icons::kCircleArrowDown, ToolButtonSegment::Right, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal)) {
        pending.hasMove = true;
        pending.moveId = id;
        pending.moveDirection = 1;
    }
    ImGui::EndDisabled();
    ItemProbe::Note("modifier_move_down", id);
    Tooltip::SetItem("%s", Get("modifier.move_down"));

    ImGui::SameLine();
    const std::vector<FilteredPopupItem>& items = ModifierTypePickerList();
    // Measures all type names, not just the current one, so the button keeps its width when
    // another type is chosen.
    float widest = 0.0f;
    for (const FilteredPopupItem& item : items)
        widest = std::max(widest, ImGui::CalcTextSize(item.label.c_str()).x);
    const float natural = std::ceil(widest + ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.x +
                                    style.FramePadding.x + ImGui::CalcTextSize(Icons::kChevronDown).x) +
                          1.0f;
    // Leaves 4.375 font sizes free at the right end of the row. At font size 16 that is 70 pixels:
    // with 200 available and a natural width of 180, the button gets 130. In a very narrow window
    // the result would turn negative, so it is held at 1 or more.
    const float width =
        std::max(1.0f, std::min(ImGui::GetContentRegionAvail().x - 4.375f * ImGui::GetFontSize(), natural));
    const std::string_view label = typeLabel;
    // The current row is recognised by its text, so two types with the same translated name would
    // both be marked. Icon and label were looked up before this call, so the header shows a newly
    // picked type from the next frame, while the settings below already use it.
    DrawFilteredPopupHeaderButton(
        "modifier_header_type", row.icon, g_uiColors.text, label, style.Colors[ImGuiCol_Text],
        Get("modifier.select_type_tooltip"), width, g_shared.headerTypeFilter, items,
        [&label](const FilteredPopupItem& item) { return item.label == label; },
        [&modifier](const FilteredPopupItem& item) {
            // The new type shows the record corrected for it: store that.
            modifier.type = static_cast<Tavrin::ModifierType>(item.id);
            modifier = NormalizeModifierSettings(modifier);
        },
        Get("common.no_matches"));
    ItemProbe::Note("modifier_type", id);
    ImGui::SameLine();
}

// The action row of an open section. Insertions wait until the row is done
// (the modifier is a chain element); they happen in this frame.
void DrawActionRow(std::vector<Tavrin::Modifier>& chain, std::size_t index, ModifierChainEdit::PendingEdits& pending)
{
    using Tavrin::Localization::Get;
    // Valid until the insertions at the end of this function; growing the vector may move its
    // elements, so nothing after them may use this reference.
    Tavrin::Modifier& modifier = chain[index];
    const std::uint64_t id = modifier.uniqueId;

    // Holds the picked type until the row is finished; type value 0 is a real choice, so an
    // optional is needed to tell it from no choice.
    std::optional<std::int64_t> addAfter;
    ImGui::PushID("modifier_add_after");
    if (DrawToolButton(Get("modifier.add_after"), Icons::kCirclePlus, ToolButtonSegment::Left, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        OpenFilteredPopup(kFilteredPopupId, g_shared.addAfterModifierTypeFilter);
    ItemProbe::Note("modifier_add_after", id);
    Tooltip::SetItem("%s", Get("modifier.add_after"));
    DrawFilteredPopup(kFilteredPopupId, ModifierTypePickerList(), g_shared.addAfterModifierTypeFilter, nullptr, {},
                      [&addAfter](const FilteredPopupItem& item) { addAfter = item.id; });
    ImGui::PopID();

    ImGui::SameLine(0.0f, 0.0f);
    if (DrawToolButton("##modifier_remove", Icons::kTrash, ToolButtonSegment::Right, false, ToolButtonSize::Normal,
                       ToolButtonEmphasis::Normal)) {
        // Erasing here would leave the rest of this row, and the settings drawn after it, working
        // on a different modifier or past the end.
        pending.hasRemoval = true;
        pending.removeId = id;
    }
    ItemProbe::Note("modifier_remove", id);
    Tooltip::SetItem("%s", Get("modifier.remove"));

    ImGui::SameLine();
    const bool duplicate = DrawToolButton("##modifier_duplicate", Icons::kCopy, ToolButtonSegment::Standalone, false,
                                          ToolButtonSize::Normal, ToolButtonEmphasis::Normal);
    ItemProbe::Note("modifier_duplicate", id);
    Tooltip::SetItem("%s", Get("modifier.duplicate"));

    ImGui::SameLine();
    if (DrawToolButton("##modifier_copy_settings", Icons::kClipboard, ToolButtonSegment::Left, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal)) {
        // Copies the whole modifier, its id and number included; PasteSettings keeps those two
        // from the target, so the clipboard need not strip them.
        g_modifierClipboard = modifier;
        g_hasModifierClipboard = true;
    }
    ItemProbe::Note("modifier_copy_settings", id);
    Tooltip::SetItem("%s", Get("modifier.copy_settings"));
    ImGui::SameLine(0.0f, 0.0f);
    // Read after the copy button, so pasting becomes available in the very frame of the first
    // copy, and in all editors because the clipboard is global.
    ImGui::BeginDisabled(!g_hasModifierClipboard);
    if (DrawToolButton("##modifier_paste_settings", Icons::kPaste, ToolButtonSegment::Right, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        ModifierChainEdit::PasteSettings(modifier, g_modifierClipboard);
    ImGui::EndDisabled();
    ItemProbe::Note("modifier_paste_settings", id);
    Tooltip::SetItem("%s", Get("modifier.paste_settings"));

    ImGui::SameLine();
    if (DrawToolButton("##modifier_reset", Icons::kRotateLeft, ToolButtonSegment::Standalone, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        ModifierChainEdit::Reset(modifier);
    ItemProbe::Note("modifier_reset", id);
    Tooltip::SetItem("%s", Get("modifier.reset"));

    if (modifier.type == Tavrin::ModifierType::Velocity || modifier.type == Tavrin::ModifierType::ControllerCurve) {
        ImGui::SameLine();
        if (DrawToolButton("##modifier_filter_only", Icons::kFilter, ToolButtonSegment::Standalone, modifier.filterOnly,
                           ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
            modifier.filterOnly = !modifier.filterOnly;
        ItemProbe::Note("modifier_filter_only", id);
        Tooltip::SetItem("%s", Get("modifier.filter_only_tooltip"));
    }

    // MakeModifier returns a finished value before the insertion starts, so it reads an intact
    // chain. The new element goes behind this one, which keeps the index pointing at the modifier
    // whose row was drawn.
    if (addAfter)
        chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                     ModifierChainEdit::MakeModifier(static_cast<Tavrin::ModifierType>(*addAfter), chain));
    // Still uses the original index, which the insertion above does not shift; the copy lands
    // directly behind its source.
    if (duplicate)
        ModifierChainEdit::InsertDuplicate(chain, index);
}

void DrawModifierSection(Route& route, std::vector<Tavrin::Modifier>& chain, std::size_t index,
                         ModifierChainEdit::PendingEdits& pending)
{
    // Draws one modifier: header controls are always offered, the action row and settings only
    // when the section is open. This reference must not be used once DrawActionRow has run; only
    // the index stays valid.
    Tavrin::Modifier& modifier = chain[index];
    ImGui::PushID(SectionId(modifier.uniqueId));
    const ModifierTypeRow& row = ModifierTypeRowOf(modifier.type);
    const char* typeLabel = Tavrin::Localization::Get(row.labelKey);
    const std::size_t count = chain.size();
    // The name given here is part of the path under which the open state is stored, and
    // DrawChainList repeats it to expand or collapse all. Renaming one without the other breaks
    // those buttons.
    const bool open = DrawKnobCollapsingHeader(
        "modifier_header", "", "", true,
        [&] { DrawHeaderControls(modifier, index, count, typeLabel, row, pending); }, 0.0f, row.helpKey);
    if (open) {
        ImGuiCompat::BeginChildAutoHeight("ModifierSettingsChild");
        DrawActionRow(chain, index, pending);
        // The row may have inserted after this modifier: find it again.
        DrawModifierSettings(route, chain[index]);
        ImGuiCompat::EndChildAutoHeight();
    }
    ImGui::PopID();
}

void DrawChainList(Route& route, std::vector<Tavrin::Modifier>& chain, std::optional<bool> expand)
{
    ImGui::BeginChild("ModifierContent", RestOfWindowAtLeast(kMinimumContentLines), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_AlwaysVerticalScrollbar |
                          ImGuiWindowFlags_AlwaysUseWindowPadding);
    // Done before the sections are drawn, so they read the new state in this frame. It must also
    // run inside the child, because GetStateStorage returns the storage of the current window.
    if (expand) {
        // The sections keep their open state in this child's storage.
        ImGuiStorage* storage = ImGui::GetStateStorage();
        for (const Tavrin::Modifier& modifier : chain) {
            // Rebuilds the id path of a section's header: section scope, header name, then the key
            // of the open flag. ImGui hashes the whole stack, so each level must match what the
            // section itself pushes.
            ImGui::PushID(SectionId(modifier.uniqueId));
            ImGui::PushID("modifier_header");
            storage->SetBool(ImGui::GetID("##expanded"), *expand);
            ImGui::PopID();
            ImGui::PopID();
        }
    }
    // Gathers requests from all sections of this frame. It is local, so nothing is carried over to
    // the next frame or to another editor's chain.
    ModifierChainEdit::PendingEdits pending;
    // By index, the size read again each time: modifiers inserted by a row
    // are drawn in this frame too.
    for (std::size_t index = 0; index < chain.size(); ++index)
        DrawModifierSection(route, chain, index, pending);
    // Runs once the loop is over: an earlier swap or erase could make the loop draw a modifier
    // twice or skip one.
    ModifierChainEdit::ApplyPending(chain, pending);
    ImGui::EndChild();
}

} // namespace

// The order here is the order in the pickers, not that of the numbers. The first value of a row is
// the type's numeric value and is what a pick stores, so rows may be rearranged but their numbers
// must stay with their types.
const std::array<ModifierTypeRow, Tavrin::kModifierTypeCount> kModifierTypes = {{
    {0, "modifier.velocity", "modifier.type_help.velocity", "\xEF\x98\xA5"},        // U+F625
    {6, "modifier.cc_curve", "modifier.type_help.cc_curve", Icons::kChartLine},
    {5, "modifier.aftertouch", "modifier.type_help.aftertouch", "\xEF\x89\x96"},    // U+F256
    {1, "modifier.transpose_type", "modifier.type_help.transpose", "\xEF\x81\xBD"}, // U+F07D
    {2, "modifier.channel", "modifier.type_help.channel", "\xEE\x93\xA2"},          // U+E4E2
    {3, "modifier.scale", "modifier.type_help.scale", Icons::kMusic},
    {4, "modifier.lua", "modifier.type_help.lua", "\xEF\x84\xA1"},                  // U+F121
}};

Tavrin::Modifier g_modifierClipboard;
bool g_hasModifierClipboard = false;

const ModifierTypeRow& ModifierTypeRowOf(Tavrin::ModifierType type)
{
    // Searches by value because a row's position differs from its number: type 6 sits at position
    // 1. A value without a row yields the fallback, so callers always get a usable reference.
    for (const ModifierTypeRow& row : kModifierTypes) {
        if (row.type == static_cast<std::uint8_t>(type))
            return row;
    }
    return kUnknownTypeRow;
}

std::vector<FilteredPopupItem> ModifierTypePickerItems()
{
    // Returns a copy, which later calls of ModifierTypePickerList do not alter.
    return ModifierTypePickerList();
}

const std::vector<FilteredPopupItem>& ModifierTypePickerList()
{
    // One list for every picker, its rows rewritten in place on each call
    // (the same texts reuse their storage; a language change shows at once).
    static std::vector<FilteredPopupItem> items(kModifierTypes.size());
    for (std::size_t i = 0; i < kModifierTypes.size(); ++i) {
        const ModifierTypeRow& row = kModifierTypes[i];
        items[i].label = Tavrin::Localization::Get(row.labelKey);
        items[i].id = row.type;
        items[i].icon = row.icon;
    }
    return items;
}

void RenderModifierEditor(Route* route, std::string_view idSuffix, std::vector<Tavrin::Modifier>* chain,
                          ModifierEditorState* state, std::string_view titleSuffix, ModifierPreviewStage stage,
                          unsigned long long portId)
{
    if (route == nullptr)
        return;
    bool* editorVisible = nullptr;
    bool* previewVisible = nullptr;
    // With a state given, its flags are used and the route table is not consulted. The pointers
    // let the window's close button and the preview toggle write to the owner's flags directly.
    if (state != nullptr) {
        editorVisible = &state->editorVisible;
        previewVisible = &state->modifierPreviewVisible;
    } else {
        // A route without an entry has every window closed; looking it up
        // must not add one.
        const auto entry = g_editorState.routeStates.find(route->uniqueId);
        if (entry == g_editorState.routeStates.end())
            return;
        editorVisible = &entry->second.editorVisible;
        previewVisible = &entry->second.modifierPreviewVisible;
    }
    // Without an explicit chain the route's own modifiers are edited in place.
    std::vector<Tavrin::Modifier>& edited = chain != nullptr ? *chain : route->modifiers;
    // The formatter keeps the digits in its own storage and the id below may view them, so it has
    // to live until the end of this function.
    const fmt::format_int routeNumber(route->uniqueId);
    const std::string_view id =
        idSuffix.empty() ? std::string_view(routeNumber.data(), routeNumber.size()) : idSuffix;

    if (*editorVisible) {
        // The suffix is joined by a dash only when present: route Keys gives (Keys), and with
        // suffix A it gives (Keys - A).
        const std::string& title = CachedTitle(
            {"modifier_editor_", id}, {Icons::kSliders, "  ", Tavrin::Localization::Get("window.modifier_editor"), " (",
                                       route->name, titleSuffix.empty() ? "" : " - ", titleSuffix, ")"});
        ImGui::SetNextWindowSize(kInitialModifierWindowSize, ImGuiCond_FirstUseEver);
        SetDefaultDockForDynamicWindow();
        SetNextRouteWindowTabLabel(Icons::kSliders, route->name, titleSuffix);
        // Dock::End is called even when Begin returns false, so it must stay outside this block.
        if (Dock::Begin(title.c_str(), editorVisible)) {
            DrawWindowTitleBarHelp("window.modifier_editor_help");
            DrawPresetBar(edited);
            const std::optional<bool> expand = DrawToolbar(edited, *previewVisible);
            DrawChainList(*route, edited, expand);
            DrawModifierEditorCalibrationAssistant(*route, edited);
        }
        Dock::End();
    }

    // Tested apart from the editor window, so a preview stays open after its editor has been
    // closed.
    if (*previewVisible) {
        // The preview's title names no route: its tab does.
        SetNextRouteWindowTabLabel(Icons::kChartLine, route->name, titleSuffix, "window.modifier_preview");
        RenderModifierPreview(route, id, &edited, previewVisible, stage, portId);
    }
}

// ---- Chain edits ------------------------------------------------------------

namespace ModifierChainEdit {

// Finds the smallest number from 1 up that no modifier carries. After each hit the scan restarts,
// because an element already passed may hold the next candidate: with 2, 1 the first pass hits 1,
// the second hits 2, and 3 is returned. Gaps are filled, so 1, 2, 4 also gives 3, and an empty
// chain gives 1.
std::uint32_t NextFreeNumber(const std::vector<Tavrin::Modifier>& chain)
{
    std::uint32_t n = 1;
    for (bool taken = true; taken;) {
        taken = false;
        for (const Tavrin::Modifier& modifier : chain) {
            if (modifier.number == n) {
                ++n;
                taken = true;
                break;
            }
        }
    }
    return n;
}

Tavrin::Modifier MakeModifier(Tavrin::ModifierType type, const std::vector<Tavrin::Modifier>& chain)
{
    Tavrin::Modifier modifier;
    modifier.type = type;
    modifier.number = NextFreeNumber(chain);
    return modifier;
}

void InsertDuplicate(std::vector<Tavrin::Modifier>& chain, std::size_t index)
{
    // An index past the end is ignored.
    if (index >= chain.size())
        return;
    // A separate copy is completed first, so the insertion does not read from storage it may be
    // moving. It needs its own id because open sections and script states are keyed by id, and its
    // own number: duplicating the first of 1, 2 gives 1, 3, 2.
    Tavrin::Modifier copy = chain[index];
    copy.uniqueId = Tavrin::GenerateModifierUniqueId();
    copy.number = NextFreeNumber(chain);
    chain.insert(chain.begin() + static_cast<std::ptrdiff_t>(index) + 1, std::move(copy));
}

void PasteSettings(Tavrin::Modifier& target, const Tavrin::Modifier& source)
{
    // Identity belongs to the slot, not to the settings: the target keeps its id and number, while
    // everything else is taken over, the type included.
    const std::uint64_t id = target.uniqueId;
    const std::uint32_t number = target.number;
    target = source;
    target.uniqueId = id;
    target.number = number;
}

void Reset(Tavrin::Modifier& modifier)
{
    // Starts from a default modifier and carries over only type, curve type and number. Whatever
    // is not copied here, the unique id included, takes its default-constructed value, so a field
    // that should survive a reset has to be added to this list.
    Tavrin::Modifier fresh;
    fresh.type = modifier.type;
    fresh.curveType = modifier.curveType;
    fresh.number = modifier.number;
    modifier = std::move(fresh);
}

void ApplyPending(std::vector<Tavrin::Modifier>& chain, const PendingEdits& edits)
{
    // Looks up by id, since positions recorded while drawing may be outdated by insertions in the
    // same frame. An id no longer in the chain makes the request do nothing.
    const auto find = [&chain](std::uint64_t id) {
        return std::find_if(chain.begin(), chain.end(),
                            [id](const Tavrin::Modifier& modifier) { return modifier.uniqueId == id; });
    };
    if (edits.hasMove) {
        const auto it = find(edits.moveId);
        if (it != chain.end()) {
            // Swaps with the direct neighbour; at either end of the chain the request is dropped,
            // which also protects the iterator arithmetic from leaving the vector.
            if (edits.moveDirection < 0 && it != chain.begin())
                std::iter_swap(it, it - 1);
            else if (edits.moveDirection > 0 && it + 1 != chain.end())
                std::iter_swap(it, it + 1);
        }
    }
    if (edits.hasRemoval) {
        // Looked up afresh after the move, because the swap exchanges contents and an earlier
        // iterator would then point at the neighbour.
        const auto it = find(edits.removeId);
        if (it != chain.end())
            chain.erase(it);
    }
}

} // namespace ModifierChainEdit

// ---- Presets ------------------------------------------------------------

ModifiersPresetLoad LoadModifiersPreset(std::string_view name, std::vector<Tavrin::Modifier>& chain)
{
    const std::filesystem::path folder = PresetFolderPath(false);
    if (folder.empty())
        return ModifiersPresetLoad::NoDataFolder;
    // The error-code overloads report through this object instead of throwing. A folder that
    // cannot be created is not reported here; the file check below then fails and raises the
    // notice.
    std::error_code ec;
    if (!std::filesystem::exists(folder, ec))
        std::filesystem::create_directories(folder, ec);

    const std::string quoted = "\"" + std::string(name) + "\"";
    const std::filesystem::path path = PresetFilePath(name, Tavrin::kModifiersPresetSuffix);
    if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
        Tavrin::LogErrorWithNotice("Could not open modifier preset " + quoted + ".", PresetReadNotice(name, path));
        return ModifiersPresetLoad::OpenFailed;
    }
    // Read into a local chain first, so a preset that fails halfway leaves the edited chain
    // untouched.
    std::vector<Tavrin::Modifier> loaded;
    std::string error;
    if (!ReadModifiersPresetFile(name, loaded, &error)) {
        Tavrin::LogErrorWithNotice("Could not load modifier preset " + quoted + ": " + error,
                                   PresetReadNotice(name, path));
        return ModifiersPresetLoad::ReadFailed;
    }
    // Script states and section states are keyed by modifier id: a loaded
    // chain must never share ids with a chain already in the route set.
    for (Tavrin::Modifier& modifier : loaded)
        modifier.uniqueId = Tavrin::GenerateModifierUniqueId();
    // Replaces all elements, which invalidates references into the old chain. The preset bar is
    // drawn before the sections, so none is held when a load is triggered there.
    chain = std::move(loaded);
    return ModifiersPresetLoad::Loaded;
}

namespace ModifierEditor {

void ResetForTesting()
{
    // Also sets the refresh flag again, so the next preset bar reads the list anew.
    g_shared = SharedEditorState{};
    g_modifierClipboard = Tavrin::Modifier{};
    g_hasModifierClipboard = false;
    ModifierPreview::ResetForTesting();
    ModifierSettings::ResetForTesting();
    LuaScriptEditor::ResetForTesting();
    CalibrationAssistant::ResetForTesting();
}

} // namespace ModifierEditor
