// When the window needs a new frame. While the window can be seen the event
// loop draws a frame only when something on screen may have changed, and
// otherwise sleeps until the next event or the next timed change: a program
// left open on a desktop draws nothing while nothing happens.
//
// Three kinds of request:
// - RequestRedraw: something changed (input, a main-thread task that ran,
//   activity the tick brought, a listing that arrived). A frame follows as
//   soon as the frame pacing allows, then kSettleFrames more, because the
//   toolkit settles hover, layout and new popups over a few frames.
// - RequestRedrawIn: the picture changes by itself at a known moment (a
//   tooltip's delay ends, a toast starts to fade, the debounced undo step is
//   due). One frame no later than then.
// - RequestAnimationFrame: something moves on its own (a fade, a blinking
//   light, a sweeping highlight); the next frame after
//   kAnimationFrameInterval. Whatever animates asks again in every frame it
//   is drawn in, so the frames stop when the animation does.
//
// Timed requests keep the earliest deadline. Frames never come closer
// together than kFrameInterval.
//
// An animation nobody can be watching moves at a low rate: while another
// program has the keyboard, or when the window it is drawn in is covered by
// the program's other windows (the interface answers that), its next frame
// comes after kUnwatchedAnimationFrameInterval. A window behind another tab
// of its pane is not drawn at all, so it asks for nothing.
#pragma once

#include <functional>
#include <optional>

namespace Tavrin {

// Any thread (the flag is atomic; the loop notices it at its next wake-up,
// within one tick).
void RequestRedraw();
// Main thread. `seconds` from now on the redraw clock; 0 or less: at once,
// without settling frames.
void RequestRedrawIn(double seconds);
// Main thread, usually inside a frame.
void RequestAnimationFrame();

} // namespace Tavrin

namespace Tavrin::Redraw {

inline constexpr double kFrameInterval = 1.0 / 60.0;
inline constexpr int kSettleFrames = 2;
inline constexpr double kAnimationFrameInterval = 1.0 / 30.0;
inline constexpr double kUnwatchedAnimationFrameInterval = 0.25;

// Seconds on the clock the requests and the loop use: the steady clock,
// as the host shell's, unless a test injects one.
double Now();
void SetClockForTesting(std::function<double()> clock);

// When the next frame is wanted (on Now's clock, never before the pacing
// allows), or nothing when no request waits.
std::optional<double> NextFrameTime();
// True when a frame is due at `now`; the requests it answers are taken and
// the pacing starts over from `now`.
bool TakeFrameIfDue(double now);
// Whether a request waits (due or not); for tests and the loop's checks.
bool HasRequest();

// Whether RequestRedraw was called since the last call: something changed
// or the user did something (animations, which only wait for time, do not
// count). The host keeps its tick at the visible rate while this happens.
bool TakeActivity();

// Whether the program has the keyboard focus; the SDL edge follows the
// window's. True until told otherwise.
void SetProgramFocused(bool focused);
// Asked by RequestAnimationFrame while the program has the focus: whether
// the window being drawn can be seen. Null (the default): always.
void SetWindowInViewFunction(std::function<bool()> inView);

// No request, no settling frames, no pacing, no activity; focused, every
// window in view.
void ResetForTesting();

} // namespace Tavrin::Redraw
