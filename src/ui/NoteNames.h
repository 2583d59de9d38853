// The program's note names: the twelve pitch-class names and the names of
// all 128 notes with sharps, octave numbers counted so that note 60 is C3
// (note 0 is C-2, note 127 is G8). Every note choice shows these. Plain
// text, no toolkit: any thread may read them.
#pragma once

#include <cstdint>

namespace Tavrin {

inline constexpr const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Pitch classes of the black keys (C#, D#, F#, G#, A#) as bits.
inline constexpr std::uint16_t kBlackKeyPitchClasses = 0x54A;

inline constexpr bool IsBlackKey(int note)
{
    return ((kBlackKeyPitchClasses >> (((note % 12) + 12) % 12)) & 1u) != 0;
}

} // namespace Tavrin

// The 128 note names ("C-2" to "G8"), built once on first use; the
// pointers stay valid for the whole run, so `KeyboardNoteNames() + n` is the
// table from note n on.
const char* const* KeyboardNoteNames();
