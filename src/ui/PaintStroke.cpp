/*
 * Samples the pointer's straight path through one frame, so that controls passed between two
 * frames are painted too. FramePath gives the stretch, ForEachPoint reports its points inside the
 * clipped rectangle, and Crosses reduces that to yes or no. ForEachRampPoint works on numbered
 * points instead and fills in the values between two of them.
 */
#include "ui/PaintStroke.h"

#include <imgui_internal.h>

#include <cmath>

namespace PaintStroke {

namespace {

// A stretch longer than this many pixels (a pointer that jumped across
// several screens) is walked in this many steps.
constexpr int kMostSteps = 16384;

} // namespace

Path FramePath()
{
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 to = io.MousePos;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) || !ImGui::IsMousePosValid(&to))
        return {to, to};
    return {ImVec2(to.x - io.MouseDelta.x, to.y - io.MouseDelta.y), to};
}

void ForEachPoint(const Path& path, ImVec2 min, ImVec2 max, const std::function<void(ImVec2)>& visit)
{
    if (!ImGui::IsMousePosValid(&path.to))
        return;
    ImRect area(min, max);
    if (const ImGuiWindow* window = ImGui::GetCurrentWindowRead())
        area.ClipWithFull(window->ClipRect);
    if (area.GetWidth() <= 0.0f || area.GetHeight() <= 0.0f)
        return;
    // A stretch that stays clear of the area passes nothing in it.
    ImRect span(ImMin(path.from, path.to), ImMax(path.from, path.to));
    // A still pointer or a straight horizontal or vertical path has no width or height, and
    // Overlaps would miss it on the area's top or left edge.
    span.Max.x += 1.0f;
    span.Max.y += 1.0f;
    if (!span.Overlaps(area))
        return;
    const float dx = path.to.x - path.from.x;
    const float dy = path.to.y - path.from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    const int steps = length < static_cast<float>(kMostSteps) ? static_cast<int>(std::ceil(length)) : kMostSteps;
    for (int i = 0; i <= steps; ++i) {
        // A length of 2.5 gives 3 steps and 4 points; length 0 gives one point, where t must not
        // become 0/0.
        const float t = steps == 0 ? 1.0f : static_cast<float>(i) / static_cast<float>(steps);
        const ImVec2 point(path.from.x + dx * t, path.from.y + dy * t);
        if (area.Contains(point))
            visit(point);
    }
}

bool Crosses(const Path& path, ImVec2 min, ImVec2 max)
{
    bool crossed = false;
    ForEachPoint(path, min, max, [&](ImVec2) { crossed = true; });
    return crossed;
}

void ForEachRampPoint(std::uint64_t previous, int previousValue, std::uint64_t current, int value,
                      const std::function<void(std::uint64_t, int)>& visit)
{
    const double span = static_cast<double>(current) - static_cast<double>(previous);
    const int direction = current >= previous ? 1 : -1;
    // Adding the cast -1 wraps and so counts down. From 5 to 3 with values 10 to 20 it visits 10,
    // 15, 20.
    for (std::uint64_t i = previous;; i += static_cast<std::uint64_t>(direction)) {
        const double t = i == current ? 1.0 : (static_cast<double>(i) - static_cast<double>(previous)) / span;
        visit(i, static_cast<int>(std::lround(previousValue + (value - previousValue) * t)));
        if (i == current)
            break;
    }
}

} // namespace PaintStroke
