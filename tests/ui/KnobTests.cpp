#include "ui/KnobTestSupport.h"

#include "ui/Knob.h"

#include <SDL_scancode.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using TavrinTest::HeadlessImGui;

// Face of a Large knob with a short caption: the cell is as wide as the
// face (84 px at scale 1).
constexpr float kLarge = 84.0f;

ImVec2 Add(ImVec2 a, float x, float y)
{
    return ImVec2(a.x + x, a.y + y);
}

class KnobCore : public TavrinTest::KnobTest {
public:
    ImVec2 Face() const { return Add(origin, kLarge / 2, kLarge / 2); }
    ImVec2 Caption() const
    {
        return Add(origin, kLarge / 2, kLarge + ImGui::GetStyle().ItemSpacing.y + ImGui::GetTextLineHeight() / 2);
    }
    bool ValuePopupOpen(const char* label)
    {
        ImGui::PushID(label);
        const bool open = ImGui::IsPopupOpen("##knob_value");
        ImGui::PopID();
        return open;
    }
};

// The gestures of one integer knob 0..127 (default 10) against the value
// and the number of frames that reported a change.
TEST_F(KnobCore, IntegerKnobGestures)
{
    struct Case {
        const char* name;
        int start;
        std::function<void(KnobCore&, HeadlessImGui::DrawFunction&)> gesture;
        int expected;
        int expectedChanges;
    };
    const std::vector<Case> cases = {
        {"no input, value out of range", 300,
         [](KnobCore& t, auto& draw) { t.ui.Frames(12, draw); }, 300, 0},
        {"drag up 100 px", 30,
         [](KnobCore& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, -100), 5, draw); }, 94, 5},
        {"drag down past the minimum", 30,
         [](KnobCore& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, 150), 3, draw); }, 0, 1},
        // Past the drag threshold every pixel counts: 10 px = 6.35, 11 px = 6.985.
        {"drag up 10 px", 30, [](KnobCore& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, -10), 1, draw); },
         36, 1},
        {"drag up 11 px", 30, [](KnobCore& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, -11), 1, draw); },
         37, 1},
        {"move 1 px, below the threshold", 30,
         [](KnobCore& t, auto& draw) { t.ui.Drag(t.Face(), Add(t.Face(), 0, -1), 1, draw); }, 30, 0},
        {"press on the caption and drag", 30,
         [](KnobCore& t, auto& draw) { t.ui.Drag(t.Caption(), Add(t.Caption(), 0, -100), 5, draw); }, 30, 0},
        {"shift press sets the default, a drag continues from it", 30,
         [](KnobCore& t, auto& draw) {
             t.ui.SetModifiers(false, true);
             t.ui.Drag(t.Face(), Add(t.Face(), 0, -20), 2, draw);
             t.ui.SetModifiers(false, false);
         },
         23, 3},
        {"double click opens the field and does not drag", 30,
         [](KnobCore& t, auto& draw) {
             t.ui.DoubleClick(t.Face(), draw);
             t.ui.SetMousePos(Add(t.Face(), 0, -60));
             t.ui.Frames(2, draw);
         },
         30, 0},
        {"typed value above the range, Enter", 30,
         [](KnobCore& t, auto& draw) {
             t.ui.DoubleClick(t.Face(), draw);
             t.ui.Frame(draw);
             t.ui.AddText("300");
             t.ui.Frame(draw);
             t.ui.PressKey(SDL_SCANCODE_RETURN, draw);
         },
         127, 1},
        {"typed value, one Escape closes the field", 30,
         [](KnobCore& t, auto& draw) {
             t.ui.DoubleClick(t.Face(), draw);
             t.ui.Frame(draw);
             t.ui.AddText("99");
             t.ui.Frame(draw);
             t.ui.PressKey(SDL_SCANCODE_ESCAPE, draw);
         },
         30, 0},
        {"typed value below the range, Enter", 30,
         [](KnobCore& t, auto& draw) {
             t.ui.DoubleClick(t.Face(), draw);
             t.ui.Frame(draw);
             t.ui.AddText("-5");
             t.ui.Frame(draw);
             t.ui.PressKey(SDL_SCANCODE_RETURN, draw);
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int value = c.start;
        int changes = 0;
        bool popupOpen = false;
        HeadlessImGui::DrawFunction draw = InWindow([&] {
            ImGui::PushID(c.name);
            changes += DrawKnob("Vel", &value, 0, 127, "%d", KnobMode::Large, 0.0f, 10, false, nullptr) ? 1 : 0;
            popupOpen = ValuePopupOpen("Vel");
            ImGui::PopID();
        });
        ui.Frame(draw);
        c.gesture(*this, draw);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(changes, c.expectedChanges);
        if (std::string(c.name).starts_with("double click"))
            EXPECT_TRUE(popupOpen);
        else
            EXPECT_FALSE(popupOpen);
        // Far apart in time, so no two cases make a double click.
        ui.ReleaseAll();
        ui.Frames(2, draw);
        ui.Advance(1.0);
    }
}

TEST_F(KnobCore, EqualBoundsNeedTheAllowance)
{
    int value = 5;
    int changes = 0;
    bool allow = false;
    ImVec2 after;
    auto draw = InWindow([&] {
        changes += DrawKnob("Only", &value, 5, 5, "%d", KnobMode::Large, 0.0f, 5, allow, nullptr) ? 1 : 0;
        after = ImGui::GetCursorScreenPos();
    });
    ui.Frame(draw);
    EXPECT_EQ(after.y, origin.y) << "nothing is submitted";
    ui.Drag(Face(), Add(Face(), 0, -80), 4, draw);
    EXPECT_EQ(changes, 0);

    allow = true;
    ui.Advance(1.0);
    ui.Frame(draw);
    EXPECT_GT(after.y, origin.y + kLarge);
    ui.Drag(Face(), Add(Face(), 0, -80), 4, draw);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "5") << "shown while dragging";
    // The tooltip still shows the value while hovering.
    ui.SetMousePos(Face());
    ui.Frames(2, draw);
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "5");
    // Reversed bounds draw nothing even with the allowance.
    int reversed = 3;
    auto drawReversed = InWindow([&] {
        DrawKnob("Rev", &reversed, 9, 2, "%d", KnobMode::Large, 0.0f, 5, true, nullptr);
        after = ImGui::GetCursorScreenPos();
    });
    ui.Frame(drawReversed);
    EXPECT_EQ(after.y, origin.y);
}

// A knob with a second value (the calibration points' knobs): Shift at the
// press edits the second value, a Shift-click without moving resets both.
TEST_F(KnobCore, SecondaryValue)
{
    double value = 40;
    double second = 60;
    int changes = 0;
    auto draw = InWindow([&] {
        changes += DrawKnobImpl("Point", &value, 0, 127, true, "%d", kLarge, nullptr, 0, false, false, false, true,
                                20, nullptr, nullptr, nullptr, nullptr, &second,
                                "modifier.calibration_point_values_tooltip", 80)
                       ? 1
                       : 0;
    });
    ui.Frame(draw);

    ui.SetModifiers(false, true);
    ui.Drag(Face(), Add(Face(), 0, -40), 2, draw);
    EXPECT_EQ(value, 40);
    EXPECT_EQ(second, 85); // 60 + 25.4
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Output 40, played 85") << "shown at once while dragging";

    // Each gesture well after the last, so no two presses make a double click.
    ui.Advance(1.0);
    ui.SetModifiers(false, false);
    ui.Drag(Face(), Add(Face(), 0, 40), 2, draw);
    EXPECT_EQ(value, 15);
    EXPECT_EQ(second, 85);

    changes = 0;
    ui.Advance(1.0);
    ui.SetModifiers(false, true);
    ui.Click(Face(), draw);
    EXPECT_EQ(value, 20);
    EXPECT_EQ(second, 80);
    EXPECT_EQ(changes, 1);
    // Again, with both at their defaults: no change.
    ui.Advance(1.0);
    ui.Click(Face(), draw);
    EXPECT_EQ(changes, 1);
    ui.SetModifiers(false, false);
}

TEST_F(KnobCore, TooltipsAndCaptionHint)
{
    int value = 64;
    const char* captionTooltip = nullptr;
    const char* helpKey = nullptr;
    auto draw = InWindow([&] {
        DrawKnobImpl("Gate##g", nullptr, 0, 1, true, "%d", kLarge, nullptr, 0, false, false, false, true, 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, 0); // null value: nothing
        double v = value;
        DrawKnobImpl("Gate##g", &v, 0, 127, true, "%d%%", kLarge, nullptr, 0, false, false, false, true, 0, helpKey,
                     nullptr, nullptr, captionTooltip, nullptr, nullptr, 0);
    });
    // The face tooltip waits for the hover delay.
    ui.SetMousePos(Face());
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastFrameForTesting(), -1);
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "64%");

    struct Case {
        const char* captionTooltip;
        const char* helpKey;
        std::string expected;
    };
    const std::string built = "Gate: drag up or down to change; Shift-click to reset; double-click to type a value";
    const std::vector<Case> cases = {
        {nullptr, nullptr, built},
        {nullptr, "common.on", built + "\n\nOn"},
        {"Given", "common.on", "Given"},
    };
    for (const Case& c : cases) {
        captionTooltip = c.captionTooltip;
        helpKey = c.helpKey;
        Tooltip::ResetForTesting();
        ui.SetMousePos(Caption());
        ui.Frames(2, draw);
        ui.Advance(0.5);
        ui.Frames(2, draw);
        EXPECT_EQ(Tooltip::LastTextForTesting(), c.expected);
        ui.SetMousePos(ImVec2(590, 490));
        ui.Frame(draw);
    }
}

// A choice knob whose stored value lies beyond its names shows the last
// name and never reads past the array.
TEST_F(KnobCore, ChoiceValueOutsideTheNames)
{
    const char* names[] = {"Up", "Down", "Up and\nDown"};
    double value = 9;
    bool popupOpen = false;
    auto draw = InWindow([&] {
        DrawKnobImpl("Mode", &value, 0, 2, true, nullptr, kLarge, names, 0, false, true, false, true, 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        popupOpen = ValuePopupOpen("Mode");
    });
    ui.SetMousePos(Face());
    ui.Frames(2, draw);
    ui.Advance(0.5);
    ui.Frames(2, draw);
    EXPECT_EQ(Tooltip::LastTextForTesting(), "Up and\nDown");
    EXPECT_EQ(value, 9) << "drawing never writes";
    // Double click on a choice knob opens no popup.
    ui.DoubleClick(Face(), draw);
    EXPECT_FALSE(popupOpen);
}

// The value text stays inside the face; a name with a newline takes two
// lines; the marker dot is hidden at the minimum.
TEST_F(KnobCore, FaceContents)
{
    float value = 0.0f;
    const char* format = "%.0f very long unit text";
    auto draw = InWindow([&] { DrawKnob("Long", &value, 0.0f, 10.0f, format, KnobMode::Large, 0.0f, 0.0f); });
    ui.Frame(draw);
    const float r = kLarge / 2 - 2;
    const ImVec2 centre = Face();
    const ImU32 valueColour = ImGui::GetColorU32(g_uiContrastColors.quietText);
    const ImU32 markerColour = ImGui::GetColorU32(g_uiColors.text);
    const auto inFace = [&](ImU32 colour, float halfWidth, float halfHeight) {
        return DrewColourIn(colour, Add(centre, -halfWidth, -halfHeight), Add(centre, halfWidth, halfHeight));
    };
    EXPECT_TRUE(inFace(valueColour, 0.75f * r + 1, r));
    EXPECT_FALSE(DrewColourIn(valueColour, Add(origin, 0, 0), Add(centre, -0.75f * r - 1, r)))
        << "nothing of the text left of 1.5 r";
    EXPECT_FALSE(inFace(markerColour, r, r)) << "no marker at the minimum";
    value = 5.0f;
    ui.Frame(draw);
    EXPECT_TRUE(inFace(markerColour, r, r));

    // Two lines: text above and below the centre, nothing across it.
    const char* names[] = {"A\nB"};
    double choice = 0;
    auto drawChoice = InWindow([&] {
        DrawKnobImpl("Lines", &choice, 0, 0, true, nullptr, kLarge, names, 0, false, false, true, true, 0, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    });
    ui.Frame(drawChoice);
    const float line = 0.8f * ImGui::GetTextLineHeight();
    EXPECT_TRUE(DrewColourIn(valueColour, Add(centre, -r, -line - 2), Add(centre, r, -1)));
    EXPECT_TRUE(DrewColourIn(valueColour, Add(centre, -r, 1), Add(centre, r, line + 2)));
}

// Disabled, the block's alpha quiets the knob's value and caption: they are
// written in the text colour at that alpha, never in the quiet colour faded
// a second time (which would not read).
TEST_F(KnobCore, DisabledKnobFadesItsTextOnce)
{
    float value = 3.0f;
    auto draw = InWindow([&] {
        ImGui::BeginDisabled();
        DrawKnob("Gain", &value, 0.0f, 10.0f, "%.0f", KnobMode::Large, 0.0f, 0.0f);
        ImGui::EndDisabled();
    });
    ui.Frame(draw);
    const float alpha = ImGui::GetStyle().DisabledAlpha;
    const ImU32 fadedText = ImGui::GetColorU32(ImGuiCol_Text, alpha);
    ImVec4 quiet = g_uiContrastColors.quietText;
    quiet.w *= alpha;
    const ImU32 fadedQuiet = ImGui::GetColorU32(quiet);
    const float r = kLarge / 2 - 2;
    EXPECT_TRUE(DrewColourIn(fadedText, Add(Face(), -r, -r), Add(Face(), r, r))) << "the value";
    EXPECT_TRUE(DrewColourIn(fadedText, Add(Caption(), -kLarge, -kLarge / 4), Add(Caption(), kLarge, kLarge / 4)))
        << "the caption";
    EXPECT_FALSE(DrewColourIn(fadedQuiet, Add(origin, -kLarge, -kLarge), Add(origin, 2 * kLarge, 2 * kLarge)));
}

} // namespace
