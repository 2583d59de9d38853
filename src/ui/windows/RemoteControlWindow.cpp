/*
 * Edits g_remoteControlConfig: mappings that pair an input port and a program number with a route
 * preset, and macros that pair an input port and a controller number with a Lua macro value.
 * RenderRemoteControlWindow rebuilds the input items first in each drawn frame, since the default
 * port and the pickers read them, then draws the add buttons and both sections. Macro values live
 * in Lua slots matched to the macros by index, so adding or removing a macro has to treat both
 * together. Changes to the macro list are gathered in one flag and published once, after the
 * sections.
 */
#include "ui/windows/RemoteControlWindow.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "engine/TavrinLua.h"
#include "midi/MidiSession.h"
#include "model/EditorState.h"
#include "model/Presets.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobGrid.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ThemeControls.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

// All 64 bits set, which becomes -1 as a signed id, the same as kNoneItemId. DrawInputPicker
// relies on this: choosing the none item stores kNoPort, and an entry holding kNoPort finds the
// none item again.
constexpr std::uint64_t kNoPort = ~std::uint64_t{0};
constexpr std::int64_t kNoneItemId = -1;

std::vector<std::string> g_routePresets;
// The none item followed by one item for each name in g_routePresets, in the same order.
// RefreshPresetList rebuilds the two together.
std::vector<FilteredPopupItem> g_routePresetItems;
FilteredPopupFilter g_routePresetFilter = {};
FilteredPopupFilter g_inputPortFilter = {};
std::vector<FilteredPopupItem> g_inputPortItems;
// Set by AddMapping when there is no preset to give a new mapping. It goes away when a refresh
// finds a preset or when the window appears again.
bool g_showNoPresetsWarning = false;
RemoteControlWindow::Shown g_shown;

FilteredPopupItem NoneItem()
{
    FilteredPopupItem item;
    item.label = Tavrin::Localization::Get("common.none");
    item.id = kNoneItemId;
    return item;
}

// Reads the saved route-set presets. Sorted, so that the first one (the
// preset a new mapping gets) does not depend on the folder's order.
void RefreshPresetList()
{
    ListRoutes(g_routePresets);
    std::sort(g_routePresets.begin(), g_routePresets.end());
    if (!g_routePresets.empty())
        g_showNoPresetsWarning = false;
    g_routePresetItems.clear();
    g_routePresetItems.push_back(NoneItem());
    for (const std::string& name : g_routePresets) {
        FilteredPopupItem item;
        item.label = name;
        // DrawPresetPicker tells presets apart by label and looks at the id only to recognise the
        // none item, so the presets can share one id.
        item.id = 0;
        g_routePresetItems.push_back(std::move(item));
    }
    g_shown.presetItems.clear();
    for (const FilteredPopupItem& item : g_routePresetItems)
        g_shown.presetItems.push_back(item.label);
}

bool IsUsableInput(const Port& port)
{
    // Used both for the picker's items and for the notice that no input is available, so the
    // notice shows when the picker has nothing but none to offer.
    return port.available && port.enabled && Tavrin::IsInputDirection(port.direction);
}

// A port that an entry refers to gets no item of its own once it is unplugged or switched off;
// DrawInputPicker then finds no match and shows it as missing.
void RebuildInputPortItems()
{
    g_inputPortItems.clear();
    g_inputPortItems.push_back(NoneItem());
    for (const Port& port : g_ports) {
        if (!IsUsableInput(port))
            continue;
        FilteredPopupItem item;
        item.label = GetPortDisplayName(port);
        item.id = static_cast<std::int64_t>(port.uniqueId);
        g_inputPortItems.push_back(std::move(item));
    }
}

// The port new entries take: the last mapping's, else the first input on
// offer, else none.
std::uint64_t DefaultPortForNewEntries()
{
    const auto& mappings = g_remoteControlConfig.mappings;
    // Taken as it stands, even if that mapping has no port or one that is missing now. New macros
    // use this port too, although the macros themselves are not consulted.
    if (!mappings.empty())
        return mappings.back().inputPortId;
    // Item 0 is the none item, so with more than one item, item 1 is the first usable input in the
    // order of g_ports.
    if (g_inputPortItems.size() > 1)
        return static_cast<std::uint64_t>(g_inputPortItems[1].id);
    return kNoPort;
}

// The input picker of a row; true when a row of its list was chosen.
bool DrawInputPicker(const char* id, std::size_t row, std::uint64_t& inputPortId,
                     RemoteControlWindow::ShownPicker& shown)
{
    const auto wanted = static_cast<std::int64_t>(inputPortId);
    const auto item = std::find_if(g_inputPortItems.begin(), g_inputPortItems.end(),
                                   [&](const FilteredPopupItem& candidate) { return candidate.id == wanted; });
    // Tells two cases apart: an entry without a port matches the none item, while an entry whose
    // port is not on offer matches nothing and gets the missing label in the warning colour. The
    // entry keeps its port id, so it matches again once the port is back.
    const bool missing = item == g_inputPortItems.end() && inputPortId != kNoPort;
    const std::string label = item != g_inputPortItems.end()
                                  ? item->label
                                  : std::string(Tavrin::Localization::Get(missing ? "ports.missing" : "common.none"));
    shown.label = label;
    shown.missing = missing;

    bool changed = false;
    // The group makes the selector's parts count as a single item for what follows, such as the
    // probe's note.
    ImGui::BeginGroup();
    DrawKnobPopupSelector(
        id, Icons::kPlug, KnobPopupSelectorTooltip(label, Tavrin::Localization::Get("remote.select_input")), label,
        g_inputPortItems, g_inputPortFilter,
        g_inputPortItems.empty() ? Tavrin::Localization::Get("routing.no_inputs_available") : nullptr,
        [&](const FilteredPopupItem& candidate) { return candidate.id == wanted; },
        [&](const FilteredPopupItem& chosen) {
            // The reference leads into the mapping or macro itself, so the choice is stored here.
            // The return value only tells the caller to check its program or controller number
            // again under the new port.
            inputPortId = static_cast<std::uint64_t>(chosen.id);
            changed = true;
        },
        {}, missing ? &g_uiColors[UiColor_Warning] : nullptr);
    ImGui::EndGroup();
    ItemProbe::Note(id, row);
    return changed;
}

void DrawPresetPicker(std::size_t row, std::string& presetName, RemoteControlWindow::ShownPicker& shown)
{
    const std::string label =
        presetName.empty() ? std::string(Tavrin::Localization::Get("common.none")) : presetName;
    // The row number makes the id differ from row to row, as in remote_route_preset_3, while the
    // probe gets the plain name and the row separately.
    const std::string id = "remote_route_preset_" + std::to_string(row);
    shown.label = label;
    ImGui::BeginGroup();
    // None is stored as an empty name, not as its translated label, so the configuration does not
    // depend on the language. The last callback replaces the preset items; label is a copy and
    // stays valid through that.
    DrawKnobPopupSelector(
        id.c_str(), Icons::kFolderOpen,
        KnobPopupSelectorTooltip(label, Tavrin::Localization::Get("remote.select_preset")), label, g_routePresetItems,
        g_routePresetFilter,
        Tavrin::Localization::Get(g_routePresetItems.empty() ? "routing.no_presets_available" : "common.no_matches"),
        [&](const FilteredPopupItem& item) { return item.label == label; },
        [&](const FilteredPopupItem& item) { presetName = item.id == kNoneItemId ? std::string() : item.label; },
        [] { RefreshPresetList(); });
    ImGui::EndGroup();
    ItemProbe::Note("remote_route_preset", row);
}

// Inline knobs print no value: it follows on the same line.
void DrawKnobValueText(int value)
{
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::Text("%d", value);
}

bool BeginEntryTable(const char* id, const char* middleKey, const char* lastKey)
{
    // Nothing is left open when this fails, so EndEntryTable belongs only after a true result.
    if (!BeginRoundedHeaderTable(id, 3, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX, 0.0f))
        return false;
    ImGui::TableSetupColumn(Tavrin::Localization::Get("remote.input"), ImGuiTableColumnFlags_WidthStretch, 0.8f);
    // The middle column scales with the font: 130 pixels at a line height of 16, 195 at 24. The
    // outer columns share what remains by weight, so 900 pixels split into 400 and 500.
    ImGui::TableSetupColumn(Tavrin::Localization::Get(middleKey), ImGuiTableColumnFlags_WidthFixed,
                            130.0f / 16.0f * ImGui::GetTextLineHeight());
    ImGui::TableSetupColumn(Tavrin::Localization::Get(lastKey), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    DrawRoundedTableHeaderRow();
    return true;
}

void EndEntryTable()
{
    ImGui::EndTable();
    // Pops the colour that a successful BeginRoundedHeaderTable leaves pushed.
    ImGui::PopStyleColor();
}

void DrawMappingsSection()
{
    // Cleared before the header is drawn, so a collapsed or empty section is recorded without
    // rows.
    g_shown.mappings.clear();
    if (!DrawKnobCollapsingHeader("remote_mappings_header", Icons::kRoute,
                                  Tavrin::Localization::Get("remote.program_mappings_label"), true,
                                  NoKnobHeaderControls{}, 0.0f, {}))
        return;
    ImGuiCompat::BeginChildAutoHeight("RemoteMappingsContent");
    auto& mappings = g_remoteControlConfig.mappings;
    if (mappings.empty()) {
        DrawCallout("remote.no_mappings", CalloutType::Info);
    } else if (BeginEntryTable("RemoteControlMappings", "remote.program_index", "remote.route_preset")) {
        // Only noted during the loop and erased after the table: erasing at once would shift the
        // rows still to be drawn and leave the reference to the current mapping invalid.
        std::optional<std::size_t> removeRow;
        for (std::size_t i = 0; i < mappings.size(); ++i) {
            RemoteControlMapping& mapping = mappings[i];
            RemoteControlWindow::ShownRow shown;
            // The button and knob labels are the same in each row, so the row index has to set
            // their ids apart.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (DrawKnobButton("##remove_mapping", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr,
                               Tavrin::Localization::Get("remote.remove_mapping"), ""))
                removeRow = i;
            ItemProbe::Note("remove_mapping", i);
            ImGui::SameLine();
            const bool inputChanged = DrawInputPicker("remote_mapping_input", i, mapping.inputPortId, shown.input);

            ImGui::TableNextColumn();
            int program = mapping.programIndex;
            const bool knobChanged = DrawKnob("##program_index", &program, 0, 127, "%d", KnobMode::Inline, 0.0f, 0);
            ItemProbe::Note("program_index", i);
            // Numbers have to differ only within one port, so moving an entry to another port
            // calls for the same check as turning the knob.
            if (knobChanged || inputChanged) {
                // A program another mapping of the port has moves to the
                // lowest free one.
                mapping.programIndex = ResolveRemoteControlValue(
                    mappings, &RemoteControlMapping::programIndex, i, mapping.inputPortId, std::clamp(program, 0, 127));
            }
            // Prints the stored number, not the one the knob asked for: if the port's program 5 is
            // taken, the text shows the free number given instead.
            DrawKnobValueText(mapping.programIndex);

            ImGui::TableNextColumn();
            DrawPresetPicker(i, mapping.presetName, shown.preset);
            ImGui::PopID();
            g_shown.mappings.push_back(std::move(shown));
        }
        EndEntryTable();
        if (removeRow)
            mappings.erase(mappings.begin() + static_cast<std::ptrdiff_t>(*removeRow));
    }
    ImGuiCompat::EndChildAutoHeight();
}

// True when a macro's port or controller changed or a macro was removed.
bool DrawMacrosSection()
{
    g_shown.macros.clear();
    if (!DrawKnobCollapsingHeader("remote_macros_header", Icons::kSliders,
                                  Tavrin::Localization::Get("remote.macros_label"), true, NoKnobHeaderControls{},
                                  0.0f, {}))
        return false;
    bool changed = false;
    ImGuiCompat::BeginChildAutoHeight("RemoteMacrosContent");
    auto& macros = g_remoteControlConfig.macros;
    if (macros.empty()) {
        DrawCallout("remote.no_macros", CalloutType::Info);
    } else if (BeginEntryTable("RemoteControlMacros", "remote.macro_cc", "remote.macro_value")) {
        std::optional<std::size_t> removeRow;
        for (std::size_t i = 0; i < macros.size(); ++i) {
            RemoteControlMacro& macro = macros[i];
            RemoteControlWindow::ShownRow shown;
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            if (DrawKnobButton("##remove_macro", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr,
                               Tavrin::Localization::Get("remote.remove_macro"), ""))
                removeRow = i;
            ItemProbe::Note("remove_macro", i);
            ImGui::SameLine();
            const bool inputChanged = DrawInputPicker("remote_macro_input", i, macro.inputPortId, shown.input);

            ImGui::TableNextColumn();
            // The knob works on a copy, and the macro takes the number only after it has been
            // clamped and checked against the port's other macros.
            int cc = macro.ccNumber;
            const bool knobChanged = DrawKnob("##macro_cc", &cc, 0, 127, "%d", KnobMode::Inline, 0.0f, 0);
            ItemProbe::Note("macro_cc", i);
            if (knobChanged || inputChanged) {
                macro.ccNumber = ResolveRemoteControlValue(macros, &RemoteControlMacro::ccNumber, i,
                                                           macro.inputPortId, std::clamp(cc, 0, 127));
                changed = true;
            }
            DrawKnobValueText(macro.ccNumber);

            ImGui::TableNextColumn();
            // Read from the Lua slot in each frame, so a value set elsewhere shows up here. It may
            // be fractional and is rounded for the knob, 63.5 to 64, but it is written back only
            // when the knob moves, so drawing alone does not round it.
            int value = static_cast<int>(std::lround(Tavrin::GetLuaMacroValue(i)));
            // A new value goes straight to the slot and does not count as a change for the return
            // value, so turning this knob publishes nothing.
            if (DrawKnob("##macro_value", &value, 0, 127, "%d", KnobMode::Inline, 0.0f, 0))
                Tavrin::SetLuaMacroValue(i, value);
            ItemProbe::Note("macro_value", i);
            DrawKnobValueText(value);
            ImGui::SameLine();
            ImGui::AlignTextToFramePadding();
            // The 1-based name scripts address the slot by.
            char name[32];
            // Row 0 is shown as macro(1). Even a 20-digit number would fit the 32 bytes.
            std::snprintf(name, sizeof name, "macro(%zu)", i + 1);
            ImGui::TextUnformatted(name);
            shown.macroName = name;
            ImGui::PopID();
            g_shown.macros.push_back(std::move(shown));
        }
        EndEntryTable();
        // Goes through RemoveRemoteControlMacro instead of a plain erase, because the values in
        // the Lua slots have to move along with the macros.
        if (removeRow) {
            RemoveRemoteControlMacro(*removeRow);
            changed = true;
        }
    }
    ImGuiCompat::EndChildAutoHeight();
    return changed;
}

void AddMapping(std::uint64_t port)
{
    // Read again here, so a preset saved since the window appeared can already be given to the new
    // mapping.
    RefreshPresetList();
    auto& mappings = g_remoteControlConfig.mappings;
    // The row passed is the one the new mapping will get, so no existing mapping stands there. The
    // wish is program 0; if the port already uses 0 and 1, the new mapping gets 2.
    const int program = ResolveRemoteControlValue(mappings, &RemoteControlMapping::programIndex, mappings.size(), port, 0);
    // A port has only 128 programs. Should the number returned be in use all the same, no mapping
    // is added, which keeps each program unique within its port.
    const bool taken = std::any_of(mappings.begin(), mappings.end(), [&](const RemoteControlMapping& mapping) {
        return mapping.inputPortId == port && mapping.programIndex == program;
    });
    if (!taken && !g_routePresets.empty())
        mappings.push_back(RemoteControlMapping{port, program, g_routePresets.front()});
    g_showNoPresetsWarning = g_routePresets.empty();
}

// True when a macro was added.
bool AddMacro(std::uint64_t port)
{
    auto& macros = g_remoteControlConfig.macros;
    // Works as for mappings: controller 0 is the wish, and the check below turns the macro down if
    // the number is in use on this port.
    const int cc = ResolveRemoteControlValue(macros, &RemoteControlMacro::ccNumber, macros.size(), port, 0);
    const bool taken = std::any_of(macros.begin(), macros.end(), [&](const RemoteControlMacro& macro) {
        return macro.inputPortId == port && macro.ccNumber == cc;
    });
    if (taken)
        return false;
    // The new slot starts at 0, whatever an earlier macro left in it.
    Tavrin::SetLuaMacroValue(macros.size(), 0.0);
    // Macro and slot share an index, and the size before this push is the new one, so the slot has
    // to be reset before the macro is added.
    macros.push_back(RemoteControlMacro{port, cc, 0});
    return true;
}

} // namespace

void RenderRemoteControlWindow()
{
    bool& visible = g_editorState.remoteControlVisible;
    if (!visible)
        return;
    ImGui::SetNextWindowSize(ImVec2(720.0f, 460.0f), ImGuiCond_FirstUseEver);
    const std::string& title = WindowTitle(Icons::kGamepad, "menu.remote_control", "remote_control");
    if (Dock::Begin(title.c_str(), &visible)) {
        DrawWindowTitleBarHelp("window.remote_control_help");
        // A window that appears (a tab that becomes selected included) reads
        // the presets saved meanwhile.
        if (ImGui::IsWindowAppearing()) {
            g_showNoPresetsWarning = false;
            RefreshPresetList();
        }
        // Has to come before DefaultPortForNewEntries and the pickers, which would otherwise offer
        // the ports of an earlier frame.
        RebuildInputPortItems();
        const std::uint64_t defaultPort = DefaultPortForNewEntries();
        bool macrosChanged = false;

        const std::string addMappingLabel =
            std::string(Tavrin::Localization::Get("remote.add_mapping_label")) + "##add_remote_mapping";
        // The limit is worked out before the button is drawn and also guards the press, so the
        // list cannot grow past it from here.
        const bool mappingsFull = g_remoteControlConfig.mappings.size() >= kMaxRemoteControlMappings;
        ImGui::BeginDisabled(mappingsFull);
        const bool addMapping = DrawToolButton(addMappingLabel.c_str(), Icons::kCirclePlus, ToolButtonSegment::Left,
                                               false, ToolButtonSize::Large);
        ImGui::EndDisabled();
        ItemProbe::Note("add_remote_mapping");
        g_shown.addMappingDisabled = mappingsFull;
        Tooltip::SetItem("%s", Tavrin::Localization::Get("remote.add_mapping_tooltip"));
        if (addMapping && !mappingsFull)
            AddMapping(defaultPort);

        // Without spacing, the left and right segments join into one double button.
        ImGui::SameLine(0.0f, 0.0f);
        const std::string addMacroLabel =
            std::string(Tavrin::Localization::Get("remote.add_macro_label")) + "##add_remote_macro";
        const bool macrosFull = g_remoteControlConfig.macros.size() >= kRemoteMacroSlotCount;
        ImGui::BeginDisabled(macrosFull);
        const bool addMacro = DrawToolButton(addMacroLabel.c_str(), Icons::kCirclePlus, ToolButtonSegment::Right, false,
                                             ToolButtonSize::Large);
        ImGui::EndDisabled();
        ItemProbe::Note("add_remote_macro");
        g_shown.addMacroDisabled = macrosFull;
        Tooltip::SetItem("%s", Tavrin::Localization::Get("remote.add_macro_tooltip"));
        if (addMacro && !macrosFull)
            macrosChanged |= AddMacro(defaultPort);

        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::BeginChild("RemoteControlContent", RestOfWindowAtLeast(kMinimumContentLines), false,
                              ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
            // Recorded for the tests and then used for drawing, so the record and the screen
            // agree.
            g_shown.noInputsText = std::none_of(g_ports.begin(), g_ports.end(), IsUsableInput);
            if (g_shown.noInputsText) {
                ImGui::PushStyleColor(ImGuiCol_Text, UiQuietTextColor());
                ImGui::TextUnformatted(Tavrin::Localization::Get("routing.no_inputs_available"));
                ImGui::PopStyleColor();
            }
            g_shown.noPresetsWarning = g_showNoPresetsWarning;
            if (g_showNoPresetsWarning) {
                ImGui::PushID("NoPresetsWarning");
                DrawCallout("remote.no_presets_warning", CalloutType::Warning);
                ImGui::PopID();
            }
            DrawMappingsSection();
            // The compound assignment calls DrawMacrosSection in any case. Written with a
            // short-circuiting or, the section would not be drawn in a frame in which a macro was
            // added.
            macrosChanged |= DrawMacrosSection();
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();

        // Runs after adding, editing and removing are all done, so several changes in a frame are
        // published once and in their final state.
        if (macrosChanged)
            PublishRemoteControlMacros();
        g_shown.frame = ImGui::GetFrameCount();
    }
    Dock::End();
}

// Moves the values of the later slots down by one, in rising order so that each is read before it
// is overwritten. With values 10, 20, 30 and index 0 removed, the slots become 20, 30, 0. An index
// past the end does nothing. The caller publishes the macros afterwards.
void RemoveRemoteControlMacro(std::size_t index)
{
    auto& macros = g_remoteControlConfig.macros;
    if (index >= macros.size())
        return;
    const std::size_t size = macros.size();
    for (std::size_t slot = index; slot + 1 < size; ++slot)
        Tavrin::SetLuaMacroValue(slot, Tavrin::GetLuaMacroValue(slot + 1));
    // The last slot no longer belongs to a macro, so its old value is cleared instead of staying
    // there as a duplicate.
    Tavrin::SetLuaMacroValue(size - 1, 0.0);
    macros.erase(macros.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace RemoteControlWindow {

const Shown& ShownForTesting()
{
    return g_shown;
}

// Resets what this window keeps for itself; the mappings, the macros and their Lua values are left
// alone. The item lists stay empty until the window is drawn again.
void ResetForTesting()
{
    g_routePresets.clear();
    g_routePresetItems.clear();
    g_inputPortItems.clear();
    std::memset(g_routePresetFilter, 0, sizeof g_routePresetFilter);
    std::memset(g_inputPortFilter, 0, sizeof g_inputPortFilter);
    g_showNoPresetsWarning = false;
    g_shown = Shown{};
}

} // namespace RemoteControlWindow
