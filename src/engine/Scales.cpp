/*
 * Turns a stored scale row and a root into a set of absolute pitch classes, and moves single notes
 * onto such a set. A row is first rotated by GetAbsoluteNoteScalePitchMask; the result goes to
 * SnapNoteToScale, with the same root when white keys are to play scale degrees. Snapping walks in
 * one direction, searches for the nearest scale note, or maps white keys to degrees. The tables
 * are constant and no call keeps state, so calls do not depend on each other.
 */
#include "engine/Scales.h"

#include <cstdlib>

namespace Tavrin {

// Several rows repeat another row's mask under another name; the index is what
// files store, so rows are never merged or reordered.
const std::array<std::uint16_t, kNoteScaleCount> kNoteScalePitchMasks{
    0xFFF, 0xAB5, 0x5AD, 0x9AD, 0xAAD, 0x6AD, 0x5AB, 0xAD5, 0x6B5, 0x56B,
    0x295, 0x4A9, 0x4E9, 0x555, 0x18D, 0x5B3, 0x9CD, 0x9B3, 0x55B, 0x6DB,
    0xB6D, 0xAB5, 0x5AD, 0xAB3, 0x66D, 0x9AB, 0xAAB, 0xACD, 0x575, 0x56D,
    0x55B, 0x6D5, 0x55B, 0x6DB, 0x5B5, 0x5B3, 0x6D3, 0xEB5, 0x555, 0x29D,
    0x4E9, 0x6FD, 0xB55, 0x56D, 0x999, 0x9CD, 0x6D9, 0x9AB, 0x5BB, 0x59D,
    0x5B3, 0x6CD, 0x9CB, 0xACD, 0x3A7, 0xCB9, 0x9B3, 0x973, 0x66B, 0x673,
    0x295, 0x4A5, 0x529, 0x2A5, 0x4A9, 0x18D, 0x4A3, 0x1A5, 0x28D, 0x8B1,
    0x22D, 0x195, 0x529, 0x18B, 0x8D1, 0xB6D, 0x6D5, 0x999, 0x4D3, 0xD55,
    0xD53, 0x655, 0xBBB, 0x555, 0x6DB, 0xDDD, 0x9E7, 0x8E3, 0xD75, 0xBEF,
    0xAB5, 0xAD5, 0x6B5, 0x5B5, 0x9B5, 0x9B3, 0xAB3, 0x575, 0x29D, 0xBB5,
    0xA95, 0x2B5, 0x295, 0x8B1, 0xA91, 0x5AD, 0x6AD, 0x5AB, 0xAAD, 0x9AD,
    0x9CD, 0x9AB, 0x56D, 0x4E9, 0xDAD, 0x58D, 0x1AD, 0x18D, 0x4A9, 0x589,
};

// A bank's rows need not be adjacent: "Main" covers rows 0 to 3 and 10 to 20, with Jazz and Modes
// rows between, so a bank has to be collected by comparing every row.
const std::array<const char*, kNoteScaleCount> kNoteScaleBanks{
    "Main", "Main", "Main", "Main", "Jazz", "Modes",
    "Modes", "Modes", "Modes", "Modes", "Main", "Main",
    "Main", "Main", "Main", "Main", "Main", "Main",
    "Main", "Main", "Main", "Modes", "Modes", "Modes",
    "Modes", "Modes", "Modes", "Modes", "Modes", "Modes",
    "Modes", "Jazz", "Jazz", "Jazz", "Jazz", "Jazz",
    "Jazz", "Jazz", "Jazz", "Jazz", "Jazz", "Jazz",
    "Jazz", "Jazz", "Jazz", "World", "World", "World",
    "World", "World", "World", "World", "World", "World",
    "World", "World", "World", "World", "World", "World",
    "5-Tone", "5-Tone", "5-Tone", "5-Tone", "5-Tone", "5-Tone",
    "5-Tone", "5-Tone", "5-Tone", "5-Tone", "5-Tone", "5-Tone",
    "5-Tone", "5-Tone", "5-Tone", "Modern", "Modern", "Modern",
    "Modern", "Modern", "Modern", "Modern", "Modern", "Modern",
    "Modern", "Modern", "Modern", "Modern", "Modern", "Modern",
    "Major", "Major", "Major", "Major", "Major", "Major",
    "Major", "Major", "Major", "Major", "Major", "Major",
    "Major", "Major", "Major", "Minor", "Minor", "Minor",
    "Minor", "Minor", "Minor", "Minor", "Minor", "Minor",
    "Minor", "Minor", "Minor", "Minor", "Minor", "Minor",
};

// A name alone does not identify a row: "Natural" is row 90 in the Major bank and row 105 in the
// Minor bank.
const std::array<const char*, kNoteScaleCount> kNoteScaleNames{
    "Chromatic", "Major", "Minor", "Harm Min", "Jazz Minor",
    "Dorian", "Phrygian", "Lydian", "Mixolydian", "Locrian",
    "Maj Pent", "Min Pent", "Blues", "Whole Tone", "Japanese",
    "Freygish", "Hungarian Min", "Arabic", "Altered", "H-W Dim",
    "W-H Dim", "Ionian", "Aeolian", "Ionian b2", "Dorian b5",
    "Harm Phryg", "Phryg Major", "Lydian b3", "Major Locrian", "Minor Locrian",
    "Super Locrian", "Lydian b7", "Altered", "Diminished", "Mixo b13",
    "Mixo b9 b13", "Lydian b7 b2", "Bebop", "Whole Tone", "Blues Maj",
    "Blues Min", "Blues Combined", "Lydian #5", "Half Dim", "Augmented",
    "Hungarian Min", "Hungarian Maj", "Neapolitan", "Spanish", "Greek",
    "Jewish 1", "Jewish 2", "Indian 1", "Indian 2", "Indian 3",
    "Indian 4", "Mid East 1", "Mid East 2", "Mid East 3", "Mid East 4",
    "Penta I", "Penta II", "Penta III", "Penta IV", "Penta V",
    "Hirajoshi", "Insen", "Kokin Joshi", "Akebono", "Ryukuan",
    "Abhogi", "Bhupkali", "Hindolam", "Bhupalam", "Amritavarshini",
    "Octatonic", "Acoustic", "Augmented", "Tritone", "Leading Wh Tone",
    "Enigmatic", "Scriabin", "Tcherepnin", "Messiaen I", "Messiaen II",
    "Messiaen III", "Messiaen IV", "Messiaen V", "Messiaen VI", "Messiaen VII",
    "Natural", "Lydian", "Mixolydian", "Major Minor", "Harmonic Major",
    "Dbl Har Major", "Neapolitan Maj", "Major Locrian", "Blues Major", "Bebop Major",
    "Hexa 1", "Hexa 2", "Penta 1", "Penta 2", "Penta 3",
    "Natural", "Dorian", "Phrygian", "Minor Major", "Harmonic Minor",
    "Dbl Har Minor", "Neapolitan Min", "Minor Locrian", "Blues Min", "Bebop Minor",
    "Hexa 1", "Hexa 2", "Penta 1", "Penta 2", "Penta 3",
};

namespace {

constexpr bool IsInMask(int note, std::uint16_t mask)
{
    // The note must not be negative, or the remainder would be a negative shift count.
    return ((mask >> (note % 12)) & 1u) != 0;
}

// White keys count 0..6 over C D E F G A B; black keys give -1.
constexpr int WhiteKeyIndex(int pitchClass)
{
    constexpr int kIndex[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
    return kIndex[pitchClass];
}

int WalkToScale(int note, std::uint16_t mask, int step)
{
    // The walk tests the starting note first, so a note already in the scale stays where it is.
    for (int n = note; n >= 0 && n <= 127; n += step)
        if (IsInMask(n, mask))
            return n;
    return -1;
}

// Nearest scale note over 0..127; ties go to the higher note when preferUp.
int NearestInScale(int note, std::uint16_t mask, bool preferUp)
{
    int best = -1;
    // Larger than any distance within 0..127, so the first scale note found is taken.
    int bestDistance = 1000;
    for (int n = 0; n <= 127; ++n)
    {
        if (!IsInMask(n, mask))
            continue;
        const int distance = std::abs(n - note);
        // The scan runs upwards, so at equal distance the lower note is already held and only
        // preferUp replaces it. With C and D in the scale, note 61 gives 60, or 62 with preferUp.
        if (distance < bestDistance || (distance == bestDistance && preferUp))
        {
            best = n;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

std::uint16_t GetAbsoluteNoteScalePitchMask(std::uint8_t root, std::uint8_t scaleIndex)
{
    const std::uint16_t relative = kNoteScalePitchMasks[scaleIndex < kNoteScaleCount ? scaleIndex : kNoteScaleCount - 1];
    std::uint16_t absolute = 0;
    // Example: offsets 0, 4 and 7 with root 9 become pitch classes 9, 1 and 4, because 13 and 16
    // wrap around the octave.
    for (int i = 0; i < 12; ++i)
        if ((relative >> i) & 1u)
            absolute = static_cast<std::uint16_t>(absolute | (1u << ((root % 12 + i) % 12)));
    return absolute;
}

int SnapNoteToScale(int note, std::uint16_t absolutePitchMask, std::uint8_t root, ScaleSnappingMode mode)
{
    // Bits above the twelve pitch classes are dropped first, so a mask holding nothing else counts
    // as empty.
    const std::uint16_t mask = absolutePitchMask & 0x0FFF;
    if (mask == 0 || note < 0 || note > 127)
        return -1;
    // Mode values of 5 and up are handled as mode 0, the nearest note with ties going up.
    int m = static_cast<int>(mode);
    if (m >= 5)
        m = 0;

    if (m == 3 || m == 4)
    {
        // Mode 3 looks upwards first and mode 4 downwards. The opposite direction is tried only
        // when the first runs off the range: with only C in the scale, note 127 finds nothing
        // above and comes back to 120.
        const int step = m == 3 ? 1 : -1;
        const int found = WalkToScale(note, mask, step);
        return found >= 0 ? found : WalkToScale(note, mask, -step);
    }

    if (m == 2)
    {
        // The seven white keys of an octave play the scale's degrees spread
        // over the octave, whatever the scale's size.
        const int rootClass = root % 12;
        int intervals[12];
        // Collects the scale's offsets above the root in ascending order; twelve entries are
        // enough for a full mask.
        int count = 0;
        for (int j = 0; j < 12; ++j)
            if ((mask >> ((rootClass + j) % 12)) & 1u)
                intervals[count++] = j;
        const int white = WhiteKeyIndex(note % 12);
        if (white >= 0 && count >= 1 && count <= 7)
        {
            // Spreads white keys 0..6 over degrees 0..count-1, rounding to the nearest. Seven
            // notes map one to one; five notes give degrees 0, 1, 1, 2, 3, 3, 4.
            const int k = (white * (count - 1) + 3) / 6;
            const int targetClass = (rootClass + intervals[k]) % 12;
            // The wanted pitch, counted from the C at or below the note, can lie above 127. The
            // loop then takes the closest note of the same pitch class in range: 127 with root 11
            // and offset 7 aims at 138 and gives 126.
            const int reference = 12 * (note / 12) + rootClass + intervals[k];
            int best = -1;
            int bestDistance = 1000;
            for (int n = targetClass; n <= 127; n += 12)
            {
                const int distance = std::abs(n - reference);
                if (distance < bestDistance)
                {
                    best = n;
                    bestDistance = distance;
                }
            }
            return best;
        }
        // Black keys, and scales of more than seven notes, fall back to the nearest note with ties
        // going down.
        m = 1;
    }

    return NearestInScale(note, mask, m == 0);
}

} // namespace Tavrin
