/*
 * Checks the table of 128 note names against fixed samples and then against a formula.
 */
#include "ui/NoteNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(NoteNames, SharpsAndOctavesWithMiddleCAsC3)
{
    const struct {
        int note;
        const char* name;
    } cases[] = {{0, "C-2"}, {1, "C#-2"}, {11, "B-2"}, {21, "A-1"}, {59, "B2"},
                 {60, "C3"}, {61, "C#3"}, {108, "C7"}, {127, "G8"}};
    const char* const* names = KeyboardNoteNames();
    for (const auto& c : cases)
        EXPECT_STREQ(names[c.note], c.name) << c.note;
    for (int note = 0; note < 128; ++note) {
        // Note 61 gives 61 % 12 = 1, "C#", and 61 / 12 - 2 = 3, so "C#3".
        EXPECT_EQ(names[note], std::string(Tavrin::kNoteNames[note % 12]) + std::to_string(note / 12 - 2));
        EXPECT_EQ(Tavrin::IsBlackKey(note), Tavrin::kNoteNames[note % 12][1] == '#') << note;
    }
    // The same table every time: callers keep pointers into it.
    EXPECT_EQ(KeyboardNoteNames(), names);
}

} // namespace
