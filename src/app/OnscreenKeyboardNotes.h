// The notes the user plays with the mouse on the on-screen keyboard: the one
// note held down by the mouse, the notes started in latch mode and the
// on-screen sustain pedal. The piano keyboard widget starts and stops notes
// here; the on-screen keyboard window owns latch, sustain and reset. Every
// note reaches the engine through the on-screen keyboard input. Main thread
// only.
#pragma once

#include <cstdint>
#include <vector>

// A note started in latch mode: its note and channel as sent, and the
// clicked key's note before transposition (which key draws pressed).
struct OnscreenKeyboardNote
{
    int note = -1;
    std::uint8_t channel = 0;
    int key = -1;

    bool operator==(const OnscreenKeyboardNote&) const = default;
};

// The note held down by the mouse; note -1 when none.
struct OnscreenKeyboardHeldNote
{
    int note = -1;
    std::uint8_t channel = 0;
};

extern OnscreenKeyboardHeldNote g_onscreenKeyboardNote;
// Latched notes that are still sounding, in the order they were started.
extern std::vector<OnscreenKeyboardNote> g_latchedOnscreenKeyboardNotes;
// The 0-based channel on which the on-screen sustain pedal is down; -1 up.
extern int g_onscreenKeyboardSustainChannel;

// Note-off for the mouse note, if one is held; then none is held.
void ReleaseOnscreenKeyboardNote();
// Note-off for every latched note in list order; then the list is empty.
void ReleaseLatchedOnscreenKeyboardNotes();
// Both of the above, then lifts the sustain pedal if it is down. Sends
// nothing for what is not held.
void ReleaseAllOnscreenKeyboardNotes();

// The velocity of a note the keyboard starts: unchanged when the random
// range (each bound clamped to -64..64) is 0..0; otherwise the velocity plus
// a uniform whole offset from the range (either order), clamped to 1..127.
std::uint8_t GetOnscreenKeyboardOutputVelocity(std::uint8_t velocity, int randomMin, int randomMax);

namespace OnscreenKeyboardNotes
{
// Forgets every held note and the pedal without sending anything.
void ResetForTesting();
} // namespace OnscreenKeyboardNotes
