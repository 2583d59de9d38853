#include "ui/editors/ChannelKeyFilter.h"

#include <cstdint>
#include <functional>

#include "support/ItemProbeSupport.h"
#include "ui/PianoKeyboard.h"
#include "ui/WidgetTestSupport.h"

namespace {

using TavrinTest::ProbeCenter;

class ChannelKeyFilterTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        PianoKeyboard::ResetForTesting();
    }
    void TearDown() override
    {
        PianoKeyboard::ResetForTesting();
        ImGuiCompat::g_styleFontScaleMain = 1.0f;
        WidgetTest::TearDown();
    }

    std::function<void()> Channels(float width = 900.0f)
    {
        return InWindow(ImVec2(0, 0), ImVec2(width, 400), [this] { DrawChannelSelectorArea(mask, "Channels"); });
    }

    static ImVec2 Button(int channel) { return ProbeCenter("channel_button", static_cast<std::uint64_t>(channel)); }

    std::uint16_t mask = 0xFFFF;
    TavrinTest::ItemProbeScope probe;
};

TEST_F(ChannelKeyFilterTest, ADragFromAnEnabledChannelAcrossAllClearsEveryOne)
{
    const auto draw = Channels();
    ui->Frames(2, draw);
    const ImVec2 first = Button(0);
    const ImVec2 last = Button(15);

    // The press alone flips the first channel, before any release.
    ui->SetMousePos(first);
    ui->Frame(draw);
    ui->SetMouseButton(0, true);
    ui->Frame(draw);
    EXPECT_EQ(mask, 0xFFFE);

    for (int step = 1; step <= 60; ++step) {
        const float t = static_cast<float>(step) / 60.0f;
        ui->SetMousePos(ImVec2(first.x + (last.x - first.x) * t, first.y));
        ui->Frame(draw);
    }
    ui->SetMouseButton(0, false);
    ui->Frame(draw);
    EXPECT_EQ(mask, 0);

    // From a disabled channel the stroke enables.
    ui->Drag(Button(3), Button(5), 10, draw);
    EXPECT_EQ(mask, 0x0038);
}

// A quick drag crosses several buttons between two frames: every button the
// pointer passed is painted, and only those (a straight move down from one
// row to the other passes no button between).
TEST_F(ChannelKeyFilterTest, AQuickDragPaintsEveryButtonThePointerPassed)
{
    struct Case {
        float width;
        int from;
        int to;
        int moves;
        std::uint16_t cleared;
    };
    const Case cases[] = {
        {900.0f, 8, 11, 1, 0x0F00},  // channels 9 to 12 in one move
        {900.0f, 15, 0, 1, 0xFFFF},  // the whole row backwards in one
        {400.0f, 8, 15, 1, 0xFF00},  // the second of two rows in one
        {400.0f, 0, 8, 1, 0x0101},   // from the first row straight down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << ": " << c.from + 1 << " to " << c.to + 1);
        mask = 0xFFFF;
        const auto draw = Channels(c.width);
        ui->Frames(2, draw);
        ui->Drag(Button(c.from), Button(c.to), c.moves, draw);
        EXPECT_EQ(mask, static_cast<std::uint16_t>(0xFFFF & ~c.cleared)) << std::hex << mask;
    }
}

TEST_F(ChannelKeyFilterTest, AReleaseOutsideTheButtonsEndsThePaintStroke)
{
    const auto draw = Channels();
    ui->Frames(2, draw);
    const ImVec2 below(Button(2).x, Button(2).y + 150.0f);
    ui->Drag(Button(2), below, 5, draw);
    ASSERT_EQ(mask, 0xFFFB);

    // A later press that did not start on a button paints nothing when it
    // slides over one.
    ui->Drag(below, Button(6), 10, draw);
    ui->SetMousePos(Button(7));
    ui->Frame(draw);
    EXPECT_EQ(mask, 0xFFFB);
}

TEST_F(ChannelKeyFilterTest, TheButtonsTakeTwoRowsOfEightBelowSixteenWidthsAndFifteenGaps)
{
    struct Case {
        float scale;
        float width;
        bool oneRow;
    };
    // d = 32 s, gap 6 s: 16 d + 15 gaps = 602 s.
    const Case cases[] = {{1.0f, 602.0f, true}, {1.0f, 601.5f, false}, {1.5f, 903.0f, true}, {1.5f, 902.0f, false}};
    for (const Case& c : cases) {
        ImGuiCompat::g_styleFontScaleMain = c.scale;
        EXPECT_EQ(ChannelKeyFilter::ChannelButtonsFitOneRow(c.width), c.oneRow) << c.scale << " " << c.width;
    }
    ImGuiCompat::g_styleFontScaleMain = 1.0f;

    const auto wide = Channels(900.0f);
    ui->Frames(2, wide);
    EXPECT_FLOAT_EQ(Button(8).y, Button(0).y);
    EXPECT_FLOAT_EQ(Button(15).x - Button(0).x, 15 * 38.0f);

    const auto narrow = Channels(400.0f);
    ui->Frames(2, narrow);
    EXPECT_GT(Button(8).y, Button(7).y);
    EXPECT_NEAR(Button(8).x, Button(0).x, 1.0f); // a new line starts on a whole pixel
    EXPECT_FLOAT_EQ(Button(15).y, Button(8).y);

    // The numbering stays 1 to 16: the ninth button is channel 9.
    ui->Click(Button(8), narrow);
    EXPECT_EQ(mask, 0xFEFF);
}

TEST_F(ChannelKeyFilterTest, DrawingAndHoveringLeaveBothMasksAsStored)
{
    Tavrin::KeyMask keys;
    keys.m0 = 0x0123;
    keys.m1 = 0x8000000000000000ull;
    keys.min = 200; // a hand-edited file
    keys.max = 255;
    const Tavrin::KeyMask storedKeys = keys;
    mask = 0x00A5;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(900, 700), [&] {
        DrawChannelAndKeyMaskArea(mask, keys, 42, "ModifierChannelProperties", "ModifierKeyMaskProperties");
    });
    ui->Frames(2, draw);
    for (int channel = 0; channel < 16; ++channel) {
        ui->SetMousePos(Button(channel));
        ui->Frame(draw);
    }
    ui->Frames(12, draw);
    EXPECT_EQ(mask, 0x00A5);
    EXPECT_EQ(keys, storedKeys);
    // The tooltip names the channel under the mouse.
    ui->SetMousePos(Button(4));
    ui->Frames(20, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Channel 5");
}

} // namespace
