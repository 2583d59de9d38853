// The main window's frame file "window.json" in the application-data folder:
// one object {"height", "width", "x", "y"} of numbers. Here x and y are the
// top-left corner of the window's whole frame (the window manager's title bar
// and borders included) in the desktop's global coordinates, and width and
// height its content size. Written and restored as that same kind of
// position, a frame read back puts the window exactly where it was, with and
// without decorations: a window manager places a new window's frame where it
// is asked to, before it has told the program how large its decorations are.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Tavrin::WindowFrame {

inline constexpr const char* kWindowFrameFile = "window.json";

struct Frame {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// A usable display area (the desktop minus panels) in global coordinates.
struct DisplayArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// No display is near this many pixels wide or away from the origin; a larger
// number in the file (1e300, say) is no frame and would overflow the window
// system's integers.
inline constexpr double kFrameCoordinateLimit = 1'000'000.0;

// Four finite numbers within the limit, and a size greater than 0.
bool IsUsableFrame(const Frame& frame);

// The frame in "window.json" text, or nothing when the text is not JSON, not
// an object, lacks one of the four keys, holds a non-number (null included),
// or when the frame is not usable. Never throws.
std::optional<Frame> ParseFrame(const std::string& text);
// The file's text: all four as floating-point numbers, indent 2, members in
// key order, no final line end.
std::string FormatFrame(const Frame& frame);

// Reads the file from the application-data folder; nothing without the
// folder or a valid file. Nothing is logged.
std::optional<Frame> ReadFrame();
// Replaces the file through a temporary file and a rename, so a kill never
// leaves it torn; false without the folder, for a frame that is not usable,
// or when it cannot be written (silently).
bool WriteFrame(const Frame& frame);

// The window manager's decorations around the content, in pixels (all 0
// without a window manager, or before it has told their size).
struct Decorations {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

// A window can be grabbed and moved when this much of its title bar lies on
// one display area: kMinimumVisiblePart across, and the bar's whole height
// (at least kMinimumTitleBarHeight, for decorations not known yet).
inline constexpr int kMinimumVisiblePart = 64;
inline constexpr int kMinimumTitleBarHeight = 24;

// Whether the window manager has told the decorations' size (a window it
// frames has some on at least one side).
bool DecorationsKnown(const Decorations& decorations);

// A frame whose title bar is on no usable display area is moved onto the area
// nearest to it, whole, shrunk to fit when larger; any other frame, or an
// empty list of areas, is given back unchanged.
Frame BringOntoDisplays(const Frame& frame, const std::vector<DisplayArea>& areas,
                        const Decorations& decorations = {});

// Whether the frame with its decorations lies wholly inside one usable area;
// true when there is no area to check against.
bool FitsWhole(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations = {});

// A frame that with its decorations is wider or taller than the usable area
// it lies on (the one holding most of it, else the nearest) is shrunk to that
// area and moved wholly inside it, its place kept as far as that allows: a
// frame saved on a larger screen, before a panel was added, or while the
// decorations were not known yet. Any other frame, or an empty list of
// areas, is given back unchanged.
Frame ShrinkOntoDisplay(const Frame& frame, const std::vector<DisplayArea>& areas,
                        const Decorations& decorations = {});

// Without a window manager the window has no title bar to move it by, so it
// must lie wholly on the screens: a frame that with its decorations is not
// covered by the usable areas (partly past a screen's edge, or larger than
// the screen) is moved onto the area holding most of it, shrunk when larger,
// its place kept as far as that allows. A frame the areas cover together
// (across two screens side by side), or an empty list of areas, is given back
// unchanged.
Frame KeepOnDisplays(const Frame& frame, const std::vector<DisplayArea>& areas, const Decorations& decorations = {});

} // namespace Tavrin::WindowFrame
