/*
 * Draws the table of a route's input and output ports and writes the user's changes into the
 * route. DrawRoutePortsSection sets up a PortsFrame, draws one row per port from copies of the two
 * lists, gathers an anchor point per row and hands the anchors to DrawRoutePath. Replacing, adding
 * and voice changes reach the route as soon as their widget reports them, while removals wait in
 * the PortsFrame until the path is drawn. The candidate, look and replace functions hold the rules
 * and draw nothing. Popup filters persist in g_portsState, and the visibility of chain editors in
 * g_editorState.
 */
#include "ui/routing/RoutePortsSection.h"

#include <algorithm>
#include <cstdio>

#include <imgui.h>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "midi/MidiSession.h"
#include "model/EditorState.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/WindowWidgets.h"
#include "ui/routing/RoutePath.h"
#include "ui/routing/RouteSections.h"

namespace {

using Tavrin::Localization::Get;

// Marks that no removal is pending in PortsFrame. With all bits set instead of 0, a port whose id
// is 0 can still be removed.
constexpr std::uint64_t kNoPort = ~std::uint64_t{0};

// The filters of the popups, shared by every route's window.
struct PortsWorkingState {
    FilteredPopupFilter inputFilter{};
    FilteredPopupFilter outputFilter{};
    FilteredPopupFilter replaceInputFilter{};
    FilteredPopupFilter replaceOutputFilter{};
};
PortsWorkingState g_portsState;

bool Contains(const std::vector<std::uint64_t>& list, std::uint64_t id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

bool DirectionFits(std::uint8_t direction, bool input)
{
    return input ? Tavrin::IsInputDirection(direction) : Tavrin::IsOutputDirection(direction);
}

// Returns the first match in g_ports, or null for an id it does not hold. The pointer refers into
// that list, so do not keep it across a change of g_ports.
const Port* FindPort(std::uint64_t portId)
{
    for (const Port& port : g_ports) {
        if (port.uniqueId == portId)
            return &port;
    }
    return nullptr;
}

FilteredPopupItem PortItem(const Port& port)
{
    FilteredPopupItem item;
    item.label = GetPortDisplayName(port);
    item.id = static_cast<std::int64_t>(port.uniqueId);
    return item;
}

const std::vector<Tavrin::Modifier>* FindChain(const Route& route, std::uint64_t portId, bool input)
{
    // find, never operator[]: an inserted empty chain would change the
    // route's hash just by drawing it.
    const auto& chains = input ? route.inputModifiers : route.outputModifiers;
    // Null means the port has no entry at all, while a stored chain without modifiers gives a
    // pointer to an empty vector. Callers have to allow for both.
    const auto it = chains.find(portId);
    return it == chains.end() ? nullptr : &it->second;
}

const ModifierEditorState* FindPortEditorState(std::uint64_t routeId, std::uint64_t portId, bool input)
{
    const auto state = g_editorState.routeStates.find(routeId);
    if (state == g_editorState.routeStates.end())
        return nullptr;
    const auto& editors = input ? state->second.inputModifierEditors : state->second.outputModifierEditors;
    const auto it = editors.find(portId);
    return it == editors.end() ? nullptr : &it->second;
}

// The effective voice index of an output: its entry when set and not 0,
// else its 1-based position (0 when it is not listed).
int EffectiveVoiceIndex(const Route& route, std::uint64_t portId)
{
    const auto it = std::find(route.outputs.begin(), route.outputs.end(), portId);
    if (it == route.outputs.end()) {
        const auto entry = route.outputVoiceIndices.find(portId);
        return entry != route.outputVoiceIndices.end() ? entry->second : 0;
    }
    // For outputs {7, 9} with no entry for 9, the iterator distance is 1 and the result is 2.
    return static_cast<std::uint8_t>(
        Tavrin::OutputVoiceIndex(route, static_cast<std::size_t>(it - route.outputs.begin())));
}

// Lives for one DrawRoutePortsSection call. It refers to the route instead of copying it, so rows
// change the real one; it carries the common selector width in, and the removal requests and
// anchors out.
struct PortsFrame {
    explicit PortsFrame(Route& r) : route(r) {}
    Route& route;
    float selectorWidth = 0.0f;
    std::uint64_t pendingRemoveInputId = kNoPort;
    std::uint64_t pendingRemoveOutputId = kNoPort;
    std::vector<RoutePathAnchor> inputAnchors;
    std::vector<RoutePathAnchor> outputAnchors;
};

void DrawRemovePortButton(PortsFrame& frame, std::uint64_t portId, bool input)
{
    const char* tooltip = Get(input ? "routing.remove_input" : "routing.remove_output");
    if (DrawKnobButton("##remove_port", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr, tooltip, tooltip)) {
        // Removed after the path is drawn, so this frame still shows it.
        (input ? frame.pendingRemoveInputId : frame.pendingRemoveOutputId) = portId;
    }
    ItemProbe::Note(input ? "remove_input" : "remove_output", portId);
}

void DrawPortModifiersButton(Route& route, std::uint64_t portId, bool input)
{
    // Looked up without creating: an entry appears only when the user opens
    // the editor, so drawing leaves the editor state as it was.
    const ModifierEditorState* editor = FindPortEditorState(route.uniqueId, portId, input);
    const bool visible = editor != nullptr && editor->editorVisible;
    const std::vector<Tavrin::Modifier>* chain = FindChain(route, portId, input);
    // The icon takes the accent colour only when at least one modifier is active. The selector's
    // success colour is less strict: there a non-empty chain is enough, even with every modifier
    // switched off.
    const bool anyActive = chain != nullptr && std::any_of(chain->begin(), chain->end(),
                                                           [](const Tavrin::Modifier& m) { return m.active; });
    const char* tooltip = Get("routing.edit_port_modifiers");
    if (DrawKnobButton("##edit_port_modifiers", Icons::kSliders, KnobMode::Inline, 0.0f, visible,
                       anyActive ? &g_uiContrastColors.accentText : nullptr, tooltip, tooltip)) {
        // operator[] is wanted here: the click is the moment at which the route's state and the
        // port's entry may be created, and the toggle then flips whatever the entry holds.
        RouteState& state = g_editorState.routeStates[route.uniqueId];
        ModifierEditorState& entry =
            (input ? state.inputModifierEditors : state.outputModifierEditors)[portId];
        entry.editorVisible = !entry.editorVisible;
    }
    ItemProbe::Note(input ? "edit_input_modifiers" : "edit_output_modifiers", portId);
}

void DrawRoutePortSelector(PortsFrame& frame, std::uint64_t portId, bool input)
{
    Route& route = frame.route;
    const RoutePortSelectorLook look = RoutePortSelectorLookOf(route, portId, input);
    const std::string& label = look.label;
    const ImVec4 colour = look.colour == RoutePortLabelColour::Warning   ? g_uiColors.warning
                          : look.colour == RoutePortLabelColour::Success ? g_uiColors.success
                                                                         : g_uiColors.text;

    const std::vector<FilteredPopupItem> candidates = ReplaceRoutePortCandidates(route, portId, input);
    const std::string replaceText = Get(input ? "routing.replace_input" : "routing.replace_output");
    const std::string tooltip = label.empty() ? replaceText : label + "\n\n" + replaceText;
    DrawFilteredPopupHeaderButton(
        input ? "replace_input" : "replace_output", input ? Icons::kInputPort : Icons::kOutputPort,
        input ? g_uiColors.success : g_uiColors.info, label, colour, tooltip, frame.selectorWidth,
        input ? g_portsState.replaceInputFilter : g_portsState.replaceOutputFilter, candidates,
        [&label](const FilteredPopupItem& item) { return item.label == label; },
        [&route, portId, input](const FilteredPopupItem& item) {
            ReplaceRoutePort(route, portId, static_cast<std::uint64_t>(item.id), input);
        },
        Get(input ? "routing.no_inputs_available" : "routing.no_outputs_available"));
    ItemProbe::Note(input ? "input_selector" : "output_selector", portId);
}

void DrawOutputVoiceIndexKnob(Route& route, std::uint64_t portId)
{
    const int count = static_cast<int>(route.outputs.size());
    if (count < 1)
        return;
    const auto position = std::find(route.outputs.begin(), route.outputs.end(), portId);
    // A row whose port was replaced earlier in this frame has no voice left.
    if (position == route.outputs.end())
        return;
    const int defaultValue = static_cast<int>(position - route.outputs.begin()) + 1;
    int value = EffectiveVoiceIndex(route, portId);
    // ImGui builds the id only from ### onwards, so the knob stays the same item, and a drag goes
    // on, while the number in front of it changes.
    const std::string label = FormatOutputVoiceIndexLabel(value) + "###output_voice_index";
    // A single output leaves no choice between 1 and count, and a port missing from g_ports cannot
    // be edited. The value is shown in both cases.
    ImGui::BeginDisabled(FindPort(portId) == nullptr || count < 2);
    // An entry is written only when the knob reports a change, so drawing alone does not turn a
    // position into a stored voice. The clamp keeps the cast to 8 bits from wrapping: 300 is
    // stored as 255, not as 44.
    if (DrawKnob(label.c_str(), &value, 1, count, Get("routing.output_voice_index_format"), KnobMode::Inline, 0.0f,
                 defaultValue, true, nullptr))
        route.outputVoiceIndices[portId] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
    ItemProbe::Note("output_voice_index", portId);
    ImGui::EndDisabled();
    Tooltip::SetItem("%s", Get("routing.output_voice_index"));
}

// One row; returns the selector's rectangle.
ImRect DrawRoutePortRow(PortsFrame& frame, std::uint64_t portId, bool input)
{
    ImGui::PushID(static_cast<int>(portId));
    const float height = ImGui::GetFrameHeight();
    ImRect selector;
    if (input) {
        DrawRemovePortButton(frame, portId, true);
        ImGui::SameLine();
        DrawPortModifiersButton(frame.route, portId, true);
        ImGui::SameLine();
        // Read before the selector is drawn, because drawing moves the cursor. The rectangle comes
        // from the planned width and the frame height, not from the drawn item.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        selector = ImRect(p, ImVec2(p.x + frame.selectorWidth, p.y + height));
        DrawRoutePortSelector(frame, portId, true);
    } else {
        const ImVec2 p = ImGui::GetCursorScreenPos();
        selector = ImRect(p, ImVec2(p.x + frame.selectorWidth, p.y + height));
        DrawRoutePortSelector(frame, portId, false);
        if (frame.route.voiceSplitting != 0) {
            ImGui::SameLine();
            DrawOutputVoiceIndexKnob(frame.route, portId);
        }
        ImGui::SameLine();
        DrawPortModifiersButton(frame.route, portId, false);
        ImGui::SameLine();
        DrawRemovePortButton(frame, portId, false);
    }
    ImGui::PopID();
    return selector;
}

void DrawAddPortButton(Route& route, bool input)
{
    // Both sides use the same popup id and an empty button label, so this scope tells them apart.
    // Opening the popup, testing whether it is open and drawing it must all stay inside, since
    // ImGui derives popup ids from the id stack.
    ImGui::PushID(input ? "add_input" : "add_output");
    const char* text = Get(input ? "routing.add_input" : "routing.add_output");
    FilteredPopupFilter& filter = input ? g_portsState.inputFilter : g_portsState.outputFilter;
    if (DrawKnobButton("", Icons::kCirclePlus, KnobMode::Inline, 0.0f, false, nullptr, text, text))
        OpenFilteredPopup(kFilteredPopupId, filter);
    ItemProbe::Note(input ? "add_input" : "add_output", route.uniqueId);
    // Built only while the popup shows: the list is not needed otherwise.
    std::vector<FilteredPopupItem> candidates;
    if (ImGui::IsPopupOpen(kFilteredPopupId))
        candidates = AddRoutePortCandidates(route, input);
    DrawFilteredPopup(kFilteredPopupId, candidates, filter,
                      Get(input ? "routing.no_inputs_available" : "routing.no_outputs_available"), {},
                      [&route, input](const FilteredPopupItem& item) {
                          const auto id = static_cast<std::uint64_t>(item.id);
                          if (input) {
                              // Checked again at the pick, so an input cannot be listed twice even
                              // if the offered list is out of date.
                              if (!Contains(route.inputs, id))
                                  route.inputs.push_back(id);
                          } else {
                              Tavrin::AddOutput(route, id);
                          }
                      });
    ImGui::PopID();
}

} // namespace

std::vector<FilteredPopupItem> AddRoutePortCandidates(const Route& route, bool input)
{
    const std::vector<std::uint64_t>& listed = input ? route.inputs : route.outputs;
    std::vector<FilteredPopupItem> items;
    for (const Port& port : g_ports) {
        if (port.available && port.enabled && DirectionFits(port.direction, input) && !Contains(listed, port.uniqueId))
            items.push_back(PortItem(port));
    }
    return items;
}

std::vector<FilteredPopupItem> ReplaceRoutePortCandidates(const Route& route, std::uint64_t portId, bool input)
{
    const std::vector<std::uint64_t>& listed = input ? route.inputs : route.outputs;
    std::vector<FilteredPopupItem> items;
    for (const Port& port : g_ports) {
        if (!DirectionFits(port.direction, input))
            continue;
        // The row's own port skips the availability and the already-listed tests but not the
        // direction test above, so an unplugged port still appears in its own row's list.
        if (port.uniqueId == portId || (port.available && port.enabled && !Contains(listed, port.uniqueId)))
            items.push_back(PortItem(port));
    }
    return items;
}

RoutePortSelectorLook RoutePortSelectorLookOf(const Route& route, std::uint64_t portId, bool input)
{
    RoutePortSelectorLook look;
    const Port* port = FindPort(portId);
    if (port == nullptr) {
        look.label = Get("ports.missing");
        look.colour = RoutePortLabelColour::Warning;
        return look;
    }
    look.label = GetPortDisplayName(*port);
    if (!port->available || !port->enabled) {
        look.colour = RoutePortLabelColour::Warning;
        return look;
    }
    const std::vector<Tavrin::Modifier>* chain = FindChain(route, portId, input);
    // Reached only for usable ports, so the warning colour hides whether a chain exists. An empty
    // chain counts as none.
    look.colour = chain != nullptr && !chain->empty() ? RoutePortLabelColour::Success : RoutePortLabelColour::Text;
    return look;
}

bool ReplaceRoutePort(Route& route, std::uint64_t oldId, std::uint64_t newId, bool input)
{
    if (oldId == newId)
        return false;
    std::vector<std::uint64_t>& listed = input ? route.inputs : route.outputs;
    const auto it = std::find(listed.begin(), listed.end(), oldId);
    // Besides preventing duplicates, this covers a row drawn from the copied list whose port has
    // already left the route.
    if (it == listed.end() || Contains(listed, newId))
        return false;
    if (!input) {
        // Read while oldId still stands in outputs, because the value may come from its position.
        // With outputs {7, 9} and no entry for 9, replacing 9 by 12 stores voice 2 for 12; the
        // position has become a fixed entry that later changes of the list do not shift.
        const auto voice = static_cast<std::uint8_t>(EffectiveVoiceIndex(route, oldId));
        route.outputVoiceIndices.erase(oldId);
        route.outputVoiceIndices[newId] = voice;
    }
    *it = newId;
    return true;
}

std::string FormatOutputVoiceIndexLabel(int n)
{
    char buffer[128];
    // The translated text is the printf format itself, so in each language it needs exactly one
    // conversion that takes an int. A cut result still ends in a zero byte.
    std::snprintf(buffer, sizeof buffer, Get("routing.output_voice_index_format"), n);
    return buffer;
}

// The order matters: rows and add buttons first, then the path from their anchors, then the
// removals. Erasing earlier would give DrawRoutePath a route without a port whose row and anchor
// were just made.
void DrawRoutePortsSection(Route& route)
{
    ImGui::PushID(static_cast<int>(route.uniqueId));
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const float frameHeight = ImGui::GetFrameHeight();
    // Sizes follow the text: 6 pixels at a line height of 16, 12 at 32.
    const float unit = lineHeight * 6.0f / 16.0f;

    PortsFrame frame(route);
    frame.selectorWidth = 90.0f / 16.0f * lineHeight + frameHeight + style.ItemSpacing.x + style.FramePadding.x +
                          style.ItemSpacing.x + ImGui::CalcTextSize(Icons::kChevronDown).x;
    // Measured on the highest number the knob can reach, so turning it from 9 to 10 does not
    // change the layout. Without voice splitting no knob is drawn.
    const float voiceWidth =
        route.voiceSplitting != 0
            ? std::max(frameHeight,
                       ImGui::CalcTextSize(FormatOutputVoiceIndexLabel(static_cast<int>(route.outputs.size())).c_str()).x)
            : 0.0f;
    const float outputsWidth =
        std::max(frameHeight + 2.0f * style.CellPadding.x,
                 frame.selectorWidth + voiceWidth + 2.0f * frameHeight + 2.0f * style.ItemSpacing.x +
                     2.0f * style.CellPadding.x);

    // Rows come from copies: a row's change must not disturb the loop.
    const std::vector<std::uint64_t> inputs = route.inputs;
    // The copy keeps the id of a port that a selector replaced during this frame, which is why the
    // row functions look the id up again before using it.
    const std::vector<std::uint64_t> outputs = route.outputs;

    if (ImGui::BeginTable("RoutePorts", 2, ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_PadOuterX)) {
        ImGui::TableSetupColumn(Get("routing.inputs"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(Get("routing.outputs"), ImGuiTableColumnFlags_WidthFixed, outputsWidth);
        ImGui::TableNextRow();

        ImGui::TableSetColumnIndex(0);
        for (const std::uint64_t id : inputs) {
            // The anchor lies one item spacing plus one unit right of the selector, at half its
            // height: a selector from y 100 to 120 gives y 110.
            const ImRect selector = DrawRoutePortRow(frame, id, true);
            frame.inputAnchors.push_back(
                {id, ImVec2(selector.Max.x + style.ItemSpacing.x + unit, (selector.Min.y + selector.Max.y) * 0.5f)});
        }
        DrawAddPortButton(route, true);
        // Tests the live list and not the copy, so the callout is gone in the same frame in which
        // the first input is added.
        if (route.inputs.empty()) {
            ImGui::PushID("NoInputCallout");
            DrawCallout("routing.add_input_callout", CalloutType::Info, 260.0f);
            ImGui::PopID();
        }

        ImGui::TableSetColumnIndex(1);
        for (const std::uint64_t id : outputs) {
            const ImVec2 p = ImGui::GetCursorScreenPos();
            DrawRoutePortRow(frame, id, false);
            frame.outputAnchors.push_back(
                {id, ImVec2(p.x - style.ItemSpacing.x - unit, p.y + frameHeight * 0.5f)});
        }
        DrawAddPortButton(route, false);
        if (route.outputs.empty()) {
            ImGui::PushID("NoOutputCallout");
            DrawCallout("routing.add_output_callout", CalloutType::Info, 260.0f);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }

    // Also called when the table was not drawn; both anchor lists are empty then.
    DrawRoutePath(route, frame.inputAnchors, frame.outputAnchors);

    // The removals the rows asked for: only the list entries and the voice
    // index go; mutes, chains and editor states stay for the port's return.
    if (frame.pendingRemoveInputId != kNoPort)
        std::erase(route.inputs, frame.pendingRemoveInputId);
    // An id that a replacement has already taken out is simply not found. The stored voice goes
    // too, so nothing is left under the id for a later add.
    if (frame.pendingRemoveOutputId != kNoPort) {
        std::erase(route.outputs, frame.pendingRemoveOutputId);
        route.outputVoiceIndices.erase(frame.pendingRemoveOutputId);
    }
    ImGui::PopID();
}

namespace RoutePortsSection {
void ResetForTesting()
{
    g_portsState = PortsWorkingState{};
}
} // namespace RoutePortsSection
