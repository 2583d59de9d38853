/*
 * Stores the main window's frame as JSON and moves or shrinks frames to suit the displays. Reading
 * and writing both pass through IsUsableFrame, so they accept the same frames. The placement
 * functions add the decorations to the content size with Outer, pick an area by shared surface or
 * nearest centre, and let PlaceInside return a changed copy. They differ in when they act: on a
 * title bar out of reach, on a frame too large for its area, or on one not fully covered. They
 * keep no state between calls.
 */
#include "app/WindowFrame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "app/Platform.h"
#include "model/AtomicFile.h"

namespace Tavrin::WindowFrame {

namespace {

std::filesystem::path FramePath()
{
    const std::filesystem::path folder = GetAppDataPath();
    // Without this check the result would be a relative path, and the file would land in the
    // working directory.
    if (folder.empty())
        return {};
    return folder / kWindowFrameFile;
}

bool ReadNumber(const nlohmann::json& object, const char* key, double& out)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return false;
    out = it->get<double>();
    return true;
}

// Length of the overlap of [a, a + aLength) and [b, b + bLength).
double Overlap(double a, double aLength, double b, double bLength)
{
    // [0, 100) and [60, 200) share 40. Ranges that do not meet give a negative difference, raised
    // to 0 because AreaOf multiplies two overlaps and two negatives would look like shared
    // surface.
    return std::max(0.0, std::min(a + aLength, b + bLength) - std::max(a, b));
}

// The frame's outer size: the content with the decorations around it.
struct OuterSize {
    double sidesWidth = 0.0;
    double barsHeight = 0.0;
    double width = 0.0;
    double height = 0.0;
};

OuterSize Outer(const Frame& frame, const Decorations& decorations)
{
    OuterSize outer;
    outer.sidesWidth = std::max(0, decorations.left) + std::max(0, decorations.right);
    outer.barsHeight = std::max(0, decorations.top) + std::max(0, decorations.bottom);
    outer.width = frame.width + outer.sidesWidth;
    outer.height = frame.height + outer.barsHeight;
    return outer;
}

// The usable area whose centre lies nearest to the frame's centre; null when
// no area has a size.
const DisplayArea* NearestArea(const Frame& frame, const OuterSize& outer, const std::vector<DisplayArea>& areas)
{
    const double centreX = frame.x + outer.width / 2.0;
    const double centreY = frame.y + outer.height / 2.0;
    const DisplayArea* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const DisplayArea& area : areas) {
        if (area.width <= 0 || area.height <= 0)
            continue;
        const double dx = (area.x + area.width / 2.0) - centreX;
        const double dy = (area.y + area.height / 2.0) - centreY;
        // Squared distances sort the same way as distances, so no root is needed; on a tie the
        // earlier area stays.
        const double distance = dx * dx + dy * dy;
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = &area;
        }
    }
    return nearest;
}

// The usable area holding most of the frame; the nearest when it lies on none.
const DisplayArea* AreaOf(const Frame& frame, const OuterSize& outer, const std::vector<DisplayArea>& areas)
{
    const DisplayArea* most = nullptr;
    double mostShared = 0.0;
    for (const DisplayArea& area : areas) {
        const double shared = Overlap(frame.x, outer.width, area.x, area.width)
                              * Overlap(frame.y, outer.height, area.y, area.height);
        // Starting from 0 with a strict comparison, an area that merely touches the frame does not
        // count.
        if (shared > mostShared) {
            mostShared = shared;
            most = &area;
        }
    }
    return most != nullptr ? most : NearestArea(frame, outer, areas);
}

// The frame moved wholly into `area`, shrunk to fit when larger.
Frame PlaceInside(const Frame& frame, const OuterSize& outer, const DisplayArea& area)
{
    Frame moved = frame;
    // The content gives way, not the decorations: in an area 1080 high with bars of 30, a height
    // of 1080 becomes 1050. The floor of 1 keeps the size above 0 when the decorations alone fill
    // the area.
    moved.width = std::max(1.0, std::min<double>(frame.width, area.width - outer.sidesWidth));
    moved.height = std::max(1.0, std::min<double>(frame.height, area.height - outer.barsHeight));
    const double maxX = area.x + area.width - (moved.width + outer.sidesWidth);
    const double maxY = area.y + area.height - (moved.height + outer.barsHeight);
    // For an area from 0 to 1920 and an outer width of 810, maxX is 1110, so x = 1800 becomes 1110
    // and x = 300 stays. The inner max keeps the upper bound from falling below the lower one,
    // which std::clamp requires.
    moved.x = std::clamp<double>(frame.x, area.x, std::max<double>(area.x, maxX));
    moved.y = std::clamp<double>(frame.y, area.y, std::max<double>(area.y, maxY));
    return moved;
}

// Whether every point of the rectangle lies on one area or another: each cell
// of the grid the areas' edges cut it into is on some area.
bool CoveredByAreas(double x, double y, double width, double height, const std::vector<DisplayArea>& areas)
{
    std::vector<double> xs = {x, x + width};
    std::vector<double> ys = {y, y + height};
    for (const DisplayArea& area : areas) {
        // Only edges strictly inside the rectangle cut it. With screens meeting at 1920, a frame
        // from 1800 to 2200 is cut into 1800 to 1920 and 1920 to 2200, and each piece is tested on
        // its own.
        for (const double edge : {double(area.x), double(area.x) + area.width})
            if (edge > x && edge < x + width)
                xs.push_back(edge);
        for (const double edge : {double(area.y), double(area.y) + area.height})
            if (edge > y && edge < y + height)
                ys.push_back(edge);
    }
    std::sort(xs.begin(), xs.end());
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
            // Areas sharing an edge add it twice, which makes an empty cell with nothing to test.
            if (xs[i + 1] <= xs[i] || ys[j + 1] <= ys[j])
                continue;
            // No area edge runs through a cell, so its centre speaks for the whole cell.
            const double cx = (xs[i] + xs[i + 1]) / 2.0;
            const double cy = (ys[j] + ys[j + 1]) / 2.0;
            const bool onSome = std::any_of(areas.begin(), areas.end(), [&](const DisplayArea& area) {
                return cx > area.x && cx < double(area.x) + area.width && cy > area.y
                       && cy < double(area.y) + area.height;
            });
            if (!onSome)
                return false;
        }
    }
    return true;
}

} // namespace

std::optional<Frame> ParseFrame(const std::string& text)
{
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    Frame frame;
    if (!ReadNumber(value, "x", frame.x) || !ReadNumber(value, "y", frame.y)
        || !ReadNumber(value, "width", frame.width) || !ReadNumber(value, "height", frame.height))
        return std::nullopt;
    if (!IsUsableFrame(frame))
        return std::nullopt;
    return frame;
}

bool IsUsableFrame(const Frame& frame)
{
    // The limit applies to the magnitude, so negative positions, as on a screen left of the
    // origin, pass.
    const auto inRange = [](double v) { return std::isfinite(v) && std::fabs(v) <= kFrameCoordinateLimit; };
    return inRange(frame.x) && inRange(frame.y) && inRange(frame.width) && inRange(frame.height)
        && frame.width > 0.0 && frame.height > 0.0;
}

std::string FormatFrame(const Frame& frame)
{
    nlohmann::json value = nlohmann::json::object();
    value["x"] = frame.x;
    value["y"] = frame.y;
    value["width"] = frame.width;
    value["height"] = frame.height;
    return value.dump(2);
}

std::optional<Frame> ReadFrame()
{
    const std::filesystem::path path = FramePath();
    if (path.empty())
        return std::nullopt;
    std::string text;
    if (!ReadFileText(path, text))
        return std::nullopt;
    return ParseFrame(text);
}

bool WriteFrame(const Frame& frame)
{
    const std::filesystem::path path = FramePath();
    // A frame that ParseFrame would reject is not written, so the file already there stays in
    // place.
    if (path.empty() || !IsUsableFrame(frame))
        return false;
    // Written at every move and resize of the window: safe against a kill
    // (a torn file would lose the frame), without waiting for the disk.
    return WriteFileAtomically(path, FormatFrame(frame), WriteSafety::AgainstKill);
}

bool DecorationsKnown(const Decorations& decorations)
{
    return decorations.top > 0 || decorations.left > 0 || decorations.bottom > 0 || decorations.right > 0;
}

Frame BringOntoDisplays(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations)
{
    if (areas.empty())
        return frame;

    const OuterSize outer = Outer(frame, decorations);
    // A window narrower than kMinimumVisiblePart must show its whole width, or it could never
    // pass. A wider one at x = 1870 on an area ending at 1920 shows only 50 there, too little to
    // count.
    const double wantWidth = std::min<double>(kMinimumVisiblePart, outer.width);
    const double titleHeight = std::min<double>(std::max(decorations.top, kMinimumTitleBarHeight), outer.height);
    for (const DisplayArea& area : areas) {
        if (Overlap(frame.x, outer.width, area.x, area.width) >= wantWidth && frame.y >= area.y
            && frame.y + titleHeight <= static_cast<double>(area.y) + area.height)
            return frame;
    }
    const DisplayArea* nearest = NearestArea(frame, outer, areas);
    return nearest != nullptr ? PlaceInside(frame, outer, *nearest) : frame;
}

bool FitsWhole(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations)
{
    if (areas.empty())
        return true;
    const OuterSize outer = Outer(frame, decorations);
    return std::any_of(areas.begin(), areas.end(), [&](const DisplayArea& area) {
        // One area has to hold the whole frame: across two adjoining screens the answer is false,
        // though KeepOnDisplays would leave such a frame alone. Touching the area's edges still
        // fits.
        return frame.x >= area.x && frame.y >= area.y && frame.x + outer.width <= static_cast<double>(area.x) + area.width
               && frame.y + outer.height <= static_cast<double>(area.y) + area.height;
    });
}

Frame ShrinkOntoDisplay(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations)
{
    const OuterSize outer = Outer(frame, decorations);
    const DisplayArea* area = AreaOf(frame, outer, areas);
    // Only sizes are compared: a frame hanging over the edge but small enough is left where it is.
    if (area == nullptr || (outer.width <= area->width && outer.height <= area->height))
        return frame;
    return PlaceInside(frame, outer, *area);
}

Frame KeepOnDisplays(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations)
{
    const OuterSize outer = Outer(frame, decorations);
    // With no areas nothing counts as covered, but AreaOf then finds none either and the frame is
    // returned as it is.
    if (CoveredByAreas(frame.x, frame.y, outer.width, outer.height, areas))
        return frame;
    const DisplayArea* area = AreaOf(frame, outer, areas);
    return area != nullptr ? PlaceInside(frame, outer, *area) : frame;
}

} // namespace Tavrin::WindowFrame
