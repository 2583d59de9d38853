// Keys, typed text and the mouse's buttons, motion and wheel, as the window
// reports them, handed to the toolkit at the start of each frame.
//
// The toolkit reads keys and mouse buttons as held state: down or up when a
// frame starts, with the pointer where it is then. A key or a button that
// goes down and up again between two frames (a quick tap on a busy machine,
// over a remote desktop, from an input tool, a fast typist's Backspace, a
// quick double click) would never be seen down, or two clicks would be seen
// as one; a drag let go right behind its last motion would end where it was
// in the frame before, and a turn of the wheel would scroll what was under
// the pointer when the frame started, not where it turned. So the window's
// key, text, button, motion and wheel events wait here, and each frame takes
// them in order:
// - a key's release behind a key pressed in this frame (its own press among
//   them) waits for the next frame, without holding up what comes after it:
//   the pressed keys are seen with the modifiers they were pressed with;
// - a new press of a key whose release waits, and any press or text behind a
//   key pressed in this frame that edits text or is a shortcut (Backspace,
//   Enter, arrows, Ctrl+A...), wait with everything after them: a text field
//   handles one such key in a frame, and reads typed text before keys, so
//   the text waits for the key to be handled first;
// - each press or release of a mouse button comes in a frame of its own,
//   with the pointer where it happened, and everything behind it waits for
//   the next frame; a press also waits behind keys or text taken in this
//   frame, so a click that ends an edit never overtakes the last letters
//   typed into it;
// - a release waits until a frame has shown the pointer where it was let go
//   with the button still down: the motion before it (a stroke's last
//   stretch) is seen as part of the drag;
// - a notch of the wheel waits, like a release, until a frame has shown the
//   pointer where it turned, and turns in a frame that shows it there; the
//   motion and button changes behind it that go elsewhere wait for the next
//   frame;
// - motion runs on to the next button change or notch: a frame shows the
//   pointer where it got to, as the toolkit reads it, and the stretch from
//   the frame before (ui/PaintStroke.h) covers the path between.
// A menu's key equivalent acts when its key is handed over, so Ctrl+Z right
// behind a click undoes what the click did. What is left waits for the next
// frame, which is asked for at once; while
// pointer events wait, the frames show the pointer where the queue has got
// to, not where it is now. Each key event carries the modifiers held with
// it, so Ctrl+S tapped and let go before the frame is still seen with Ctrl
// held. SDL reports a key's release and its next press at the same time as
// one repeat of the first press: a repeat that comes sooner after the press
// than a keyboard repeats is taken for the second press it is.
//
// Main thread only.
#pragma once

#include <vector>

union SDL_Event;

namespace Tavrin::KeyQueue {

// Whether a key-down event is a new press of its key: not a keyboard's
// repeat of a held key, but possibly a second quick press SDL reported as
// one. Ask before Take() queues the event.
bool IsNewPress(const SDL_Event& event);

// Queues a key press, a key release, typed text, a mouse motion, a press of
// the left, right or middle button and its release, or a notch of the wheel,
// and returns true (a key repeat is taken and dropped: the toolkit repeats a
// held key itself).
// Returns false for every other event, which goes to the toolkit's back end
// as it comes.
bool Take(const SDL_Event& event);

// A new press of a key (SDL key code) handed to the toolkit, with the
// modifiers it was pressed with: what the menus' key equivalents answer, in
// turn with the clicks and keys around it.
struct KeyPress {
    int key = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// At the start of a frame, before the back end's frame start: hands the
// current context the keys and text this frame can show, and asks for the
// next frame (Redraw.h) while anything waits. Returns the new key presses
// handed over, in order.
std::vector<KeyPress> FeedFrame();
// After the back end's frame start, which reads the pointer and the mouse
// buttons as they are now: shows the buttons this queue holds as their turn
// has come, and the pointer where this frame's events left it while later
// ones wait.
void ApplyButtons();

// Whether anything waits.
bool HasWaiting();

// Drops what waits (the toolkit context goes, or a test starts).
void Clear();

} // namespace Tavrin::KeyQueue
