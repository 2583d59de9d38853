// The frames the toolkit itself needs beyond those the interface asks for
// (Redraw.h): the frames after one with a click, a release, a key or typed
// text, where what that input changed shows (the event that asked for the
// frame is spent by then), a window that appeared this frame (tooltips,
// popups and auto-sized windows are measured hidden on their first frame), an
// auto-fit or scroll that lands on the next frame, a held button or
// navigation key (drags, splitters, key repeat), the caret blink of the
// focused text field and the delayed save of the layout file. The frame
// driver calls it once at the end of every frame. Main thread, inside a
// frame.
#pragma once

namespace Tavrin::Ui {

void RequestFramesForToolkit();

// Seconds from now until the text caret of a field whose blink timer reads
// `cursorAnim` next shows or hides (the toolkit shows it while the timer is
// at most 0 and for the first 0.8 s of every 1.2 s after).
double SecondsUntilCaretBlink(float cursorAnim);

// Whether the window being drawn (its root window, for a child) can be
// seen: some of it lies on the display and the program's windows in front
// of it do not cover all of that. Windows in front are the ones drawn there
// this frame or, not drawn yet, the last; tooltips and windows without a
// background hide nothing. True outside any window. The host answers
// Redraw's in-view question with it.
bool IsCurrentWindowInView();

} // namespace Tavrin::Ui
