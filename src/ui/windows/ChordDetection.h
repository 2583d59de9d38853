// Names the chord a set of MIDI notes forms, for the on-screen keyboard's
// notes line: every present pitch class is tried as the root against a fixed
// table of chord templates; the lowest note decides the bass, and an
// inversion is written "root chord/bass". Pure functions, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// One chord shape. Bit i of a mask is the pitch class i semitones above the
// root (0 to 11).
struct ChordTemplate {
    std::uint16_t intervals = 0;
    // Those of the intervals that may be absent (the fifth, the ninth).
    std::uint16_t optionalIntervals = 0;
    // Appended to the root's name as it stands (" major" brings its blank).
    const char* suffix = "";
};

struct ChordMatch {
    bool found = false;
    std::string name;
};

namespace chord_detection {

inline constexpr std::uint16_t Bits(std::initializer_list<int> semitones)
{
    std::uint16_t mask = 0;
    for (const int s : semitones)
        mask = static_cast<std::uint16_t>(mask | (1u << s));
    return mask;
}

// In the order matches are tried: on equal scores the earlier one wins.
inline constexpr std::array<ChordTemplate, 35> kTemplates = {{
    {Bits({0, 7}), 0, "5"},
    {Bits({0, 4, 7}), 0, " major"},
    {Bits({0, 3, 7}), 0, " minor"},
    {Bits({0, 3, 6}), 0, " diminished"},
    {Bits({0, 4, 8}), 0, " augmented"},
    {Bits({0, 2, 7}), 0, " sus2"},
    {Bits({0, 5, 7}), 0, " sus4"},
    {Bits({0, 4, 7, 10}), Bits({7}), "7"},
    {Bits({0, 4, 7, 11}), Bits({7}), " maj7"},
    {Bits({0, 3, 7, 10}), Bits({7}), " minor 7"},
    {Bits({0, 3, 7, 11}), Bits({7}), " minor maj7"},
    {Bits({0, 3, 6, 10}), 0, " half-diminished"},
    {Bits({0, 3, 6, 9}), 0, " diminished 7"},
    {Bits({0, 4, 7, 9}), 0, "6"},
    {Bits({0, 3, 7, 9}), 0, " minor 6"},
    {Bits({0, 5, 7, 10}), Bits({7}), "7sus4"},
    {Bits({0, 4, 5, 7}), 0, " add11"},
    {Bits({0, 2, 4, 7}), 0, " add9"},
    {Bits({0, 2, 3, 7}), 0, " minor add9"},
    {Bits({0, 4, 8, 10}), 0, "7#5"},
    {Bits({0, 4, 6, 10}), 0, "7b5"},
    {Bits({0, 4, 7, 8, 11}), 0, " maj7#5"},
    {Bits({0, 4, 6, 7, 11}), Bits({7}), " maj7#11"},
    {Bits({0, 2, 4, 7, 9}), Bits({7}), " 6/9"},
    {Bits({0, 2, 4, 7, 10}), Bits({7}), "9"},
    {Bits({0, 2, 4, 7, 11}), Bits({7}), " maj9"},
    {Bits({0, 2, 3, 7, 10}), Bits({7}), " minor 9"},
    {Bits({0, 2, 5, 7, 10}), Bits({7}), "9sus4"},
    {Bits({0, 1, 4, 7, 10}), Bits({7}), "7b9"},
    {Bits({0, 3, 4, 7, 10}), Bits({7}), "7#9"},
    {Bits({0, 2, 4, 5, 7, 10}), Bits({2, 7}), "11"},
    {Bits({0, 2, 3, 5, 7, 10}), Bits({2, 7}), " minor 11"},
    {Bits({0, 2, 4, 7, 9, 10}), Bits({2, 7}), "13"},
    {Bits({0, 2, 4, 7, 9, 11}), Bits({2, 7}), " maj13"},
    {Bits({0, 2, 3, 7, 9, 10}), Bits({2, 7}), " minor 13"},
}};

// The sharp name of pitch class `pitchClass` mod 12 ("C", "C#", ... "B").
const char* PitchClassName(int pitchClass);

} // namespace chord_detection

// The best-matching chord of `notes` (MIDI note numbers, any order, with
// doublings): not found for no notes, one pitch class, or a set no template
// holds. A template matches a root when it holds every present pitch class
// and misses only optional ones; each missing one costs 3, a root other than
// the bass 4, and the lowest cost wins (the earlier root, then template, on
// a tie).
ChordMatch DetectChord(const std::vector<std::uint8_t>& notes);
