/*
 * Lays out sample widgets in fixed windows so that pictures of them can be compared.
 * DrawWidgetGallery walks kGallerySections, turns the fractions of the entries on the wanted page
 * into pixels and calls their draw functions. The section functions here open a window through
 * BeginGalleryWindow, fill it and must close it themselves with ImGui::End. Widgets edit g_gallery
 * through pointers, so a value changed in one frame is still there in the next, until
 * ResetWidgetGallery puts the starting values back.
 */
#include "ui/WidgetGallery.h"

#include "midi/MidiTime.h"
#include "ui/BipolarKnob.h"
#include "ui/FilteredPopup.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobGrid.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace TavrinTest {

namespace {

// An icon-font glyph (U+E000 to U+F8FF) by code point, as UTF-8.
std::string Glyph(unsigned codePoint)
{
    // Three-byte UTF-8 splits the code point into 4, 6 and 6 bits, so U+F02B becomes EF 80 AB.
    // This form is right only from U+0800 to U+FFFF.
    const char text[4] = {static_cast<char>(0xE0 | (codePoint >> 12)),
                          static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
                          static_cast<char>(0x80 | (codePoint & 0x3F)), '\0'};
    // Copied into a string the caller owns. Where a call site takes c_str() of the temporary, the
    // pointer lasts until the end of that full statement, which covers the widget call.
    return text;
}

// The initial values double as the reset state, since ResetWidgetGallery assigns a fresh
// GalleryState. They are chosen to show widgets in different conditions, such as one toggle on and
// one off.
struct GalleryState {
    bool toggleOn = true;
    bool toggleOff = false;
    bool showHidden = true; // off its default: the filter button shows selected
    bool showOffline = true;
    // Matches an item id in PopupSection, where ids count from 0, so 7 is "Latte".
    std::int64_t current = 7;
    // Matches an item id in ToolButtonSection, where ids count from 1, so 2 is "Transpose".
    std::int64_t headerValue = 2;
    FilteredPopupFilter popupFilter{};
    FilteredPopupFilter headerFilter{};
    // Set once PopupSection has opened its popup, so that only the first frame after a reset opens
    // it unasked.
    bool popupOpened = false;
    // Knobs.
    int velocity = 96;
    float gate = 0.35f;
    // An index into the modes of KnobSection, so 2 is "Up and Down"; rate indexes the rates there
    // in the same way.
    int mode = 2;
    bool latch = true;
    int humanizeLow = -20;
    int humanizeHigh = 35;
    double pointOutput = 80;
    double pointInput = 50;
    int rate = 4;
    bool hold = false;
    int randomLow = -8;
    int randomHigh = 8;
    int compact = 100;
    int inlineValue = 30;
    bool inlineToggle = true;
    bool scaleLock = true;
    // Values for the knob grid in running order across its groups. The third is an index into the
    // rates, not a plain amount, so 3 selects "1/8".
    int grid[6] = {20, 64, 3, 100, 50, 0};
};

GalleryState g_gallery;

// Leaves the window open for the caller to fill. The caller has to call ImGui::End whatever Begin
// returned, as the toolkit requires.
void BeginGalleryWindow(const char* icon, const char* key, const char* id, ImVec2 pos, ImVec2 size,
                        const char* helpKey)
{
    // Position and size apply to the next window begun, so both must be set before Begin.
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    static bool open = true;
    // Passing a pointer for the open flag is what gives the title bar its close button.
    // NoSavedSettings keeps a layout stored by an earlier run from affecting the picture.
    ImGui::Begin(WindowTitle(icon, key, id).c_str(), &open, ImGuiWindowFlags_NoSavedSettings);
    if (helpKey != nullptr)
        DrawWindowTitleBarHelp(helpKey);
}

// Titles, headings, callouts, tags, cut text, activity colours and the
// styled tooltip window.
void TextSection(ImVec2 pos, ImVec2 size)
{
    BeginGalleryWindow(Glyph(0xF02B).c_str(), "window.log", "gallery_text", pos, size, "window.log");
    DrawSectionHeading("Callouts");
    DrawCallout("routing.no_routes_available", CalloutType::Info);
    DrawCallout("routing.add_input_callout", CalloutType::Warning, 260);
    DrawCallout("routing.add_output_callout", CalloutType::Tip);
    DrawUiSeparator();

    DrawSectionHeading("Tags");
    DrawTag(Glyph(0xF00C).c_str(), "Connected", g_uiColors.success, "common.on");
    ImGui::SameLine();
    DrawTag(Glyph(0xF071).c_str(), "Offline", g_uiColors.warning, "");
    ImGui::SameLine();
    DrawTag("", "Error", g_uiColors.error, "");
    DrawUiSeparator();

    DrawSectionHeading("Text cut to fit");
    // The literals are split before "b" and "e" because both are hex digits: a \x escape takes in
    // as many as follow, so joined text would change the character.
    const char* names[] = {"Keystation 88 MK3 MIDI 1", "\xC3\x9C" "berl\xC3\xA4nge Gr\xC3\xB6\xC3\x9F" "e \xC3\xA9t\xC3\xA9",
                           "Short"};
    for (const char* name : names) {
        // The limit scales with the font: at a line height of 16 pixels it is 112. The bar drawn
        // on the same line shows where each item ends.
        TextEllipsisWithTooltip(name, nullptr, 7 * ImGui::GetTextLineHeight());
        ImGui::SameLine();
        ImGui::TextDisabled("|");
    }
    DrawUiSeparator();

    DrawSectionHeading("Activity");
    const float l = ImGui::GetTextLineHeight();
    // The clock counts nanoseconds, and dividing by 1000000 gives the milliseconds in which the
    // ages below are worked out.
    const auto nowMs = static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
    for (int i = 0; i <= 4; ++i) {
        // Activity 0, 250, 500, 750 and 1000 ms old, fading over a second.
        const ImVec4 colour = ActivityIndicatorColor(nowMs - static_cast<std::uint64_t>(i) * 250, 1000);
        const ImVec2 p = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(p.x + l / 2, p.y + l / 2), l * 0.35f,
                                                    ImGui::GetColorU32(colour));
        // Drawing into the draw list does not move the layout cursor, so an empty item of the same
        // size reserves the space. Without it the five circles would land on one spot.
        ImGui::Dummy(ImVec2(l, l));
        ImGui::SameLine();
    }
    // Ends the row left open by the SameLine after the last circle.
    ImGui::NewLine();
    DrawUiSeparator();

    DrawSectionHeading("Tooltip");
    // Remembered in screen coordinates because the tooltip is a window of its own, begun after
    // this one has ended. The empty item below keeps six lines free for it to cover.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(10, 6 * l));
    ImGui::End();

    // A tooltip where it can be seen (a real one follows the mouse).
    ImGui::SetNextWindowPos(ImVec2(at.x + 8, at.y));
    // The flag discards a tooltip already submitted in this frame instead of appending to it.
    // EndWindow belongs inside the branch, as it pairs with a successful BeginWindow.
    if (Tooltip::BeginWindow(ImGuiTooltipFlags_OverridePreviousTooltip)) {
        ImGui::TextUnformatted("Tooltips wrap at 24 line heights, so a long explanation like this one stays "
                               "readable instead of running across the whole window.");
        Tooltip::EndWindow();
    }
}

// Rounded-header tables, property tables, content groups and graph fades.
void TableSection(ImVec2 pos, ImVec2 size)
{
    BeginGalleryWindow(Glyph(0xF0CE).c_str(), "window.midi_ports", "gallery_tables", pos, size, nullptr);
    // The column count must agree with the four TableSetupColumn calls and with the four cells of
    // each row. The columns have to be set up before the header row is drawn.
    if (BeginRoundedHeaderTable("ports", 4, ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_Resizable, 110)) {
        ImGui::TableSetupColumn("Port", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Direction", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("A very long column heading", ImGuiTableColumnFlags_WidthStretch);
        DrawRoundedTableHeaderRow();
        const char* rows[][4] = {{"Keystation 88", "Input", "Online", "Channel 1"},
                                 {"Synth Module", "Output", "Online", "All"},
                                 {"Loopback 1", "Both", "Offline", "-"}};
        for (const auto& row : rows) {
            ImGui::TableNextRow();
            for (const char* cell : row) {
                ImGui::TableNextColumn();
                TextEllipsisWithTooltip(cell, nullptr, -1.0f);
            }
        }
        ImGui::EndTable();
        // Nothing in this function pushes a style colour, so this takes back one left by
        // BeginRoundedHeaderTable. It stays inside the branch to keep the style stack balanced
        // when no table was begun.
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();

    if (BeginPropertyTable("properties", ImGuiTableFlags_None)) {
        // Static because the slider and the text field write to these variables and need them
        // again in the next frame.
        static int channel = 3;
        static char name[64] = "Lead synth";
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        DrawPropertyLabel("common.filter");
        ImGui::TableNextColumn();
        // A negative width stretches the field to the right edge of its column. It holds for one
        // item only, so the slider below needs its own call.
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##name", name, sizeof(name));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        DrawPropertyLabel("routing.add_input_callout"); // a long label, cut
        ImGui::TableNextColumn();
        ImGui::SetNextItemWidth(-1);
        ImGui::SliderInt("##channel", &channel, 1, 16);
        ImGui::EndTable();
        // Balances a style variable left pushed by BeginPropertyTable, again only when the table
        // was begun.
        ImGui::PopStyleVar();
    }

    BeginContentGroup("group", "Content group");
    ImGui::TextWrapped("A panel sized to its content, with its heading above it.");
    const ImVec2 graphMin = ImGui::GetCursorScreenPos();
    const ImVec2 graphMax(graphMin.x + ImGui::GetContentRegionAvail().x, graphMin.y + 80);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(graphMin, graphMax, ImGui::GetColorU32(g_uiColors.graphBackground), 4.0f);
    for (int i = 0; i < 40; ++i) {
        const float t0 = static_cast<float>(i) / 40.0f;
        const float t1 = static_cast<float>(i + 1) / 40.0f;
        // Screen y grows downward, so the curve is measured up from the bottom edge. At t = 0.5
        // the square is 0.25, which puts the point 20 pixels above the bottom of the 80 pixel
        // graph.
        const auto y = [&](float t) { return graphMax.y - (graphMax.y - graphMin.y) * (t * t); };
        drawList->AddLine(ImVec2(graphMin.x + t0 * (graphMax.x - graphMin.x), y(t0)),
                          ImVec2(graphMin.x + t1 * (graphMax.x - graphMin.x), y(t1)),
                          ImGui::GetColorU32(g_uiColors.accent), 2.0f);
    }
    // Later shapes in a draw list cover earlier ones, so the fade has to follow the curve to lie
    // over it.
    DrawGraphEdgeFade(drawList, graphMin, graphMax, g_uiColors.graphBackground);
    // Reserves the graph's area in the layout, so that the group, which is sized to its content,
    // includes it.
    ImGui::Dummy(ImVec2(graphMax.x - graphMin.x, 80));
    EndContentGroup();
    ImGui::End();
}

// Every tool button size, joined rows, toggles, right alignment, the
// filter-options button and the popup header button.
void ToolButtonSection(ImVec2 pos, ImVec2 size)
{
    BeginGalleryWindow(Glyph(0xF0AD).c_str(), "window.settings", "gallery_buttons", pos, size, "window.settings");
    // The labels listed are those of the two buttons drawn next. They are given beforehand because
    // the starting position must be settled before the first button, so keep both places in step.
    AlignToolButtonsRight({"Play##large", "Stop##large"}, true);
    DrawToolButton("Play##large", Glyph(0xF04B).c_str(), ToolButtonSegment::Standalone, true, ToolButtonSize::Large);
    ImGui::SameLine();
    DrawToolButton("Stop##large", Glyph(0xF04D).c_str(), ToolButtonSegment::Standalone, false, ToolButtonSize::Large);

    const unsigned rowIcons[] = {0xF055, 0xF0E7, 0xF0C5, 0xF1F8};
    const ToolButtonSegment segments[] = {ToolButtonSegment::Left, ToolButtonSegment::Middle,
                                          ToolButtonSegment::Middle, ToolButtonSegment::Right};
    // SameLine takes its gap from this style value, so zero width makes the four segments touch.
    // The vertical spacing is passed through unchanged.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, ImGui::GetStyle().ItemSpacing.y));
    for (int i = 0; i < 4; ++i) {
        // The four buttons share one label, and the pushed index is what gives them separate
        // toolkit ids.
        ImGui::PushID(i);
        DrawToolButton("##segment", Glyph(rowIcons[i]).c_str(), segments[i], i == 1);
        ImGui::PopID();
        ImGui::SameLine();
    }
    ImGui::PopStyleVar();
    // Follows the SameLine of the last segment, so it adds a gap on the same row instead of
    // starting a new one.
    ImGui::Dummy(ImVec2(8, 0));
    ImGui::SameLine();
    DrawToolButton("##small", Glyph(0xF141).c_str(), ToolButtonSegment::Standalone, false, ToolButtonSize::Small);
    ImGui::SameLine();
    DrawToolToggle("##on", &g_gallery.toggleOn, ToolButtonSegment::Standalone, false);
    ImGui::SameLine();
    DrawToolToggle("##off", &g_gallery.toggleOff, ToolButtonSegment::Standalone, false);
    ImGui::SameLine();
    // Each entry pairs a flag with its default. showHidden is true against false and showOffline
    // is true against true, so exactly one of the two differs after a reset.
    FilterPopupButton("filters", {{"common.on", &g_gallery.showHidden, false},
                                  {"common.off", &g_gallery.showOffline, true}});

    ImGui::Spacing();
    std::vector<FilteredPopupItem> kinds;
    const char* kindNames[] = {"Velocity curve", "Transpose", "Channel map", "Scale snap", "Lua script"};
    for (int i = 0; i < 5; ++i) {
        FilteredPopupItem item;
        item.label = kindNames[i];
        item.id = i + 1;
        kinds.push_back(item);
    }
    // The ids start at 1, so the value less one is the index: 2 gives kinds[1]. The value must
    // stay within 1 to 5, which holds because only ids from this list are assigned. The label is
    // read before the call, so a new choice shows from the next frame.
    DrawFilteredPopupHeaderButton("kind", Glyph(0xF201).c_str(), g_uiColors.accent,
                                  kinds[static_cast<std::size_t>(g_gallery.headerValue - 1)].label,
                                  ImGui::GetStyle().Colors[ImGuiCol_Text], "Modifier type",
                                  ImGui::GetContentRegionAvail().x, g_gallery.headerFilter, kinds,
                                  [](const FilteredPopupItem& item) { return item.id == g_gallery.headerValue; },
                                  [](const FilteredPopupItem& item) { g_gallery.headerValue = item.id; });

    ImGui::Spacing();
    const float l = ImGui::GetTextLineHeight();
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float plate = ImGui::GetFrameHeight() * 1.6f;
    for (int i = 0; i < 4; ++i) {
        // Centres lie one plate plus half a line apart. With a plate of 40 and a line height of 16
        // they fall at 20, 68, 116 and 164 from the left.
        const ImVec2 centre(p.x + plate / 2 + static_cast<float>(i) * (plate + l / 2), p.y + plate / 2);
        DrawHeaderIconSurface(drawList, centre, plate, i == 0);
        const std::string icon = Glyph(0xF001 + static_cast<unsigned>(i) * 0x10);
        const float iconSize = plate * 0.5f;
        // The size passed to AddKnobCenterText is measured with this same font at this same size;
        // measuring with another would put the glyph off centre.
        ImFont* font = Tavrin::Ui::FontForIconText(icon, iconSize);
        AddKnobCenterText(drawList, centre, font, iconSize, icon, font->CalcTextSizeA(iconSize, FLT_MAX, 0, icon.c_str()),
                          ImGui::GetColorU32(ImGuiCol_Text));
    }
    ImGui::Dummy(ImVec2(4 * (plate + l / 2), plate));

    ImGui::Spacing();
    AlignToolButtonsRight({"Cancel", "Save"}, false);
    DrawToolButton("Cancel", Glyph(0xF00D).c_str(), ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog);
    ImGui::SameLine();
    DrawToolButton("Save", Glyph(0xF0C7).c_str(), ToolButtonSegment::Standalone, false,
                   ToolButtonSize::Dialog, ToolButtonEmphasis::Strong);
    ImGui::End();
}

// A filtered popup held open: grouped rows, the current row highlighted.
void PopupSection(ImVec2 pos, ImVec2 size)
{
    BeginGalleryWindow(Glyph(0xF002).c_str(), "common.filter", "gallery_popup", pos, size, nullptr);
    const bool open = DrawToolButton("Pick a theme", Glyph(0xF53F).c_str(), ToolButtonSegment::Standalone, false,
                                     ToolButtonSize::Dialog);
    // The item rectangle is that of the last item submitted, so it must be read before anything
    // else is drawn.
    const ImVec2 beside(ImGui::GetItemRectMax().x + 8, ImGui::GetItemRectMin().y);
    // Opens on a press or on the first frame after a reset. Once the flag is set, a popup that was
    // closed stays closed until the button is pressed.
    if (open || !g_gallery.popupOpened) {
        OpenFilteredPopup(kFilteredPopupId, g_gallery.popupFilter);
        g_gallery.popupOpened = true;
    }
    std::vector<FilteredPopupItem> themes;
    // Names and groups are parallel arrays of 11 entries, the count the loop below uses. Members
    // of a group stand next to each other.
    const char* names[] = {"Dark", "Light", "Solarized Dark", "Solarized Light", "Nord Dark", "Nord Light",
                           "Dracula", "Latte", "Frappe", "Macchiato", "Mocha"};
    const char* groups[] = {"Built in", "Built in", "Solarized", "Solarized", "Nord", "Nord",
                            "Dracula", "Catppuccin", "Catppuccin", "Catppuccin", "Catppuccin"};
    for (int i = 0; i < 11; ++i) {
        FilteredPopupItem item;
        item.label = names[i];
        item.id = i;
        item.group = groups[i];
        // Items 0, 3, 6 and 9 get an icon, with 0 and 6 in the accent colour and 3 and 9 in the
        // warning colour. The others show how rows without an icon line up.
        if (i % 3 == 0) {
            item.icon = Glyph(0xF111);
            item.iconColor = i % 2 == 0 ? g_uiColors.accent : g_uiColors.warning;
            item.useIconColor = true;
        }
        themes.push_back(item);
    }
    // The next window begun takes this position, so it has to be set directly before the popup is
    // drawn.
    ImGui::SetNextWindowPos(beside);
    DrawFilteredPopup(kFilteredPopupId, themes, g_gallery.popupFilter, nullptr,
                      [](const FilteredPopupItem& item) { return item.id == g_gallery.current; },
                      [](const FilteredPopupItem& item) { g_gallery.current = item.id; });
    ImGui::End();
}

// Knobs of every kind and size, a knob grid and section headers.
void KnobSection(ImVec2 pos, ImVec2 size)
{
    BeginGalleryWindow(Glyph(0xF1DE).c_str(), "window.modifier_editor", "gallery_knobs", pos, size,
                       "window.modifier_editor_help");
    GalleryState& g = g_gallery;
    // The lengths of these lists are passed to DrawKnobCombo as plain numbers, 4 and 6, so a
    // change here needs the same change there. The rates are used by the Rate knob and by the
    // grid.
    static const char* modes[] = {"Up", "Down", "Up and Down", "Random"};
    static const char* rates[] = {"1/1", "1/2", "1/4", "1/8", "1/16 triplet", "1/32"};
    const std::string redo = Glyph(0xF01E);
    const std::string gear = Glyph(0xF013);
    const std::string trash = Glyph(0xF1F8);

    DrawKnob("Velocity", &g.velocity, 0, 127, "%d", KnobMode::Large, 0.0f, 100, false, nullptr);
    ImGui::SameLine();
    DrawKnob("Gate", &g.gate, 0.0f, 1.0f, "%.2f", KnobMode::Large, 0.0f, 0.5f);
    ImGui::SameLine();
    DrawKnobCombo("Mode", &g.mode, modes, 4, KnobMode::Large, 0.0f, 0, nullptr, nullptr, nullptr, false);
    ImGui::SameLine();
    DrawKnobToggle("Latch", &g.latch, KnobMode::Large, 0.0f, false);
    ImGui::SameLine();
    DrawKnobButton("Reset", redo.c_str(), KnobMode::Large, 0.0f, false, nullptr, "", "");
    ImGui::SameLine();
    DrawKnobButton("Active", gear.c_str(), KnobMode::Large, 0.0f, true, nullptr, "", "");
    ImGui::SameLine();
    // Both ends of the range share one format, so the starting values read as "-20..+35".
    DrawBipolarKnob("Humanize", &g.humanizeLow, &g.humanizeHigh, -127, 127, "%+d..%+d", "", "Min", "Max",
                    KnobMode::Large, 0.0f);
    ImGui::SameLine();
    // Called directly to pass a second value, pointInput, along with the output: 50 and 80 at the
    // start. This form takes a diameter instead of a mode, hence KnobDiameter.
    DrawKnobImpl("Point", &g.pointOutput, 0, 127, true, "%d", KnobDiameter(KnobMode::Large), nullptr, 0.0f, false,
                 false, false, true, 64, nullptr, nullptr, nullptr, nullptr, &g.pointInput,
                 "modifier.calibration_point_values_tooltip", 64);

    DrawKnobCombo("Rate", &g.rate, rates, 6, KnobMode::Small, 0.0f, 2, nullptr, nullptr, nullptr, false);
    ImGui::SameLine();
    DrawKnobToggle("Hold", &g.hold, KnobMode::Small, 0.0f, false);
    ImGui::SameLine();
    DrawKnobButton("Clear", trash.c_str(), KnobMode::Small, 0.0f, false, nullptr, "", "");
    ImGui::SameLine();
    DrawBipolarKnob("Random", &g.randomLow, &g.randomHigh, -64, 64, "%+d..%+d", "", "Min", "Max", KnobMode::Small,
                    0.0f);
    ImGui::SameLine();
    DrawKnob("Compact", &g.compact, 0, 127, "%d", KnobMode::Compact, 0.0f, 64, false, nullptr);
    ImGui::SameLine();
    DrawKnob("Inline", &g.inlineValue, 0, 127, "%d", KnobMode::Inline, 0.0f, 64, false, nullptr);
    ImGui::SameLine();
    DrawKnobToggle("##inline_toggle", &g.inlineToggle, KnobMode::Inline, 0.0f, false);
    ImGui::SameLine();
    DrawKnobButton("##inline_button", trash.c_str(), KnobMode::Inline, 0.0f, false, nullptr, "", "");

    DrawKnobCollapsingHeader("closed", Glyph(0xF1DE).c_str(), "A closed section", false, NoKnobHeaderControls{},
                             0.0f, "common.on");
    // The callback draws the extra control in the header. The width given with it, one frame
    // height plus one item spacing, allows for a single toggle and the gap its SameLine leaves.
    const bool open = DrawKnobCollapsingHeader(
        "open", Glyph(0xF001).c_str(), "Scale", true,
        [&g] {
            DrawToolToggle("##lock", &g.scaleLock, ToolButtonSegment::Standalone, false);
            ImGui::SameLine();
        },
        ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x, "");
    if (open) {
        // The counts 3, 2 and 0 must add up to the five captions and formats below. The last group
        // has no knobs, which shows a heading on its own.
        const KnobGridLayout grid = BeginKnobGrid(3, 3, 3, 3, {"Timing", "Velocity", "Empty"}, {3, 2, 0});
        const char* captions[] = {"Delay", "Swing", "Steps", "Level with a long caption", "Accent"};
        // A null format marks a knob that picks from the rates instead of showing a number. "%d%%"
        // prints 64 as "64%".
        const char* formats[] = {"%d ms", "%d%%", nullptr, "%d", "%d"};
        const char* titles[] = {"Timing", "Velocity", "Empty"};
        // Runs on across the groups while item restarts at 0, so the first knob of the second
        // group is number 3.
        int knob = 0;
        for (int group = 0; group < 3; ++group) {
            BeginKnobGridGroup(grid, group, titles[group]);
            for (int item = 0; item < grid.knobCounts[static_cast<std::size_t>(group)]; ++item, ++knob) {
                KnobGridNextItem(grid, group, item, 0);
                if (formats[knob] == nullptr)
                    DrawKnobCombo(captions[knob], &g.grid[knob], rates, 6, KnobMode::Large, grid.cellWidth, 0, nullptr,
                                  nullptr, nullptr, false);
                else
                    DrawKnob(captions[knob], &g.grid[knob], 0, 127, formats[knob], KnobMode::Large, grid.cellWidth, 0,
                             false, nullptr);
            }
        }
        EndKnobGrid(grid);
    }
    ImGui::End();
}

using SectionFunction = void (*)(ImVec2 pos, ImVec2 size);

// One window of the gallery. In rect, x and y are the position, z and w the width and height.
struct GallerySection {
    SectionFunction draw;
    // The picture the section is on.
    int page;
    // Place and size as fractions of the gallery's area.
    ImVec4 rect;
};

// On the first page the widths 0.32, 0.34 and 0.34 fill the area, and the last column is split
// 0.45 to 0.55. Page numbers should run on without gaps, because a skipped number would still
// count as a page and come out empty.
const GallerySection kGallerySections[] = {
    {TextSection, 0, ImVec4(0.0f, 0.0f, 0.32f, 1.0f)},
    {TableSection, 0, ImVec4(0.32f, 0.0f, 0.34f, 1.0f)},
    {ToolButtonSection, 0, ImVec4(0.66f, 0.0f, 0.34f, 0.45f)},
    {PopupSection, 0, ImVec4(0.66f, 0.45f, 0.34f, 0.55f)},
    {KnobSection, 1, ImVec4(0.0f, 0.0f, 1.0f, 1.0f)},
    {DrawKeyboardGallerySection, 2, ImVec4(0.0f, 0.0f, 1.0f, 1.0f)},
};

} // namespace

// Takes the highest page number plus one, so the order of the entries does not matter; the present
// table gives 3.
int WidgetGalleryPageCount()
{
    int pages = 0;
    for (const GallerySection& section : kGallerySections)
        pages = std::max(pages, section.page + 1);
    return pages;
}

// A page number that no section uses draws nothing.
void DrawWidgetGallery(ImVec2 size, int page)
{
    const float gap = 6.0f;
    for (const GallerySection& section : kGallerySections) {
        if (section.page != page)
            continue;
        // The gap is taken off on every side, so neighbours stand 12 pixels apart. At a width of
        // 1280 the first window ends at 403.6 and the second starts at 415.6.
        const ImVec2 pos(section.rect.x * size.x + gap, section.rect.y * size.y + gap);
        const ImVec2 extent(section.rect.z * size.x - 2 * gap, section.rect.w * size.y - 2 * gap);
        section.draw(pos, extent);
    }
}

// The keyboard section keeps its state separately, so it is reset by its own call.
void ResetWidgetGallery()
{
    g_gallery = GalleryState{};
    ResetKeyboardGallery();
}

} // namespace TavrinTest
