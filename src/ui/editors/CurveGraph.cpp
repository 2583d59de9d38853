/*
 * Plots what a chain of modifiers makes of each input value, with draggable handles for curves
 * made of points and fading dots for recent events. DrawVelocityCurves fits a square into the free
 * space, draws the grid, then samples each chain into a polyline and strokes it. Handles come next
 * and edit the modifiers' points in place, so a moved point reshapes its curve one frame later.
 * The output axis lock and the pressed handle are shared by all graphs. Sampling, handle positions
 * and dots rely on the same plot square, so their scales must change together.
 */
#include "ui/editors/CurveGraph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui_internal.h>

#include "app/Localization.h"
#include "app/MonitoringData.h"
#include "app/Redraw.h"
#include "midi/MidiTime.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"

namespace CurveGraph {

namespace {

constexpr float kLabelMarginLeft = 32.0f;
constexpr float kLabelGap = 4.0f;
constexpr float kLabelMarginBelow = 20.0f;
constexpr float kHandleRadius = 6.0f;
constexpr float kHandleHalo = 10.0f;
// Twice the halo radius, so the square hit area just encloses the halo.
constexpr float kHandleHitSide = 20.0f;
constexpr std::uint64_t kEventDotLifeMs = 5000;
constexpr std::uint8_t kSampleController = 74;
// Each level halves the interval, so one whole input step is split down to 1/1024 at the finest.
constexpr int kMaxRefineDepth = 10;

// One lock for every graph. It starts on, so handles move only sideways until it is released.
bool g_lockOutputAxis = true;
// The toolkit id of the handle last pressed (0: none). An id names the
// graph as well as the point, so only the graph it was pressed in lights it.
ImGuiID g_draggedHandle = 0;
std::uint64_t g_sampleCount = 0;

// Decides which modifiers get handles and whether the lock button appears. A new curve type that
// keeps editable points has to be listed here.
bool IsPointCurve(Tavrin::CurveType type)
{
    switch (type) {
    case Tavrin::CurveType::CalibrationStandard:
    case Tavrin::CurveType::CalibrationAdvanced:
    case Tavrin::CurveType::CalibrationSimple:
    case Tavrin::CurveType::Custom:
        return true;
    default:
        return false;
    }
}

// Position of value v along the plot side (0 at lo, 1 at 127).
float AxisFraction(double v, int lo)
{
    // With lo = 1, value 64 gives 63/126 = 0.5, the exact centre; with lo = 0 it gives 64/127,
    // about 0.504.
    return static_cast<float>((v - lo) / (127.0 - lo));
}

ImVec2 CurvePoint(const PlotSquare& plot, double x, double y, int lo)
{
    // A clamp lets NaN through, since every comparison with it is false, so NaN is replaced by the
    // axis minimum first.
    if (std::isnan(y))
        y = lo;
    const double clamped = std::clamp(y, static_cast<double>(lo), 127.0);
    return ImVec2(plot.left + plot.side * AxisFraction(x, lo), plot.Bottom() - plot.side * AxisFraction(clamped, lo));
}

// Holds references to the chain and the plot, so it must not outlive the call that builds it.
struct Sampler {
    const std::vector<Tavrin::Modifier>& chain;
    ValueKind kind;
    std::uint8_t note;
    const PlotSquare& plot;
    int lo;

    ImVec2 operator()(double x) const { return CurvePoint(plot, x, SampleChain(chain, x, kind, note), lo); }
};

// Adds points between (x0, p0) and (x1, p1) wherever the curve's midpoint
// strays more than half a pixel from the chord, then p1.
void Refine(const Sampler& sample, double x0, ImVec2 p0, double x1, ImVec2 p1, int depth, std::vector<ImVec2>& out)
{
    // Ends level within half a pixel are joined without another sample, so a flat curve costs one
    // sample per whole input value. p0 is never appended here: the caller has already stored it,
    // and each piece adds only its own end, which keeps the points in order without duplicates.
    if (std::fabs(p1.y - p0.y) > 0.5f && depth < kMaxRefineDepth) {
        for (;;) {
            const double xm = (x0 + x1) * 0.5;
            const ImVec2 pm = sample(xm);
            if (std::fabs(pm.y - (p0.y + p1.y) * 0.5f) <= 0.5f)
                break;
            // The left half is refined by recursion and the right half by going round the loop. At
            // a jump only the half that contains it is split further, so a jump costs about ten
            // samples, not a thousand.
            Refine(sample, x0, p0, xm, pm, depth + 1, out);
            if (std::fabs(p1.y - pm.y) <= 0.5f)
                break;
            if (depth >= kMaxRefineDepth - 1)
                break;
            x0 = xm;
            p0 = pm;
            ++depth;
        }
    }
    out.push_back(p1);
}

ImU32 WithAlpha(ImVec4 colour, float alpha)
{
    // The colour's own alpha is replaced, not multiplied; the conversion then applies the style's
    // global alpha.
    colour.w = alpha;
    return ImGui::GetColorU32(colour);
}

ImVec4 TowardWhite(ImVec4 c, float t)
{
    return ImVec4(c.x + (1.0f - c.x) * t, c.y + (1.0f - c.y) * t, c.z + (1.0f - c.z) * t, c.w);
}

void DrawGridAndLabels(ImDrawList* drawList, const PlotSquare& plot, int lo)
{
    const ImVec4 background = g_uiColors.graphBackground;
    const ImVec2 min(plot.left, plot.top);
    const ImVec2 max(plot.Right(), plot.Bottom());
    drawList->AddRectFilled(min, max, ImGui::GetColorU32(background));

    // Blends of the background toward the text colour, made visible in every
    // theme (they stay well behind the curves).
    const ImU32 major = ImGui::GetColorU32(g_uiContrastColors.graphGridMajor);
    const ImU32 minor = ImGui::GetColorU32(g_uiContrastColors.graphGridMinor);
    for (const int v : {16, 32, 48, 64, 80, 96, 112}) {
        if (v == lo || v == 127)
            continue;
        const float f = AxisFraction(v, lo);
        const float x = plot.left + plot.side * f;
        const float y = plot.Bottom() - plot.side * f;
        const bool isMajor = v == 64;
        drawList->AddLine(ImVec2(x, plot.top), ImVec2(x, plot.Bottom()), isMajor ? major : minor, isMajor ? 1.0f : 0.5f);
        drawList->AddLine(ImVec2(plot.left, y), ImVec2(plot.Right(), y), isMajor ? major : minor, isMajor ? 1.0f : 0.5f);
    }
    // The diagonal is where output equals input: a curve above it raises values, one below it
    // lowers them.
    drawList->AddLine(ImVec2(plot.left, plot.Bottom()), ImVec2(plot.Right(), plot.top), major, 1.0f);
    DrawGraphEdgeFade(drawList, min, max, background);

    ImFont* font = ImGui::GetFont();
    const float fontSize = 0.78f * ImGui::GetTextLineHeight();
    const ImU32 labelColour = ImGui::GetColorU32(g_uiContrastColors.graphLabel);
    for (const int v : {lo, 64, 127}) {
        char text[8];
        std::snprintf(text, sizeof text, "%d", v);
        const ImVec2 size = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text);
        const float f = AxisFraction(v, lo);
        const float centreX = plot.left + plot.side * f;
        // Centres the label on its value but keeps it within the plot, so the end labels do not
        // stick out. The inner max keeps the upper bound from falling below the lower one when the
        // label is wider than the plot, which std::clamp does not allow.
        const float x = std::clamp(centreX - size.x * 0.5f, plot.left, std::max(plot.left, plot.Right() - size.x));
        drawList->AddText(font, fontSize, ImVec2(x, plot.Bottom() + kLabelGap), labelColour, text);
        // The minimum is written once, below the corner, and not again at the left side.
        if (v == lo)
            continue;
        const float centreY = plot.Bottom() - plot.side * f;
        const float y = std::clamp(centreY - size.y * 0.5f, plot.top, std::max(plot.top, plot.Bottom() - size.y));
        drawList->AddText(font, fontSize, ImVec2(plot.left - kLabelGap - size.x, y), labelColour, text);
    }
}

// The colours a curve of `colour` runs between (from the left to the right
// of the plot), each standing out from the graph background, and the colour
// its highlight moves toward. Kept for the last colour and background: the
// curves are drawn every frame while the highlight sweeps.
struct CurveColours {
    ImVec4 left;
    ImVec4 right;
    ImVec4 highlight;
};

const CurveColours& CurveColoursFor(const ImVec4& colour)
{
    // No colour has a negative component, so the first call always fills the cache.
    static ImVec4 lastColour(-1.0f, 0.0f, 0.0f, 0.0f);
    static ImVec4 lastBackground;
    static CurveColours colours;
    const ImVec4& background = g_uiColors.graphBackground;
    const auto same = [](const ImVec4& a, const ImVec4& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };
    if (!same(colour, lastColour) || !same(background, lastBackground)) {
        lastColour = colour;
        lastBackground = background;
        colours.left = UiGraphCurveColor(colour);
        colours.right = UiGraphCurveColor(TowardWhite(colour, 0.24f));
        colours.highlight = UiGraphHighlightTarget();
    }
    // The reference points at the single cached entry, which a call with another colour
    // overwrites; use it before asking again.
    return colours;
}

void DrawCurve(ImDrawList* drawList, const std::vector<ImVec2>& points, ImU32 colour, const PlotSquare& plot)
{
    if (points.size() < 2)
        return;
    const CurveColours& c = CurveColoursFor(ImGui::ColorConvertU32ToFloat4(colour));
    // The highlight sweeps along the curve for as long as it is shown.
    Tavrin::RequestAnimationFrame();
    const double t = ImGui::GetTime() / 7.0;
    // Over seven seconds the centre runs from -0.18 to 1.18. As the glow reaches 0.18 to each
    // side, it enters and leaves outside the plot and the restart is not seen. At 3.5 seconds t is
    // 0.5 and the centre is 0.68 - 0.18 = 0.5, the middle.
    const float phase = static_cast<float>(t - std::floor(t)) * 1.36f - 0.18f;
    for (std::size_t k = 1; k < points.size(); ++k) {
        const float mid = (points[k - 1].x + points[k].x) * 0.5f;
        const float u = std::clamp((mid - plot.left) / plot.side, 0.0f, 1.0f);
        const float d = std::fabs(u - phase) / 0.18f;
        // Falls to 0 at the edge of the glow and stays there. Squared and scaled below, it peaks
        // at 0.55, which widens the line from 1.75 to 2.025 pixels.
        const float glow = std::max(1.0f - d * d, 0.0f);
        const float g = 0.55f * glow * glow;
        const ImVec4 segment = UiMix(UiMix(c.left, c.right, u), c.highlight, g);
        drawList->AddLine(points[k - 1], points[k], ImGui::GetColorU32(segment), 1.75f + 0.5f * g);
    }
}

// The handles of every point curve of an editable graph; true when one
// moved a point. Sets `hasPointCurves`.
bool DrawHandles(ImDrawList* drawList, const std::vector<CurveGraphCurve>& curves, const PlotSquare& plot,
                 ImVec2 origin, bool& hasPointCurves)
{
    bool moved = false;
    const ImVec4 accent = g_uiColors.accent;
    for (std::size_t j = 0; j < curves.size(); ++j) {
        std::vector<Tavrin::Modifier>* chain = curves[j].first;
        if (chain == nullptr)
            continue;
        for (std::size_t k = 0; k < chain->size(); ++k) {
            Tavrin::Modifier& modifier = (*chain)[k];
            if (!IsPointCurve(modifier.curveType))
                continue;
            // Must come before the points are counted and a reference to one is taken, as it may
            // change their storage.
            modifier.EnsureCurvePointStorage();
            hasPointCurves = true;
            for (std::size_t l = 0; l < modifier.curvePoints.size(); ++l) {
                Tavrin::Modifier::CurvePoint& point = modifier.curvePoints[l];
                const auto centreOf = [&plot](const Tavrin::Modifier::CurvePoint& p) {
                    // Spreads 1..127 over the whole side: 1 lies on the left or bottom edge, 64 in
                    // the middle, 127 on the far edge. HandleValueAt is the inverse.
                    return ImVec2(plot.left + plot.side * (p.in - 1) / 126.0f,
                                  plot.Bottom() - plot.side * (p.out - 1) / 126.0f);
                };
                ImVec2 centre = centreOf(point);
                ImGui::SetCursorScreenPos(ImVec2(centre.x - kHandleHalo, centre.y - kHandleHalo));
                // Curve, modifier and point index together make the id unique within the graph;
                // the label alone is the same for every handle.
                ImGui::PushID(static_cast<int>(j));
                ImGui::PushID(static_cast<int>(k));
                ImGui::PushID(static_cast<int>(l));
                ImGui::InvisibleButton("##point_handle", ImVec2(kHandleHitSide, kHandleHitSide));
                ImGui::PopID();
                ImGui::PopID();
                ImGui::PopID();
                // Packs the three indices into one key: curve 0, modifier 2, point 3 gives 2 x
                // 65536 + 3 = 131075.
                ItemProbe::Note("curve_point_handle", (std::uint64_t{j} << 32) | (std::uint64_t{k} << 16) | l);
                ImGui::SetCursorScreenPos(origin);
                // Moving the cursor submits no item, so this and the queries below still concern
                // the handle's button.
                const ImGuiID id = ImGui::GetItemID();
                const bool hovered = ImGui::IsItemHovered();
                // This toolkit reports a button's press on release; a drag
                // starts when the button becomes active.
                if (ImGui::IsItemActivated())
                    g_draggedHandle = id;
                if (ImGui::IsItemActive()) {
                    const ImVec2 mouse = ImGui::GetIO().MousePos;
                    Tavrin::Modifier::CurvePoint next = point;
                    // The position is taken from the pointer itself, not from its movement. Beyond
                    // the plot the value stops at 1 or 127.
                    next.in = HandleValueAt((mouse.x - plot.left) / plot.side);
                    if (!g_lockOutputAxis)
                        next.out = HandleValueAt((plot.Bottom() - mouse.y) / plot.side);
                    // Holding a handle still, or moving it by less than one value, is not reported
                    // as an edit.
                    if (next != point) {
                        point = next;
                        moved = true;
                    }
                    // Lets the handle follow the pointer in this frame, although its curve has
                    // already been drawn from the old point.
                    centre = centreOf(point);
                }
                // Only the handle that owns the id clears it, so handles drawn earlier in the loop
                // cannot end another one's drag.
                if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && g_draggedHandle == id)
                    g_draggedHandle = 0;
                const bool dragged = g_draggedHandle == id;

                if (dragged || hovered)
                    drawList->AddCircleFilled(centre, kHandleHalo, WithAlpha(accent, 0.18f));
                drawList->AddCircleFilled(centre, kHandleRadius, ImGui::GetColorU32(accent));
                drawList->AddCircle(centre, kHandleRadius, ImGui::GetColorU32(g_uiColors.text), 0, 1.5f);
                if (dragged) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%d \xE2\x86\x92 %d", point.in, point.out);
                    const ImVec2 size = ImGui::CalcTextSize(text);
                    const ImVec2 at(centre.x - size.x * 0.5f, centre.y - kHandleRadius - size.y - 4.0f);
                    // On a box of its own: the curve and the grid pass
                    // behind it.
                    const float lh = ImGui::GetTextLineHeight();
                    const ImVec2 pad(4.0f / 16.0f * lh, 2.0f / 16.0f * lh);
                    // Rounded outward to whole pixels, so the box never cuts into the padding and
                    // its edges stay sharp.
                    const ImVec2 boxMin(std::floor(at.x - pad.x), std::floor(at.y - pad.y));
                    const ImVec2 boxMax(std::ceil(at.x + size.x + pad.x), std::ceil(at.y + size.y + pad.y));
                    drawList->AddRectFilled(boxMin, boxMax, ImGui::GetColorU32(g_uiContrastColors.graphTagBackground),
                                            4.0f / 16.0f * lh);
                    drawList->AddRect(boxMin, boxMax, ImGui::GetColorU32(g_uiContrastColors.graphTagBorder),
                                      4.0f / 16.0f * lh);
                    drawList->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text);
                }
            }
        }
    }
    return moved;
}

bool RouteMatches(std::uint64_t eventRoute, std::uint64_t routeId)
{
    // An id of all ones stands for no filter: events of every route match.
    return routeId == ~std::uint64_t{0} || eventRoute == routeId;
}

} // namespace

std::optional<float> EventDotAlpha(std::uint64_t nowMs, std::uint64_t eventMs)
{
    // The subtraction is unsigned: an event stamped later than now wraps to a huge age and gets no
    // dot.
    const std::uint64_t age = nowMs - eventMs;
    if (age >= kEventDotLifeMs)
        return std::nullopt;
    const float s = static_cast<float>(age) / static_cast<float>(kEventDotLifeMs);
    // Fades smoothly from 0.65: half way, at 2500 ms, s is 0.5 and the result is 0.65 x 0.5 =
    // 0.325. The curve is flat at both ends, so a dot neither drops at once nor vanishes abruptly.
    return 0.65f * (1.0f - s * s * (3.0f - 2.0f * s));
}

namespace {

void DrawDot(ImDrawList* drawList, ImVec2 at, const EventColor& colour, float alpha)
{
    drawList->AddCircleFilled(at, 3.0f, WithAlpha(ImVec4(colour[0], colour[1], colour[2], colour[3]), alpha));
}

void DrawEventDots(ImDrawList* drawList, const PlotSquare& plot, ValueKind kind, std::uint64_t routeId)
{
    const std::uint64_t nowMs = static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
    // Generic, so either list will do whose events have a route, a time, a colour and the two
    // values. Both kinds drawn through it have an axis from 0, hence the plain division by 127.
    const auto valueDots = [&](const auto& list) {
        for (const auto& event : list) {
            if (!RouteMatches(event.routeId, routeId))
                continue;
            const std::optional<float> alpha = EventDotAlpha(nowMs, event.steadyTimeMs);
            if (!alpha)
                continue;
            // Asked for only while a dot is still visible, so expired events do not keep the
            // window redrawing.
            Tavrin::RequestAnimationFrame();
            const ImVec2 at(plot.left + plot.side * static_cast<float>(event.inputValue / 127.0),
                            plot.Bottom() - plot.side * static_cast<float>(event.outputValue / 127.0));
            DrawDot(drawList, at, event.color, *alpha);
        }
    };
    switch (kind) {
    case ValueKind::Aftertouch:
        valueDots(g_aftertouchEventsDisplay);
        break;
    case ValueKind::ControlChange:
        valueDots(g_controlChangeEventsDisplay);
        break;
    case ValueKind::Velocity:
        for (const Event& event : g_eventsDisplay) {
            // Velocity dots come from the note events, and only from output ones, whose stages
            // supply the received and the sent value.
            if (event.type != EventType::Output || !RouteMatches(event.routeId, routeId))
                continue;
            const std::optional<float> alpha = EventDotAlpha(nowMs, event.steadyTimeMs);
            if (!alpha)
                continue;
            Tavrin::RequestAnimationFrame();
            const double in = event.stages[kNoteStageReceived].value;
            const double out = event.stages[kNoteStageSent].value;
            // The velocity axis starts at 1, so 1 maps to the edge: 100 lies at 99/126, about 0.79
            // of the side.
            const ImVec2 at(plot.left + plot.side * static_cast<float>((in - 1.0) / 126.0),
                            plot.Bottom() - plot.side * static_cast<float>((out - 1.0) / 126.0));
            DrawDot(drawList, at, event.color, *alpha);
        }
        break;
    }
}

} // namespace

int AxisMinimum(ValueKind kind)
{
    // In MIDI a note-on with velocity 0 means note-off, so velocities are plotted from 1; the
    // other kinds use 0 as a real value.
    return kind == ValueKind::Velocity ? 1 : 0;
}

std::optional<PlotSquare> PlotSquareIn(ImVec2 cursor, ImVec2 size, float padding)
{
    const float innerX = std::max(0.0f, size.x - 2.0f * padding);
    const float innerY = std::max(0.0f, size.y - 2.0f * padding);
    if (!(innerX > 0.0f) || !(innerY > 0.0f))
        return std::nullopt;
    // Room is kept for labels below and at the left, and a gap at the right. For 300 x 300 with
    // padding 8 the inner size is 284, and the side is min(264, 248) = 248.
    const float side = std::min(innerY - kLabelMarginBelow, innerX - kLabelMarginLeft - kLabelGap);
    if (!(side > 0.0f))
        return std::nullopt;
    PlotSquare plot;
    plot.side = side;
    // Centres the plot together with its label margins. In the 300 x 300 example nothing is left
    // over across, so left is cursor + 40; 16 pixels remain down, so top is cursor + 16.
    plot.left = cursor.x + padding + kLabelMarginLeft + (innerX - (side + kLabelMarginLeft + kLabelGap)) * 0.5f;
    plot.top = cursor.y + padding + (innerY - (side + kLabelMarginBelow)) * 0.5f;
    return plot;
}

double SampleChain(const std::vector<Tavrin::Modifier>& chain, double x, ValueKind kind, std::uint8_t note)
{
    // Counts refinement samples too, so it measures the whole work of building curves.
    ++g_sampleCount;
    double value = x;
    // Each active modifier works on the result of the one before. An empty chain, or one with
    // nothing active, returns x, which draws the diagonal. Results are not clamped here;
    // CurvePoint does that for display only.
    for (const Tavrin::Modifier& modifier : chain) {
        if (!modifier.active)
            continue;
        // Fresh copies for every modifier: Apply receives them as changeable arguments, and a note
        // or controller altered by one modifier must not reach the next.
        std::uint8_t noteArgument = note;
        std::uint8_t channel = 255;
        std::uint8_t controller = kSampleController;
        double velocity = kind == ValueKind::Velocity ? value : 0.0;
        switch (kind) {
        case ValueKind::Velocity:
            modifier.Apply(velocity, noteArgument, channel, 1, true, nullptr, nullptr, nullptr, 0x0FFF, 0);
            value = velocity;
            break;
        case ValueKind::ControlChange:
            modifier.Apply(velocity, noteArgument, channel, 1, false, &controller, &value, nullptr, 0x0FFF, 0);
            break;
        case ValueKind::Aftertouch:
            modifier.Apply(velocity, noteArgument, channel, 1, false, nullptr, nullptr, &value, 0x0FFF, 0);
            break;
        }
    }
    return value;
}

std::vector<ImVec2> BuildCurvePoints(const std::vector<Tavrin::Modifier>& chain, ValueKind kind, std::uint8_t note,
                                     const PlotSquare& plot)
{
    std::vector<ImVec2> points;
    BuildCurvePointsInto(points, chain, kind, note, plot);
    return points;
}

void BuildCurvePointsInto(std::vector<ImVec2>& points, const std::vector<Tavrin::Modifier>& chain, ValueKind kind,
                          std::uint8_t note, const PlotSquare& plot)
{
    const int lo = AxisMinimum(kind);
    const Sampler sample{chain, kind, note, plot, lo};
    points.clear();
    // Clearing keeps the capacity, so a reused buffer rarely allocates again.
    points.reserve(256);
    ImVec2 previous = sample(lo);
    points.push_back(previous);
    // Every whole input value becomes a point, since Refine always appends p. Refinement only adds
    // points between them: 128 at least from 0, 127 from 1.
    for (int v = lo + 1; v <= 127; ++v) {
        const ImVec2 p = sample(v);
        Refine(sample, v - 1, previous, v, p, 0, points);
        previous = p;
    }
}

std::uint8_t HandleValueAt(float fraction)
{
    // Converting NaN to an integer is undefined, and the clamp below would pass it on.
    if (std::isnan(fraction))
        fraction = 0.0f;
    // A fraction of 0 gives 1, 0.5 gives 64 and 1 gives 127.
    const double v = std::round(static_cast<double>(std::clamp(fraction, 0.0f, 1.0f)) * 126.0 + 1.0);
    return static_cast<std::uint8_t>(std::clamp(v, 1.0, 127.0));
}

bool IsOutputAxisLocked()
{
    return g_lockOutputAxis;
}

std::uint64_t SampleCountForTesting()
{
    return g_sampleCount;
}

void ResetForTesting()
{
    g_lockOutputAxis = true;
    g_draggedHandle = 0;
    g_sampleCount = 0;
}

} // namespace CurveGraph

// Takes the same layout space on every path and returns true only when a handle changed a point;
// switching the lock is not reported. When both flags are set, aftertouch wins over control
// change.
bool DrawVelocityCurves(const std::vector<CurveGraphCurve>& curves, std::uint64_t routeId, std::uint8_t note,
                        bool readOnly, float padding, bool fillAvailableHeight, bool aftertouch, bool controlChange)
{
    using namespace CurveGraph;
    const ValueKind kind =
        aftertouch ? ValueKind::Aftertouch : (controlChange ? ValueKind::ControlChange : ValueKind::Velocity);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float width = std::max(0.0f, available.x);
    const ImVec2 size(width, fillAvailableHeight ? std::max(0.0f, available.y) : width);
    const ImVec2 cursor = ImGui::GetCursorScreenPos();

    const std::optional<PlotSquare> square = PlotSquareIn(cursor, size, padding);
    // An invisible or too small graph still reserves its size, so scrolling and layout do not
    // jump. Returning here also skips the sampling and the requests for animation frames.
    if (!square || !ImGui::IsRectVisible(cursor, ImVec2(cursor.x + size.x, cursor.y + size.y))) {
        ImGui::Dummy(size);
        return false;
    }
    const PlotSquare& plot = *square;
    const int lo = AxisMinimum(kind);
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    DrawGridAndLabels(drawList, plot, lo);

    for (const CurveGraphCurve& curve : curves) {
        if (curve.first == nullptr)
            continue;
        static std::vector<ImVec2> points; // storage reused from curve to curve and frame to frame
        BuildCurvePointsInto(points, *curve.first, kind, note, plot);
        DrawCurve(drawList, points, curve.second, plot);
    }

    bool moved = false;
    bool hasPointCurves = false;
    // A read-only graph leaves hasPointCurves false, so it shows no lock button either.
    if (!readOnly)
        moved = DrawHandles(drawList, curves, plot, ImVec2(cursor.x + padding, cursor.y + padding), hasPointCurves);
    DrawEventDots(drawList, plot, kind, routeId);

    // The handles moved the cursor about; going back to the start makes the graph count as one
    // item of its full size.
    ImGui::SetCursorScreenPos(cursor);
    ImGui::Dummy(size);
    if (hasPointCurves) {
        const ImVec2 after = ImGui::GetCursorScreenPos();
        const float inset = 0.25f * ImGui::GetTextLineHeight();
        // The button lies over the plot's top left corner, outside the normal flow, so the cursor
        // is saved before and restored after it.
        ImGui::SetCursorScreenPos(ImVec2(plot.left + inset, plot.top + inset));
        // Read before the click is handled: the icon changes in the next frame.
        const bool locked = IsOutputAxisLocked();
        if (DrawKnobButton("##lock_output_axis", locked ? Icons::kLock : Icons::kLockOpen, KnobMode::Inline, 0.0f,
                           locked, nullptr, Tavrin::Localization::Get("modifier.lock_output_axis"), ""))
            g_lockOutputAxis = !g_lockOutputAxis;
        ItemProbe::Note("curve_lock_output_axis");
        ImGui::SetCursorScreenPos(after);
        // The toolkit expects an item after the cursor was set by hand; the empty one settles the
        // position.
        ImGui::Dummy(ImVec2(0.0f, 0.0f));
    }
    return moved;
}

void ConstrainWindowToSquareContent(ImGuiSizeCallbackData* data)
{
    // The height of the title bar, which the square content does not include.
    const float extra = 2.0f * ImGui::GetStyle().FramePadding.y + ImGui::GetTextLineHeight();
    // Averages width and content height, so dragging either edge resizes both. With extra = 20, a
    // wish for 500 x 420 gives a side of 450 and a window of 450 x 470.
    const float side = std::max((data->DesiredSize.x + data->DesiredSize.y - extra) * 0.5f, 320.0f);
    data->DesiredSize = ImVec2(side, side + extra);
}
