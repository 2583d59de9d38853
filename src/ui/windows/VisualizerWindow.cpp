/*
 * Shows monitoring data that other code collects in globals, for one chosen target.
 * RenderVisualizerWindow draws the toolbar first, then copies the target and the two show flags,
 * and passes them to the strip, histograms and table in a scrolling child. The functions in the
 * Visualizer namespace work out what to show without drawing, and the graph functions turn that
 * into draw list calls. The show flags affect only the strip. Throughout, the error colour stands
 * for values before the monitored part and an accent colour for those after it.
 */
#include "ui/windows/VisualizerWindow.h"

#include <algorithm>
#include <cstdio>

#include "app/EventPump.h"
#include "app/Localization.h"
#include "app/Redraw.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/Monitoring.h"
#include "ui/PianoKeyboard.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/windows/ChordDetection.h"

namespace {

// Fixed pixel sizes of the strip and the graphs: the region, and the graph
// area at its top (the axis labels sit in the rest).
constexpr float kGraphRegionHeight = 100.0f;
// Bars and marks fill these 80 pixels; the 20 left of the region hold the axis labels, which start
// 4 below the area.
constexpr float kGraphAreaHeight = 80.0f;
// At 500 ms the fade reaches 0, so this is the oldest whole millisecond at which a mark still has
// some opacity.
constexpr std::uint64_t kStripAgeLimitMs = 499;
constexpr float kStripFadeMs = 500.0f;

// HistogramsFor hands out pointers to this, so it has to outlive the call. One const instance
// serves every target without data.
const Histogram& EmptyHistogram()
{
    static const Histogram empty;
    return empty;
}

ImU32 U32(const ImVec4& colour)
{
    // GetColorU32 also applies the global style alpha, so the graphs fade along with the rest of
    // the window.
    return ImGui::GetColorU32(colour);
}

// The graph area at the cursor: (available width, 80 px) of a 100 px region.
void GraphArea(ImVec2& min, ImVec2& max, float& width)
{
    // Only measures and does not move the cursor; the caller reserves the region with a Dummy once
    // it has drawn. The minimum of 1 keeps the width positive when no room is left.
    width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
    min = ImGui::GetCursorScreenPos();
    max = ImVec2(min.x + width, min.y + kGraphAreaHeight);
}

void DrawStrip(const MonitoringTarget& target, bool showUnmodified, bool showModified)
{
    ImVec2 min;
    ImVec2 max;
    float width = 0.0f;
    GraphArea(min, max, width);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    DrawVisualizerGraphBackdrop(drawList, min, max);
    static std::vector<Visualizer::StripMark> marks; // storage reused from frame to frame
    Visualizer::CollectStripMarksInto(marks, target, EventPump::SteadyNowWholeMs(), showUnmodified, showModified);
    for (const Visualizer::StripMark& mark : marks) {
        // Velocity 0 is at the left edge and 127 at the right: in a graph 508 wide, velocity 64
        // stands 256 pixels in. The bar reaches 1.5 pixels to either side.
        const float x = min.x + static_cast<float>(mark.value / 127.0) * (max.x - min.x);
        ImVec4 colour = mark.modified ? g_uiColors.accent : g_uiColors.error;
        colour.w = mark.alpha;
        // Every mark fades out within half a second.
        Tavrin::RequestAnimationFrame();
        DrawVisualizerGradientBar(drawList, ImVec2(x - 1.5f, min.y), ImVec2(x + 1.5f, max.y), colour);
    }
    // Draw list calls take no layout space; this moves the cursor past the graph and its labels.
    ImGui::Dummy(ImVec2(width, kGraphRegionHeight));
}

void DrawHistogramGraph(const float bins[kHistogramSize], float scale, const ImVec4& colour)
{
    ImVec2 min;
    ImVec2 max;
    float width = 0.0f;
    GraphArea(min, max, width);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    DrawVisualizerGraphBackdrop(drawList, min, max);
    const float height = max.y - min.y;
    const float binWidth = (max.x - min.x) / static_cast<float>(kHistogramSize);
    // A fifth of the bin on each side, but at most one pixel: bins 4 wide get a gap of 0.8, bins
    // 10 wide a gap of 1.
    const float gap = std::min(0.2f * binWidth, 1.0f);
    for (std::size_t i = 0; i < kHistogramSize; ++i) {
        // Written as a negation so that a NaN is skipped as well as zero and negative values.
        if (!(bins[i] > 0.0f))
            continue;
        const float left = min.x + static_cast<float>(i) * binWidth;
        // Bars grow upwards from the bottom edge. At a scale of 254, a bin of 127 fills half the
        // height, 40 pixels. The scale must be above zero and at least the largest bin, as
        // HistogramScale returns it, or bars would leave the graph.
        DrawVisualizerGradientBar(drawList, ImVec2(left + gap, max.y - bins[i] / scale * height),
                                  ImVec2(left + binWidth - gap, max.y), colour);
    }
    ImGui::Dummy(ImVec2(width, kGraphRegionHeight));
}

std::string NoteName(std::uint8_t note)
{
    char text[16];
    // Octaves start at -2: note 0 is in octave -2, note 60 in octave 3 (60 / 12 - 2) and note 127
    // in octave 8.
    std::snprintf(text, sizeof text, "%s%d", chord_detection::PitchClassName(note), note / 12 - 2);
    return text;
}

void DrawEventTable(const MonitoringTarget& target)
{
    // Everything after this, including the two calls at the end, belongs to a table that was
    // really begun, so a false result leaves at once.
    if (!BeginRoundedHeaderTable("Events", 4, ImGuiTableFlags_PadOuterX, 0.0f))
        return;
    ImGui::TableSetupColumn(Tavrin::Localization::Get("visualizer.unmodified_note"));
    ImGui::TableSetupColumn(Tavrin::Localization::Get("visualizer.modified_note"));
    ImGui::TableSetupColumn(Tavrin::Localization::Get("visualizer.unmodified_velocity"));
    ImGui::TableSetupColumn(Tavrin::Localization::Get("visualizer.modified_velocity"));
    DrawRoundedTableHeaderRow();

    // Rows are all one line high, so only the visible ones are drawn.
    static std::vector<std::size_t> rows; // storage reused from frame to frame
    Visualizer::TableRowsInto(rows, target);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            // A row holds an index into g_eventsDisplay, not the event itself. The list must
            // therefore not change between TableRowsInto and the end of this loop.
            const Event& event = g_eventsDisplay[rows[static_cast<std::size_t>(row)]];
            const auto [before, after] = GetMonitoredNote(target, event);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(NoteName(before.note).c_str());
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(NoteName(after.note).c_str());
            ImGui::TableNextColumn();
            ImGui::TextColored(g_uiColors.error, "%.2f", before.value);
            ImGui::TableNextColumn();
            ImGui::TextColored(g_uiContrastColors.accentText, "%.2f", after.value);
        }
    }
    ImGui::EndTable();
    // Nothing in this function pushes a style colour; this pairs with one left in place by the
    // table helpers called above.
    ImGui::PopStyleColor();
}

} // namespace

namespace Visualizer {

// Walks the bins from the lowest velocity, dropping `trim` samples first and then using the next
// `kept`; the highest ones are left out because the walk stops there. Ten samples, one at 0, eight
// at 64 and one at 127, give trim 1 and kept 8: the sample at 0 is skipped, the eight add up to
// 512, and the result is 64. Below ten samples trim is 0 and this is the plain mean.
double TrimmedAverage(const float bins[kHistogramSize], std::uint32_t samples)
{
    if (samples == 0)
        return 0.0;
    // 0.1 as a float widened to double, as the histograms were always read.
    const auto trim = static_cast<std::uint64_t>(static_cast<double>(samples) * static_cast<double>(0.1f));
    const std::uint64_t n = samples;
    // Keeps the unsigned subtraction below from wrapping and `kept` from being 0, which the final
    // division relies on.
    if (2 * trim >= n)
        return 0.0;
    const std::uint64_t kept = n - 2 * trim;
    std::uint64_t skip = trim;
    std::uint64_t take = kept;
    double sum = 0.0;
    for (std::size_t v = 0; v < kHistogramSize && take > 0; ++v) {
        std::uint64_t c = bins[v] > 0.0f ? static_cast<std::uint64_t>(bins[v]) : 0;
        // One bin can be split: part of it is dropped as the lowest tenth and the rest counts
        // towards the mean.
        const std::uint64_t drop = std::min(skip, c);
        c -= drop;
        skip -= drop;
        const std::uint64_t use = std::min(take, c);
        sum += static_cast<double>(use) * static_cast<double>(v);
        take -= use;
    }
    // Divides by the number wanted, not the number found, so the bins have to add up to `samples`;
    // a smaller total would pull the average down.
    return sum / static_cast<double>(kept);
}

float HistogramScale(const float unmodified[kHistogramSize], const float modified[kHistogramSize])
{
    // The floor keeps a few samples from looking like many: a single one is 80 / 127, about 0.6
    // pixels high. It also rules out a division by zero when both histograms are empty.
    float scale = 127.0f;
    for (std::size_t i = 0; i < kHistogramSize; ++i)
        scale = std::max({scale, unmodified[i], modified[i]});
    return scale;
}

// Neither pointer is ever null. Those to a route's entry point into g_monitoringHistograms and are
// dead once that entry is erased, as ResetCollectedData does, so use them within the frame and do
// not store them.
TargetHistograms HistogramsFor(const MonitoringTarget& target)
{
    if (target.routeUniqueId == kMonitorAllRoutes)
        return {&g_unmodifiedHistogram, &g_modifiedHistogram};
    // A plain lookup, so showing a target that has no data does not add an entry for it.
    const auto found =
        g_monitoringHistograms.find(MonitoringHistogramKey(target.routeUniqueId, target.portUniqueId, target.isInput));
    if (found == g_monitoringHistograms.end())
        return {&EmptyHistogram(), &EmptyHistogram()};
    return {&found->second.unmodified, &found->second.modified};
}

std::vector<StripMark> CollectStripMarks(const MonitoringTarget& target, std::uint64_t nowMs, bool showUnmodified,
                                         bool showModified)
{
    std::vector<StripMark> marks;
    CollectStripMarksInto(marks, target, nowMs, showUnmodified, showModified);
    return marks;
}

void CollectStripMarksInto(std::vector<StripMark>& marks, const MonitoringTarget& target, std::uint64_t nowMs,
                           bool showUnmodified, bool showModified)
{
    marks.clear();
    for (const Event& event : g_eventsDisplay) {
        if (event.type != EventType::Output || !IsMonitored(target, event))
            continue;
        // A stamp after now (a clock step) counts as new.
        const std::uint64_t age = event.steadyTimeMs < nowMs ? nowMs - event.steadyTimeMs : 0;
        if (age > kStripAgeLimitMs)
            continue;
        // A smoothstep turned upside down: slow at both ends and fastest in the middle. An age of
        // 125 ms gives an alpha of about 0.84, 250 ms gives 0.5 and 375 ms about 0.16.
        const float t = static_cast<float>(age) / kStripFadeMs;
        const float alpha = 1.0f - t * t * (3.0f - 2.0f * t);
        const auto [before, after] = GetMonitoredNote(target, event);
        // The after mark is added second, so where both stand at the same velocity it is drawn
        // over the before mark.
        if (showUnmodified)
            marks.push_back({before.value, alpha, false});
        if (showModified)
            marks.push_back({after.value, alpha, true});
    }
}

std::vector<std::size_t> TableRows(const MonitoringTarget& target)
{
    std::vector<std::size_t> rows;
    TableRowsInto(rows, target);
    return rows;
}

void TableRowsInto(std::vector<std::size_t>& rows, const MonitoringTarget& target)
{
    rows.clear();
    // Counts down with an unsigned index: the test comes before the decrement takes effect, so 3
    // events give 2, 1, 0 and an empty list gives no pass at all.
    for (std::size_t i = g_eventsDisplay.size(); i-- > 0;) {
        if (IsMonitored(target, g_eventsDisplay[i]))
            rows.push_back(i);
    }
}

// Leaves pointers from HistogramsFor and indices from TableRows stale, so neither may be carried
// across this call.
void ResetCollectedData()
{
    g_eventsDisplay.clear();
    g_aftertouchEventsDisplay.clear();
    g_controlChangeEventsDisplay.clear();
    g_unmodifiedHistogram = Histogram{};
    g_modifiedHistogram = Histogram{};
    g_monitoringHistograms.clear();
}

} // namespace Visualizer

void DrawVisualizerGraphBackdrop(ImDrawList* drawList, const ImVec2& min, const ImVec2& max)
{
    const ImVec4 bg = g_uiColors.graphBackground;
    const ImVec4 fg = g_uiColors.text;
    const float width = max.x - min.x;
    const float height = max.y - min.y;
    // The order matters, as later calls paint over earlier ones: the fill, the grid, then the
    // fade, which softens the grid's ends at the edges.
    drawList->AddRectFilled(min, max, U32(bg));

    const ImU32 major = U32(UiMix(bg, fg, 0.12f));
    const ImU32 minor = U32(UiMix(bg, fg, 0.06f));
    // Both axes run over 0 to 127, so the line for 64 lies slightly beyond the middle. Vertical
    // positions are taken from the bottom, as the bars are.
    for (int u = 16; u <= 112; u += 16) {
        const bool strong = u == 64;
        const float x = min.x + static_cast<float>(u) / 127.0f * width;
        const float y = max.y - static_cast<float>(u) / 127.0f * height;
        drawList->AddLine(ImVec2(x, min.y), ImVec2(x, max.y), strong ? major : minor, strong ? 1.0f : 0.5f);
        drawList->AddLine(ImVec2(min.x, y), ImVec2(max.x, y), strong ? major : minor, strong ? 1.0f : 0.5f);
    }

    DrawGraphEdgeFade(drawList, min, max, bg);

    ImFont* font = ImGui::GetFont();
    const float fontSize = 0.78f * ImGui::GetTextLineHeight();
    // Under the graph, on the window: the theme's graph label colour.
    const ImU32 label = U32(g_uiContrastColors.graphLabel);
    for (const int v : {0, 64, 127}) {
        char text[8];
        std::snprintf(text, sizeof text, "%d", v);
        const float textWidth = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text).x;
        float x = min.x + static_cast<float>(v) / 127.0f * width - textWidth / 2.0f;
        // Labels are centred on their value, then held inside the graph. In a graph 508 wide, an
        // 18 wide "127" would start at 499 and is moved to 490. The inner max keeps the upper
        // bound from falling below the lower one when the graph is narrower than the text, which
        // std::clamp does not allow.
        x = std::clamp(x, min.x, std::max(min.x, max.x - textWidth));
        drawList->AddText(font, fontSize, ImVec2(x, max.y + 4.0f), label, text);
    }
}

void DrawVisualizerGradientBar(ImDrawList* drawList, const ImVec2& min, const ImVec2& max, ImVec4 colour)
{
    ImVec4 top = UiMix(colour, g_uiColors.text, 0.16f);
    ImVec4 bottom = UiMix(colour, g_uiColors.inputBackground, 0.30f);
    // The mix may change the alpha, so the caller's is put back; the strip's fade depends on it.
    top.w = colour.w;
    bottom.w = colour.w;
    const ImU32 t = U32(top);
    const ImU32 b = U32(bottom);
    // The corners go clockwise from the top left, so the first two colours are the top edge.
    drawList->AddRectFilledMultiColor(min, max, t, t, b, b);
}

void RenderVisualizerWindow()
{
    EditorState& state = g_editorState;
    if (!state.visualizerVisible)
        return;
    ImGui::SetNextWindowSize(kInitialVisualizerWindowSize, ImGuiCond_FirstUseEver);
    if (!Dock::Begin(WindowTitle(Icons::kWaveSquare, "window.visualizer", "visualizer").c_str(),
                     &state.visualizerVisible)) {
        Dock::End();
        return;
    }
    DrawWindowTitleBarHelp("window.visualizer_help");

    DrawMonitoringToolButton(state.visualizerMonitoring, kMonitoringIndexAll);
    ImGui::SameLine();
    FilterPopupButton("visualizer_filter", {{"visualizer.show_unmodified", &state.showUnmodifiedEvents, false},
                                            {"visualizer.show_modified", &state.showModifiedEvents, true}});
    ImGui::SameLine();
    if (DrawToolButton(Tavrin::Localization::Get("keyboard.reset_label"), Icons::kRotateLeft,
                       ToolButtonSegment::Standalone, false, ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        Visualizer::ResetCollectedData();
    Tooltip::SetItem("%s", Tavrin::Localization::Get("visualizer.reset"));

    // Copied after the toolbar was drawn, so a choice made there this frame already applies to
    // everything below.
    const MonitoringTarget target = state.visualizerMonitoring;
    const bool showUnmodified = state.showUnmodifiedEvents;
    const bool showModified = state.showModifiedEvents;
    const bool content = ImGui::BeginChild(
        "VisualizerContent", RestOfWindowAtLeast(kMinimumContentLines), false,
        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoBackground |
            ImGuiWindowFlags_AlwaysVerticalScrollbar);
    if (content) {
        DrawPianoKeyboard(nullptr, target, false, 100, 0, 0, 0, 0, 127, 0, false, false, false, 0, false);
        DrawStrip(target, showUnmodified, showModified);

        const Visualizer::TargetHistograms histograms = Visualizer::HistogramsFor(target);
        // Aggregated once per frame; the averages, the common scale and both graphs all read these
        // arrays.
        float unmodified[kHistogramSize];
        float modified[kHistogramSize];
        histograms.unmodified->grid.Aggregate(unmodified);
        histograms.modified->grid.Aggregate(modified);

        ImGui::TextUnformatted(
            Tavrin::Localization::Format("visualizer.samples", histograms.unmodified->count).c_str());
        ImGui::SameLine();
        ImGui::TextColored(g_uiColors.error, "%s",
                           Tavrin::Localization::Format("visualizer.average",
                                                        Visualizer::TrimmedAverage(unmodified,
                                                                                   histograms.unmodified->count))
                               .c_str());
        ImGui::SameLine();
        ImGui::TextColored(
            g_uiContrastColors.accentText, "%s",
            Tavrin::Localization::Format("visualizer.average",
                                         Visualizer::TrimmedAverage(modified, histograms.modified->count))
                .c_str());

        // One scale for both graphs, so their bar heights can be compared with each other.
        const float scale = Visualizer::HistogramScale(unmodified, modified);
        DrawHistogramGraph(unmodified, scale, g_uiColors.error);
        DrawHistogramGraph(modified, scale, g_uiColors.accent);
        DrawEventTable(target);
    }
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the condition.
    ImGui::EndChild();
    Dock::End();
}
