/*
 * Checks how set-up, display scale, interface scale and theme end up in the toolkit's style and
 * fonts. The fixture's helpers store settings, and ApplyUiScale or ApplyUiTheme then puts them
 * into effect. Scaled sizes are expected to be the unscaled base times the scale, so many numbers
 * here follow from a frame padding of 10 and a font size of 16. A rebuilt font atlas is reported
 * once by UpdateUiFontAtlas, which the tests call between frames.
 */
#include "support/HeadlessImGui.h"
#include "support/TempAppData.h"
#include "ui/ImGuiCompat.h"
#include "ui/ImGuiSetup.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/UiTestState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace {

// The scale, style and font state is global, so each test starts from a reset and hands the state
// back afterwards. The test framework runs TearDown even when a fatal assertion ended the test
// early.
class ImGuiSetupTest : public ::testing::Test {
protected:
    void SetUp() override { TavrinTest::ResetUiFoundation(); }
    void TearDown() override { TavrinTest::RestoreUiFoundation(); }

    static void SetUiScale(float scale)
    {
        // Reads the whole record first and changes one field, so a theme set earlier in the same
        // test survives a scale change, and the other way round.
        UiAppearanceSettings s = Tavrin::Ui::ReadAppearanceSettings();
        s.uiScale = scale;
        Tavrin::Ui::WriteAppearanceSettings(s);
    }

    static void SetTheme(std::uint8_t mode, std::uint8_t dark, std::uint8_t light)
    {
        UiAppearanceSettings s = Tavrin::Ui::ReadAppearanceSettings();
        s.themeMode = mode;
        s.darkTheme = dark;
        s.lightTheme = light;
        Tavrin::Ui::WriteAppearanceSettings(s);
    }
};

// Every size field of the style, so two styles can be compared exactly.
std::vector<float> StyleSizes(const ImGuiStyle& s)
{
    // Colours, alphas and alignments stay out of the list, which lets a test change the theme and
    // still demand identical sizes.
    return {s.WindowPadding.x, s.WindowPadding.y, s.WindowRounding, s.WindowBorderSize, s.WindowMinSize.x,
            s.WindowMinSize.y, s.ChildRounding, s.ChildBorderSize, s.PopupRounding, s.PopupBorderSize,
            s.FramePadding.x, s.FramePadding.y, s.FrameRounding, s.FrameBorderSize, s.ItemSpacing.x,
            s.ItemSpacing.y, s.ItemInnerSpacing.x, s.ItemInnerSpacing.y, s.CellPadding.x, s.CellPadding.y,
            s.TouchExtraPadding.x, s.TouchExtraPadding.y, s.IndentSpacing, s.ColumnsMinSpacing, s.ScrollbarSize,
            s.ScrollbarRounding, s.GrabMinSize, s.GrabRounding, s.LogSliderDeadzone, s.TabRounding,
            s.TabBorderSize, s.TabMinWidthForCloseButton, s.DisplayWindowPadding.x, s.DisplayWindowPadding.y,
            s.DisplaySafeAreaPadding.x, s.DisplaySafeAreaPadding.y, s.MouseCursorScale};
}

// The two clamps differ in range and in how they treat zero and below. The display scale runs from
// 0.5 to 4 and takes 0 or -2 as 1, while the interface scale runs from 0.5 to 2 and raises both to
// 0.5. Infinities and NaN give 1 in both, so 6 becomes 4 and 2, but infinity becomes 1 and 1.
TEST(UiScaleClamps, DisplayScaleAndInterfaceScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in;
        float dpi;
        float ui;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f}, {-2.0f, 1.0f, 0.5f}, {inf, 1.0f, 1.0f}, {-inf, 1.0f, 1.0f}, {nan, 1.0f, 1.0f},
        {0.2f, 0.5f, 0.5f}, {0.1f, 0.5f, 0.5f}, {6.0f, 4.0f, 2.0f}, {3.0f, 3.0f, 2.0f}, {1.25f, 1.25f, 1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Tavrin::ClampUiDpiScale(c.in), c.dpi);
        EXPECT_EQ(Tavrin::ClampUiScale(c.in), c.ui);
    }
}

TEST_F(ImGuiSetupTest, ApplyUiScaleWritesTheClampedScaleBackEvenBeforeSetUp)
{
    // No toolkit context exists in this test, so ApplyUiScale has to correct the stored setting
    // without touching a style or font.
    const float cases[][2] = {{3.0f, 2.0f}, {0.1f, 0.5f}, {std::nanf(""), 1.0f}, {1.5f, 1.5f}};
    for (const auto& c : cases) {
        SetUiScale(c[0]);
        ApplyUiScale(false);
        EXPECT_EQ(Tavrin::Ui::ReadAppearanceSettings().uiScale, c[1]);
    }
    // No base style yet: the style is untouched.
    EXPECT_FALSE(g_uiScaleBaseStyleReady);
}

TEST_F(ImGuiSetupTest, InitSetsBaseSizesThemeAndScale)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    // A display scale that is not a number has to end up as 1; otherwise it would spread into
    // every size multiplied by it.
    Tavrin::InitImGui(std::nanf(""));
    EXPECT_EQ(g_uiDpiScale, 1.0f);
    EXPECT_TRUE(g_uiScaleBaseStyleReady);
    EXPECT_EQ(g_appliedUiScale, 1.0f);

    const ImGuiStyle& style = ImGui::GetStyle();
    // Base sizes, then the theme's overrides.
    EXPECT_EQ(style.WindowPadding.x, 12.0f);
    EXPECT_EQ(style.WindowPadding.y, 10.0f);
    EXPECT_EQ(style.FramePadding.x, 6.0f);
    EXPECT_EQ(style.FramePadding.y, 10.0f);
    EXPECT_EQ(style.WindowRounding, 6.0f);
    EXPECT_EQ(style.ScrollbarSize, 14.0f);
    EXPECT_EQ(style.CellPadding.x, 10.0f);
    EXPECT_EQ(style.DisabledAlpha, 0.6f);
    EXPECT_EQ(style.WindowMenuButtonPosition, ImGuiDir_Right);
    EXPECT_EQ(style.WindowTitleAlign.x, 0.0f);

    // No font resources: the built-in font carries the text at 16 px and the
    // log font is missing.
    EXPECT_EQ(g_logFont, nullptr);
    ASSERT_NE(ImGui::GetIO().FontDefault, nullptr);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 16.0f);
    // The current font size is taken up when a frame begins, so the frame height can be measured
    // only after one has run: 16 of text plus 10 of padding above and below gives 36.
    ui.Frame([] { ImGui::Button("ok"); });
    EXPECT_EQ(ImGui::GetFrameHeight(), 36.0f);
}

TEST_F(ImGuiSetupTest, DisplayScaleMultipliesStyleAndFontSize)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(2.0f);
    EXPECT_EQ(g_uiDpiScale, 2.0f);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 20.0f);
    EXPECT_EQ(ImGui::GetStyle().ScrollbarSize, 28.0f);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 32.0f);
    // The base copy stays unscaled.
    EXPECT_EQ(g_uiScaleBaseStyle.FramePadding.y, 10.0f);
}

TEST_F(ImGuiSetupTest, ScaleRoundTripRestoresExactStartUpSizes)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    SetUiScale(1.0f);
    Tavrin::InitImGui(1.0f);
    const std::vector<float> startUp = StyleSizes(ImGui::GetStyle());
    ImFont* font = ImGui::GetIO().FontDefault;

    // The toolkit's own style scaling drops fractions, so 6 at 1.3 becomes 7 and cannot be scaled
    // back to 6. Going through uneven factors before returning to 1 shows that each step starts
    // from the base sizes and not from the previous result.
    const float steps[] = {1.5f, 1.3f, 0.7f, 1.9f, 1.0f};
    for (float scale : steps) {
        SetUiScale(scale);
        ApplyUiScale(false);
        EXPECT_EQ(g_appliedUiScale, scale);
        // The font record must stay at the same address through every rebuild, since callers hold
        // on to the pointer; its size alone changes.
        EXPECT_EQ(ImGui::GetIO().FontDefault, font);
        EXPECT_EQ(font->FontSize, 16.0f * scale);
    }
    EXPECT_EQ(StyleSizes(ImGui::GetStyle()), startUp);

    SetUiScale(1.5f);
    ApplyUiScale(false);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 15.0f);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 18.0f);
}

TEST_F(ImGuiSetupTest, ThemeChangeAfterRescaleKeepsNewColoursAndScale)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    SetUiScale(1.5f);
    ApplyUiScale(false);
    const std::vector<float> scaled = StyleSizes(ImGui::GetStyle());

    SetTheme(1, 0, 1);
    ApplyUiTheme();
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    EXPECT_NEAR(bg.x, 0.87f, 1e-5f);
    // The theme overrides some sizes as well as colours, so applying it has to end with the 1.5
    // scale in place exactly once, neither lost nor multiplied again.
    EXPECT_EQ(StyleSizes(ImGui::GetStyle()), scaled);

    // And a later rescale keeps the light colours.
    SetUiScale(1.0f);
    ApplyUiScale(false);
    EXPECT_NEAR(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.87f, 1e-5f);
}

TEST_F(ImGuiSetupTest, ScaleChangeInsideAFrameRebuildsFontsBeforeTheNextFrame)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    EXPECT_FALSE(Tavrin::UpdateUiFontAtlas()); // nothing to upload again yet
    ImFont* font = ImGui::GetIO().FontDefault;

    // The frame is opened and closed by hand so that the scale changes in the middle of it. Style
    // sizes follow at once, while the font keeps 16 pixels until the atlas is unlocked.
    ui.NewFrame();
    SetUiScale(2.0f);
    ApplyUiScale(false); // the atlas is locked during the frame
    EXPECT_EQ(font->FontSize, 16.0f);
    EXPECT_EQ(ImGui::GetStyle().FramePadding.y, 20.0f);
    ui.EndFrame();

    // The first call after the frame does the postponed build and returns true; the second has
    // nothing left to report. The renderer relies on that true to upload the texture again.
    EXPECT_TRUE(Tavrin::UpdateUiFontAtlas());
    EXPECT_FALSE(Tavrin::UpdateUiFontAtlas());
    EXPECT_EQ(ImGui::GetIO().FontDefault, font);
    EXPECT_EQ(font->FontSize, 32.0f);
    ui.Frame([] { ImGui::Text("scaled"); });
    EXPECT_EQ(ImGui::GetFontSize(), 32.0f);
}

TEST_F(ImGuiSetupTest, ScaleChangeBetweenFramesBuildsAtOnceAndStillReportsTheNewTexture)
{
    TavrinTest::HeadlessImGui ui({.builtInFont = false});
    Tavrin::InitImGui(1.0f);
    ui.Frame();
    EXPECT_FALSE(Tavrin::UpdateUiFontAtlas());

    // Outside a frame the atlas is rebuilt right away; the renderer must
    // still learn of it before the next frame, or it draws the new glyphs
    // from the old texture.
    SetUiScale(1.5f);
    ApplyUiScale(false);
    EXPECT_EQ(ImGui::GetIO().FontDefault->FontSize, 24.0f);
    // A later call that finds nothing to build must not swallow the report.
    ApplyUiTheme();
    // The build already happened inside ApplyUiScale, so this result is a remembered report and
    // not a sign of new work. Reading it clears it.
    EXPECT_TRUE(Tavrin::UpdateUiFontAtlas());
    EXPECT_FALSE(Tavrin::UpdateUiFontAtlas());
}

TEST_F(ImGuiSetupTest, LayoutFileLivesInTheApplicationDataFolder)
{
    {
        // Declared before the harness and therefore destroyed after it, so the folder is still
        // there while the harness shuts down.
        TavrinTest::TempAppData appData;
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        ASSERT_NE(ImGui::GetIO().IniFilename, nullptr);
        EXPECT_EQ(std::filesystem::path(ImGui::GetIO().IniFilename).filename(), "ui.ini");
    }
    {
        // A data folder that cannot be made: no layout file at all.
        TavrinTest::TempDir dir;
        // An ordinary file stands where the data folder should be, so no directory can be created
        // beneath it.
        const std::filesystem::path notAFolder = dir.path / "file";
        std::ofstream(notAFolder) << "x";
        const char* previous = std::getenv("XDG_DATA_HOME");
        // The value is copied because setenv may invalidate the pointer that getenv returned. The
        // pointer itself is later compared only with null, to tell an unset variable from an empty
        // one.
        const std::string saved = previous != nullptr ? previous : "";
        setenv("XDG_DATA_HOME", notAFolder.c_str(), 1);
        TavrinTest::HeadlessImGui ui({.builtInFont = false});
        Tavrin::InitImGui(1.0f);
        EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
        // With a null name the toolkit neither loads nor saves a layout, and frames must still
        // run.
        ui.Frames(2);
        if (previous != nullptr)
            setenv("XDG_DATA_HOME", saved.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
}

TEST(ImGuiCompatRanges, ExcludedCodePointsAreCutOut)
{
    struct Case {
        unsigned first, last;
        std::vector<ImWchar> exclude;
        std::vector<ImWchar> expected;
    };
    // Exclusions are inclusive first and last pairs ended by a zero. Taking 5-12 and 18-30 out of
    // 10-20 leaves 13-17, and a gap of one character is written as a pair of equal values, such as
    // 14, 14. An exclusion covering the whole range leaves nothing.
    const Case cases[] = {
        {0xE000, 0xF8FF, {0xE520, 0xE520, 0xE522, 0xE522, 0xE52A, 0xE52D, 0xE52F, 0xE530, 0},
         {0xE000, 0xE51F, 0xE521, 0xE521, 0xE523, 0xE529, 0xE52E, 0xE52E, 0xE531, 0xF8FF}},
        {10, 20, {0}, {10, 20}},
        {10, 20, {5, 12, 18, 30, 0}, {13, 17}},          // overlapping both ends
        {10, 20, {15, 16, 12, 13, 0}, {10, 11, 14, 14, 17, 20}}, // unsorted
        {10, 20, {1, 100, 0}, {}},
        {10, 20, {10, 20, 0}, {}},
    };
    for (const Case& c : cases) {
        ImVector<ImWchar> out;
        ImGuiCompat::AppendGlyphRangeExcluding(out, c.first, c.last, c.exclude.data());
        // The expected lists have no closing zero: the function appends pairs only, and ending the
        // list is left to its caller.
        EXPECT_EQ(std::vector<ImWchar>(out.begin(), out.end()), c.expected);
    }
}

} // namespace
