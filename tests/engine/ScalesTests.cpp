/*
 * Checks the scale table, the rotation of its rows to a root, and the snapping of single notes
 * onto the result. A table row is a 12-bit mask counted from the scale's root; rotating it gives
 * an absolute mask whose bit 0 is C, and that is the form the snapping takes. The tests share no
 * state and need no order.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/Scales.h"

using Tavrin::ScaleSnappingMode;

TEST(Scales, TableRowsAreFixed)
{
    for (int i = 0; i < Tavrin::kNoteScaleCount; ++i)
    {
        // Bit 0 is the root itself, and bits 12 to 15 stand for no pitch class.
        EXPECT_EQ(Tavrin::kNoteScalePitchMasks[i] & 1u, 1u) << "row " << i << " lacks its root";
        EXPECT_EQ(Tavrin::kNoteScalePitchMasks[i] & 0xF000u, 0u) << "row " << i;
    }
    struct Row
    {
        int index;
        std::uint16_t mask;
        const char* bank;
        const char* name;
    };
    // Scales are chosen by row number, so a row inserted or moved would change what a stored
    // number selects; these samples would catch a shift.
    for (const Row& row : {Row{0, 0xFFF, "Main", "Chromatic"}, Row{1, 0xAB5, "Main", "Major"},
                           Row{10, 0x295, "Main", "Maj Pent"}, Row{59, 0x673, "World", "Mid East 4"},
                           Row{89, 0xBEF, "Modern", "Messiaen VII"}, Row{119, 0x589, "Minor", "Penta 3"}})
    {
        EXPECT_EQ(Tavrin::kNoteScalePitchMasks[row.index], row.mask) << row.index;
        // Wrapping one side in std::string compares the text; two char pointers would be compared
        // by address.
        EXPECT_EQ(std::string(Tavrin::kNoteScaleBanks[row.index]), row.bank) << row.index;
        EXPECT_EQ(std::string(Tavrin::kNoteScaleNames[row.index]), row.name) << row.index;
    }
}

TEST(Scales, AbsoluteMaskRotatesByRootAndClampsTheIndex)
{
    EXPECT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(0, 1), 0xAB5);
    // D major: D E F# G A B C#.
    EXPECT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(2, 1), 0xAD6);
    // Roots wrap by octave: 14 mod 12 is 2, so this is D again.
    EXPECT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(14, 1), 0xAD6);
    // Index 200 is past the end and falls back to the last row, 119.
    EXPECT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(0, 200), 0x589);
    EXPECT_EQ(Tavrin::GetAbsoluteNoteScalePitchMask(5, 200), Tavrin::GetAbsoluteNoteScalePitchMask(5, 119));
}

TEST(Scales, SnapsCSharpToCMajorInEveryMode)
{
    // 61 lies one semitone from both 60 and 62, so the result shows only the direction a mode
    // prefers.
    const std::uint16_t major = Tavrin::GetAbsoluteNoteScalePitchMask(0, 1);
    const int expected[5] = {62, 60, 60, 62, 60}; // white-key mode snaps a black key as nearest down
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ(Tavrin::SnapNoteToScale(61, major, 0, static_cast<ScaleSnappingMode>(mode)), expected[mode])
            << "mode " << mode;
    // A note of the scale stays in the nearest modes.
    EXPECT_EQ(Tavrin::SnapNoteToScale(64, major, 0, ScaleSnappingMode::NearestUp), 64);
    EXPECT_EQ(Tavrin::SnapNoteToScale(64, major, 0, ScaleSnappingMode::AlwaysDown), 64);
}

TEST(Scales, NearestModesBreakTiesTheirOwnWay)
{
    // Bits 0 and 4 are C and E, each two semitones from 62.
    const std::uint16_t cAndE = 0x011;
    EXPECT_EQ(Tavrin::SnapNoteToScale(62, cAndE, 0, ScaleSnappingMode::NearestUp), 64);
    EXPECT_EQ(Tavrin::SnapNoteToScale(62, cAndE, 0, ScaleSnappingMode::NearestDown), 60);
    // Modes 5 and above count as nearest up.
    EXPECT_EQ(Tavrin::SnapNoteToScale(62, cAndE, 0, static_cast<ScaleSnappingMode>(9)), 64);
}

TEST(Scales, WhiteKeysSpreadThePentatonicOverTheOctave)
{
    const std::uint16_t pentatonic = Tavrin::GetAbsoluteNoteScalePitchMask(0, 10);
    const int whiteKeys[7] = {60, 62, 64, 65, 67, 69, 71};
    // As positions in C D E G A these are 0 1 1 2 3 3 4, which is i * 4 / 6 rounded: the outer
    // keys reach the outer notes.
    const int expected[7] = {60, 62, 62, 64, 67, 67, 69};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(Tavrin::SnapNoteToScale(whiteKeys[i], pentatonic, 0, ScaleSnappingMode::WhiteKeys), expected[i])
            << "white key " << whiteKeys[i];
    // Root D: the white keys start from D of the note's octave.
    const std::uint16_t dPentatonic = Tavrin::GetAbsoluteNoteScalePitchMask(2, 10);
    // Plain nearest snapping would give B at 59, one semitone away.
    EXPECT_EQ(Tavrin::SnapNoteToScale(60, dPentatonic, 2, ScaleSnappingMode::WhiteKeys), 62);
    // A scale of more than seven notes is snapped as nearest down.
    EXPECT_EQ(Tavrin::SnapNoteToScale(62, 0xFFF, 0, ScaleSnappingMode::WhiteKeys), 62);
    EXPECT_EQ(Tavrin::SnapNoteToScale(61, Tavrin::GetAbsoluteNoteScalePitchMask(0, 37), 0,
                                      ScaleSnappingMode::WhiteKeys),
              60);
}

TEST(Scales, WalksTurnAroundAtTheRangeEnds)
{
    // The next C above 127 would be 132, beyond the MIDI range, so the search goes back down to
    // 120.
    EXPECT_EQ(Tavrin::SnapNoteToScale(127, 0x001, 0, ScaleSnappingMode::AlwaysUp), 120);
    EXPECT_EQ(Tavrin::SnapNoteToScale(0, 0x800, 0, ScaleSnappingMode::AlwaysDown), 11);
}

TEST(Scales, NoSnapForEmptyMaskOrOutOfRangeNote)
{
    EXPECT_EQ(Tavrin::SnapNoteToScale(60, 0, 0, ScaleSnappingMode::NearestUp), -1);
    // The mask is not zero, but it has no bit among the twelve pitch classes, so it counts as
    // empty.
    EXPECT_EQ(Tavrin::SnapNoteToScale(60, 0xF000, 0, ScaleSnappingMode::AlwaysUp), -1);
    EXPECT_EQ(Tavrin::SnapNoteToScale(128, 0xFFF, 0, ScaleSnappingMode::NearestUp), -1);
    EXPECT_EQ(Tavrin::SnapNoteToScale(-1, 0xFFF, 0, ScaleSnappingMode::NearestUp), -1);
}
