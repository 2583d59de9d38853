// Themes and colour roles. A theme fills two tables: the toolkit's style
// colours and `g_uiColors`, the program's own 34 colour roles that every
// custom-drawn widget reads (knobs, tool buttons, callouts, the piano
// keyboard, graphs, toasts). Main thread only.
#pragma once

#include "ui/UiSettingsAccess.h"
#include "ui/UiThemeTypes.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>

// Role numbers of `UiColors`, for code that reads the roles by index.
enum UiColorRole : int {
    UiColor_GroupBackground = 0,
    UiColor_GraphBackground = 1,
    UiColor_Text = 2,
    UiColor_Error = 3,
    UiColor_Success = 4,
    UiColor_Info = 5,
    UiColor_Warning = 6,
    UiColor_Accent = 7,
    UiColor_SecondaryAccent = 8,
    UiColor_Frame = 9,
    UiColor_FrameActive = 10,
    UiColor_FrameHovered = 11,
    UiColor_SliderGrab = 12,
    UiColor_SliderGrabActive = 13,
    UiColor_MutedText = 14,
    UiColor_Outline = 15,
    UiColor_InputBackground = 16,
    UiColor_Extra17 = 17,
    UiColor_WhiteKey = 18,
    UiColor_WhiteKeyMark = 19,
    UiColor_WhiteKeyPressed = 20,
    UiColor_BlackKey = 21,
    UiColor_BlackKeyMark = 22,
    UiColor_BlackKeyPressed = 23,
    UiColor_KeyOutline = 24,
    UiColor_Extra25 = 25,
    UiColor_Extra26 = 26,
    UiColor_ToastBackground = 27,
    UiColor_ToastBorder = 28,
    UiColor_Extra29 = 29,
    UiColor_Extra30 = 30,
    UiColor_Extra31 = 31,
    UiColor_Extra32 = 32,
    UiColor_DropTarget = 33,
    UiColor_Count = 34,
};

// The 34 colour roles (red, green, blue, alpha in 0..1), by name or by index.
struct UiColors {
    ImVec4 groupBackground;
    ImVec4 graphBackground;
    ImVec4 text;
    ImVec4 error;
    ImVec4 success;
    ImVec4 info;
    ImVec4 warning;
    ImVec4 accent;
    ImVec4 secondaryAccent;
    ImVec4 frame;
    ImVec4 frameActive;
    ImVec4 frameHovered;
    ImVec4 sliderGrab;
    ImVec4 sliderGrabActive;
    ImVec4 mutedText;
    ImVec4 outline;
    ImVec4 inputBackground;
    ImVec4 extra17;
    ImVec4 whiteKey;
    ImVec4 whiteKeyMark;
    ImVec4 whiteKeyPressed;
    ImVec4 blackKey;
    ImVec4 blackKeyMark;
    ImVec4 blackKeyPressed;
    ImVec4 keyOutline;
    ImVec4 extra25;
    ImVec4 extra26;
    ImVec4 toastBackground;
    ImVec4 toastBorder;
    ImVec4 extra29;
    ImVec4 extra30;
    ImVec4 extra31;
    ImVec4 extra32;
    ImVec4 dropTarget;

    static constexpr int kCount = UiColor_Count;

    // Role by index; an index outside 0..33 is a programming error.
    ImVec4& operator[](int role);
    const ImVec4& operator[](int role) const;
};

// The live roles; valid from the first ApplyUiTheme on.
extern UiColors g_uiColors;

// Colours the drawing derives from the roles where a colour the design fixes
// would fall short of the contrast every theme keeps (kUiTextContrast for
// text, kUiGraphicContrast for a graphic that shows state, each against what
// is behind it). Filled by ApplyUiTheme with the roles; main thread only.
struct UiContrastColors {
    // A knob's value arc at the start and at the end of its range (the arc
    // between them is mixed by the value's fraction), and the second arc.
    ImVec4 knobArcLow, knobArcHigh;
    ImVec4 knobSecondaryArcLow, knobSecondaryArcHigh;
    // The lines between white piano keys and around the keyboard.
    ImVec4 whiteKeyOutline;
    // Notes lit on the keyboard, from velocity 0 to 127, on white and black
    // keys.
    ImVec4 litWhiteKeyLow, litWhiteKeyHigh, litBlackKeyLow, litBlackKeyHigh;
    // The pitch-class keyboard (global scale): keys that are off and on.
    ImVec4 pitchClassWhite, pitchClassBlack, pitchClassWhiteSet, pitchClassBlackSet;
    // The key shapes of the "select white keys" and "select black keys"
    // buttons, and their outline.
    ImVec4 keyGlyphWhite, keyGlyphBlack, keyGlyphOutline;
    // Pedal lamps and their labels, lit and unlit.
    ImVec4 pedalLampOn, pedalLampOff;
    // Arpeggiator lanes: bars and step numbers over bars and over the group's
    // background, for steps that play and muted ones.
    ImVec4 stepBar, mutedStepBar;
    ImVec4 stepNumberOnBar, stepNumberOnGroup, stepNumberOnMutedBar, stepNumberOnMutedGroup;
    // Curve graph: grid lines, axis labels, the handle-drag label's box.
    ImVec4 graphGridMinor, graphGridMajor, graphLabel, graphTagBackground, graphTagBorder;
    // Text in the port list's purple (loopback ports).
    ImVec4 portListPurple;
    // Text (and a tool button's glyph) in the accent.
    ImVec4 accentText;
    // Quiet text: live text drawn quieter than the rest (knob captions and
    // values, folded section headers, labels of tabs behind another, menu
    // shortcuts, field hints, notes, resting glyphs). It keeps text contrast
    // on everything it is written on; only disabled text is quieter.
    ImVec4 quietText;
    // The outline of a selected tool button.
    ImVec4 selectedToolOutline;
    // A tooltip's background (opaque).
    ImVec4 tooltipBackground;
    // The most alpha the accent tints of tool buttons, knob panels and
    // header icons take (their strongest is 0.24), so that text stays
    // legible on them.
    float accentTintMaxAlpha = 1.0f;
    // The toolkit's alpha for disabled controls: the style's designed one,
    // raised where their text would fall below kUiDisabledTextContrast and
    // lowered (as far as that allows) where it would read as loud as quiet
    // text.
    float disabledAlpha = 0.6f;
};
extern UiContrastColors g_uiContrastColors;

// The name written on a pitch-class key of `fill`: the darker or the
// brighter of the two label colours, whichever reads better on it.
ImVec4 UiPitchClassLabelColor(const ImVec4& fill);
// The colour a curve of `colour` is drawn in on the graph background, and
// the colour its sweeping highlight moves toward (away from the background).
ImVec4 UiGraphCurveColor(const ImVec4& colour);
ImVec4 UiGraphHighlightTarget();
// The two built-in base records. Roles 0, 1, 7, 8, 20 and 23 (and 10 to 13 on
// the light side) are placeholders that ApplyUiTheme always replaces.
extern const UiColors kDarkUiColors;
extern const UiColors kLightUiColors;

// Set by the theme controls when a theme setting changed; the frame driver
// clears it and calls ApplyUiTheme at the start of the next frame.
extern bool g_uiThemeChangePending;

// One named palette (themes 2 to 10): a light flag and 20 colours stored as
// 0x00RRGGBB. The entries' uses: P0 window background, P1 raised background,
// P2 strong line, P3 text, P4 disabled text, P5-P7 scrollbar grab (normal,
// hovered, active), P8 red, P9 green, P10 blue, P11 orange, P12 frame, P13
// frame hovered, P14 frame active, P15-P16 slider grab (dark palettes only),
// P17 muted text, P18 outline, P19 input background.
struct ThemePalette {
    std::uint8_t light;
    std::uint8_t padding[3];
    std::uint32_t colors[20];
};

inline constexpr int kThemePaletteCount = 9;
extern const ThemePalette kThemePalettes[kThemePaletteCount];

// The localisation key of each theme's label, by UiTheme value.
extern const char* const kUiThemeLabelKeys[kUiThemeCount];

// Rebuilds g_uiColors and the toolkit style (current context) from the live
// settings, then re-applies the interface scale (ApplyUiScale(true)).
void ApplyUiTheme();
// The same from the given settings; the scale step still reads the live
// settings.
void ApplyUiTheme(const UiAppearanceSettings& settings);

// The toolkit style colours of the dark and light side. They read
// g_uiColors, so they run after the roles are filled.
void SetupDarkTheme(ImGuiStyle& style);
void SetupLightTheme(ImGuiStyle& style);

// ---- Colour arithmetic (shared with custom drawing) -----------------------

// a + (b - a) * t, channel by channel (alpha included).
ImVec4 UiMix(const ImVec4& a, const ImVec4& b, float t);
// Relative luminance of the colour's sRGB channels.
float UiLuminance(const ImVec4& c);
// 0x00RRGGBB as an opaque colour.
ImVec4 UiPaletteColor(std::uint32_t rgb);
// The second accent: the accent's hue turned by 30 degrees, at the accent's
// luminance (alpha 1).
ImVec4 ComputeSecondaryAccent(const ImVec4& accent);
// Whether the theme is a light one (the light flag of a palette; for other
// ids: exactly when it is 1).
bool IsUiThemeLight(std::uint8_t theme);

// ---- Contrast ------------------------------------------------------------------

// The minimum contrast ratios the themes keep: text against what is behind
// it, and a graphic that shows state (a value arc, a lit lamp, a selected
// key) against what is behind it.
inline constexpr float kUiTextContrast = 4.5f;
inline constexpr float kUiGraphicContrast = 3.0f;
// Disabled text (the toolkit's TextDisabled, a disabled control's faded
// text) stays legible at this contrast, and TextDisabled stays less
// prominent than text: the luminance step from the background to text is at
// least this many times the step to disabled text. Disabled text also stays
// quieter than quiet text, by at least the second step (TextDisabled) or at
// all (a disabled control's faded text).
inline constexpr float kUiDisabledTextContrast = 3.0f;
inline constexpr float kUiDisabledTextStep = 1.4f;
inline constexpr float kUiDisabledQuietStep = 1.2f;

// `colour` drawn over the opaque `behind` (its alpha blended away).
ImVec4 UiOver(const ImVec4& colour, const ImVec4& behind);
// The contrast ratio (1 to 21) of `colour` drawn over the opaque `behind`,
// as the screen shows them (8 bits a channel).
float UiContrastRatio(const ImVec4& colour, const ImVec4& behind);
// `colour` (made opaque over the first of `behind`) moved toward black or
// toward white, whichever needs the smaller step, just far enough to reach
// `ratio` against every colour of `behind` (opaque); unchanged when it
// already does. When neither direction reaches it, the step that comes
// closest.
ImVec4 UiWithContrast(const ImVec4& colour, std::span<const ImVec4> behind, float ratio);
ImVec4 UiWithContrast(const ImVec4& colour, std::initializer_list<ImVec4> behind, float ratio);
// The colour a tag (an icon and a text on a plate of `colour` at
// kUiTagPlateAlpha) writes in: `colour` moved just far enough to reach text
// contrast on its plate over the window, a panel, a group or a popup.
inline constexpr float kUiTagPlateAlpha = 0.14f;
ImVec4 UiTagTextColor(const ImVec4& colour);
// The colour of live text drawn quietly (see UiContrastColors::quietText):
// the quiet text colour; prominent text (hovered), and quiet text inside a
// disabled block, whose alpha already quiets it, is Text: the quiet colour
// faded once more would not read. TextDisabled is for disabled text alone.
ImVec4 UiQuietTextColor(bool prominent = false);
ImU32 UiQuietTextColorU32(bool prominent = false);
// The toolkit draws some live text of its items in TextDisabled (a menu
// entry's shortcut, a text field's hint): around such a call, pushes
// TextDisabled as UiQuietTextColor(); the caller pops one style colour.
void UiPushQuietTextAsToolkitDisabled();
// The accent at `alpha` as a tint under text (tool buttons, knob panels,
// header icons): the alpha capped where the accent would leave text short of
// its contrast.
ImVec4 UiAccentTint(float alpha);

namespace Tavrin::Ui {

// Follow-the-system mode: call once per frame. While the settings' theme
// mode is 2, asks the desktop's appearance at most once per second (the
// first frame asks at once) and, when the answer changed since the last one,
// re-applies the theme. Returns whether the theme was re-applied.
bool CheckSystemAppearance();
// Seconds until CheckSystemAppearance asks the system again (0 when it
// would now), or nothing while the theme does not follow the system.
std::optional<double> SecondsUntilSystemAppearanceCheck();

// Test hooks: the steady clock in milliseconds used by CheckSystemAppearance,
// the appearance query used by the theme (null restores the real ones), and
// a reset of this unit's state (roles, pending flag, the appearance check).
void SetThemeClockForTesting(std::function<std::int64_t()> nowMs);
void SetPrefersLightThemeForTesting(std::function<bool()> query);
void ResetThemeForTesting();

} // namespace Tavrin::Ui
