// The piano keyboard every window draws: the visualizer's keyboard that
// lights the notes a monitoring target watches, the on-screen keyboard that
// plays notes with the mouse, the key filter of modifiers and arpeggiators
// that selects keys by clicking and dragging, and the global scale window's
// pitch-class keyboard. It spans the available width of the current window
// and handles the mouse in the same frame. Main thread only, inside a frame.
#pragma once

#include <array>
#include <cstdint>

#include "model/EditorState.h"
#include "model/Modifier.h"

// mask: the key set clicks and drags edit (null: the keyboard does not
// edit). target: whose notes are lit. playable: the mouse plays notes through
// the on-screen keyboard input, with velocity (plus a random offset from
// randomMin..randomMax), channel (0-15) and transpose added to the key's note.
// firstNote..lastNote: the displayed range when rangeGiven (or when playable
// without a key set); with rangeGiven and a key set, edits stay inside the
// set's own range. pitchClassView: a taller keyboard whose keys edit the bit
// of their pitch class and carry their names; root is the pitch class its
// editable octave starts at. noteNames: every key shows its name. latch: a
// click starts a note and a second click on it stops it.
void DrawPianoKeyboard(Tavrin::KeyMask* mask, const MonitoringTarget& target, bool playable, std::uint8_t velocity,
                       int randomMin, int randomMax, std::uint8_t channel, std::uint8_t firstNote,
                       std::uint8_t lastNote, int transpose, bool rangeGiven, bool pitchClassView, bool noteNames,
                       std::uint8_t root, bool latch);

namespace PianoKeyboard {

// The displayed notes [first, last] and the editable ones [lo, hi] (an
// empty editable range when lo > hi).
struct Range {
    int first = 0;
    int last = 127;
    int lo = 0;
    int hi = 127;

    bool operator==(const Range&) const = default;
};

Range ComputeRange(const Tavrin::KeyMask* mask, bool playable, std::uint8_t firstNote, std::uint8_t lastNote,
                   bool rangeGiven, bool pitchClassView, std::uint8_t root);

// How brightly a note is lit (0 to 1) and the velocity it was lit with.
struct LitNote {
    float intensity = 0.0f;
    double value = 0.0;
};

// The notes of g_keyHighlights the target watches, at steady time nowMs
// (whole milliseconds, the clock release times are stamped with): a held key
// is fully lit and the first held highlight of a note wins; a released key
// fades out over 500 ms and wins when brighter.
std::array<LitNote, 128> CollectLitNotes(const MonitoringTarget& target, std::uint64_t nowMs);

// The fade of a key released `elapsedMs` ago: 1 - (3x^2 - 2x^3), x = e / 500;
// 0 from 500 ms on.
float ReleaseIntensity(std::int64_t elapsedMs);

// Key-set bit access: note n of the 128 (m0 holds 0-63, m1 64-127).
bool IsKeySet(const Tavrin::KeyMask& mask, int note);
void SetKey(Tavrin::KeyMask& mask, int note, bool value);

// Whether a keyboard that plays was drawn in this frame where it can be seen
// and clicked (the on-screen keyboard window, or the calibration assistant's
// keys while the keyboard window is behind it): the notes it holds stay held.
bool PlayableKeyboardShownThisFrame();

// Ends a key-set drag that a test left behind.
void ResetForTesting();

} // namespace PianoKeyboard
