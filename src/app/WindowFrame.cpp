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
    return std::max(0.0, std::min(a + aLength, b + bLength) - std::max(a, b));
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
    if (path.empty() || !IsUsableFrame(frame))
        return false;
    // Written at every move and resize of the window: safe against a kill
    // (a torn file would lose the frame), without waiting for the disk.
    return WriteFileAtomically(path, FormatFrame(frame), WriteSafety::AgainstKill);
}

Frame BringOntoDisplays(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations)
{
    if (areas.empty())
        return frame;

    const double sidesWidth = std::max(0, decorations.left) + std::max(0, decorations.right);
    const double barsHeight = std::max(0, decorations.top) + std::max(0, decorations.bottom);
    const double outerWidth = frame.width + sidesWidth;
    const double outerHeight = frame.height + barsHeight;
    const double wantWidth = std::min<double>(kMinimumVisiblePart, outerWidth);
    const double titleHeight = std::min<double>(std::max(decorations.top, kMinimumTitleBarHeight), outerHeight);
    for (const DisplayArea& area : areas) {
        if (Overlap(frame.x, outerWidth, area.x, area.width) >= wantWidth && frame.y >= area.y
            && frame.y + titleHeight <= static_cast<double>(area.y) + area.height)
            return frame;
    }

    // The area whose centre lies nearest to the window's centre.
    const double centreX = frame.x + outerWidth / 2.0;
    const double centreY = frame.y + outerHeight / 2.0;
    const DisplayArea* nearest = nullptr;
    double nearestDistance = std::numeric_limits<double>::infinity();
    for (const DisplayArea& area : areas) {
        if (area.width <= 0 || area.height <= 0)
            continue;
        const double dx = (area.x + area.width / 2.0) - centreX;
        const double dy = (area.y + area.height / 2.0) - centreY;
        const double distance = dx * dx + dy * dy;
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = &area;
        }
    }
    if (!nearest)
        return frame;

    Frame moved = frame;
    moved.width = std::max(1.0, std::min<double>(frame.width, nearest->width - sidesWidth));
    moved.height = std::max(1.0, std::min<double>(frame.height, nearest->height - barsHeight));
    const double maxX = nearest->x + nearest->width - (moved.width + sidesWidth);
    const double maxY = nearest->y + nearest->height - (moved.height + barsHeight);
    moved.x = std::clamp<double>(frame.x, nearest->x, std::max<double>(nearest->x, maxX));
    moved.y = std::clamp<double>(frame.y, nearest->y, std::max<double>(nearest->y, maxY));
    return moved;
}

} // namespace Tavrin::WindowFrame
