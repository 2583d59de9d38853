// Keys and typed text as the window reports them, handed to the toolkit at
// the start of each frame.
//
// The toolkit reads keys as held state: down or up when a frame starts. A key
// that goes down and up again between two frames (a quick tap on a busy
// machine, over a remote desktop, from an input tool, a fast typist's
// Backspace) would never be seen down, and its press would be lost. So the
// window's key and text events wait here, and each frame takes them in order
// up to the first one it could not show:
// - a second change of a key that already changed in this frame (the release
//   of a key pressed in it, or the next press of one released in it: two
//   quick Backspaces are two presses, in two frames);
// - text behind a key pressed in this frame that edits text or is a shortcut
//   (Backspace, Enter, arrows, Ctrl+A...): text fields read typed text before
//   keys, so the text waits for the key to be handled first.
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
// repeat is taken and dropped: the toolkit repeats a held key itself);
// returns false for every other event.
bool Take(const SDL_Event& event);

// At the start of a frame, before the toolkit's new frame: hands the current
// context what this frame can show, and asks for the next frame (Redraw.h)
// while anything waits.
void FeedFrame();

// Whether anything waits.
bool HasWaiting();

// Drops what waits (the toolkit context goes, or a test starts).
void Clear();

} // namespace Tavrin::KeyQueue
