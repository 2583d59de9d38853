#include "support/HeadlessImGui.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One thing drawn over another, and the contrast it must keep.
struct Pair {
    std::string what;
    ImVec4 colour;
    ImVec4 behind;
    float ratio;
};

ImVec4 Alpha(ImVec4 c, float a)
{
    c.w = a;
    return c;
}

// Every text and every graphic that shows state, over what is behind it,
// in the colours the drawing takes from the theme (roles, toolkit colours
// and the colours derived for contrast).
std::vector<Pair> ThemePairs()
{
    const UiColors& r = g_uiColors;
    const UiContrastColors& d = g_uiContrastColors;
    const ImVec4* c = ImGui::GetStyle().Colors;
    const ImVec4 white(1, 1, 1, 1);
    std::vector<Pair> pairs;
    const auto add = [&](std::string what, ImVec4 colour, ImVec4 behind, float ratio) {
        behind.w = 1.0f;
        pairs.push_back({std::move(what), colour, behind, ratio});
    };
    const float text = kUiTextContrast;
    const float graphic = kUiGraphicContrast;

    // Text on the surfaces it is written on.
    const ImVec4 window = c[ImGuiCol_WindowBg];
    const struct {
        const char* name;
        ImVec4 colour;
    } surfaces[] = {{"window", window},
                    {"child", UiOver(c[ImGuiCol_ChildBg], window)},
                    {"popup", UiOver(c[ImGuiCol_PopupBg], window)},
                    {"group", r.groupBackground},
                    {"toast", r.toastBackground}};
    const struct {
        const char* name;
        ImVec4 colour;
    } texts[] = {{"Text", c[ImGuiCol_Text]},     {"TextDisabled", c[ImGuiCol_TextDisabled]},
                 {"text role", r.text},          {"muted text", r.mutedText},
                 {"error", r.error},             {"success", r.success},
                 {"info", r.info},               {"warning", r.warning},
                 {"port purple", d.portListPurple}};
    for (const auto& surface : surfaces)
        for (const auto& t : texts)
            add(std::string(t.name) + " on " + surface.name, t.colour, surface.colour, text);
    add("TextDisabled on a field", c[ImGuiCol_TextDisabled], UiOver(c[ImGuiCol_FrameBg], window), text);
    add("TextDisabled on a text input", c[ImGuiCol_TextDisabled], r.inputBackground, text);

    // Knobs: captions and values in TextDisabled, the arcs over the face
    // and over the track.
    for (const ImVec4& face : {r.frame, r.frameHovered, r.frameActive}) {
        const ImVec4 inner = UiMix(face, r.text, 0.06f);
        add("knob value text", c[ImGuiCol_TextDisabled], inner, text);
        for (const float f : {0.0f, 0.5f, 1.0f}) {
            add("knob arc at " + std::to_string(f), UiMix(d.knobArcLow, d.knobArcHigh, f), inner, graphic);
            add("second knob arc at " + std::to_string(f), UiMix(d.knobSecondaryArcLow, d.knobSecondaryArcHigh, f),
                inner, graphic);
        }
    }
    for (const float f : {0.0f, 0.5f, 1.0f})
        add("knob arc over its track at " + std::to_string(f), UiMix(d.knobArcLow, d.knobArcHigh, f), r.outline,
            graphic);

    // Piano keys.
    add("set white key", r.whiteKeyPressed, r.whiteKey, graphic);
    add("set black key", r.blackKeyPressed, r.blackKey, graphic);
    add("pressed white key", r.whiteKeyMark, r.whiteKey, graphic);
    add("pressed black key", r.blackKeyMark, r.blackKey, graphic);
    add("black key on white keys", r.blackKey, r.whiteKey, graphic);
    add("lines between white keys", d.whiteKeyOutline, r.whiteKey, graphic);
    add("keyboard edge on the window", d.whiteKeyOutline, window, graphic);
    for (const float f : {0.0f, 1.0f}) {
        add("lit white key", UiMix(d.litWhiteKeyLow, d.litWhiteKeyHigh, f), r.whiteKey, graphic);
        add("lit black key", UiMix(d.litBlackKeyLow, d.litBlackKeyHigh, f), r.blackKey, graphic);
    }
    add("pitch-class black key", d.pitchClassBlack, d.pitchClassWhite, graphic);
    add("pitch-class white key on", d.pitchClassWhiteSet, d.pitchClassWhite, graphic);
    add("pitch-class black key on", d.pitchClassBlackSet, d.pitchClassBlack, graphic);
    add("pitch-class black key on, over white keys", d.pitchClassBlackSet, d.pitchClassWhite, graphic);
    for (const ImVec4& fill : {d.pitchClassWhite, d.pitchClassBlack, d.pitchClassWhiteSet, d.pitchClassBlackSet})
        add("pitch-class key name", UiPitchClassLabelColor(fill), fill, text);

    // The key-colour buttons: each key shape stands out from the button
    // (by its fill or its outline), and the two keys from each other.
    const ImVec4 toolSurface = UiOver(Alpha(r.accent, 0.10f), window);
    add("key shapes' outline", d.keyGlyphOutline, toolSurface, graphic);
    add("white and black key shapes", d.keyGlyphBlack, d.keyGlyphWhite, graphic);

    // Pedal lamps and their labels, on the window.
    add("lit pedal lamp", d.pedalLampOn, window, text);
    add("unlit pedal lamp", d.pedalLampOff, window, text);

    // Arpeggiator lanes: values as bars on their group, step numbers on
    // either.
    const ImVec4 frameBg = UiOver(c[ImGuiCol_FrameBg], window);
    const ImVec4 stepGroup = UiOver(Alpha(r.accent, 0.24f), frameBg);
    add("step bar", d.stepBar, stepGroup, graphic);
    add("muted step bar", d.mutedStepBar, r.frame, graphic);
    add("step number on a bar", d.stepNumberOnBar, d.stepBar, text);
    add("step number on its group", d.stepNumberOnGroup, stepGroup, text);
    add("step number on a muted bar", d.stepNumberOnMutedBar, d.mutedStepBar, text);
    add("step number on a muted group", d.stepNumberOnMutedGroup, r.frame, text);

    // Curve graph: the curve along the plot and at its highlight's peak,
    // the handles, the labels, the dragged handle's label on its box.
    const ImVec4 graph = r.graphBackground;
    const ImVec4 left = UiGraphCurveColor(r.accent);
    const ImVec4 right = UiGraphCurveColor(UiMix(r.accent, white, 0.24f));
    add("curve on the left", left, graph, graphic);
    add("curve on the right", right, graph, graphic);
    add("curve under its highlight", UiMix(right, UiGraphHighlightTarget(), 0.55f), graph, graphic);
    add("curve handle ring", r.text, graph, graphic);
    add("graph labels", d.graphLabel, graph, text);
    add("dragged handle label", c[ImGuiCol_Text], d.graphTagBackground, text);

    // A selected tool button's outline on its own tinted surface.
    add("selected tool button", d.selectedToolOutline, UiOver(Alpha(r.accent, 0.18f), window), graphic);
    add("selected tool button in a group", d.selectedToolOutline, UiOver(Alpha(r.accent, 0.18f), r.groupBackground),
        graphic);
    return pairs;
}

// Every built-in theme, dark and light, with the default accent and with
// accents far from it: a pale one and a dark one.
TEST(ThemeContrast, EveryTextAndStateGraphicStandsOutInEveryTheme)
{
    TavrinTest::ResetUiFoundation();
    TavrinTest::HeadlessImGui ui;
    const ImVec4 accents[] = {ImVec4(0.38823530f, 0.64705884f, 1.0f, 1.0f), ImVec4(1.0f, 0.95f, 0.6f, 1.0f),
                              ImVec4(0.1f, 0.1f, 0.4f, 1.0f)};
    for (int theme = 0; theme <= 10; ++theme) {
        for (const ImVec4& accent : accents) {
            UiAppearanceSettings settings;
            settings.themeMode = IsUiThemeLight(static_cast<std::uint8_t>(theme)) ? 1 : 0;
            settings.darkTheme = settings.lightTheme = static_cast<std::uint8_t>(theme);
            settings.accentColor[0] = accent.x;
            settings.accentColor[1] = accent.y;
            settings.accentColor[2] = accent.z;
            ApplyUiTheme(settings);
            for (const Pair& pair : ThemePairs()) {
                const float ratio = UiContrastRatio(pair.colour, pair.behind);
                EXPECT_GE(ratio, pair.ratio) << "theme " << theme << ", accent " << accent.x << " " << accent.y
                                             << " " << accent.z << ": " << pair.what;
            }
        }
    }
    TavrinTest::RestoreUiFoundation();
}

// The contrast arithmetic itself: the ratio of black on white, and a colour
// pushed just far enough, in the direction that needs the smaller step.
TEST(ThemeContrast, ColoursAreMovedJustFarEnough)
{
    EXPECT_NEAR(UiContrastRatio(ImVec4(0, 0, 0, 1), ImVec4(1, 1, 1, 1)), 21.0f, 0.01f);
    EXPECT_NEAR(UiContrastRatio(ImVec4(0, 0, 0, 0.0f), ImVec4(1, 1, 1, 1)), 1.0f, 0.01f);
    const ImVec4 grey(0.5f, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(UiContrastRatio(UiWithContrast(grey, {ImVec4(1, 1, 1, 1)}, 3.0f), ImVec4(1, 1, 1, 1)),
              UiContrastRatio(grey, ImVec4(1, 1, 1, 1))); // already enough: unchanged
    const ImVec4 pale(0.8f, 0.8f, 0.9f, 1.0f);
    const ImVec4 onLight = UiWithContrast(pale, {ImVec4(0.9f, 0.9f, 0.9f, 1)}, 4.5f);
    EXPECT_NEAR(UiContrastRatio(onLight, ImVec4(0.9f, 0.9f, 0.9f, 1)), 4.5f, 0.05f);
    EXPECT_LT(UiLuminance(onLight), UiLuminance(pale)); // toward black, the shorter way
    const ImVec4 onDark = UiWithContrast(ImVec4(0.2f, 0.2f, 0.3f, 1), {ImVec4(0.1f, 0.1f, 0.1f, 1)}, 4.5f);
    EXPECT_GT(UiLuminance(onDark), UiLuminance(ImVec4(0.2f, 0.2f, 0.3f, 1)));
}

} // namespace
