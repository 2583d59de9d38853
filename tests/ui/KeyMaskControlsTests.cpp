/*
 * Checks the key filter's controls on two levels. The plain tests call ApplyBulkAction and
 * CountSelectedKeys on a mask directly, while the fixture tests draw the controls in a headless
 * ImGui window, move the mouse and read the mask back. Controls returns a draw function that holds
 * a pointer to the test's mask, and the fixture's frames, clicks and drags run it. Mouse positions
 * are worked out from font and style sizes, so a change in the controls' layout has to be repeated
 * in KnobCentre and in the last test.
 */
#include "ui/KeyMaskControls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/HeadlessImGui.h"
#include "ui/Knob.h"
#include "ui/NoteNames.h"
#include "ui/PianoKeyboard.h"
#include "ui/UiTestState.h"

using KeyMaskControls::ApplyBulkAction;
using KeyMaskControls::BulkAction;
using KeyMaskControls::CountSelectedKeys;
using PianoKeyboard::IsKeySet;

namespace {

// Bit n of m0 is note n and bit n of m1 is note 64 + n. The range comes in as int and is narrowed
// to a byte, so 200 and 255 survive as stored values past the last note.
Tavrin::KeyMask Mask(std::uint64_t m0, std::uint64_t m1, int min, int max)
{
    Tavrin::KeyMask mask;
    mask.m0 = m0;
    mask.m1 = m1;
    mask.min = static_cast<std::uint8_t>(min);
    mask.max = static_cast<std::uint8_t>(max);
    return mask;
}

TEST(KeyMaskBulkActions, ActOnEveryNoteWhateverTheRange)
{
    // White keys on a set whose range is 60..72: notes outside change too.
    Tavrin::KeyMask mask = Mask(0, ~std::uint64_t{0}, 60, 72);
    // The action replaces the old bits instead of adding to them: m1 starts full, yet the black
    // note 126 ends up clear, and white note 0 is set although m0 started empty.
    ApplyBulkAction(mask, BulkAction::WhiteKeys, false);
    for (const int note : {0, 2, 59, 60, 72, 74, 127})
        EXPECT_TRUE(IsKeySet(mask, note)) << note;
    for (const int note : {1, 61, 70, 73, 126})
        EXPECT_FALSE(IsKeySet(mask, note)) << note;
    EXPECT_EQ(mask.min, 60);
    EXPECT_EQ(mask.max, 72);

    ApplyBulkAction(mask, BulkAction::Invert, false);
    EXPECT_FALSE(IsKeySet(mask, 0));
    EXPECT_TRUE(IsKeySet(mask, 126));
    ApplyBulkAction(mask, BulkAction::BlackKeys, false);
    for (int note = 0; note < 128; ++note)
        EXPECT_EQ(IsKeySet(mask, note), Tavrin::IsBlackKey(note)) << note;
    ApplyBulkAction(mask, BulkAction::SelectAll, false);
    EXPECT_EQ(mask, Mask(~0ull, ~0ull, 60, 72));
    ApplyBulkAction(mask, BulkAction::Clear, false);
    EXPECT_EQ(mask, Mask(0, 0, 60, 72));
}

TEST(KeyMaskBulkActions, PitchClassViewTouchesOnlyTheTwelveClasses)
{
    // One action with m0 before and after it.
    struct Case {
        BulkAction action;
        std::uint64_t before;
        std::uint64_t after;
    };
    // Bits 12 to 63. They must come through each action as they were: Invert turns 0x00F into
    // 0xFF0 in the low twelve bits and leaves these set.
    const std::uint64_t high = ~std::uint64_t{0xFFF}; // bits a file may carry beyond the classes
    const Case cases[] = {
        {BulkAction::SelectAll, high, ~std::uint64_t{0}},
        {BulkAction::Clear, ~std::uint64_t{0}, high},
        {BulkAction::Invert, high | 0x00F, high | 0xFF0},
        {BulkAction::WhiteKeys, high | 0x54A, high | 0xAB5},
        {BulkAction::BlackKeys, 0x0AB5, 0x54A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.action));
        // The odd pattern in m1 would show a write to the upper word, which the pitch-class view
        // must leave alone.
        Tavrin::KeyMask mask = Mask(c.before, 0x1234, 0, 11);
        ApplyBulkAction(mask, c.action, true);
        EXPECT_EQ(mask.m0, c.after);
        EXPECT_EQ(mask.m1, 0x1234u);
    }
}

TEST(KeyMaskSummary, CountsOnlyTheSetBitsInsideTheRange)
{
    struct Case {
        const char* name;
        Tavrin::KeyMask mask;
        bool pitchClassView;
        int count;
    };
    // Both ends are included, so 21..108 gives 108 - 21 + 1 = 88. In the note view each end is
    // capped at 127: 100..200 counts 100..127, which is 28, and 200..255 shrinks to note 127
    // alone. The pitch-class view ignores max and counts from min to 11, so 6..7 gives six
    // classes, and a min of 12 gives none instead of being capped.
    const Case cases[] = {
        {"all set, default range", Mask(~0ull, ~0ull, 21, 108), false, 88},
        {"one octave", Mask(~0ull, ~0ull, 60, 71), false, 12},
        {"bits outside ignored", Mask(0xFFull, 0, 4, 10), false, 4},
        {"max below min", Mask(~0ull, ~0ull, 70, 60), false, 0},
        {"max past 127", Mask(~0ull, ~0ull, 100, 200), false, 28},
        {"both past 127", Mask(~0ull, ~0ull, 200, 255), false, 1},
        {"pitch classes", Mask(0x54A, 0, 0, 11), true, 5},
        {"pitch classes from min to 11", Mask(0xFFF, 0, 6, 7), true, 6},
        {"pitch-class min past 11", Mask(0xFFF, 0, 12, 11), true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountSelectedKeys(c.mask, c.pitchClassView), c.count) << c.name;
}

// The controls in a borderless window at the top left.
class KeyMaskControlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TavrinTest::ResetUiFoundation();
        ui = std::make_unique<TavrinTest::HeadlessImGui>();
        ApplyUiTheme();
        PianoKeyboard::ResetForTesting();
        ui->Frame(); // sizes are measured with the frame's font
    }

    // Keyboard state lives outside the fixture, so it is reset here as well as in SetUp and cannot
    // carry over to other tests.
    void TearDown() override
    {
        ui.reset();
        PianoKeyboard::ResetForTesting();
        TavrinTest::RestoreUiFoundation();
    }

    // The draw function keeps the pointer and not a copy of the mask, so the mask must outlive it.
    // A test may assign a new value to the mask between frames and the next frame draws that.
    std::function<void()> Controls(Tavrin::KeyMask* mask, bool knobs, float width = 1000.0f)
    {
        return [=] {
            // Begin reads the padding, so it has to be pushed first. With no padding and the
            // window at (0, 0), the content starts at the screen's origin, which KnobCentre relies
            // on.
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(width, 600));
            ImGui::Begin("filter", nullptr,
                         ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoSavedSettings);
            DrawKeyMaskSelectionControls(*mask, 42, false, false, 0, 127, false, 0, knobs);
            ImGui::End();
            ImGui::PopStyleVar();
        };
    }

    // Knob faces: each cell starts at the box's left plus half a line, a
    // line below the top by one eighth; cells are (caption or face) + L wide.
    ImVec2 KnobCentre(int index) const
    {
        const float L = ImGui::GetTextLineHeight();
        const float d = KnobDiameter(KnobMode::Small);
        const float startCell = std::max(ImGui::CalcTextSize("keyboard.range_start_label").x, d);
        const float cell = index == 0 ? startCell : std::max(ImGui::CalcTextSize("keyboard.range_end_label").x, d);
        // The end knob lies one whole start cell further right. With L = 16, d = 40 and both
        // captions 100 wide, its cell starts at 100 + 16 + 8 = 124 and the centre is (174, 22).
        const float left = (index == 0 ? 0.0f : startCell + L) + 0.5f * L;
        return ImVec2(left + cell / 2.0f, 0.125f * L + d / 2.0f);
    }

    // Screen y grows downwards, so a negative dy drags up and raises the value.
    void DragKnob(int index, float dy, const std::function<void()>& draw)
    {
        const ImVec2 c = KnobCentre(index);
        ui->Drag(c, ImVec2(c.x, c.y + dy), 8, draw);
    }

    std::unique_ptr<TavrinTest::HeadlessImGui> ui;
};

TEST_F(KeyMaskControlsTest, RangeKnobsKeepStartAtOrBelowEnd)
{
    // Start and end are equal, so the start knob has no room upwards until the end has moved.
    Tavrin::KeyMask mask = Mask(~0ull, ~0ull, 60, 60);
    const auto draw = Controls(&mask, true);
    ui->Frame(draw);
    DragKnob(0, -400, draw); // start up as far as it goes
    EXPECT_EQ(mask.min, 60);
    EXPECT_EQ(mask.max, 60);
    DragKnob(1, -400, draw); // end up: its list runs to G8
    EXPECT_EQ(mask.min, 60);
    EXPECT_EQ(mask.max, 127);
    DragKnob(0, 400, draw);
    EXPECT_EQ(mask.min, 0);
    EXPECT_EQ(mask.max, 127);
}

TEST_F(KeyMaskControlsTest, EndKnobShiftClickResetsTo108OrToTheStart)
{
    Tavrin::KeyMask mask = Mask(~0ull, ~0ull, 60, 70);
    const auto draw = Controls(&mask, true);
    ui->Frame(draw);
    // Shift stays held for both clicks below.
    ui->SetModifiers(false, true);
    ui->Click(KnobCentre(1), draw);
    EXPECT_EQ(mask.max, 108);

    // The start is now above 108, so the reset has to stop at 110 to keep the range in order.
    mask = Mask(~0ull, ~0ull, 110, 120);
    ui->Frame(draw);
    ui->Click(KnobCentre(1), draw);
    EXPECT_EQ(mask.min, 110);
    EXPECT_EQ(mask.max, 110);
}

TEST_F(KeyMaskControlsTest, AStoredRangePast127DrawsWithoutChangingTheSet)
{
    for (const auto& stored : {Mask(0x0F0F, 0, 21, 200), Mask(0x0F0F, 0, 230, 255), Mask(0x0F0F, 0, 90, 40)}) {
        // The controls work on a copy, and the comparison with the stored set covers the range
        // bytes too: capping 200 to 127 for display must not be written back.
        Tavrin::KeyMask mask = stored;
        const auto draw = Controls(&mask, true);
        ui->SetMousePos(KnobCentre(1)); // hovering shows tooltips only
        ui->Frames(12, draw);
        ui->SetMousePos(ImVec2(500, 300)); // over the keyboard
        ui->Frames(3, draw);
        EXPECT_EQ(mask, stored);
    }
}

TEST_F(KeyMaskControlsTest, ButtonsRowFollowsTheKnobsOnlyWhenItFits)
{
    const float L = ImGui::GetTextLineHeight();
    const float d = KnobDiameter(KnobMode::Small);
    // The select-all button right of the range box (wide window) or on the
    // line below it (narrow window).
    const float boxWidth = std::max(ImGui::CalcTextSize("keyboard.range_start_label").x, d) +
                           std::max(ImGui::CalcTextSize("keyboard.range_end_label").x, d) + 2.0f * L;
    // Spacing, face and caption line, plus a quarter line of inset, of which KnobCentre counts the
    // eighth above the face.
    const float boxHeight = ImGui::GetStyle().ItemSpacing.y + d + L + L / 4.0f;
    const float frame = ImGui::GetFrameHeight();
    const ImVec2 beside(boxWidth + ImGui::GetStyle().ItemSpacing.x + frame / 2.0f, frame / 2.0f);
    const ImVec2 below(frame / 2.0f, boxHeight + ImGui::GetStyle().ItemSpacing.y + frame / 2.0f);

    Tavrin::KeyMask mask = Mask(0, 0, 21, 108);
    const auto wide = Controls(&mask, true, 1000.0f);
    ui->Frame(wide);
    ui->Click(beside, wide);
    EXPECT_EQ(CountSelectedKeys(mask, false), 88); // select all: 88 keys in the default range

    mask = Mask(0, 0, 21, 108);
    // The width at which box and buttons would still share a line. One pixel less is enough to
    // move the buttons down, so a click at the old place changes nothing.
    const float narrowWidth = boxWidth + 5.0f * frame + 4.0f * ImGui::GetStyle().ItemSpacing.x + 170.0f / 16.0f * L;
    const auto narrow = Controls(&mask, true, narrowWidth - 1.0f);
    ui->Frame(narrow);
    ui->Click(beside, narrow);
    EXPECT_EQ(CountSelectedKeys(mask, false), 0);
    ui->Click(below, narrow);
    EXPECT_EQ(CountSelectedKeys(mask, false), 88);
}

} // namespace
