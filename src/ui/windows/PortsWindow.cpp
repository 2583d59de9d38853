/*
 * Draws the list of known MIDI ports and lets the user filter, enable, rename and remove them.
 * RenderPortsWindow draws the clear button, the filter controls and then the table; DrawPortTable
 * picks the ports that pass IsPortListed and calls DrawPortRow for those in sight. Edits go
 * straight into the global g_ports and are saved in the same frame. A row only reports that its
 * port should be removed, and the removal runs after the table has ended, because rows find their
 * port by its index. What was drawn is recorded in g_shown for the test hooks.
 */
#include "ui/windows/PortsWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "app/Localization.h"
#include "app/ProgramState.h"
#include "app/Utf8Text.h"
#include "midi/MidiInput.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiSession.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

// Size of each text buffer in bytes, closing NUL included, so a filter or a new name holds at most
// 127 bytes.
constexpr std::size_t kTextSize = 128;

char g_portFilter[kTextSize] = {};
// Shared by the rename popups of all rows: pressing a row's rename button overwrites it with that
// port's name.
char g_newPortName[kTextSize] = {};
PortsWindow::Shown g_shown;
// Rows of g_shown written this frame; the rows are overwritten in place so
// their texts keep their storage from frame to frame.
std::size_t g_shownCount = 0;

// The look of one port direction. The tooltip is held as a localisation key, so the row can record
// the key itself and look up the text when it draws it.
struct DirectionStyle {
    const char* glyph;
    ImVec4 colour;
    const char* tooltipKey;
};

// A direction outside 0 to 2 gets the question mark in the error colour, so a port with an
// unexpected value still has a complete row.
DirectionStyle StyleOfDirection(std::uint8_t direction)
{
    switch (direction) {
    case 0:
        return {"\xef\x81\xbe", PortsWindow::PortListPurple(), "ports.direction_bidirectional"}; // U+F07E
    case 1:
        return {Icons::kInputPort, g_uiColors[UiColor_Success], "ports.direction_input"};
    case 2:
        return {Icons::kOutputPort, g_uiColors[UiColor_Info], "ports.direction_output"};
    default:
        return {Icons::kCircleQuestion, g_uiColors[UiColor_Error], "ports.direction_unknown"};
    }
}

// Opening and beginning the popup need the same id at the same place in the ID stack. Both take it
// from here and both run inside the row's PushID, which keeps the popups of different rows apart.
const std::string& RenamePopupId()
{
    return PopupTitle("popup.rename_port", "rename_port");
}

// The buffer is passed on as it stands, so saving an empty field clears the custom name and the
// row shows the port's own name alone.
void SaveRename(std::uint64_t portId)
{
    PortsWindow::RenamePort(portId, g_newPortName);
    ImGui::CloseCurrentPopup();
}

void DrawRenamePopup(std::uint64_t portId)
{
    const std::string& id = RenamePopupId();
    if (!ImGui::BeginPopup(id.c_str()))
        return;
    // Focus is requested only in the frame the popup appears; asking in every frame would keep
    // pulling it back to the text field.
    if (ImGui::IsWindowAppearing())
        ImGui::SetKeyboardFocusHere();
    // At least 16 font heights, which is 256 pixels with a 16-pixel font, and wider when the popup
    // has more room.
    ImGui::SetNextItemWidth(std::max(ImGui::GetFontSize() * 16.0f, ImGui::GetContentRegionAvail().x));
    // Enter saves as the button does.
    const bool entered = ImGui::InputText("##new_port_name", g_newPortName, sizeof g_newPortName,
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    const std::string saveLabel = Tavrin::Localization::Get("common.save");
    AlignToolButtonsRight({saveLabel.c_str()}, false);
    const bool pressed = DrawToolButton(saveLabel.c_str(), Icons::kFloppyDisk, ToolButtonSegment::Standalone, false,
                                        ToolButtonSize::Dialog, ToolButtonEmphasis::Strong);
    ItemProbe::Note("port_rename_save", portId);
    // Escape is considered only when nothing was saved, since SaveRename has closed the popup
    // already.
    if (entered || pressed)
        SaveRename(portId);
    else
        CloseCurrentPopupOnEscape();
    ImGui::EndPopup();
}

// Draws one row; returns true when its remove button was pressed.
bool DrawPortRow(std::size_t index)
{
    // What the row's actions need, copied: they may rewrite the list.
    struct {
        std::uint64_t uniqueId;
        bool enabled;
        bool available;
        bool locked;
    } const port{g_ports[index].uniqueId, g_ports[index].enabled, g_ports[index].available,
                 PortsWindow::IsPortToggleLocked(g_ports[index])};
    // The record grows only when this frame draws more rows than it holds. Otherwise an old row is
    // reused, so each of its fields has to be set again below. With 12 rows kept and 5 drawn, rows
    // 0 to 4 are overwritten and RenderPortsWindow cuts off the rest.
    if (g_shownCount == g_shown.rows.size())
        g_shown.rows.emplace_back();
    PortsWindow::ShownRow& shown = g_shown.rows[g_shownCount++];
    shown.portId = port.uniqueId;
    bool removePressed = false;

    // PushID takes an int, so the low 32 bits of the id are used: 0x100000005 gives 5. Keying by
    // port instead of by row keeps an open rename popup with its port when filtering or a removal
    // shifts the rows.
    ImGui::PushID(static_cast<int>(static_cast<std::uint32_t>(port.uniqueId)));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();

    // Enable toggle. The program's own ports and the on-screen keyboard are
    // always in use: their toggle is drawn disabled and says why.
    const bool locked = port.locked;
    shown.toggleDisabled = locked;
    if (locked)
        ImGui::BeginDisabled();
    // Large enough for the longest id: 12 characters of prefix, up to 20 digits and the NUL make
    // 33 bytes.
    char toggleLabel[40];
    std::snprintf(toggleLabel, sizeof toggleLabel, "##checkbox_ %llu",
                  static_cast<unsigned long long>(port.uniqueId));
    // The toggle edits a copy, and the port itself changes only after the lock has been checked.
    bool enabled = port.enabled;
    const bool toggled = DrawToolToggle(toggleLabel, &enabled, ToolButtonSegment::Standalone, false);
    if (locked)
        ImGui::EndDisabled();
    ItemProbe::Note("port_toggle", port.uniqueId);
    shown.toggleTooltipKey = locked ? "ports.enable_locked" : "ports.enable";
    // Dear ImGui does not report a disabled item as hovered unless asked to, so the locked toggle
    // needs the flag to explain itself.
    if (locked) {
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            Tooltip::Set("%s", Tavrin::Localization::Get(shown.toggleTooltipKey));
    } else {
        Tooltip::SetItem("%s", Tavrin::Localization::Get(shown.toggleTooltipKey));
    }
    // The new state has to be in g_ports before these calls, which take no arguments and work from
    // the program's state.
    if (toggled && !locked) {
        g_ports[index].enabled = enabled;
        Midi::UpdateConnections();
        SavePorts();
    }

    // Rename.
    ImGui::SameLine();
    if (DrawKnobButton("##port_rename", Icons::kPen, KnobMode::Inline, 0.0f, false, nullptr,
                       Tavrin::Localization::Get("ports.rename"), "")) {
        // One click per frame: nothing before this button changed the list.
        const std::string text = PortsWindow::RenameFieldText(g_ports[index], kTextSize - 1);
        // RenameFieldText returns at most 127 bytes, so the copy with its NUL fits the 128-byte
        // buffer exactly at worst.
        std::memcpy(g_newPortName, text.c_str(), text.size() + 1);
        ImGui::OpenPopup(RenamePopupId().c_str());
    }
    ItemProbe::Note("port_rename", port.uniqueId);
    DrawRenamePopup(port.uniqueId);

    // Remove (only a port that is gone).
    ImGui::SameLine();
    // A port that is present cannot be removed: the button is disabled, and a press is also
    // checked against the availability copied at the top of the row.
    shown.removeDisabled = port.available;
    if (port.available)
        ImGui::BeginDisabled();
    if (DrawKnobButton("##port_remove", Icons::kTrash, KnobMode::Inline, 0.0f, false, nullptr,
                       port.available ? "" : Tavrin::Localization::Get("ports.remove_unavailable"), ""))
        removePressed = !port.available;
    if (port.available)
        ImGui::EndDisabled();
    ItemProbe::Note("port_remove", port.uniqueId);

    // Description.
    ImGui::TableNextColumn();
    // Read again from the list here, after the toggle and the rename popup, so a name saved in
    // this frame already shows in the texts below.
    const Port& current = g_ports[index];
    const DirectionStyle direction = StyleOfDirection(current.direction);
    shown.directionGlyph = direction.glyph;
    shown.directionColour = direction.colour;
    shown.directionTooltipKey = direction.tooltipKey;
    ImGui::TextColored(direction.colour, "%s", direction.glyph);
    Tooltip::SetItem("%s", Tavrin::Localization::Get(direction.tooltipKey));
    ImGui::SameLine();
    shown.endpointText = Tavrin::Localization::Format("ports.endpoint", current.endpointName);
    TextEllipsisWithTooltip(shown.endpointText, current.available ? nullptr : &g_uiColors[UiColor_Warning], -1.0f);
    ItemProbe::NoteText("port_endpoint", port.uniqueId, shown.endpointText);

    shown.portText = current.customName.empty()
                         ? Tavrin::Localization::Format("ports.port", current.name)
                         : Tavrin::Localization::Format("ports.port_custom", current.name, current.customName);
    TextEllipsisWithTooltip(shown.portText, nullptr, -1.0f);

    const bool internal = PortsWindow::IsInternalPort(current);
    shown.typeText = Tavrin::Localization::Format(
        "ports.type", Tavrin::Localization::Get(internal ? "ports.type_internal_loopback" : "ports.type_external"));
    TextEllipsisWithTooltip(shown.typeText, internal ? &PortsWindow::PortListPurple() : nullptr, -1.0f);

    ImGui::PopID();
    return removePressed;
}

void DrawPortTable()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    // The height is ten text lines, 160 pixels at a line height of 16, so it scales with the font.
    if (!BeginRoundedHeaderTable("MIDI Ports", 2, ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX,
                                 160.0f / 16.0f * lineHeight))
        return;
    // Room for the toggle, rename and remove controls, each taken as one frame height wide, with
    // two gaps and the padding on both sides. Frame height 24, spacing 8 and padding 4 give 72 +
    // 16 + 8 = 96 pixels.
    const float toggleColumnWidth =
        3.0f * ImGui::GetFrameHeight() + 2.0f * style.ItemSpacing.x + 2.0f * style.CellPadding.x;
    ImGui::TableSetupColumn(Tavrin::Localization::Get("ports.enabled"), ImGuiTableColumnFlags_WidthFixed,
                            toggleColumnWidth);
    ImGui::TableSetupColumn(Tavrin::Localization::Get("ports.description"), ImGuiTableColumnFlags_WidthStretch);
    DrawRoundedTableHeaderRow();

    // Rows never change the list while it is drawn: a removal waits for the
    // end of the table.
    bool removalRequested = false;
    std::uint64_t removeId = 0;
    const std::string_view filter = g_portFilter;
    // Maps a table row to an index in g_ports. If ports 1 and 3 of five are filtered out, it holds
    // 0, 2, 4, and row 1 draws port 2. The clipper needs this list because it must know the number
    // of rows in advance.
    static std::vector<std::size_t> listed; // storage reused from frame to frame
    listed.clear();
    for (std::size_t index = 0; index < g_ports.size(); ++index)
        if (PortsWindow::IsPortListed(g_ports[index], g_editorState, filter))
            listed.push_back(index);
    // Only the rows in sight are drawn (all rows have one height): many
    // ports would otherwise cost much of the frame and overflow the window's
    // draw list.
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(listed.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const std::size_t index = listed[static_cast<std::size_t>(row)];
            // Taken before the row is drawn, because the row's own actions may rewrite the list.
            const std::uint64_t id = g_ports[index].uniqueId;
            if (DrawPortRow(index)) {
                removalRequested = true;
                removeId = id;
            }
        }
    }
    ImGui::EndTable();
    // Matches a colour that BeginRoundedHeaderTable leaves pushed when it returns true; the early
    // return above therefore pops nothing.
    ImGui::PopStyleColor();

    // Only a removal changes the connections; refreshing them in every frame
    // would log a line sixty times a second.
    if (removalRequested) {
        PortsWindow::RemoveUnavailablePort(removeId);
        Midi::UpdateConnections();
    }
}

} // namespace

void RenderPortsWindow()
{
    bool& visible = g_editorState.portsVisible;
    if (!visible)
        return;
    ImGui::SetNextWindowSize(ImVec2(1024.0f, 640.0f), ImGuiCond_FirstUseEver);
    const std::string& title = WindowTitle(Icons::kPlug, "window.midi_ports", "midi_ports");
    if (Dock::Begin(title.c_str(), &visible)) {
        // Reset only when the contents are drawn, so g_shown keeps the last drawn frame while the
        // window is hidden.
        g_shownCount = 0;
        DrawWindowTitleBarHelp("window.midi_ports_help");

        // Joins the translated label and a fixed suffix; Dear ImGui does not display what follows
        // the ##. The first 128 bytes need no heap allocation, and the NUL is added by hand
        // because the buffer does not end its text with one.
        fmt::basic_memory_buffer<char, 128> clearLabel;
        clearLabel.append(std::string_view(Tavrin::Localization::Get("ports.clear_unavailable_label")));
        clearLabel.append(std::string_view("##clear_unavailable"));
        clearLabel.push_back('\0');
        // Clearing shrinks g_ports at once, which is fine here because the table collects its
        // indices later in the frame.
        if (DrawToolButton(clearLabel.data(), Icons::kTrash, ToolButtonSegment::Standalone, false,
                           ToolButtonSize::Normal))
            PortsWindow::ClearUnavailablePorts();
        ItemProbe::Note("ports_clear_unavailable");
        Tooltip::SetItem("%s", Tavrin::Localization::Get("ports.clear_unavailable"));

        ImGui::SameLine();
        // The entries point at the editor state's own switches, the ones IsPortListed reads, so
        // there is no separate copy to keep in step.
        FilterPopupButton("ports_filter",
                          {
                              {"ports.filter_inputs", &g_editorState.showInputPorts, true},
                              {"ports.filter_outputs", &g_editorState.showOutputPorts, true},
                              {"ports.filter_bidirectional", &g_editorState.showBidirectionalPorts, true},
                              {"ports.hide_unavailable", &g_editorState.hideUnavailablePorts, false},
                              {"ports.show_enabled_only", &g_editorState.showEnabledPortsOnly, false},
                          });

        ImGui::SetNextItemWidth(-FLT_MIN);
        InputTextWithQuietHint("##port_filter", Tavrin::Localization::Get("ports.filter"), g_portFilter,
                               sizeof g_portFilter);

        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
        if (ImGui::BeginChild("PortsContent", RestOfWindowAtLeast(kMinimumContentLines), false,
                              ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_AlwaysVerticalScrollbar))
            DrawPortTable();
        // Dear ImGui requires EndChild whatever BeginChild returned, so it stands outside the
        // condition.
        ImGui::EndChild();
        ImGui::PopStyleColor();
        g_shown.rows.resize(g_shownCount);
        g_shown.frame = ImGui::GetFrameCount();
    }
    Dock::End();
}

namespace PortsWindow {

const ImVec4& PortListPurple()
{
    // Returns a reference to the theme's stored colour, so callers may keep its address for the
    // length of a draw call.
    return g_uiContrastColors.portListPurple;
}

bool IsInternalPort(const Port& port)
{
    // What a port is, never its name: any program can name a port like ours.
    return port.loopbackIndex >= 0;
}

bool IsPortToggleLocked(const Port& port)
{
    return IsInternalPort(port) || port.uniqueId == Midi::kVirtualKeyboardPortId;
}

bool IsPortListed(const Port& port, const EditorState& state, std::string_view filterText)
{
    if ((port.direction == 1 && !state.showInputPorts) || (port.direction == 2 && !state.showOutputPorts) ||
        (port.direction == 0 && !state.showBidirectionalPorts))
        return false;
    if (state.hideUnavailablePorts && !port.available)
        return false;
    if (state.showEnabledPortsOnly && !port.enabled)
        return false;
    if (filterText.empty())
        return true;
    // The stored names are searched, not the translated texts around them, so typing a word of a
    // label such as the port type finds nothing by itself.
    return ContainsCaseInsensitive(port.endpointName, filterText) || ContainsCaseInsensitive(port.name, filterText) ||
           ContainsCaseInsensitive(port.customName, filterText);
}

std::string RenameFieldText(const Port& port, std::size_t maxBytes)
{
    std::string text = GetPortDisplayName(port);
    Tavrin::CutUtf8(text, maxBytes);
    return text;
}

void RenamePort(std::uint64_t portId, std::string_view text)
{
    // Looked up by id, since an index could be out of date by the time the name is saved. An
    // unknown id changes nothing and saves nothing.
    const auto found =
        std::find_if(g_ports.begin(), g_ports.end(), [&](const Port& port) { return port.uniqueId == portId; });
    if (found == g_ports.end())
        return;
    const std::int32_t loopbackIndex = found->loopbackIndex;
    const bool internal = IsInternalPort(*found);
    if (loopbackIndex >= 0) {
        // Both sides of the slot carry one name, the name of its endpoints.
        for (Port& port : g_ports)
            if (port.loopbackIndex == loopbackIndex)
                port.customName = std::string(text);
    } else {
        found->customName = std::string(text);
    }
    if (internal)
        Midi::SynchronizeLoopbackEndpoints();
    SavePorts();
}

// Leaves the connections alone: DrawPortTable refreshes them after the call, and another caller
// has to do the same.
bool RemoveUnavailablePort(std::uint64_t portId)
{
    // The size before the removal tells whether anything was erased, so an id that is unknown or
    // still available does not cause a save.
    const std::size_t before = g_ports.size();
    std::erase_if(g_ports, [&](const Port& port) { return port.uniqueId == portId && !port.available; });
    if (g_ports.size() == before)
        return false;
    SavePorts();
    return true;
}

void ClearUnavailablePorts()
{
    const std::size_t before = g_ports.size();
    std::erase_if(g_ports, [](const Port& port) { return !port.available; });
    if (g_ports.size() < before)
        SavePorts();
    Midi::UpdateConnections();
}

const Shown& ShownForTesting()
{
    return g_shown;
}

// Touches only this window's own texts and record; the ports and the filter switches in the editor
// state stay as they are.
void ResetForTesting()
{
    std::memset(g_portFilter, 0, sizeof g_portFilter);
    std::memset(g_newPortName, 0, sizeof g_newPortName);
    g_shown = Shown{};
    g_shownCount = 0;
}

} // namespace PortsWindow
