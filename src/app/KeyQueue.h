// Keys, typed text and the mouse buttons pressed behind them, as the window
// reports them, handed to the toolkit at the start of each frame.
//
// The toolkit reads keys as held state: down or up when a frame starts. A key
// that goes down and up again between two frames (a quick tap on a busy
// machine, over a remote desktop, from an input tool, a fast typist's
// Backspace) would never be seen down, and its press would be lost. So the
// window's key and text events wait here, and each frame takes them in order:
// - a key's release behind a key pressed in this frame (its own press among
//   them) waits for the next frame, without holding up what comes after it:
//   the pressed keys are seen with the modifiers they were pressed with;
// - a new press of a key whose release waits, and any press or text behind a
//   key pressed in this frame that edits text or is a shortcut (Backspace,
//   Enter, arrows, Ctrl+A...), wait with everything after them: a text field
//   handles one such key in a frame, and reads typed text before keys, so
//   the text waits for the key to be handled first;
// - a mouse button pressed while keys or text wait comes after them, in a
//   frame of its own, so a click that ends an edit never overtakes the last
//   letters typed into it (the toolkit sees the button up until then, and
//   down for at least one frame once its turn comes).
// What is left waits for the next frame, which is asked for at once. Each key
// event carries the modifiers held with it, so Ctrl+S tapped and let go
// before the frame is still seen with Ctrl held. SDL reports a key's release
// and its next press at the same time as one repeat of the first press: a
// repeat that comes sooner after the press than a keyboard repeats is taken
// for the second press it is.
//
// Main thread only.
#pragma once

union SDL_Event;

namespace Tavrin::KeyQueue {

// Whether a key-down event is a new press of its key: not a keyboard's
// repeat of a held key, but possibly a second quick press SDL reported as
// one. Ask before Take() queues the event.
bool IsNewPress(const SDL_Event& event);

// Queues a key press, a key release or typed text and returns true (a key
// repeat is taken and dropped: the toolkit repeats a held key itself); takes
// a mouse button's press while anything waits, and its release, the same
// way. Returns false for every other event, which goes to the toolkit's back
// end as it comes.
bool Take(const SDL_Event& event);

// At the start of a frame, before the back end's frame start: hands the
// current context the keys and text this frame can show, and asks for the
// next frame (Redraw.h) while anything waits.
void FeedFrame();
// After the back end's frame start, which reads the mouse buttons as they
// are now: the buttons this queue holds are shown as their turn has come.
void ApplyButtons();

// Whether anything waits.
bool HasWaiting();

// Drops what waits (the toolkit context goes, or a test starts).
void Clear();

} // namespace Tavrin::KeyQueue
