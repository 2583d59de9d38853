/*
 * Tests a knob that edits a low and a high value together, first through the drag arithmetic alone
 * and then through the drawn widget. The widget tests keep low and high outside the draw function,
 * so every frame works on the values the last one left, and they count the frames that report a
 * change. Input is set between frames and takes effect when the next one is drawn, so the order of
 * input calls and frames is part of each gesture.
 */
#include "ui/KnobTestSupport.h"

#include "ui/BipolarKnob.h"

#include <SDL_scancode.h>

#include <string>
#include <vector>

namespace {

using TavrinTest::HeadlessImGui;

ImVec2 Add(ImVec2 a, float x, float y)
{
    return ImVec2(a.x + x, a.y + y);
}

// The delta is in value units. It shifts both ends alike or, when symmetric, lowers the low and
// raises the high by that amount. Each end is rounded by itself: 0..10 moved by -2.5 gives -3 and
// 8, one wider than before.
TEST(BipolarRangeDrag, MovesWidensAndNarrows)
{
    struct Case {
        int startLow, startHigh, minimum, maximum;
        float delta;
        bool symmetric;
        int low, high;
    };
    // In the last case the reversed pair is not sorted before widening: 10 and 0 with a delta of 4
    // meet at 5, where sorting first would give -4 and 14.
    const std::vector<Case> cases = {
        // The move stops at the upper bound and keeps the width of 20.
        {-10, 10, -127, 127, 127.0f, false, 107, 127},
        {-20, 0, -30, 30, -50.0f, false, -30, -10},
        // Widening stops when the nearer bound is reached (107 of room above).
        {0, 20, -127, 127, 254.0f, true, -107, 127},
        // Narrowing stops at zero width.
        {-10, 10, -127, 127, -500.0f, true, 0, 0},
        // Odd widths meet half way, rounded half away from zero.
        {0, 5, -127, 127, -10.0f, true, 3, 3},
        {-5, 0, -127, 127, -10.0f, true, -3, -3},
        {0, 10, -30, 30, 2.5f, false, 3, 13},
        {0, 10, -30, 30, -2.5f, false, -3, 8},
        // Starts outside the bounds are clamped first, reversed ones come out
        // in order.
        {-200, 50, -127, 127, 0.0f, false, -127, 50},
        {10, 0, -30, 30, 0.0f, false, 0, 10},
        {10, 0, -30, 30, 4.0f, true, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.startLow << ".." << c.startHigh << " by " << c.delta
                                        << (c.symmetric ? " symmetric" : ""));
        // 999 is outside the bounds of every case, so a result that is never written fails the
        // checks.
        int low = 999;
        int high = 999;
        ApplyBipolarRangeDrag(c.startLow, c.startHigh, c.minimum, c.maximum, c.delta, c.symmetric, &low, &high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

class BipolarKnob : public TavrinTest::KnobTest {
public:
    // Negative y offsets from here are upward drags. At bounds of -127..127 a pixel is worth 1.27,
    // so 100 px ask for 127 and the move stops after 117.
    ImVec2 Face() const { return Add(origin, 42, 42); }
};

TEST_F(BipolarKnob, GesturesOnTheFace)
{
    struct Case {
        const char* name;
        int low, high;
        std::function<void(BipolarKnob&, HeadlessImGui::DrawFunction&)> gesture;
        int expectedLow, expectedHigh;
    };
    const std::vector<Case> cases = {
        {"drag up 100 px", -10, 10,
         [](BipolarKnob& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, -100), 4, draw); }, 107, 127},
        {"shift click resets", -10, 20,
         [](BipolarKnob& t, auto& draw) {
             t.ui.SetModifiers(false, true);
             t.ui.Click(t.Face(), draw);
         },
         0, 0},
        {"shift and a 3 px move is still a click", -10, 20,
         [](BipolarKnob& t, auto& draw) {
             t.ui.SetModifiers(false, true);
             // As a drag, 3 px would widen by 3.81 each way; the reset to 0 shows that it stayed
             // below the click limit.
             t.ui.Drag(t.Face(), Add(t.Face(), 0, -3), 1, draw);
         },
         0, 0},
        // 10 px widen by 12.7 each way.
        {"shift and a 10 px drag widens", -10, 10,
         [](BipolarKnob& t, auto& draw) {
             t.ui.SetModifiers(false, true);
             t.ui.Drag(t.Face(), Add(t.Face(), 0, -10), 1, draw);
         },
         -23, 23},
        {"shift and a sideways move does not reset", -10, 10,
         [](BipolarKnob& t, auto& draw) {
             t.ui.SetModifiers(false, true);
             // Sideways travel adds nothing to the values, yet it is enough to keep the release
             // from counting as a click.
             t.ui.Drag(t.Face(), Add(t.Face(), 30, 0), 2, draw);
         },
         -10, 10},
        // Shift pressed in the middle of a drag: the whole drag of 40 px is
        // then applied symmetrically from the start.
        {"shift during the drag switches the mode", -10, 10,
         [](BipolarKnob& t, auto& draw) {
             t.ui.SetMousePos(t.Face());
             t.ui.Frame(draw);
             t.ui.SetMouseButton(0, true);
             t.ui.Frame(draw);
             t.ui.SetMousePos(Add(t.Face(), 0, -20));
             t.ui.Frame(draw);
             t.ui.SetModifiers(false, true);
             // 40 px are 50.8, so -10..10 becomes -60.8..60.8 and rounds to -61..61. The shift
             // made by the first 20 px is dropped.
             t.ui.SetMousePos(Add(t.Face(), 0, -40));
             t.ui.Frame(draw);
             t.ui.SetMouseButton(0, false);
             t.ui.Frame(draw);
         },
         -61, 61},
        {"typed low above the high", -10, 10,
         [](BipolarKnob& t, auto& draw) {
             t.ui.DoubleClick(t.Face(), draw);
             t.ui.Frame(draw);
             t.ui.AddText("50");
             t.ui.Frame(draw);
             // The typed 50 goes to the low value, which stops at the high of 10 and does not push
             // it up.
             t.ui.PressKey(SDL_SCANCODE_RETURN, draw);
         },
         10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int low = c.low;
        int high = c.high;
        int changes = 0;
        auto draw = InWindow([&] {
            // A separate ID per case keeps ImGui's state for one case's knob from reaching the
            // next.
            ImGui::PushID(c.name);
            changes += DrawBipolarKnob("Human", &low, &high, -127, 127, "%+d..%+d", "common.on", "Min", "Max",
                                       KnobMode::Large, 0.0f)
                           ? 1
                           : 0;
            ImGui::PopID();
        });
        // The knob is drawn once before the gesture, so the first input meets a widget that
        // already exists.
        ui.Frame(draw);
        c.gesture(*this, draw);
        EXPECT_EQ(low, c.expectedLow);
        EXPECT_EQ(high, c.expectedHigh);
        // A change must be reported exactly when a value ends up different, so the sideways drag
        // may report none.
        EXPECT_EQ(changes > 0, low != c.low || high != c.high);
        ui.ReleaseAll();
        ui.Frames(2, draw);
        // Without this gap, a click in the next case could pair with the last one as a double
        // click.
        ui.Advance(1.0);
    }
}

TEST_F(BipolarKnob, StoredValuesAreCorrectedOnceAndTooltipShowsTheRange)
{
    // Both values are out of bounds and reversed: they clamp to 30 and -30, then swap. The first
    // frame reports this, and the three after it must stay silent.
    int low = 40;
    int high = -200;
    int changes = 0;
    auto draw = InWindow([&] {
        changes += DrawBipolarKnob("Timing", &low, &high, -30, 30, "%+d..%+d ms", "", "Min", "Max", KnobMode::Small,
                                   0.0f)
                       ? 1
                       : 0;
    });
    ui.Frames(4, draw);
    EXPECT_EQ(low, -30);
    EXPECT_EQ(high, 30);
    EXPECT_EQ(changes, 1);
    ui.SetMousePos(Add(origin, 24, 24));
    ui.Frame(draw);
    // The pointer has to rest on the knob for a while before the tooltip text is checked; hovering
    // must not count as a change.
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "-30..+30 ms");
    EXPECT_EQ(changes, 1);
}

} // namespace
