/*
 * Checks the geometry helpers behind a knob: its diameter per mode, where its visible label ends,
 * and where its centre text goes. The first test compares plain return values inside one frame.
 * The second computes text positions from font metrics, then draws into a real window and reads
 * the vertices back, so the calculation and the drawing are checked separately.
 */
#include "ui/WidgetTestSupport.h"

#include "ui/Knob.h"

#include <cmath>
#include <cstring>

namespace {

using TavrinTest::WidgetTest;

TEST_F(WidgetTest, KnobDiametersFollowTheInterfaceScaleAndFrameHeight)
{
    // The two factors multiply: 1.25 * 2 = 2.5, so a Large knob is 84 * 2.5 = 210 px.
    ImGuiCompat::g_styleFontScaleMain = 1.25f;
    ImGuiCompat::g_styleFontScaleDpi = 2.0f;
    ui->Frame([] {
        const float frame = ImGui::GetFrameHeight();
        EXPECT_FLOAT_EQ(KnobDiameter(KnobMode::Large), 84.0f * 2.5f);
        EXPECT_FLOAT_EQ(KnobDiameter(KnobMode::Small), 48.0f * 2.5f);
        EXPECT_FLOAT_EQ(KnobDiameter(KnobMode::Inline), frame);
        EXPECT_FLOAT_EQ(KnobDiameter(KnobMode::Compact), std::round(0.8f * frame));
        // A mode outside the enum falls back to the Large size.
        EXPECT_FLOAT_EQ(KnobDiameter(static_cast<KnobMode>(7)), 84.0f * 2.5f);
    });
    // These are globals, so they go back to 1 before other tests read them.
    ImGuiCompat::g_styleFontScaleMain = 1.0f;
    ImGuiCompat::g_styleFontScaleDpi = 1.0f;

    const char* withId = "Gain##route7";
    EXPECT_EQ(KnobLabelEnd(withId), withId + 4);
    const char* plain = "Gain";
    EXPECT_EQ(KnobLabelEnd(plain), plain + 4);
    const char* idOnly = "##only";
    // With nothing before the ##, the end equals the start and the visible label is empty.
    EXPECT_EQ(KnobLabelEnd(idOnly), idOnly);
}

// A lone glyph is centred by its ink, anything else by its measured box;
// the drawn text lands on whole physical pixels.
TEST_F(WidgetTest, KnobCentreTextCentresGlyphInkOnPhysicalPixels)
{
    ui->Frame([] {
        ImFont* font = ImGui::GetFont();
        const float size = font->FontSize * 2;
        const ImVec2 centre(100, 100);
        const ImFontGlyph* glyph = font->FindGlyphNoFallback('T');
        ASSERT_NE(glyph, nullptr);
        const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0, "T");
        const ImVec2 at = CenterKnobTextPosition(centre, font, size, "T", box);
        // Glyph offsets are for the base size and double here, so the ink's middle is 2 * (X0 +
        // X1) / 2 = X0 + X1.
        EXPECT_FLOAT_EQ(at.x + (glyph->X0 + glyph->X1), centre.x);
        EXPECT_FLOAT_EQ(at.y + (glyph->Y0 + glyph->Y1), centre.y);

        const ImVec2 twoBox = font->CalcTextSizeA(size, FLT_MAX, 0, "TT");
        const ImVec2 two = CenterKnobTextPosition(centre, font, size, "TT", twoBox);
        EXPECT_FLOAT_EQ(two.x, centre.x - twoBox.x / 2);
        EXPECT_FLOAT_EQ(two.y, centre.y - twoBox.y / 2);
        // A blank has no ink: its box centres it.
        const ImVec2 blankBox = font->CalcTextSizeA(size, FLT_MAX, 0, " ");
        EXPECT_FLOAT_EQ(CenterKnobTextPosition(centre, font, size, " ", blankBox).x, centre.x - blankBox.x / 2);
    });

    // Two physical pixels per logical unit, so whole physical pixels are multiples of 0.5.
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
    ui->Frame(InWindow(ImVec2(0, 0), ImVec2(300, 300), [] {
        ImDrawList* list = ImGui::GetWindowDrawList();
        ImFont* font = ImGui::GetFont();
        const float size = font->FontSize;
        const ImVec2 box = font->CalcTextSizeA(size, FLT_MAX, 0, "TT");
        // Vertices from here on belong to the text.
        const int first = list->VtxBuffer.Size;
        // Deliberately off the grid: with an even box width x ends in .3, doubles to .6, and
        // rounds to a half unit.
        const ImVec2 centre(100.3f, 100.3f);
        AddKnobCenterText(list, centre, font, size, "TT", box, IM_COL32_WHITE);
        ASSERT_GT(list->VtxBuffer.Size, first);
        // The first glyph's quad starts at the text position plus the glyph's
        // own offset (whole pixels in this font).
        const ImFontGlyph* glyph = font->FindGlyph('T');
        const float x = list->VtxBuffer[first].pos.x - glyph->X0;
        const float y = list->VtxBuffer[first].pos.y - glyph->Y0;
        EXPECT_FLOAT_EQ(x * 2, std::round(x * 2));
        EXPECT_FLOAT_EQ(y * 2, std::round(y * 2));
        // Rounding to the nearest half unit moves the text by at most 0.25.
        EXPECT_NEAR(x, centre.x - box.x / 2, 0.25f);
        EXPECT_NEAR(y, centre.y - box.y / 2, 0.25f);
        // Not snapped back to whole logical pixels.
        EXPECT_NE(x, std::floor(x));
    }));
}

} // namespace
