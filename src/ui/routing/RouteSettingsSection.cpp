/*
 * Draws and edits two parts of a route with ImGui: its general settings, and the messages it can
 * send. Everything works on the caller's Route in place, frame by frame, so a change counts from
 * the moment a widget reports it; only a new name waits in a buffer until Save. Values outside
 * their range are limited on the way to the screen, not in the route. The output list and its
 * look-up are built afresh from the route's outputs and g_ports whenever a trigger row is drawn. A
 * record of what the trigger rows showed is kept beside the drawing for tests to read.
 */
#include "ui/routing/RouteSettingsSection.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "engine/InputDispatch.h"
#include "midi/MidiSession.h"
#include "model/EditorState.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/NoteNames.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/KnobButtonPopup.h"
#include "ui/routing/PresetSavePopup.h"
#include "ui/routing/RouteSections.h"

namespace {

using Tavrin::Localization::Get;

// All 64 bits set, the same pattern as the popup row id -1, so casting between the signed row id
// and the stored port id needs no special case.
constexpr std::uint64_t kAllOutputs = ~std::uint64_t{0}; // -1

// Shared by every route's window: the rename text and the popup filters.
struct SettingsWorkingState {
    // Holds 127 bytes of text and the terminator, so a name saved from here is never longer than
    // that.
    char newRouteName[128] = {};
    FilteredPopupFilter voiceSplittingFilter{};
    FilteredPopupFilter triggerTypeFilter{};
    FilteredPopupFilter triggerOutputFilter{};
};
SettingsWorkingState g_settingsState;

// One entry per trigger row in row order, from whichever route's trigger section was drawn last.
std::vector<RouteSettingsSection::ShownTrigger> g_shownTriggers;

// A knob-button popup whose caption is `captionKey`'s text, or the help
// text when that is empty.
const char* CaptionOr(const char* captionKey, const char* help)
{
    const char* caption = Get(captionKey);
    return caption[0] != '\0' ? caption : help;
}

// The on/off switch writes to the route at once. The name goes through the shared buffer: filled
// when the popup opens, edited over the following frames, copied back only by Save.
void DrawRouteRow(Route& route)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    DrawPropertyLabel("routing.route");
    ImGui::TableSetColumnIndex(1);

    DrawToolToggle("##route_enabled", &route.enabled, ToolButtonSegment::Standalone, true);
    ItemProbe::Note("route_enabled", route.uniqueId);
    Tooltip::SetItem("%s", Get("routing.enable_route"));

    // The route id is part of the popup's name, so each route has its own. OpenPopup and
    // BeginPopup must get this same string at the same ID stack level, or the popup never appears.
    const std::string& popupId = CachedTitle({"rename_route_", fmt::format_int(route.uniqueId).c_str()},
                                             {Get("popup.rename_route")});
    ImGui::SameLine();
    const char* renameTooltip = Get("routing.rename_route");
    if (DrawKnobButton("##rename_route", Icons::kPen, KnobMode::Inline, 0.0f, false, nullptr, renameTooltip,
                       renameTooltip)) {
        // Filled only on the click. Refilling it each frame would wipe out what is being typed,
        // and not filling it would show the name left by another route.
        CopyTextCut(g_settingsState.newRouteName, sizeof g_settingsState.newRouteName, route.name);
        ImGui::OpenPopup(popupId.c_str());
    }
    ItemProbe::Note("rename_route", route.uniqueId);

    if (ImGui::BeginPopup(popupId.c_str())) {
        // Only on the popup's first frame, and before the field, because the call focuses the next
        // widget. Repeated every frame it would keep taking the focus back from the Save button.
        if (ImGui::IsWindowAppearing())
            ImGui::SetKeyboardFocusHere();
        // The whole name is selected whenever the field is entered, so typing
        // replaces it and the arrow keys keep it.
        ImGui::InputText("##new_route_name", g_settingsState.newRouteName, sizeof g_settingsState.newRouteName,
                         ImGuiInputTextFlags_AutoSelectAll);
        ItemProbe::Note("new_route_name", route.uniqueId);
        const char* save = Get("common.save");
        AlignToolButtonsRight({save}, false);
        if (DrawToolButton(save, Icons::kFloppyDisk, ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog,
                           ToolButtonEmphasis::Strong)) {
            // Taken as typed: an empty name is a name too.
            route.name = g_settingsState.newRouteName;
            // This only asks for the close; the rest of the popup is still drawn in this frame and
            // EndPopup is still due.
            ImGui::CloseCurrentPopup();
        }
        ItemProbe::Note("rename_route_save", route.uniqueId);
        Tooltip::SetItem("%s", Get("common.save_tooltip"));
        CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }
}

void DrawModifiersRow(Route& route)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    DrawPropertyLabel("routing.modifiers");
    ImGui::TableSetColumnIndex(1);

    DrawToolToggle("##modifiersActive", &route.modifiersActive, ToolButtonSegment::Standalone, true);
    ItemProbe::Note("route_modifiers_active", route.uniqueId);
    Tooltip::SetItem("%s", Get("routing.enable_modifiers"));

    // Looked up, never created, by drawing.
    const auto state = g_editorState.routeStates.find(route.uniqueId);
    // A route without an entry counts as having its editor closed.
    const bool editorVisible = state != g_editorState.routeStates.end() && state->second.editorVisible;
    const bool anyActive = std::any_of(route.modifiers.begin(), route.modifiers.end(),
                                       [](const Tavrin::Modifier& modifier) { return modifier.active; });
    // The tint means that modifiers are really in effect: with the switch on but all three of
    // three modifiers inactive, or with no modifiers at all, the button stays plain.
    const bool tinted = route.modifiersActive && anyActive;
    ImGui::SameLine();
    const char* tooltip = Get("routing.edit_modifiers");
    if (DrawKnobButton("##edit_modifiers", Icons::kSliders, KnobMode::Inline, 0.0f, editorVisible,
                       tinted ? &g_uiContrastColors.accentText : nullptr, tooltip, tooltip)) {
        // Here the lookup may create the entry, on the first click for this route. Inserting can
        // invalidate the iterator found above, so it is not used again.
        bool& visible = g_editorState.routeStates[route.uniqueId].editorVisible;
        visible = !visible;
    }
    ItemProbe::Note("edit_modifiers", route.uniqueId);
}

void DrawVoiceSplittingRow(Route& route)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    DrawPropertyLabel("routing.voice_splitting");
    ImGui::TableSetColumnIndex(1);

    static const char* const kLabelKeys[] = {"routing.no_voice_splitting", "routing.bottom_up", "routing.top_down"};
    std::vector<FilteredPopupItem> items;
    // The loop index is at once the label's place, the row id and the value stored in the route,
    // so the order of the labels must not change.
    for (int i = 0; i < 3; ++i) {
        FilteredPopupItem item;
        item.label = Get(kLabelKeys[i]);
        item.id = i;
        items.push_back(std::move(item));
    }
    // A stored value above 2 shows as the third choice and is kept.
    const std::string& current = items[std::min<std::size_t>(route.voiceSplitting, 2)].label;

    KnobButtonPopup control;
    control.scope = "voice_splitting";
    control.face = Icons::kCodeFork;
    control.current = current;
    control.help = Get("routing.voice_splitting_help");
    // A pick is one of the row ids 0..2, so the narrowing cast loses nothing. Without a pick the
    // route is left alone: a stored 7 is drawn as row 2 and remains 7.
    if (const auto picked = DrawKnobButtonPopup(control, items, g_settingsState.voiceSplittingFilter, route.uniqueId))
        route.voiceSplitting = static_cast<std::uint8_t>(*picked);

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // Read again after the popup, so the text beside the button already names a choice made in
    // this frame.
    const std::string& shown = items[std::min<std::size_t>(route.voiceSplitting, 2)].label;
    TextEllipsisWithTooltip(shown, &g_uiColors.text, -1.0f);
}

// ---- Triggers ----

const char* const kMessageShortNames[] = {"N", "CC", "PC"};

// Expects `message` already limited to 0..2 and draws only the fields of that kind. The other
// fields keep their bytes, so switching from a note to a program change and back restores the note
// and velocity. `shown` receives the values as they stand after any edit.
void DrawTriggerValues(RouteTrigger& trigger, RouteSettingsSection::ShownTrigger& shown, int message)
{
    // Each knob edits a copy limited to 0..127 and stores it only when the
    // user changed it: a hand-edited byte above 127 shows as 127 and stays.
    const auto knob = [](const char* captionKey, const char* id, std::uint8_t& field, const char* helpKey) {
        // With 200 stored, the knob starts at 127; if it is not touched, the field keeps 200 and
        // 127 is returned for display. Turned to 90, it stores and returns 90.
        int value = std::min<int>(field, 127);
        // ImGui hides the part after ## but counts it in the widget's ID, so two knobs stay
        // distinct even if their translated captions are equal.
        const std::string label = std::string(Get(captionKey)) + id;
        if (DrawKnob(label.c_str(), &value, 0, 127, "%d", KnobMode::Inline, 0.0f, 0, false, helpKey))
            field = static_cast<std::uint8_t>(std::clamp(value, 0, 127));
        return std::min<int>(field, 127);
    };
    switch (message) {
    case 0: {
        // The note number is also the index into the 128 names, so it has to be limited before it
        // is used as one.
        int note = std::min<int>(trigger.note, 127);
        const std::string label = std::string(Get("trigger.note")) + "##trigger_note";
        if (DrawKnobCombo(label.c_str(), &note, KeyboardNoteNames(), 128, KnobMode::Inline, 0.0f, 0,
                          "trigger.note.help", nullptr, nullptr, false))
            trigger.note = static_cast<std::uint8_t>(note);
        // Limited once more, because an untouched field may still hold a byte above 127, which
        // would read past the end of the names.
        shown.note = KeyboardNoteNames()[std::min<int>(trigger.note, 127)];
        ImGui::SameLine();
        shown.velocity = knob("trigger.velocity", "##trigger_velocity", trigger.velocity, "trigger.velocity.help");
        break;
    }
    case 1:
        shown.controller =
            knob("trigger.controller", "##trigger_controller", trigger.controller, "trigger.controller.help");
        ImGui::SameLine();
        shown.value = knob("trigger.value", "##trigger_value", trigger.value, "trigger.value.help");
        break;
    default:
        shown.program = knob("trigger.program", "##trigger_program", trigger.program, "trigger.program.help");
        break;
    }
}

// Returns true when the row's remove button was pressed.
bool DrawTriggerRow(Route& route, RouteTrigger& trigger, std::size_t index,
                    const std::vector<FilteredPopupItem>& messageItems)
{
    // Filled piece by piece as the controls are drawn and stored only at the end of the row.
    RouteSettingsSection::ShownTrigger shown;
    bool remove = false;

    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    TextEllipsisWithTooltip(IconLabel(Icons::kBolt, "trigger.label"), nullptr, -1.0f);
    ImGui::TableSetColumnIndex(1);

    // When: one choice. A stored value other than 0 shows as it and is
    // written only when the knob reports a change.
    {
        static const char* const kWhenNames[] = {"L"};
        const char* descriptions[] = {Get("trigger.when.preset_load")};
        int when = 0;
        const std::string label = std::string(Get("trigger.when")) + "##trigger_when";
        if (DrawKnobCombo(label.c_str(), &when, kWhenNames, 1, KnobMode::Inline, 0.0f, 0, "trigger.when.help",
                          nullptr, descriptions, true))
            trigger.when = static_cast<RouteTriggerWhen>(when);
    }

    // Message: shown limited to the three kinds; a stored kind above 2 shows
    // "PC" (the sender skips it) and is kept until the user picks one.
    const int message = std::min(static_cast<int>(trigger.message), 2);
    ImGui::SameLine();
    {
        const char* help = Get("trigger.message.tooltip");
        KnobButtonPopup control;
        control.scope = "trigger_message";
        control.caption = CaptionOr("trigger.message", help);
        control.face = kMessageShortNames[message];
        control.current = messageItems[static_cast<std::size_t>(message)].label;
        control.help = help;
        if (const auto picked = DrawKnobButtonPopup(control, messageItems, g_settingsState.triggerTypeFilter, index))
            trigger.message = static_cast<RouteTriggerMessage>(*picked);
    }
    shown.messageFace = kMessageShortNames[std::min(static_cast<int>(trigger.message), 2)];

    ImGui::SameLine();
    // `message` was read before the popup, so in the frame of a pick the knobs are still those of
    // the old kind. Changing N to CC shows the face "CC" with the note and velocity knobs once;
    // the controller and value knobs follow in the next frame.
    DrawTriggerValues(trigger, shown, message);

    // Output.
    ImGui::SameLine();
    {
        // Built per row and frame, so a port that was just enabled, disabled or removed is
        // reflected at once.
        const std::vector<FilteredPopupItem> outputs = TriggerOutputItems(route);
        const TriggerOutputLook look = TriggerOutputLookOf(outputs, trigger.outputPortId);
        const char* help = Get("trigger.output.tooltip");
        KnobButtonPopup control;
        control.scope = "trigger_output";
        control.caption = CaptionOr("trigger.output.short", help);
        // A pointer into `look`, which therefore has to stay alive and unchanged until the popup
        // is drawn. The look after a pick goes to `shown.output` instead of overwriting it.
        control.face = look.face.c_str();
        control.current = look.label;
        control.help = help;
        control.emptyListText = Get("routing.no_outputs_available");
        if (const auto picked = DrawKnobButtonPopup(control, outputs, g_settingsState.triggerOutputFilter, index))
            trigger.outputPortId = static_cast<std::uint64_t>(*picked);
        // Looked up again because the pick may have changed the port; picking row -1 has stored
        // kAllOutputs by then.
        shown.output = TriggerOutputLookOf(outputs, trigger.outputPortId);
    }

    // Twice the usual gap sets the remove button apart from the controls that edit the trigger.
    ImGui::SameLine(0.0f, 2.0f * ImGui::GetStyle().ItemSpacing.x);
    if (DrawToolButton("##remove_trigger", Icons::kTrash, ToolButtonSegment::Standalone, false,
                       ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        remove = true;
    ItemProbe::Note("remove_trigger", index);
    Tooltip::SetItem("%s", Get("trigger.remove"));

    // Each drawn row adds exactly one entry, so entry i belongs to row i. A row being removed is
    // still recorded in this frame.
    g_shownTriggers.push_back(std::move(shown));
    return remove;
}

// The first port with this id decides; an id that g_ports does not know is not listed.
bool IsListedOutputPort(std::uint64_t portId)
{
    for (const Port& port : g_ports) {
        if (port.uniqueId == portId)
            return Tavrin::IsOutputDirection(port.direction) && port.available && port.enabled;
    }
    return false;
}

} // namespace

// Builds "All" and then the route's usable outputs in the route's own order, each once. With
// outputs 7, 9, 7 and port 9 disabled, the rows are "All" and port 7.
std::vector<FilteredPopupItem> TriggerOutputItems(const Route& route)
{
    std::vector<FilteredPopupItem> items;
    FilteredPopupItem all;
    all.label = Get("trigger.output.all");
    all.id = -1;
    items.push_back(std::move(all));
    for (const std::uint64_t portId : route.outputs) {
        if (!IsListedOutputPort(portId))
            continue;
        // The search includes the "All" row, so a second row with id -1 can't arise either.
        const bool repeated = std::any_of(items.begin(), items.end(), [portId](const FilteredPopupItem& item) {
            return item.id == static_cast<std::int64_t>(portId);
        });
        if (repeated)
            continue;
        for (const Port& port : g_ports) {
            if (port.uniqueId == portId) {
                FilteredPopupItem item;
                item.label = GetPortDisplayName(port);
                item.id = static_cast<std::int64_t>(portId);
                items.push_back(std::move(item));
                break;
            }
        }
    }
    return items;
}

// Gives the full label and the short face for the button. With rows "All", 7 and 12, port 12 gets
// its name and "2", and port 30 gets the missing text and "?". The number is a position, not an
// identity: once port 7 is disabled, 12 becomes "1" and a trigger still set to 7 shows "?".
TriggerOutputLook TriggerOutputLookOf(const std::vector<FilteredPopupItem>& items, std::uint64_t outputPortId)
{
    if (outputPortId == kAllOutputs)
        return {Get("trigger.output.all"), Get("trigger.output.all")};
    // Row 0 is "All"; the listed outputs follow, counted from 1.
    for (std::size_t i = 1; i < items.size(); ++i) {
        if (items[i].id == static_cast<std::int64_t>(outputPortId))
            return {items[i].label, std::to_string(i)};
    }
    return {Get("ports.missing"), "?"};
}

void DrawRouteSettingsSection(Route& route)
{
    // EndTable and PopStyleVar belong to a successful begin only; calling them after a false
    // result would unbalance ImGui's stacks.
    if (BeginPropertyTable("RouteSettings", ImGuiTableFlags_PadOuterX)) {
        DrawRouteRow(route);
        DrawModifiersRow(route);
        DrawVoiceSplittingRow(route);
        ImGui::EndTable();
        ImGui::PopStyleVar();
    }
    if (route.modifiers.empty())
        DrawCallout("routing.no_modifiers_available", CalloutType::Info, 0.0f);
}

// The order matters: clear the record, add or fire, draw the rows, then remove. Growing or
// shrinking the vector would invalidate the trigger reference a row works on, so both happen
// outside the loop.
void DrawRouteTriggersSection(Route& route)
{
    // Cleared even if no row follows, so a route without triggers leaves an empty record.
    g_shownTriggers.clear();

    // A trigger added here is drawn in the same frame, as the last row.
    if (DrawToolButton("##add_trigger", Icons::kCirclePlus, ToolButtonSegment::Left, false, ToolButtonSize::Normal,
                       ToolButtonEmphasis::Normal))
        route.triggers.push_back(RouteTrigger{});
    ItemProbe::Note("add_trigger", route.uniqueId);
    Tooltip::SetItem("%s", Get("trigger.add"));
    ImGui::SameLine(0.0f, 0.0f);
    // Called before the rows are drawn, so it works with the triggers as they were before this
    // frame's knob edits.
    if (DrawToolButton("##fire_triggers", Icons::kBolt, ToolButtonSegment::Right, false, ToolButtonSize::Normal,
                       ToolButtonEmphasis::Normal))
        FireRouteTriggers(route);
    ItemProbe::Note("fire_triggers", route.uniqueId);
    Tooltip::SetItem("%s", Get("trigger.fire"));
    ImGui::Spacing();

    if (route.triggers.empty())
        DrawCallout("trigger.none_configured", CalloutType::Info, 0.0f);

    // Built once for every row.
    static const char* const kMessageKeys[] = {"trigger.message.note", "trigger.message.control_change",
                                               "trigger.message.program_change"};
    // The position is the stored message kind, and the order has to match kMessageShortNames and
    // the cases in DrawTriggerValues.
    std::vector<FilteredPopupItem> messageItems;
    for (int i = 0; i < 3; ++i) {
        FilteredPopupItem item;
        item.label = Get(kMessageKeys[i]);
        item.id = i;
        messageItems.push_back(std::move(item));
    }

    // The list's size stands for "nothing to remove", as no row has that index.
    std::size_t removeIndex = route.triggers.size();
    if (BeginPropertyTable("RouteTriggers", ImGuiTableFlags_PadOuterX)) {
        for (std::size_t i = 0; i < route.triggers.size(); ++i) {
            // Every row uses the same widget names, and the pushed index keeps their IDs apart. It
            // follows the position, so after a removal the later rows take over the IDs of the
            // rows before them.
            ImGui::PushID(static_cast<int>(i));
            // Every knob button of the row takes the knob shape.
            const bool previous = g_parameterRowKnobButtons;
            g_parameterRowKnobButtons = true;
            if (DrawTriggerRow(route, route.triggers[i], i, messageItems))
                removeIndex = i;
            // The flag is global, so its earlier value is put back for the widgets drawn after
            // this row.
            g_parameterRowKnobButtons = previous;
            ImGui::PopID();
        }
        ImGui::EndTable();
        ImGui::PopStyleVar();
    }
    // One removal per frame, after the rows: the list is never changed
    // while it is drawn.
    if (removeIndex < route.triggers.size())
        route.triggers.erase(route.triggers.begin() + static_cast<std::ptrdiff_t>(removeIndex));
}

namespace RouteSettingsSection {

// Refers to the live list, not a snapshot: its contents change with the next drawing of a trigger
// section. Copy it to compare two frames.
const std::vector<ShownTrigger>& ShownTriggersForTesting()
{
    return g_shownTriggers;
}

void ResetForTesting()
{
    // Assigning a fresh struct empties the name buffer and all three filters together, and covers
    // fields added later.
    g_settingsState = SettingsWorkingState{};
    g_shownTriggers.clear();
}

} // namespace RouteSettingsSection
