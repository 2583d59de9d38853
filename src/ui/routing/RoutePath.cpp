/*
 * Draws a route as nodes and curved links meeting in a hub, and turns clicks on the nodes into
 * changes of the route's mute lists. DrawRoutePath first checks that the graph fits, then works
 * out which sides are live, draws the links, and puts the nodes and the hub over their ends.
 * Liveness comes from the ports and mute lists, the flashing from a snapshot of activity times.
 * Links are drawn before clicks are handled, so a click changes its node at once and the links on
 * the next frame.
 */
#include "ui/routing/RoutePath.h"

#include <algorithm>

#include "app/ProgramState.h"
#include "app/Redraw.h"
#include "engine/BackendWorker.h"
#include "model/ModelClock.h"
#include "ui/ItemProbe.h"
#include "ui/Theme.h"

namespace {

constexpr float kGlowFadeMs = 500.0f;
// Node buttons keep their size at every interface scale, like a pointer.
constexpr float kNodeButtonSize = 20.0f;

bool Contains(const std::vector<std::uint64_t>& list, std::uint64_t id)
{
    return std::find(list.begin(), list.end(), id) != list.end();
}

// A missing table or port gives 0, which RoutePathGlow reads as no activity.
std::uint64_t ActivityOf(const std::unordered_map<std::uint64_t, std::uint64_t>* times, std::uint64_t portId)
{
    if (times == nullptr)
        return 0;
    const auto it = times->find(portId);
    return it == times->end() ? 0 : it->second;
}

// The glow stays in float form because DrawLink scales its alpha for each link; the other two are
// ready to draw.
struct PathColours {
    ImU32 lit;
    ImU32 idle;
    ImVec4 glow;
};

void DrawLink(ImDrawList* drawList, const ImVec2& start, const ImVec2& end, bool lit, float glow,
              const PathColours& colours)
{
    // Each control point lies at the height of its own end, so the curve leaves and arrives
    // horizontally. From x = 100 to x = 200, dx is 45 and the control points are at 145 and 155.
    const float dx = 0.45f * (end.x - start.x);
    const ImVec2 c1(start.x + dx, start.y);
    const ImVec2 c2(end.x - dx, end.y);
    drawList->AddBezierCubic(start, c1, c2, end, lit ? colours.lit : colours.idle, 2.0f);
    // The flash is a wider stroke over the same curve, its alpha scaled by the fade: a glow of 0.5
    // leaves 0.375 of the colour's own alpha.
    if (lit && glow > 0.0f) {
        ImVec4 glowColour = colours.glow;
        glowColour.w *= 0.75f * glow;
        drawList->AddBezierCubic(start, c1, c2, end, ImGui::GetColorU32(glowColour), 4.0f);
    }
}

// One clickable port node. A click toggles the port's mute and refreshes
// both mute copies; the caller's liveness of the two sides stays as it was
// computed at the start of the frame.
// `linkGlow`: how brightly the port's link flashes this frame (for the probe).
void DrawPortNode(Route& route, const RoutePathAnchor& anchor, bool input, float radius, bool otherSideLive,
                  std::vector<std::uint64_t>& mutedInputs, std::vector<std::uint64_t>& mutedOutputs,
                  const PathColours& colours, float linkGlow)
{
    // The button is placed by moving the layout cursor, which is put back afterwards so that the
    // nodes do not shift what the window lays out next.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(anchor.point.x - kNodeButtonSize * 0.5f, anchor.point.y - kNodeButtonSize * 0.5f));
    // A port that fits both directions can have a node on each side; the 1 or 2 keeps their button
    // ids apart.
    ImGui::PushID(input ? 1 : 2);
    ImGui::PushID(static_cast<int>(anchor.portId));
    const bool clicked = ImGui::InvisibleButton("##route_path_node", ImVec2(kNodeButtonSize, kNodeButtonSize));
    const bool hovered = ImGui::IsItemHovered();
    ItemProbe::Note(input ? "route_path_input_node" : "route_path_output_node", anchor.portId, linkGlow);
    ImGui::PopID();
    ImGui::PopID();
    if (clicked) {
        std::vector<std::uint64_t>& muted = input ? route.mutedInputs : route.mutedOutputs;
        const auto it = std::find(muted.begin(), muted.end(), anchor.portId);
        if (it != muted.end())
            muted.erase(it);
        else
            muted.push_back(anchor.portId);
        // Nodes drawn after this one, and the liveness test below, read these copies, so they must
        // follow the route's lists at once.
        mutedInputs = route.mutedInputs;
        mutedOutputs = route.mutedOutputs;
    }
    ImGui::SetCursorScreenPos(saved);

    // Tested after the click, so the node already shows its new mute state. It lights only if the
    // route is enabled and the other side had a live port when the frame began.
    const bool live = IsRoutePortLive(g_ports, anchor.portId, input, input ? mutedInputs : mutedOutputs);
    const bool lit = route.enabled && live && otherSideLive;
    DrawRouteNode(ImGui::GetWindowDrawList(), anchor.point, radius, lit, hovered, colours.lit, colours.idle);
}

// Divides by the number of anchors, so the list must not be empty; DrawRoutePath calls it after
// RoutePathFits has turned empty lists away.
ImVec2 MeanPoint(const std::vector<RoutePathAnchor>& anchors)
{
    ImVec2 sum(0.0f, 0.0f);
    for (const RoutePathAnchor& anchor : anchors) {
        sum.x += anchor.point.x;
        sum.y += anchor.point.y;
    }
    const float count = static_cast<float>(anchors.size());
    return ImVec2(sum.x / count, sum.y / count);
}

} // namespace

float RoutePathGlow(std::uint64_t activityMs, std::uint64_t nowMs)
{
    // The second test also keeps the unsigned subtraction below from wrapping around when the
    // activity is later than `nowMs`.
    if (activityMs < 1 || activityMs > nowMs)
        return 0.0f;
    // Smoothstep turned upside down, with t capped at 1. After 125 ms t is 0.25 and the glow about
    // 0.84; after 250 ms it is 0.5, and from 500 ms on it is 0.
    const float t = std::min(1.0f, static_cast<float>(nowMs - activityMs) / kGlowFadeMs);
    return 1.0f - (3.0f - 2.0f * t) * t * t;
}

// Muting is checked before the port is looked up. The first port with the id decides, and an id
// not in `ports` is not live.
bool IsRoutePortLive(const std::vector<Port>& ports, std::uint64_t portId, bool input,
                     const std::vector<std::uint64_t>& muted)
{
    if (Contains(muted, portId))
        return false;
    for (const Port& port : ports) {
        if (port.uniqueId != portId)
            continue;
        return port.available && port.enabled && (input ? Tavrin::IsInputDirection(port.direction) : Tavrin::IsOutputDirection(port.direction));
    }
    return false;
}

// One live port is enough for its side. A disabled route returns with both sides false, which is
// why the link tests in DrawRoutePath need not check route.enabled again.
RoutePathLiveness ComputeRoutePathLiveness(const Route& route, const std::vector<Port>& ports,
                                           const std::vector<RoutePathAnchor>& inputs,
                                           const std::vector<RoutePathAnchor>& outputs)
{
    RoutePathLiveness liveness;
    if (!route.enabled)
        return liveness;
    for (const RoutePathAnchor& anchor : inputs)
        liveness.inputsLive = liveness.inputsLive || IsRoutePortLive(ports, anchor.portId, true, route.mutedInputs);
    for (const RoutePathAnchor& anchor : outputs)
        liveness.outputsLive =
            liveness.outputsLive || IsRoutePortLive(ports, anchor.portId, false, route.mutedOutputs);
    return liveness;
}

bool RoutePathFits(const std::vector<RoutePathAnchor>& inputs, const std::vector<RoutePathAnchor>& outputs,
                   float unit)
{
    if (inputs.empty() || outputs.empty())
        return false;
    // Compares the innermost anchors, so one wide row is enough to hide the path. With a unit of 6
    // the gap must be 48 px: inputs at 100 and 110 with outputs at 158 and 160 just fit.
    // Overlapping columns give a negative gap and fail too.
    float rightmostInput = inputs.front().point.x;
    for (const RoutePathAnchor& anchor : inputs)
        rightmostInput = std::max(rightmostInput, anchor.point.x);
    float leftmostOutput = outputs.front().point.x;
    for (const RoutePathAnchor& anchor : outputs)
        leftmostOutput = std::min(leftmostOutput, anchor.point.x);
    return leftmostOutput - rightmostInput >= 8.0f * unit;
}

void DrawRouteNode(ImDrawList* drawList, const ImVec2& centre, float radius, bool lit, bool hovered, ImU32 litColour,
                   ImU32 idleColour)
{
    // The halo goes in first so that the disc covers its middle and only a 4 px ring shows around
    // the node.
    if (hovered) {
        const ImVec4& accent = g_uiColors.accent;
        drawList->AddCircleFilled(centre, radius + 4.0f,
                                  ImGui::ColorConvertFloat4ToU32(ImVec4(accent.x, accent.y, accent.z, 0.18f)));
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    drawList->AddCircleFilled(centre, radius, lit ? litColour : idleColour);
    drawList->AddCircle(centre, radius, ImGui::GetColorU32(g_uiColors.text), 0, 1.5f);
}

void DrawRoutePath(Route& route, const std::vector<RoutePathAnchor>& inputs,
                   const std::vector<RoutePathAnchor>& outputs)
{
    const float unit = ImGui::GetTextLineHeight() * 6.0f / 16.0f;
    if (!RoutePathFits(inputs, outputs, unit))
        return;

    const PathColours colours{ImGui::ColorConvertFloat4ToU32(g_uiColors.accent),
                              ImGui::GetColorU32(g_uiColors.mutedText), g_uiColors.success};
    // Working copies for this frame, passed to each node so that a click on one is seen by those
    // drawn after it.
    std::vector<std::uint64_t> mutedInputs = route.mutedInputs;
    std::vector<std::uint64_t> mutedOutputs = route.mutedOutputs;
    const RoutePathLiveness liveness = ComputeRoutePathLiveness(route, g_ports, inputs, outputs);

    const ImVec2 inputMean = MeanPoint(inputs);
    const ImVec2 outputMean = MeanPoint(outputs);
    // Halfway between the two column means, so the side with more ports does not pull the hub
    // towards it. Inputs at y 100, 200 and 300 with one output at y 100 put it at 150.
    const ImVec2 hub((inputMean.x + outputMean.x) * 0.5f, (inputMean.y + outputMean.y) * 0.5f);

    // One load of the activity snapshot for the whole drawing.
    const RouteEntryUiSnapshot snapshot = LoadRouteEntryUiSnapshot();
    // Points into the map held by `snapshot`, which must therefore stay in scope. It stays null
    // when the route has no entry, and then no link flashes.
    const RouteEntryUiState* entry = nullptr;
    if (snapshot) {
        const auto it = snapshot->find(route.uniqueId);
        if (it != snapshot->end())
            entry = &it->second;
    }
    const std::uint64_t now = Tavrin::ModelClock::SteadyMs();

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    // The glow each link was drawn with, in anchor order (inputs first).
    static std::vector<float> glows;
    // The vector is static to reuse its storage, so the last call's values have to go first.
    glows.clear();
    for (const RoutePathAnchor& anchor : inputs) {
        // An input link needs a live port at its own end and at least one live output beyond the
        // hub.
        const bool lit =
            liveness.outputsLive && IsRoutePortLive(g_ports, anchor.portId, true, mutedInputs);
        const float glow = RoutePathGlow(ActivityOf(entry ? &entry->inputActivityMs : nullptr, anchor.portId), now);
        // Asks for another frame while the flash is fading; otherwise the fade could stand still
        // until something else caused a redraw.
        if (lit && glow > 0.0f)
            Tavrin::RequestAnimationFrame();
        // Both ends are pulled in by one unit, the node radius, so the link runs from the port
        // node's edge to the hub's.
        DrawLink(drawList, ImVec2(anchor.point.x + unit, anchor.point.y), ImVec2(hub.x - unit, hub.y), lit, glow,
                 colours);
        glows.push_back(lit ? glow : 0.0f);
    }
    for (const RoutePathAnchor& anchor : outputs) {
        const bool lit =
            liveness.inputsLive && IsRoutePortLive(g_ports, anchor.portId, false, mutedOutputs);
        const float glow =
            RoutePathGlow(ActivityOf(entry ? &entry->outputActivityMs : nullptr, anchor.portId), now);
        if (lit && glow > 0.0f)
            Tavrin::RequestAnimationFrame();
        DrawLink(drawList, ImVec2(hub.x + unit, hub.y), ImVec2(anchor.point.x - unit, anchor.point.y), lit, glow,
                 colours);
        // Unlit links add a 0 rather than nothing, so that the list keeps one entry per anchor.
        glows.push_back(lit ? glow : 0.0f);
    }

    // Runs on through both loops, which must visit the anchors in the same order as the link loops
    // above.
    std::size_t link = 0;
    for (const RoutePathAnchor& anchor : inputs)
        DrawPortNode(route, anchor, true, unit, liveness.outputsLive, mutedInputs, mutedOutputs, colours,
                     glows[link++]);
    for (const RoutePathAnchor& anchor : outputs)
        DrawPortNode(route, anchor, false, unit, liveness.inputsLive, mutedInputs, mutedOutputs, colours,
                     glows[link++]);

    DrawRouteNode(drawList, hub, unit, liveness.inputsLive && liveness.outputsLive, false, colours.lit, colours.idle);
    // The nodes end by moving the cursor back, and ImGui expects an item after such a move; this
    // empty one provides it without taking any room of its own.
    ImGui::Dummy(ImVec2(0.0f, 0.0f));
}
