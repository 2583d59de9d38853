#include "platform/StatusIcon.h"

#include <algorithm>
#include <cmath>

namespace Tavrin::Platform {

namespace {

// Samples per pixel along each axis: edges are smoothed by coverage.
constexpr int kSamples = 4;
constexpr int kWhiteKeys = 4;

struct Rgb {
    double r, g, b;
};
constexpr Rgb kDark{0x1e, 0x1e, 0x1e};
constexpr Rgb kLight{0xf4, 0xf4, 0xf4};

// Signed distance from a rounded rectangle (negative inside).
double RoundedRectDistance(double x, double y, double left, double top, double right, double bottom, double radius)
{
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    const double hx = (right - left) / 2 - radius, hy = (bottom - top) / 2 - radius;
    const double qx = std::abs(x - cx) - hx, qy = std::abs(y - cy) - hy;
    const double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
    return outside + std::min(std::max(qx, qy), 0.0) - radius;
}

// The colour of one point of the picture in unit coordinates (y down), or
// nothing when the point lies outside it. `stroke` is the outline width.
bool ColourAt(double x, double y, double stroke, Rgb& colour)
{
    constexpr double left = 0.06, right = 0.94, top = 0.12, bottom = 0.88, radius = 0.12;
    const double distance = RoundedRectDistance(x, y, left, top, right, bottom, radius);
    if (distance > 0)
        return false;
    colour = kDark;
    if (distance > -stroke)
        return true;

    // Inside the frame: four white keys with dark seams, and the black keys
    // over the first two seams (C, D, E, F: no black key between E and F).
    const double innerLeft = left + stroke, innerRight = right - stroke, innerTop = top + stroke;
    const double keyWidth = (innerRight - innerLeft) / kWhiteKeys;
    const double along = (x - innerLeft) / keyWidth;
    const int seam = static_cast<int>(std::lround(along));
    const double fromSeam = std::abs(along - seam) * keyWidth;
    const double blackKeyBottom = innerTop + 0.58 * (bottom - top - 2 * stroke);
    if ((seam == 1 || seam == 2) && fromSeam < 0.3 * keyWidth && y < blackKeyBottom)
        return true;
    if (seam >= 1 && seam < kWhiteKeys && fromSeam < stroke * 0.4)
        return true;
    colour = kLight;
    return true;
}

std::uint8_t ToByte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

} // namespace

IconPixmap DrawPianoKeysIcon(int size)
{
    IconPixmap pixmap;
    if (size < 1 || size > 1024)
        return pixmap;
    pixmap.width = size;
    pixmap.height = size;
    pixmap.argb.resize(static_cast<std::size_t>(size) * size * 4);
    // About 1/18 of the picture, never thinner than one pixel.
    const double stroke = std::max(1.0, size * 0.055) / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px + (sx + 0.5) / kSamples) / size;
                    const double y = (py + (sy + 0.5) / kSamples) / size;
                    Rgb colour{};
                    if (!ColourAt(x, y, stroke, colour))
                        continue;
                    r += colour.r;
                    g += colour.g;
                    b += colour.b;
                    ++covered;
                }
            }
            std::uint8_t* out = &pixmap.argb[(static_cast<std::size_t>(py) * size + px) * 4];
            if (covered == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            out[0] = ToByte(255.0 * covered / (kSamples * kSamples));
            out[1] = ToByte(r / covered);
            out[2] = ToByte(g / covered);
            out[3] = ToByte(b / covered);
        }
    }
    return pixmap;
}

std::vector<IconPixmap> DrawPianoKeysIcons(std::span<const int> sizes)
{
    std::vector<IconPixmap> icons;
    icons.reserve(sizes.size());
    for (int size : sizes)
        icons.push_back(DrawPianoKeysIcon(size));
    return icons;
}

} // namespace Tavrin::Platform
