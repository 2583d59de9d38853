// The curve preview window of a modifier-chain editor.

#include <cfloat>
#include <string>
#include <unordered_map>

#include "app/Localization.h"
#include "app/MonitoringData.h"
#include "app/ProgramState.h"
#include "midi/MidiSession.h"
#include "ui/DockLayout.h"
#include "ui/FrameGlobals.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/editors/CurveGraph.h"
#include "ui/editors/ModifierEditor.h"

namespace ModifierPreview {

namespace {

// Draws the window that plots what a chain of modifiers does to values. Each frame the newest
// displayed note that fits the editor is looked up, the chain to sample is fetched from a cache or
// rebuilt, and then the source row, the mode picker and the graph are drawn. Display modes and
// cached chains live in maps keyed by editor id, so several windows can be open without mixing
// their state. The stored chains are only read here; the graph gets the cached copy.
constexpr std::uint64_t kNoPort = ~std::uint64_t{0};
constexpr float kGraphPadding = 8.0f;

// Display mode by editor id; a missing entry reads as velocity.
std::unordered_map<std::string, int, Tavrin::Localization::StringHash, Tavrin::Localization::StringEqual> g_displayModes;
// One filter text shared by the mode pickers of all preview windows.
FilteredPopupFilter g_displayFilter{};

// What an editor's preview drew from last frame, and the chain built from it.
// The preview draws every frame while its chains seldom change, so the chain
// is built again only when one of its sources differs (a copy held here, in
// the window's own state; the stored chains are only read).
struct PreviewRoad {
    ModifierPreviewStage stage = ModifierPreviewStage::Route;
    // False only in a fresh entry, so its default fields are never compared as if they were real
    // sources.
    bool built = false;
    bool modifiersActive = false;
    // Tells a port without a chain from a port with an empty one; `input` is empty in both cases.
    bool hasInput = false;
    std::vector<Tavrin::Modifier> input;
    std::vector<Tavrin::Modifier> routeModifiers;
    std::vector<Tavrin::Modifier> edited;
    // The finished result, returned by reference; the fields above are only the keys that tell
    // whether it is still current.
    std::vector<Tavrin::Modifier> road;
};
// Few previews are open at once; a map that grew past this is emptied.
constexpr std::size_t kMaxPreviewRoads = 16;
std::unordered_map<std::string, PreviewRoad, Tavrin::Localization::StringHash, Tavrin::Localization::StringEqual>
    g_previewRoads;

// The route must match first; the port is then compared with the side of the event that the stage
// stands for.
bool Matches(const Event& event, const Route& route, ModifierPreviewStage stage, std::uint64_t portId)
{
    // The display list holds the sent note-ons only: a note of an input
    // port's chain is one of the route's notes that came in on that port.
    if (event.routeId != route.uniqueId)
        return false;
    switch (stage) {
    case ModifierPreviewStage::InputPort:
        return event.inputPortId == portId;
    case ModifierPreviewStage::Route:
        // `portId` is ignored here, as a route's own chain belongs to no port.
        return true;
    case ModifierPreviewStage::OutputPort:
        return event.portId == portId;
    }
    return false;
}

// A linear search by id. A port that is no longer in the list gives the localised placeholder, so
// the row still has text to show.
std::string PortNameOrMissing(std::uint64_t portId)
{
    for (const Port& port : g_ports) {
        if (port.uniqueId == portId)
            return GetPortDisplayName(port);
    }
    return Tavrin::Localization::Get("ports.missing");
}

void DrawSourceRow(const Route& route, ModifierPreviewStage stage, std::uint64_t portId)
{
    const char* glyph = Icons::kRoute;
    const ImVec4* colour = nullptr;
    if (stage == ModifierPreviewStage::InputPort) {
        glyph = Icons::kInputPort;
        colour = &g_uiColors.success;
    } else if (stage == ModifierPreviewStage::OutputPort) {
        glyph = Icons::kOutputPort;
        colour = &g_uiColors.info;
    }
    DrawKnobButton("##preview_source", glyph, KnobMode::Inline, 0.0f, false, colour,
                   Tavrin::Localization::Get("modifier.preview_source_tooltip"), "");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // Returns before the port lookup: the route stage has no port, and the lookup would append the
    // placeholder to the name.
    if (stage == ModifierPreviewStage::Route) {
        TextEllipsisWithTooltip(route.name, nullptr, -1.0f);
        return;
    }
    TextEllipsisWithTooltip(route.name + " / " + PortNameOrMissing(portId), nullptr, -1.0f);
}

void DrawDisplayRow(std::string_view editorId)
{
    using Tavrin::Localization::Get;
    // Read before the popup is drawn, so a choice made in this frame shows from the next one, in
    // the label and in the graph alike.
    const int mode = DisplayMode(editorId);
    // Kept between frames: the labels are written in place (same texts, same
    // storage) instead of a fresh list every frame.
    static std::vector<FilteredPopupItem> items(3);
    // The position in this array is the mode number stored by the picker and tested by the graph
    // call, so reordering the keys would change what the modes mean.
    const char* keys[] = {"modifier.velocity", "modifier.cc_curve", "modifier.aftertouch"};
    for (int i = 0; i < 3; ++i) {
        items[static_cast<std::size_t>(i)].label = Get(keys[i]);
        items[static_cast<std::size_t>(i)].id = i;
    }
    const std::string& label = items[static_cast<std::size_t>(mode)].label;

    ImGui::SameLine();
    // Taken before the button uses up part of the row; the label's width is worked out from it
    // below.
    const float measured = ImGui::GetContentRegionAvail().x;
    // The popup is opened and drawn under the same pushed id. ImGui derives popup ids from the id
    // stack, so moving either call out of this scope would keep the popup from appearing.
    ImGui::PushID("modifier_preview_display");
    const char* chooseText = Get("modifier.preview_select_type_tooltip");
    if (DrawToolButton(chooseText, Icons::kChartLine, ToolButtonSegment::Standalone, false, ToolButtonSize::Normal,
                       ToolButtonEmphasis::Normal))
        OpenFilteredPopup(kFilteredPopupId, g_displayFilter);
    ItemProbe::Note("modifier_preview_display");
    // The hover test refers to the last submitted item, so it must come after the button and
    // before the popup or the label.
    if (ImGuiCompat::IsItemHoveredForTooltip()) {
        if (label.empty())
            Tooltip::Set("%s", chooseText);
        else
            Tooltip::Set("%s\n\n%s", label.c_str(), chooseText);
    }
    DrawFilteredPopup(
        kFilteredPopupId, items, g_displayFilter, nullptr,
        [mode](const FilteredPopupItem& item) { return item.id == mode; },
        [editorId](const FilteredPopupItem& item) { g_displayModes[std::string(editorId)] = static_cast<int>(item.id); });
    ImGui::PopID();

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    // The button counts as a square of frame height: 300 available, less 24 for the button and 8
    // for spacing, leaves 268. The clamp keeps a very narrow window from giving a negative width.
    const float width = std::max(0.0f, measured - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemSpacing.x);
    TextEllipsisWithTooltip(label, nullptr, width);
}

} // namespace

// Searches from the back, where the newest entries are. The result points into the display list,
// so use it before that list changes.
const Event* NewestMatchingEvent(const Route& route, ModifierPreviewStage stage, std::uint64_t portId)
{
    for (auto it = g_eventsDisplay.rbegin(); it != g_eventsDisplay.rend(); ++it) {
        if (Matches(*it, route, stage, portId))
            return &*it;
    }
    return nullptr;
}

namespace {

// The chain of the note's input port: the newest event's, else the route's
// first input; null when that port has none.
const std::vector<Tavrin::Modifier>* PreviewInputChain(const Route& route, const Event* newest)
{
    std::uint64_t inputPort = kNoPort;
    // An event that carries no input port is treated like no event at all, and the route's first
    // input is used. With no inputs either, the lookup runs with `kNoPort`.
    if (newest != nullptr && newest->inputPortId != kNoPort)
        inputPort = newest->inputPortId;
    else if (!route.inputs.empty())
        inputPort = route.inputs.front();
    const auto input = route.inputModifiers.find(inputPort);
    return input != route.inputModifiers.end() ? &input->second : nullptr;
}

// PreviewChain, built again only when its sources changed since the last
// call for this editor.
std::vector<Tavrin::Modifier>& CachedPreviewChain(std::string_view editorId, const Route& route,
                                                  const std::vector<Tavrin::Modifier>& edited,
                                                  ModifierPreviewStage stage, const Event* newest)
{
    auto it = g_previewRoads.find(editorId);
    if (it == g_previewRoads.end()) {
        // With 16 entries held, a 17th editor empties the map and leaves only its own entry; the
        // others rebuild when they next draw. References to earlier chains end here, so none may
        // be kept between windows.
        if (g_previewRoads.size() >= kMaxPreviewRoads)
            g_previewRoads.clear();
        it = g_previewRoads.emplace(std::string(editorId), PreviewRoad{}).first;
    }
    PreviewRoad& cache = it->second;
    const std::vector<Tavrin::Modifier>* input =
        stage == ModifierPreviewStage::InputPort ? nullptr : PreviewInputChain(route, newest);
    const bool usesRoute = stage != ModifierPreviewStage::InputPort;
    const bool usesEdited = stage != ModifierPreviewStage::Route;
    // Only the sources this stage uses are compared, and by value, so an edit made in place is
    // noticed. A newer event alone forces no rebuild, only one that leads to a different input
    // chain. `hasInput` is compared first, then `*input` is read only when it is not null.
    const bool same = cache.built && cache.stage == stage && (!usesEdited || cache.edited == edited) &&
                      (!usesRoute || (cache.modifiersActive == route.modifiersActive &&
                                      cache.routeModifiers == route.modifiers && cache.hasInput == (input != nullptr) &&
                                      (input == nullptr || cache.input == *input)));
    if (same)
        return cache.road;
    cache.built = true;
    cache.stage = stage;
    cache.modifiersActive = route.modifiersActive;
    cache.hasInput = input != nullptr;
    if (input != nullptr)
        cache.input = *input;
    else
        cache.input.clear();
    // Sources the stage does not use are cleared, so an entry whose stage changed holds no old
    // copies.
    if (usesRoute)
        cache.routeModifiers = route.modifiers;
    else
        cache.routeModifiers.clear();
    if (usesEdited)
        cache.edited = edited;
    else
        cache.edited.clear();
    cache.road = PreviewChain(route, edited, stage, newest);
    return cache.road;
}

} // namespace

// The order is the order of processing: 2 input, 3 route and 1 output modifier give 6 entries,
// with the edited one last at index 5.
std::vector<Tavrin::Modifier> PreviewChain(const Route& route, const std::vector<Tavrin::Modifier>& edited,
                                           ModifierPreviewStage stage, const Event* newest)
{
    if (stage == ModifierPreviewStage::InputPort)
        return edited;
    std::vector<Tavrin::Modifier> chain;
    if (const std::vector<Tavrin::Modifier>* input = PreviewInputChain(route, newest))
        chain = *input;
    for (const Tavrin::Modifier& modifier : route.modifiers) {
        chain.push_back(modifier);
        // Switched-off modifiers stay in the chain as inactive entries. With the route's modifiers
        // off, a modifier that is on is copied as off, while input and output port modifiers keep
        // their own flags.
        chain.back().active = modifier.active && route.modifiersActive;
    }
    if (stage == ModifierPreviewStage::OutputPort)
        chain.insert(chain.end(), edited.begin(), edited.end());
    return chain;
}

// 255 lies outside the MIDI note range of 0 to 127, so it cannot be mistaken for a real note.
std::uint8_t PreviewNote(const Event* newest)
{
    return newest != nullptr ? newest->stages[kNoteStageReceived].note : 255;
}

int DisplayMode(std::string_view editorId)
{
    const auto entry = g_displayModes.find(editorId);
    // Keeps the result within 0 to 2, which `DrawDisplayRow` relies on when it indexes its three
    // items.
    if (entry == g_displayModes.end() || entry->second < 0 || entry->second > 2)
        return 0;
    return entry->second;
}

// The pointer lasts only until the cache is emptied, by a reset or by a new editor that finds it
// full.
const std::vector<Tavrin::Modifier>* PreviewRoadForTesting(std::string_view editorId)
{
    const auto it = g_previewRoads.find(editorId);
    return it == g_previewRoads.end() ? nullptr : &it->second.road;
}

void ResetForTesting()
{
    g_displayModes.clear();
    g_displayFilter[0] = '\0';
    g_previewRoads.clear();
}

} // namespace ModifierPreview

void RenderModifierPreview(Route* route, std::string_view id, std::vector<Tavrin::Modifier>* chain, bool* visible,
                           ModifierPreviewStage stage, unsigned long long portId)
{
    using namespace ModifierPreview;
    // A closed window skips the event search and the chain comparison too; its mode and cached
    // chain stay for the next opening.
    if (route == nullptr || visible == nullptr || !*visible)
        return;
    const std::vector<Tavrin::Modifier>& edited = chain != nullptr ? *chain : route->modifiers;
    const Event* newest = NewestMatchingEvent(*route, stage, portId);
    // A copy (kept while its sources stay the same): the preview never edits
    // the stored chains.
    std::vector<Tavrin::Modifier>& road = CachedPreviewChain(id, *route, edited, stage, newest);
    const std::uint8_t note = PreviewNote(newest);
    const std::string_view editorId = id;
    const int mode = DisplayMode(editorId);

    // These settings apply to the next window begun, so they must stay ahead of `Dock::Begin`.
    ImGui::SetNextWindowSize(kInitialModifierPreviewWindowSize, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints(ImVec2(320.0f, 320.0f), ImVec2(FLT_MAX, FLT_MAX),
                                        ConstrainWindowToSquareContent);
    SetDefaultDockForDynamicWindow(g_defaultRightDockNodeId);
    // The first list forms the window's id and the second its visible text, so a change of
    // language does not make it a different window.
    const std::string& title = CachedTitle({"modifier_preview_", editorId},
                                           {Icons::kChartLine, "  ", Tavrin::Localization::Get("window.modifier_preview")});
    if (Dock::Begin(title.c_str(), visible, ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        DrawWindowTitleBarHelp("modifier.preview_help");
        DrawSourceRow(*route, stage, portId);
        DrawDisplayRow(editorId);
        ImGui::Spacing();
        // Static to reuse its storage. The pointer to the chain is replaced on each draw before it
        // is read, so one left from an earlier frame is never followed.
        static std::vector<CurveGraphCurve> curves;
        curves.assign(1, {&road, ImGui::GetColorU32(g_uiColors.accent)});
        // The note is passed on in velocity mode only. With note 60, mode 0 passes 60 and two
        // false flags at the end; mode 1 passes 255, false, true; mode 2 passes 255, true, false.
        DrawVelocityCurves(curves, route->uniqueId, mode == 0 ? note : std::uint8_t{255}, true, kGraphPadding, true,
                           mode == 2, mode == 1);
    }
    // Called whatever `Dock::Begin` returned, as ImGui's window pairs require, so it must stay
    // outside the block.
    Dock::End();
}
