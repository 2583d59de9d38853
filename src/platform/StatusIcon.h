// The tray icon's picture: a few piano keys in a rounded frame, drawn in
// code at the sizes panels ask for, so that no icon theme or image file is
// needed. Pixels are 32-bit ARGB in network byte order (A, R, G, B per
// pixel, not premultiplied), the form the tray protocol carries.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace Tavrin::Platform {

struct IconPixmap {
    int width = 0;
    int height = 0;
    // width * height * 4 bytes, row by row from the top.
    std::vector<std::uint8_t> argb;
};

// The sizes a panel picks from (it scales the nearest one).
inline constexpr int kStatusIconSizes[] = {16, 22, 24, 32, 48, 64};

// One square picture of `size` pixels (1 to 1024; anything else gives an
// empty pixmap).
IconPixmap DrawPianoKeysIcon(int size);
// The picture at every size of `sizes`, in that order.
std::vector<IconPixmap> DrawPianoKeysIcons(std::span<const int> sizes = kStatusIconSizes);

} // namespace Tavrin::Platform
