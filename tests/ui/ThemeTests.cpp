/*
 * Checks the colour arithmetic behind the theme and the global state that applying a theme leaves
 * behind. The plain tests at the top call the colour functions directly. The fixture tests go
 * through Apply, which stores appearance settings and runs ApplyUiTheme, and then read the results
 * from g_uiColors, the ImGui style and the extra colour table. Expected values are either literals
 * or are rebuilt from the palette entries and the accent with UiMix. The last tests replace the
 * system appearance query and the clock, so choosing a side and limiting the queries can be tested
 * without a real desktop setting or real waiting.
 */
#include "support/HeadlessImGui.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace {

// Absolute tolerance per channel. It is smaller than one 8-bit step (1/255 is about 0.0039), so a
// colour that is off by a whole step still fails.
constexpr float kTolerance = 0.002f;

::testing::AssertionResult ColorNear(const ImVec4& actual, const ImVec4& expected, float tolerance = kTolerance)
{
    // Alpha counts like the other channels. A NaN in any channel makes its comparison false, so
    // the result is a failure and never an accidental match.
    if (std::fabs(actual.x - expected.x) <= tolerance && std::fabs(actual.y - expected.y) <= tolerance &&
        std::fabs(actual.z - expected.z) <= tolerance && std::fabs(actual.w - expected.w) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << actual.x << ", " << actual.y << ", " << actual.z << ", "
                                         << actual.w << "), want (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ", " << expected.w << ")";
}

// Alpha defaults to opaque, so a literal written with three numbers also demands an alpha of 1
// from the colour it is compared with.
ImVec4 Rgb(float r, float g, float b, float a = 1.0f)
{
    return ImVec4(r, g, b, a);
}

// `actual` is `given` itself or `given` moved part of the way to one of
// `targets`.
::testing::AssertionResult MovedToward(const ImVec4& actual, const ImVec4& given, std::initializer_list<ImVec4> targets)
{
    // For each target the mixing amount t is solved from one channel, then the whole colour is
    // rebuilt with it. Given (0.5, 0.25, 0) and target (1, 1, 1), an actual (0.6, 0.4, 0.2) has
    // spans 0.5, 0.75 and 1, so blue gives t = 0.2, and mixing by 0.2 reproduces all three
    // channels.
    for (const ImVec4& target : targets) {
        const float span[] = {target.x - given.x, target.y - given.y, target.z - given.z};
        const float moved[] = {actual.x - given.x, actual.y - given.y, actual.z - given.z};
        // The channel with the largest span divides by the largest number, which keeps rounding in
        // t small. A channel that given and target share would say nothing about t.
        int widest = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(span[i]) > std::fabs(span[widest]))
                widest = i;
        // When given and target have the same colour there is no span to divide by, so t becomes 0
        // and the check turns into a comparison with given.
        const float t = std::fabs(span[widest]) > 1e-6f ? moved[widest] / span[widest] : 0.0f;
        // The range check rejects moves away from the target or past it. Rebuilding all channels
        // rejects a colour that matches t in the widest channel only, and alpha has to follow the
        // mix too.
        if (t >= -kTolerance && t <= 1.0f + kTolerance && ColorNear(actual, UiMix(given, target, t), 0.005f))
            return ::testing::AssertionSuccess();
    }
    // Reached when no target fits. If this fails as well, the message shows given as the wanted
    // colour although a partial move would also have passed.
    return ColorNear(actual, given);
}

// `given` moved part of the way to black or to white (what the theme does to
// a text colour that would not read).
::testing::AssertionResult MovedTowardBlackOrWhite(const ImVec4& actual, const ImVec4& given)
{
    // Either direction passes, and so do the ends, pure black and pure white. This says nothing
    // about whether the colour moved far enough to read.
    return MovedToward(actual, given, {Rgb(0, 0, 0), Rgb(1, 1, 1)});
}

// Palette themes start at id 2, so P(6, 0) reads kThemePalettes[4].colors[0]. The built-in themes
// 0 and 1 have no entry here and must not be passed, since the index would be negative.
ImVec4 P(int theme, int entry)
{
    return UiPaletteColor(kThemePalettes[theme - 2].colors[entry]);
}

// Takes the colour by value, so the caller's constant or palette colour keeps its own alpha.
ImVec4 WithAlpha(ImVec4 c, float a)
{
    c.w = a;
    return c;
}

// These are the 8-bit values 99, 165 and 255 divided by 255.
const ImVec4 kDefaultAccent = Rgb(0.38823530f, 0.64705884f, 1.0f);

class ThemeTest : public ::testing::Test {
protected:
    // The fixture's members are constructed before SetUp and destroyed after TearDown, so the
    // headless ImGui exists during both calls.
    void SetUp() override { TavrinTest::ResetUiFoundation(); }
    void TearDown() override { TavrinTest::RestoreUiFoundation(); }

    // The modes used here are 0 for the dark side, 1 for the light side and 2 for following the
    // system; dark and light are the theme ids stored for each side. ApplyUiTheme takes no
    // arguments, so the settings must be written first. The accent's alpha is not stored, and
    // settings not named here keep their defaults.
    void Apply(std::uint8_t mode, std::uint8_t dark, std::uint8_t light, ImVec4 accent = kDefaultAccent)
    {
        UiAppearanceSettings s;
        s.themeMode = mode;
        s.darkTheme = dark;
        s.lightTheme = light;
        s.accentColor[0] = accent.x;
        s.accentColor[1] = accent.y;
        s.accentColor[2] = accent.z;
        Tavrin::Ui::WriteAppearanceSettings(s);
        ApplyUiTheme();
    }

    // Refers into the live style, so a reference kept across another Apply would show the new
    // theme's colour.
    const ImVec4& Style(ImGuiCol c) { return ImGui::GetStyle().Colors[c]; }

    TavrinTest::HeadlessImGui ui;
};

TEST(SecondaryAccent, TurnsTheHueAtTheAccentsBrightness)
{
    // The result gains red and loses green while blue stays at 1. Both colours have a luminance of
    // about 0.368, which the second check holds to 0.002.
    const ImVec4 second = ComputeSecondaryAccent(kDefaultAccent);
    EXPECT_TRUE(ColorNear(second, Rgb(0.624f, 0.593f, 1.0f), 0.005f));
    EXPECT_NEAR(UiLuminance(second), UiLuminance(kDefaultAccent), 0.002f);

    struct Case {
        ImVec4 accent;
        ImVec4 expected;
    };
    const Case unchanged[] = {
        {Rgb(0.5f, 0.5f, 0.5f), Rgb(0.5f, 0.5f, 0.5f)}, // no saturation: no hue to turn
        {Rgb(0, 0, 0), Rgb(0, 0, 0)},
        {Rgb(1, 1, 1), Rgb(1, 1, 1)},
    };
    for (const Case& c : unchanged)
        EXPECT_TRUE(ColorNear(ComputeSecondaryAccent(c.accent), c.expected, 0.001f));
}

TEST(ColorArithmetic, LuminanceAndPaletteValues)
{
    EXPECT_NEAR(UiLuminance(Rgb(1, 1, 1)), 1.0f, 1e-5f);
    EXPECT_NEAR(UiLuminance(Rgb(0, 0, 0)), 0.0f, 1e-6f);
    // The linear part below 0.04045 and the power part above it.
    EXPECT_NEAR(UiLuminance(Rgb(0.04f, 0.04f, 0.04f)), 0.04f / 12.92f, 1e-6f);
    // Above the threshold the curve is ((0.5 + 0.055) / 1.055) to the power 2.4, about 0.214. With
    // greys the channel weights add up to 1, so these checks cover the curve and not the
    // individual weights.
    EXPECT_NEAR(UiLuminance(Rgb(0.5f, 0.5f, 0.5f)), 0.21404f, 1e-4f);
    // The packed value is read as red, green, blue from the high byte down: 0xFF gives 1, 0x80
    // gives 128/255 and 0x00 gives 0. The palette colour comes out opaque.
    EXPECT_TRUE(ColorNear(UiPaletteColor(0xFF8000), Rgb(1.0f, 128.0f / 255.0f, 0.0f), 1e-6f));
    EXPECT_TRUE(ColorNear(UiMix(Rgb(0, 0, 0, 0), Rgb(1, 0.5f, 0.25f, 1), 0.5f), Rgb(0.5f, 0.25f, 0.125f, 0.5f), 1e-6f));
}

TEST(UiColorsRecord, IndexAndNameReachTheSameRole)
{
    // One role is written by index and read by name, the other the opposite way. The literal 33
    // pins the position of dropTarget, so inserting a role before it breaks this test. The
    // built-in tables are then read by index to catch entries that have slipped out of place.
    UiColors colors{};
    colors[UiColor_Accent] = Rgb(0.1f, 0.2f, 0.3f);
    colors.dropTarget = Rgb(0.4f, 0.5f, 0.6f);
    EXPECT_TRUE(ColorNear(colors.accent, Rgb(0.1f, 0.2f, 0.3f)));
    EXPECT_TRUE(ColorNear(colors[33], Rgb(0.4f, 0.5f, 0.6f)));
    EXPECT_TRUE(ColorNear(kDarkUiColors[UiColor_ToastBorder], Rgb(0.36f, 0.38f, 0.42f)));
    EXPECT_TRUE(ColorNear(kLightUiColors[UiColor_Extra17], Rgb(0.46f, 0.47f, 0.51f)));
}

TEST_F(ThemeTest, BuiltInDarkRolesAndStyleColours)
{
    Apply(0, 0, 1);
    const UiColors& r = g_uiColors;
    EXPECT_TRUE(ColorNear(r.text, Rgb(0.96f, 0.97f, 1.0f)));
    EXPECT_TRUE(MovedTowardBlackOrWhite(r.error, Rgb(1.0f, 0.52f, 0.52f)));
    EXPECT_TRUE(ColorNear(r.frame, Rgb(0.155f, 0.165f, 0.19f)));
    EXPECT_TRUE(ColorNear(r.frameActive, Rgb(0.205f, 0.22f, 0.255f)));
    EXPECT_TRUE(ColorNear(r.sliderGrab, Rgb(0.38f, 0.41f, 0.48f)));
    EXPECT_TRUE(ColorNear(r.extra25, Rgb(0, 0, 0, 64.0f / 255.0f)));
    EXPECT_TRUE(ColorNear(r.dropTarget, Rgb(1, 1, 0, 0.9f)));
    EXPECT_TRUE(ColorNear(r.accent, kDefaultAccent));
    EXPECT_TRUE(ColorNear(r.secondaryAccent, Rgb(0.624f, 0.593f, 1.0f), 0.005f));
    // Set keys: the design's mix, made to stand out from the key.
    EXPECT_TRUE(MovedTowardBlackOrWhite(r.whiteKeyPressed, UiMix(Rgb(1, 1, 1), kDefaultAccent, 0.4f)));
    // The mix before any contrast move is about (0.27, 0.43, 0.64): red, for example, is 0.1 + 0.6
    // * (0.388 - 0.1).
    EXPECT_TRUE(MovedTowardBlackOrWhite(r.blackKeyPressed, UiMix(Rgb(0.1f, 0.1f, 0.1f), kDefaultAccent, 0.6f)));

    // Backgrounds derived from the style colours just set.
    const ImVec4 child = Rgb(0.112f, 0.118f, 0.135f);
    // The lift toward white is small but well above the tolerance: red goes from 0.112 to about
    // 0.128.
    EXPECT_TRUE(ColorNear(r.groupBackground, UiMix(child, Rgb(1, 1, 1), 0.018f)));
    EXPECT_TRUE(ColorNear(r.graphBackground, UiMix(Rgb(0.09f, 0.095f, 0.11f), child, 0.5f)));

    // ImGui's own text is pure white here, while the text role checked above is slightly tinted,
    // so the two must not be assumed equal.
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_Text), Rgb(1, 1, 1)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_WindowBg), Rgb(0.09f, 0.095f, 0.11f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_FrameBg), r.frame));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_ScrollbarGrabHovered), r.frameHovered));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_CheckMark), kDefaultAccent));
    EXPECT_TRUE(ColorNear(Style(ImGuiCompat::kColTabSelected), Rgb(0.19f, 0.198f, 0.222f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCompat::kColNavCursor), kDefaultAccent));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_TextSelectedBg), WithAlpha(kDefaultAccent, 0.45f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_DragDropTarget), Rgb(1, 1, 0, 0.9f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_ModalWindowDimBg), Rgb(0, 0, 0, 0.45f)));
    // Colours 1.86 lacks live in our own table.
    using ImGuiCompat::ExtraColor;
    EXPECT_TRUE(ColorNear(ImGuiCompat::GetExtraColor(ExtraColor::DockingPreview), WithAlpha(kDefaultAccent, 0.7f)));
    EXPECT_TRUE(ColorNear(ImGuiCompat::GetExtraColor(ExtraColor::TabDimmedSelectedOverline),
                          WithAlpha(kDefaultAccent, 0.55f)));
    EXPECT_TRUE(ColorNear(ImGuiCompat::GetExtraColor(ExtraColor::DockingEmptyBg), Rgb(0.09f, 0.095f, 0.11f)));

    // Sizes of the theme; the frame padding gives a 36-pixel frame at 16 px.
    const ImGuiStyle& style = ImGui::GetStyle();
    EXPECT_EQ(style.WindowPadding.x, 12.0f);
    EXPECT_EQ(style.WindowRounding, 6.0f);
    EXPECT_EQ(style.FrameBorderSize, 0.0f);
    EXPECT_EQ(style.FramePadding.y, 10.0f);
}

TEST_F(ThemeTest, BuiltInLightDerivesFrameShadesFromTheAccent)
{
    // An accent far from the default makes a shade that was mixed from the default accent fail.
    const ImVec4 accent = Rgb(0.9f, 0.3f, 0.1f);
    Apply(1, 0, 1, accent);
    const UiColors& r = g_uiColors;
    const ImVec4 frame = Rgb(0.82f, 0.83f, 0.87f);
    const ImVec4 text = Rgb(0.12f, 0.13f, 0.16f);
    EXPECT_TRUE(ColorNear(r.text, text));
    // Worked out, the hovered frame is (0.828, 0.777, 0.793): green, for example, is 0.83 - 0.1 *
    // (0.83 - 0.3).
    EXPECT_TRUE(ColorNear(r.frameHovered, UiMix(frame, accent, 0.1f)));
    EXPECT_TRUE(ColorNear(r.frameActive, UiMix(frame, accent, 0.2f)));
    EXPECT_TRUE(ColorNear(r.sliderGrab, accent));
    EXPECT_TRUE(ColorNear(r.sliderGrabActive, UiMix(accent, text, 0.18f)));
    EXPECT_TRUE(ColorNear(r.dropTarget, Rgb(0.73f, 0.48f, 0.0f)));

    EXPECT_TRUE(ColorNear(Style(ImGuiCol_WindowBg), Rgb(0.87f, 0.88f, 0.91f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_FrameBg), Rgb(0.93f, 0.93f, 0.96f)));
    // The style mixes 0.12 of the accent into the frame role's colour, not into FrameBg, and more
    // than the role's own 0.1. In green the two amounts differ by about 0.011, which the tolerance
    // can tell apart.
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_FrameBgHovered), UiMix(frame, accent, 0.12f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_TitleBgCollapsed), Rgb(0.87f, 0.88f, 0.91f, 0.85f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_Header), frame));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_SeparatorActive), r.sliderGrabActive));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_NavWindowingHighlight), WithAlpha(accent, 0.35f)));
    EXPECT_TRUE(ColorNear(ImGuiCompat::GetExtraColor(ImGuiCompat::ExtraColor::DockingPreview), WithAlpha(accent, 0.25f)));
}

TEST_F(ThemeTest, EveryPaletteFillsRolesAndStyleFromItsColours)
{
    // Ids 2 to 10 are the ones P maps to palette entries 0 to 8.
    for (int theme = 2; theme <= 10; ++theme) {
        SCOPED_TRACE(theme);
        const bool light = kThemePalettes[theme - 2].light != 0;
        EXPECT_EQ(IsUiThemeLight(static_cast<std::uint8_t>(theme)), light);
        // Picked on the side it is not made for: its own lightness decides.
        Apply(light ? 0 : 1, static_cast<std::uint8_t>(theme), static_cast<std::uint8_t>(theme));
        const UiColors& r = g_uiColors;
        // Text: the palette's colour, moved only where it would not read
        // (the contrast test checks how far); fills that text is written on
        // faded toward the window as far as it needs.
        const ImVec4 window = P(theme, 0);
        EXPECT_TRUE(MovedTowardBlackOrWhite(r.text, P(theme, 3)));
        EXPECT_TRUE(MovedTowardBlackOrWhite(Style(ImGuiCol_Text), P(theme, 3)));
        EXPECT_TRUE(MovedTowardBlackOrWhite(r.error, P(theme, 8)));
        EXPECT_TRUE(MovedTowardBlackOrWhite(r.warning, P(theme, 11)));
        EXPECT_TRUE(MovedToward(r.frame, P(theme, 12), {window}));
        EXPECT_TRUE(ColorNear(r.inputBackground, P(theme, 19)));
        EXPECT_TRUE(ColorNear(r.toastBorder, P(theme, 2)));
        EXPECT_TRUE(ColorNear(Style(ImGuiCol_WindowBg), P(theme, 0)));
        EXPECT_TRUE(ColorNear(Style(ImGuiCol_ScrollbarGrabActive), P(theme, 7)));
        EXPECT_TRUE(MovedToward(Style(ImGuiCol_Button), P(theme, 12), {window}));
        // The palette's own flag selects the expectations, because light palettes take hover,
        // active and slider shades from the accent while dark ones carry their own entries for
        // them.
        if (light) {
            // P13 to P16 are not used: the accent decides.
            EXPECT_TRUE(MovedToward(r.frameHovered, UiMix(P(theme, 12), kDefaultAccent, 0.1f), {window}));
            EXPECT_TRUE(MovedToward(r.frameActive, UiMix(P(theme, 12), kDefaultAccent, 0.2f), {window}));
            EXPECT_TRUE(ColorNear(r.sliderGrab, kDefaultAccent));
            EXPECT_TRUE(ColorNear(r.whiteKey, P(theme, 0)));
            EXPECT_TRUE(ColorNear(r.keyOutline, P(theme, 7)));
            EXPECT_TRUE(ColorNear(r.toastBackground, P(theme, 0)));
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_ChildBg), P(theme, 0)));
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_FrameBg), UiMix(P(theme, 1), P(theme, 0), 0.5f)));
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_ModalWindowDimBg), WithAlpha(P(theme, 0), 0.35f)));
        } else {
            EXPECT_TRUE(MovedToward(r.frameHovered, P(theme, 13), {window}));
            EXPECT_TRUE(MovedToward(r.frameActive, P(theme, 14), {window}));
            EXPECT_TRUE(ColorNear(r.sliderGrab, P(theme, 15)));
            EXPECT_TRUE(ColorNear(r.sliderGrabActive, P(theme, 16)));
            EXPECT_TRUE(ColorNear(r.whiteKey, Rgb(1, 1, 1)));
            EXPECT_TRUE(ColorNear(r.toastBackground, P(theme, 1)));
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_ChildBg), UiMix(P(theme, 0), P(theme, 1), 0.4f)));
            // Two mixes in a row: a border colour 0.45 of the way from P1 to P2, then half of that
            // blended into the window colour.
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_TableBorderLight),
                                  UiMix(P(theme, 0), UiMix(P(theme, 1), P(theme, 2), 0.45f), 0.5f)));
            EXPECT_TRUE(ColorNear(Style(ImGuiCol_ModalWindowDimBg), WithAlpha(P(theme, 0), 0.55f)));
        }
    }
}

TEST_F(ThemeTest, ThemeIdDecidesNotTheSideAndUnknownIdsAreDark)
{
    // Light system appearance, but the light side's theme is the dark one.
    Tavrin::Ui::SetPrefersLightThemeForTesting([] { return true; });
    // Mode 2 with a light answer picks the second id, 0, which is the built-in dark theme. Palette
    // 4 would show up instead if the dark side had been taken.
    Apply(2, 4, 0);
    EXPECT_TRUE(ColorNear(g_uiColors.text, Rgb(0.96f, 0.97f, 1.0f)));
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_WindowBg), Rgb(0.09f, 0.095f, 0.11f)));

    // darkTheme 11 and a theme mode of 7 both give the built-in dark theme.
    Apply(0, 11, 3);
    // 11 is one past the last palette id. The other side holds palette 3, so taking the wrong side
    // would fail too.
    EXPECT_TRUE(ColorNear(g_uiColors.frame, Rgb(0.155f, 0.165f, 0.19f)));
    Apply(7, 0, 1);
    EXPECT_TRUE(ColorNear(g_uiColors.frame, Rgb(0.155f, 0.165f, 0.19f)));

    // Follow the system, dark answer: the dark side's palette.
    Tavrin::Ui::SetPrefersLightThemeForTesting([] { return false; });
    Apply(2, 6, 1);
    EXPECT_TRUE(ColorNear(Style(ImGuiCol_WindowBg), P(6, 0)));
}

TEST_F(ThemeTest, AccentOutsideTheColourRangeIsClamped)
{
    // 2 is clamped to 1, and both NaN and -1 become 0. NaN needs its own handling, since ordinary
    // comparisons with it are false and a plain clamp can let it through.
    Apply(0, 0, 1, Rgb(2.0f, NAN, -1.0f));
    EXPECT_TRUE(ColorNear(g_uiColors.accent, Rgb(1, 0, 0)));
    EXPECT_FALSE(std::isnan(g_uiColors.secondaryAccent.x));
}

TEST_F(ThemeTest, SystemAppearanceIsAskedAtMostOncePerSecond)
{
    // Both hooks capture these locals by reference, so changing now or light between calls steers
    // the next check without installing the hooks again. The clock counts in milliseconds.
    std::int64_t now = 5000;
    int asked = 0;
    bool light = false;
    Tavrin::Ui::SetThemeClockForTesting([&] { return now; });
    Tavrin::Ui::SetPrefersLightThemeForTesting([&] {
        ++asked;
        return light;
    });

    // Not following the system: never asked.
    Apply(0, 0, 1);
    asked = 0;
    EXPECT_FALSE(Tavrin::Ui::CheckSystemAppearance());
    EXPECT_EQ(asked, 0);

    Apply(2, 0, 1);
    // Applying a theme in mode 2 asks the system itself, so the counter restarts to count only
    // what CheckSystemAppearance does.
    asked = 0;
    // The first frame asks and remembers the answer.
    EXPECT_FALSE(Tavrin::Ui::CheckSystemAppearance());
    EXPECT_EQ(asked, 1);
    light = true;
    // The last question was at 5000. At 5999 the changed answer goes unnoticed because nobody
    // asks; at 6000 a full second has passed and the question is allowed again.
    now += 999;
    EXPECT_FALSE(Tavrin::Ui::CheckSystemAppearance());
    EXPECT_EQ(asked, 1);
    now += 1;
    // A changed answer re-applies the theme at once (asked again by it).
    EXPECT_TRUE(Tavrin::Ui::CheckSystemAppearance());
    EXPECT_TRUE(ColorNear(g_uiColors.text, Rgb(0.12f, 0.13f, 0.16f)));
    // The number of questions asked while the theme is re-applied is left open, so the next check
    // counts from here. One second later exactly one more question is expected, and the unchanged
    // answer reports no change.
    const int afterChange = asked;
    now += 1000;
    EXPECT_FALSE(Tavrin::Ui::CheckSystemAppearance());
    EXPECT_EQ(asked, afterChange + 1);
}

} // namespace
