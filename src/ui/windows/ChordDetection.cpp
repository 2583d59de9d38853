/*
 * Folds the notes into a twelve-bit set and scores each present pitch class as a root against the
 * template table, keeping the cheapest fit. The name is built once at the end, from the winning
 * root, the template's suffix and, where the bass is another pitch class, a slash and the bass.
 */
#include "ui/windows/ChordDetection.h"

#include <algorithm>
#include <bit>

#include "ui/NoteNames.h"

namespace chord_detection {

const char* PitchClassName(int pitchClass)
{
    // The second modulo brings a negative remainder into 0 to 11: -1 becomes -1 + 12 = 11, "B".
    return Tavrin::kNoteNames[((pitchClass % 12) + 12) % 12];
}

} // namespace chord_detection

ChordMatch DetectChord(const std::vector<std::uint8_t>& notes)
{
    // Only the pitch classes and the lowest note count, so the caller's list
    // is read as it is (no sorted copy: the keyboard window asks every frame).
    ChordMatch match;
    if (notes.empty())
        return match;
    std::uint16_t present = 0;
    for (const std::uint8_t note : notes)
        present = static_cast<std::uint16_t>(present | (1u << (note % 12)));
    if (std::popcount(present) == 1)
        return match;
    const int bass = *std::min_element(notes.begin(), notes.end()) % 12;

    constexpr int kNoScore = 1048576;
    int bestScore = kNoScore;
    const ChordTemplate* best = nullptr;
    int bestRoot = 0;
    for (int root = 0; root < 12; ++root) {
        if (((present >> root) & 1u) == 0)
            continue;
        // The present pitch classes as intervals above this root.
        std::uint16_t rotated = 0;
        for (int pc = 0; pc < 12; ++pc) {
            if ((present >> pc) & 1u)
                rotated = static_cast<std::uint16_t>(rotated | (1u << ((pc - root + 12) % 12)));
        }
        const int bassPenalty = root != bass ? 4 : 0;
        // Notes 64, 67 and 72 give the set {0, 4, 7} with bass 4. From root 0 the major shape fits
        // with nothing missing and costs 0 + 4; roots 4 and 7 fit no shape, so the name is "C
        // major/E".
        for (const ChordTemplate& shape : chord_detection::kTemplates) {
            if ((rotated & ~shape.intervals) != 0)
                continue;
            const std::uint16_t missing = static_cast<std::uint16_t>(shape.intervals & ~rotated);
            if ((missing & ~shape.optionalIntervals) != 0)
                continue;
            // Pitch classes 0, 4 and 10 with bass 0 fit "7" without its fifth, at a cost of 3.
            const int score = 3 * std::popcount(missing) + bassPenalty;
            if (score < bestScore) {
                bestScore = score;
                best = &shape;
                bestRoot = root;
            }
        }
    }
    if (best == nullptr)
        return match;

    match.found = true;
    match.name = std::string(chord_detection::PitchClassName(bestRoot)) + best->suffix;
    if (bestRoot != bass)
        match.name += std::string("/") + chord_detection::PitchClassName(bass);
    return match;
}
