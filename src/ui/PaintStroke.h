// Paint strokes: controls that a drag paints (channel buttons, the keys of
// a key set, the steps of a pattern, the points of a controller lane) set
// everything the pointer passes, also when it crossed several of them
// between two frames. Frames come as the pointer moves, so a quick drag
// moves many items' widths from one frame to the next: each frame paints
// the straight stretch from where the pointer was to where it is. Main
// thread, inside a frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>

namespace PaintStroke {

// The stretch of the pointer's path that this frame covers: from where the
// pointer was in the frame before to where it is. A single point in the
// frame of a left press (the press starts a stroke where it is) and while
// the pointer's position is unknown.
struct Path {
    ImVec2 from;
    ImVec2 to;
};
Path FramePath();

// Calls `visit` with points of `path`, in order from its start to its end
// and no farther apart than a pixel, that lie in the rectangle [min, max)
// where the current window shows it.
void ForEachPoint(const Path& path, ImVec2 min, ImVec2 max, const std::function<void(ImVec2)>& visit);

// Whether `path` passes over the rectangle [min, max) where the current
// window shows it.
bool Crosses(const Path& path, ImVec2 min, ImVec2 max);

// A stroke that paints values over numbered points (a lane's points, a
// row's steps): calls `visit(i, v)` for every i from `previous` to
// `current`, in that order, with v the straight ramp from previousValue at
// `previous` to value at `current`, rounded to nearest (halves away from
// zero). One call with `value` when both are the same point.
void ForEachRampPoint(std::uint64_t previous, int previousValue, std::uint64_t current, int value,
                      const std::function<void(std::uint64_t, int)>& visit);

} // namespace PaintStroke
