#include "support/HeadlessImGui.h"
#include "ui/Theme.h"
#include "ui/UiTestState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a colour drawn over another must keep: text contrast (quiet text
// too, which is never louder than text), the contrast of a graphic that
// shows state, or that of disabled text, which also stays
// less prominent than text and than quiet text on the same background
// (TextDisabled by a clear step, a disabled control's faded text at all).
enum class Need { Text, Quiet, Graphic, Disabled, DisabledControl };

// One thing drawn over another, and the contrast it must keep.
struct Pair {
    std::string what;
    ImVec4 colour;
    ImVec4 behind;
    Need need;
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
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4* c = style.Colors;
    const ImVec4 white(1, 1, 1, 1);
    std::vector<Pair> pairs;
    const auto add = [&](std::string what, ImVec4 colour, ImVec4 behind, Need need) {
        behind.w = 1.0f;
        pairs.push_back({std::move(what), colour, behind, need});
    };
    const Need text = Need::Text;
    const Need graphic = Need::Graphic;
    struct Named {
        std::string name;
        ImVec4 colour;
    };

    // The surfaces windows, panels and popups draw on, and what the toolkit
    // and the program's widgets lay over them.
    const ImVec4 window = Alpha(c[ImGuiCol_WindowBg], 1.0f);
    const auto over = [&](ImGuiCol col, const ImVec4& under) { return UiOver(c[col], under); };
    const std::vector<Named> bases = {{"window", window},
                                      {"child", over(ImGuiCol_ChildBg, window)},
                                      {"popup", over(ImGuiCol_PopupBg, window)},
                                      {"group", r.groupBackground}};
    std::vector<Named> surfaces = bases;
    surfaces.push_back({"toast", r.toastBackground});
    surfaces.push_back({"menu and status bar", over(ImGuiCol_MenuBarBg, window)});
    surfaces.push_back({"title bar", over(ImGuiCol_TitleBg, window)});
    surfaces.push_back({"active title bar", over(ImGuiCol_TitleBgActive, window)});
    surfaces.push_back({"collapsed title bar", over(ImGuiCol_TitleBgCollapsed, window)});
    surfaces.push_back({"table header", over(ImGuiCol_TableHeaderBg, window)});
    surfaces.push_back({"text field", r.inputBackground});
    for (const Named& base : bases)
        surfaces.push_back({"alternate row on " + base.name, over(ImGuiCol_TableRowBgAlt, base.colour)});
    // Where the toolkit's text is also written: header rows tinted with it,
    // and fills that show state.
    std::vector<Named> written = surfaces;
    for (const Named& base : bases)
        for (const float a : {0.035f, 0.055f})
            written.push_back({"text-tinted header row on " + base.name, UiOver(Alpha(c[ImGuiCol_Text], a), base.colour)});
    for (const auto& [name, col] : std::vector<std::pair<std::string, ImGuiCol>>{
             {"open menu / header", ImGuiCol_Header},
             {"hovered row", ImGuiCol_HeaderHovered},
             {"pressed row", ImGuiCol_HeaderActive},
             {"button", ImGuiCol_Button},
             {"hovered button", ImGuiCol_ButtonHovered},
             {"pressed button", ImGuiCol_ButtonActive},
             {"field", ImGuiCol_FrameBg},
             {"hovered field", ImGuiCol_FrameBgHovered},
             {"active field", ImGuiCol_FrameBgActive},
             {"hovered tab", ImGuiCol_TabHovered},
             {"selected tab", ImGuiCol_TabActive},
             {"selected tab, other pane", ImGuiCol_TabUnfocusedActive}})
        written.push_back({name, over(col, window)});
    written.push_back({"tooltip", d.tooltipBackground});
    for (const ImVec4& field : {over(ImGuiCol_FrameBg, window), r.inputBackground})
        written.push_back({"selected text", over(ImGuiCol_TextSelectedBg, field)});
    const ImVec4 faces[] = {UiMix(r.frame, r.text, 0.06f), UiMix(r.frameHovered, r.text, 0.06f),
                            UiMix(r.frameActive, r.text, 0.06f)};
    for (const ImVec4& face : faces)
        written.push_back({"knob face", face});
    written.push_back({"highlighted popup header", r.frameHovered});
    for (const Named& base : bases) {
        for (const float a : {0.10f, 0.18f, 0.24f})
            written.push_back({"tool button tint " + std::to_string(a) + " on " + base.name,
                               UiOver(UiAccentTint(a), base.colour)});
        for (const ImVec4& colour : {r.info, r.warning, r.accent})
            written.push_back({"callout on " + base.name, UiOver(Alpha(colour, 0.10f), base.colour)});
    }

    // Text: the toolkit's and the custom-drawn on all of it, the coloured
    // roles on the surfaces, tags on their own plates.
    for (const Named& behind : written) {
        add("Text on " + behind.name, c[ImGuiCol_Text], behind.colour, text);
        add("text role on " + behind.name, r.text, behind.colour, text);
    }
    const std::vector<Named> coloured = {{"muted text", r.mutedText}, {"error", r.error},
                                         {"success", r.success},      {"info", r.info},
                                         {"warning", r.warning},      {"port purple", d.portListPurple}};
    std::vector<Named> colouredOn = surfaces;
    colouredOn.push_back({"hovered row", over(ImGuiCol_HeaderHovered, window)});
    colouredOn.push_back({"highlighted popup header", r.frameHovered});
    for (const Named& behind : colouredOn)
        for (const Named& t : coloured)
            add(t.name + " on " + behind.name, t.colour, behind.colour, text);
    // The accent as text, and as a tool button's glyph on the button's tint.
    for (const Named& surface : surfaces)
        add("accent text on " + surface.name, d.accentText, surface.colour, text);
    for (const Named& base : bases)
        for (const float a : {0.10f, 0.18f, 0.24f})
            add("accent glyph on a tool button on " + base.name, d.accentText, UiOver(UiAccentTint(a), base.colour),
                text);
    for (const ImVec4& colour : {r.accent, r.warning, r.success, r.info, r.error})
        for (const Named& base : bases)
            add("tag on " + base.name, UiTagTextColor(colour), UiOver(Alpha(colour, kUiTagPlateAlpha), base.colour),
                text);

    // Quiet text, which is live: knob captions and values (on the face, on
    // a knob panel's tint), folded section headers (on their text-tinted
    // row), labels of tabs behind another, menu shortcuts (also on a hovered
    // or pressed row), field hints (also in a hovered or active field),
    // notes and resting glyphs. Disabled text is written on the same
    // surfaces (TextDisabled), and a disabled control's text is faded with
    // its fill by the disabled alpha.
    std::vector<Named> quiet = bases;
    for (const char* name : {"menu and status bar", "title bar", "active title bar", "text field"})
        for (const Named& surface : surfaces)
            if (surface.name == name)
                quiet.push_back(surface);
    quiet.push_back({"tab", over(ImGuiCol_Tab, window)});
    quiet.push_back({"tab, other pane", over(ImGuiCol_TabUnfocused, window)});
    quiet.push_back({"field (hint)", over(ImGuiCol_FrameBg, window)});
    quiet.push_back({"hovered row (shortcut)", over(ImGuiCol_HeaderHovered, window)});
    for (const ImVec4& face : faces)
        quiet.push_back({"knob face", face});
    for (const Named& base : bases) {
        for (const float a : {0.10f, 0.18f})
            quiet.push_back({"knob panel tint on " + base.name, UiOver(UiAccentTint(a), base.colour)});
        for (const float a : {0.035f, 0.055f})
            quiet.push_back({"knob grid header on " + base.name, UiOver(Alpha(c[ImGuiCol_Text], a), base.colour)});
    }
    std::vector<Named> live = quiet;
    for (const Named& base : bases)
        for (const auto& [name, col] : std::vector<std::pair<std::string, ImGuiCol>>{
                 {"field (hint)", ImGuiCol_FrameBg},
                 {"hovered field (hint)", ImGuiCol_FrameBgHovered},
                 {"active field (hint)", ImGuiCol_FrameBgActive},
                 {"selected row (shortcut)", ImGuiCol_Header},
                 {"hovered row (shortcut)", ImGuiCol_HeaderHovered},
                 {"pressed row (shortcut)", ImGuiCol_HeaderActive},
                 {"button", ImGuiCol_Button}})
            live.push_back({name + " on " + base.name, over(col, base.colour)});
    for (const Named& surface : surfaces)
        if (surface.name == "table header" || surface.name.starts_with("alternate row"))
            live.push_back(surface);
    for (const Named& behind : live)
        add("quiet text on " + behind.name, d.quietText, behind.colour, Need::Quiet);
    for (const Named& behind : quiet)
        add("TextDisabled on " + behind.name, c[ImGuiCol_TextDisabled], behind.colour, Need::Disabled);
    const float faded = style.DisabledAlpha;
    for (const Named& base : bases)
        for (const ImVec4& fill : {ImVec4(0, 0, 0, 0), c[ImGuiCol_Button], c[ImGuiCol_FrameBg], faces[0],
                                   UiAccentTint(0.10f)})
            add("disabled control's text on " + base.name, Alpha(c[ImGuiCol_Text], c[ImGuiCol_Text].w * faded),
                UiOver(Alpha(fill, fill.w * faded), base.colour), Need::DisabledControl);

    // Knobs: captions and values in TextDisabled, the arcs over the face
    // and over the track.
    for (const ImVec4& face : {r.frame, r.frameHovered, r.frameActive}) {
        const ImVec4 inner = UiMix(face, r.text, 0.06f);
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
    const ImVec4 toolSurface = UiOver(UiAccentTint(0.10f), window);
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
    for (const Named& base : bases)
        if (base.name != "popup")
            add("visualizer scale under its graph on " + base.name, d.graphLabel, base.colour, text);
    add("dragged handle label", c[ImGuiCol_Text], d.graphTagBackground, text);

    // A selected tool button's outline on its own tinted surface.
    add("selected tool button", d.selectedToolOutline, UiOver(UiAccentTint(0.18f), window), graphic);
    add("selected tool button in a group", d.selectedToolOutline, UiOver(UiAccentTint(0.18f), r.groupBackground),
        graphic);
    return pairs;
}

// Every theme, dark and light, with the default accent and with accents far
// from it: a pale and a dark one, the extremes and saturated primaries.
TEST(ThemeContrast, EveryTextAndStateGraphicStandsOutInEveryTheme)
{
    TavrinTest::ResetUiFoundation();
    TavrinTest::HeadlessImGui ui;
    const ImVec4 accents[] = {ImVec4(0.38823530f, 0.64705884f, 1.0f, 1.0f),
                              ImVec4(1.0f, 0.95f, 0.6f, 1.0f),
                              ImVec4(0.1f, 0.1f, 0.4f, 1.0f),
                              ImVec4(1.0f, 1.0f, 1.0f, 1.0f),
                              ImVec4(0.0f, 0.0f, 0.0f, 1.0f),
                              ImVec4(1.0f, 0.0f, 0.0f, 1.0f),
                              ImVec4(0.0f, 1.0f, 0.0f, 1.0f)};
    for (int theme = 0; theme <= 10; ++theme) {
        for (const ImVec4& accent : accents) {
            UiAppearanceSettings settings;
            settings.themeMode = IsUiThemeLight(static_cast<std::uint8_t>(theme)) ? 1 : 0;
            settings.darkTheme = settings.lightTheme = static_cast<std::uint8_t>(theme);
            settings.accentColor[0] = accent.x;
            settings.accentColor[1] = accent.y;
            settings.accentColor[2] = accent.z;
            ApplyUiTheme(settings);
            const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
            for (const Pair& pair : ThemePairs()) {
                const float ratio = UiContrastRatio(pair.colour, pair.behind);
                const float textRatio = UiContrastRatio(text, pair.behind);
                const float quietRatio = UiContrastRatio(g_uiContrastColors.quietText, pair.behind);
                const auto where = [&] {
                    return "theme " + std::to_string(theme) + ", accent " + std::to_string(accent.x) + " " +
                           std::to_string(accent.y) + " " + std::to_string(accent.z) + ": " + pair.what;
                };
                switch (pair.need) {
                case Need::Text:
                    EXPECT_GE(ratio, kUiTextContrast) << where();
                    break;
                case Need::Quiet:
                    EXPECT_GE(ratio, kUiTextContrast) << where();
                    // (A channel rounded to 8 bits moves a ratio by up to 1%.)
                    EXPECT_LE(ratio, 1.01f * textRatio) << where() << ": louder than text";
                    break;
                case Need::Graphic:
                    EXPECT_GE(ratio, kUiGraphicContrast) << where();
                    break;
                case Need::Disabled:
                    EXPECT_GE(ratio, kUiDisabledTextContrast) << where();
                    EXPECT_GE(textRatio, 0.999f * kUiDisabledTextStep * ratio) << where() << ": not quieter than text";
                    EXPECT_GE(quietRatio, 0.999f * kUiDisabledQuietStep * ratio)
                        << where() << ": not quieter than quiet text";
                    break;
                case Need::DisabledControl:
                    EXPECT_GE(ratio, kUiDisabledTextContrast) << where();
                    EXPECT_LT(ratio, textRatio) << where() << ": not quieter than text";
                    EXPECT_LT(ratio, quietRatio) << where() << ": not quieter than quiet text";
                    break;
                }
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
    // As the screen shows it: at 8 bits a channel.
    const float step = 128.0f / 255.0f;
    EXPECT_EQ(UiContrastRatio(ImVec4(0.5f + 0.4f / 255.0f, 0.5f, 0.5f, 1.0f), ImVec4(1, 1, 1, 1)),
              UiContrastRatio(ImVec4(step, step, step, 1.0f), ImVec4(1, 1, 1, 1)));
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
