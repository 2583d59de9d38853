/*
 * Checks the velocity that on-screen keys send and the release of notes they hold. The held notes
 * and the sustain channel are globals, which the tests set directly before calling a release
 * function and comparing the messages taken from the backend worker's side with the expected ones.
 * Both modules are reset before and after each test so that no held note or message carries over.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/OnscreenKeyboardNotes.h"
#include "engine/BackendWorker.h"
#include "support/KeyboardMessages.h"

using TavrinTest::KeyboardMessage;
using TavrinTest::TakeKeyboardMessages;

namespace
{

class OnscreenKeyboardNotesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BackendWorker::ResetForTesting();
        OnscreenKeyboardNotes::ResetForTesting();
    }
    void TearDown() override
    {
        OnscreenKeyboardNotes::ResetForTesting();
        BackendWorker::ResetForTesting();
    }
};

TEST_F(OnscreenKeyboardNotesTest, VelocityStaysInsideTheClampedRandomRange)
{
    struct Case
    {
        int velocity, randomMin, randomMax;
        int lowest, highest;
    };
    // In the third row 5 - 10 gives -5, raised to 1, while 5 + 10 gives 15. The lower limit of 1
    // applies only when there is a range, so the second row keeps its 0.
    const Case cases[] = {
        {100, 0, 0, 100, 100},    // no range: unchanged
        {0, 0, 0, 0, 0},          // even a zero velocity
        {5, -10, 10, 1, 15},      // never below 1
        {120, 0, 30, 120, 127},   // never above 127
        {60, 5, -5, 55, 65},      // bounds in either order
        {10, 100, 200, 74, 74},   // bounds clamped to 64: exactly +64
        {100, -90, -70, 36, 36},  // and to -64
        {70, 0, 100, 70, 127},    // one bound 0 is still a range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity << " " << c.randomMin << ".." << c.randomMax);
        // Both start outside 0 to 127, so the first draw replaces them.
        int lowest = 255;
        int highest = -1;
        // The widest row here, 70 with 0 to 64 after clamping, has 65 offsets; missing a given one
        // in 2000 draws has a chance of (64/65)^2000, below 1e-13.
        for (int i = 0; i < 2000; ++i) {
            const int v = GetOnscreenKeyboardOutputVelocity(static_cast<std::uint8_t>(c.velocity), c.randomMin,
                                                            c.randomMax);
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        // 2000 uniform draws over at most 129 values reach both ends.
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
    }
}

TEST_F(OnscreenKeyboardNotesTest, ReleasingSendsOnlyWhatIsHeld)
{
    ReleaseAllOnscreenKeyboardNotes();
    ReleaseOnscreenKeyboardNote();
    ReleaseLatchedOnscreenKeyboardNotes();
    EXPECT_TRUE(TakeKeyboardMessages().empty());

    // Setting the state directly queues no note-on, so the messages below come from the release
    // alone.
    g_onscreenKeyboardNote = {64, 2};
    g_latchedOnscreenKeyboardNotes = {{60, 0, 48}, {67, 9, 55}};
    g_onscreenKeyboardSustainChannel = 3;
    ReleaseAllOnscreenKeyboardNotes();
    // The mouse note goes first, then the latched notes in their order, and last controller 64
    // (sustain) with value 0 on channel 3. A latched entry's third number does not appear in its
    // message.
    const std::vector<KeyboardMessage> expected = {KeyboardMessage::Off(64, 2), KeyboardMessage::Off(60, 0),
                                                   KeyboardMessage::Off(67, 9), KeyboardMessage::Cc(64, 0, 3)};
    EXPECT_EQ(TakeKeyboardMessages(), expected);
    // Idle is -1, because 0 is a valid note and a valid channel.
    EXPECT_EQ(g_onscreenKeyboardNote.note, -1);
    EXPECT_EQ(g_onscreenKeyboardNote.channel, 0);
    EXPECT_TRUE(g_latchedOnscreenKeyboardNotes.empty());
    EXPECT_EQ(g_onscreenKeyboardSustainChannel, -1);

    // Everything was let go: a second release is silent.
    ReleaseAllOnscreenKeyboardNotes();
    EXPECT_TRUE(TakeKeyboardMessages().empty());

    // The mouse note alone leaves the latched notes sounding.
    g_onscreenKeyboardNote = {50, 1};
    g_latchedOnscreenKeyboardNotes = {{62, 1, 62}};
    ReleaseOnscreenKeyboardNote();
    EXPECT_EQ(TakeKeyboardMessages(), std::vector<KeyboardMessage>{KeyboardMessage::Off(50, 1)});
    EXPECT_EQ(g_latchedOnscreenKeyboardNotes.size(), 1u);
}

} // namespace
