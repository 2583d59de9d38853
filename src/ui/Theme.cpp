#include "ui/Theme.h"

#include "app/Platform.h"
#include "ui/ImGuiCompat.h"
#include "ui/ImGuiSetup.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

using ImGuiCompat::ExtraColor;

UiColors g_uiColors{};
UiContrastColors g_uiContrastColors{};
bool g_uiThemeChangePending = false;

namespace {

// Counts the themes applied, so that colours derived from one are derived
// again for the next.
unsigned g_themeGeneration = 0;

// Text is derived a little above the contrast it keeps: anti-aliasing
// rarely draws a glyph's core at full strength, and the core is what a
// reader (or a measurement of the screen) goes by.
constexpr float kGlyphHeadroom = 1.02f;
constexpr float kTextTarget = kUiTextContrast * kGlyphHeadroom;
constexpr float kDisabledTextTarget = kUiDisabledTextContrast * kGlyphHeadroom;

constexpr ImVec4 UiColors::*kRoleMembers[UiColors::kCount] = {
    &UiColors::groupBackground, &UiColors::graphBackground, &UiColors::text, &UiColors::error,
    &UiColors::success, &UiColors::info, &UiColors::warning, &UiColors::accent,
    &UiColors::secondaryAccent, &UiColors::frame, &UiColors::frameActive, &UiColors::frameHovered,
    &UiColors::sliderGrab, &UiColors::sliderGrabActive, &UiColors::mutedText, &UiColors::outline,
    &UiColors::inputBackground, &UiColors::extra17, &UiColors::whiteKey, &UiColors::whiteKeyMark,
    &UiColors::whiteKeyPressed, &UiColors::blackKey, &UiColors::blackKeyMark, &UiColors::blackKeyPressed,
    &UiColors::keyOutline, &UiColors::extra25, &UiColors::extra26, &UiColors::toastBackground,
    &UiColors::toastBorder, &UiColors::extra29, &UiColors::extra30, &UiColors::extra31,
    &UiColors::extra32, &UiColors::dropTarget,
};

ImVec4 Rgb(float r, float g, float b, float a = 1.0f)
{
    return ImVec4(r, g, b, a);
}

ImVec4 WithAlpha(ImVec4 c, float a)
{
    c.w = a;
    return c;
}

ImVec4 Opaque(ImVec4 c)
{
    c.w = 1.0f;
    return c;
}

} // namespace

ImVec4& UiColors::operator[](int role)
{
    IM_ASSERT(role >= 0 && role < kCount);
    return this->*kRoleMembers[role];
}

const ImVec4& UiColors::operator[](int role) const
{
    IM_ASSERT(role >= 0 && role < kCount);
    return this->*kRoleMembers[role];
}

// Placeholders (replaced by every ApplyUiTheme) are written as opaque black.
const UiColors kDarkUiColors = {
    /* 0 groupBackground */ Rgb(0, 0, 0),
    /* 1 graphBackground */ Rgb(0, 0, 0),
    /* 2 text */ Rgb(0.96f, 0.97f, 1.0f),
    /* 3 error */ Rgb(1.0f, 0.52f, 0.52f),
    /* 4 success */ Rgb(0.52f, 0.9f, 0.62f),
    /* 5 info */ Rgb(0.52f, 0.7f, 1.0f),
    /* 6 warning */ Rgb(1.0f, 0.68f, 0.42f),
    /* 7 accent */ Rgb(0, 0, 0),
    /* 8 secondaryAccent */ Rgb(0, 0, 0),
    /* 9 frame */ Rgb(0.155f, 0.165f, 0.19f),
    /* 10 frameActive */ Rgb(0.205f, 0.22f, 0.255f),
    /* 11 frameHovered */ Rgb(0.24f, 0.26f, 0.3f),
    /* 12 sliderGrab */ Rgb(0.38f, 0.41f, 0.48f),
    /* 13 sliderGrabActive */ Rgb(0.45f, 0.48f, 0.56f),
    /* 14 mutedText */ Rgb(0.7f, 0.72f, 0.77f),
    /* 15 outline */ Rgb(0.24f, 0.26f, 0.3f),
    /* 16 inputBackground */ Rgb(0.09f, 0.1f, 0.12f),
    /* 17 extra17 */ Rgb(0, 0, 0),
    /* 18 whiteKey */ Rgb(1, 1, 1),
    /* 19 whiteKeyMark */ Rgb(1.0f, 0.65f, 0.2f),
    /* 20 whiteKeyPressed */ Rgb(0, 0, 0),
    /* 21 blackKey */ Rgb(0.1f, 0.1f, 0.1f),
    /* 22 blackKeyMark */ Rgb(0.85f, 0.45f, 0.1f),
    /* 23 blackKeyPressed */ Rgb(0, 0, 0),
    /* 24 keyOutline */ Rgb(0, 0, 0),
    /* 25 extra25 */ Rgb(0, 0, 0, 64.0f / 255.0f),
    /* 26 extra26 */ Rgb(0, 0, 0, 0),
    /* 27 toastBackground */ Rgb(0.13f, 0.14f, 0.16f),
    /* 28 toastBorder */ Rgb(0.36f, 0.38f, 0.42f),
    /* 29-32 free */ Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0),
    /* 33 dropTarget */ Rgb(1, 1, 0, 0.9f),
};

const UiColors kLightUiColors = {
    /* 0 groupBackground */ Rgb(0, 0, 0),
    /* 1 graphBackground */ Rgb(0, 0, 0),
    /* 2 text */ Rgb(0.12f, 0.13f, 0.16f),
    /* 3 error */ Rgb(0.72f, 0.17f, 0.2f),
    /* 4 success */ Rgb(0.16f, 0.52f, 0.28f),
    /* 5 info */ Rgb(0.12f, 0.38f, 0.72f),
    /* 6 warning */ Rgb(0.66f, 0.35f, 0.06f),
    /* 7 accent */ Rgb(0, 0, 0),
    /* 8 secondaryAccent */ Rgb(0, 0, 0),
    /* 9 frame */ Rgb(0.82f, 0.83f, 0.87f),
    /* 10 frameActive */ Rgb(0, 0, 0),
    /* 11 frameHovered */ Rgb(0, 0, 0),
    /* 12 sliderGrab */ Rgb(0, 0, 0),
    /* 13 sliderGrabActive */ Rgb(0, 0, 0),
    /* 14 mutedText */ Rgb(0.4f, 0.42f, 0.47f),
    /* 15 outline */ Rgb(0.65f, 0.67f, 0.72f),
    /* 16 inputBackground */ Rgb(0.91f, 0.92f, 0.95f),
    /* 17 extra17 */ Rgb(0.46f, 0.47f, 0.51f),
    /* 18 whiteKey */ Rgb(0.99f, 0.99f, 1.0f),
    /* 19 whiteKeyMark */ Rgb(1.0f, 0.79f, 0.45f),
    /* 20 whiteKeyPressed */ Rgb(0, 0, 0),
    /* 21 blackKey */ Rgb(0.3f, 0.31f, 0.36f),
    /* 22 blackKeyMark */ Rgb(0.85f, 0.48f, 0.13f),
    /* 23 blackKeyPressed */ Rgb(0, 0, 0),
    /* 24 keyOutline */ Rgb(0.45f, 0.46f, 0.5f),
    /* 25 extra25 */ Rgb(0, 0, 0, 64.0f / 255.0f),
    /* 26 extra26 */ Rgb(0, 0, 0, 0),
    /* 27 toastBackground */ Rgb(0.92f, 0.93f, 0.96f),
    /* 28 toastBorder */ Rgb(0.64f, 0.66f, 0.71f),
    /* 29-32 free */ Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0), Rgb(0, 0, 0, 0),
    /* 33 dropTarget */ Rgb(0.73f, 0.48f, 0.0f),
};

// Solarized dark/light, Nord dark/light, Dracula, Catppuccin Latte, Frappe,
// Macchiato and Mocha.
const ThemePalette kThemePalettes[kThemePaletteCount] = {
    {0, {0, 0, 0}, {0x002B36, 0x073642, 0x586E75, 0x93A1A1, 0x586E75, 0x586E75, 0x657B83, 0x839496, 0xDC322F, 0x859900,
                    0x268BD2, 0xCB4B16, 0x073642, 0x1B4552, 0x2A5260, 0x586E75, 0x657B83, 0x839496, 0x586E75, 0x00222B}},
    {1, {0, 0, 0}, {0xFDF6E3, 0xEEE8D5, 0x93A1A1, 0x586E75, 0x93A1A1, 0x93A1A1, 0x839496, 0x657B83, 0xDC322F, 0x859900,
                    0x268BD2, 0xCB4B16, 0xE3DDC9, 0xD9D3BF, 0xCFCAB6, 0x000000, 0x000000, 0x657B83, 0x93A1A1, 0xEEE8D5}},
    {0, {0, 0, 0}, {0x2E3440, 0x3B4252, 0x4C566A, 0xE5E9F0, 0x7B88A1, 0x4C566A, 0x616E88, 0x7B88A1, 0xBF616A, 0xA3BE8C,
                    0x81A1C1, 0xD08770, 0x3B4252, 0x434C5E, 0x4C566A, 0x4C566A, 0x616E88, 0x9AA5B9, 0x4C566A, 0x272C36}},
    {1, {0, 0, 0}, {0xECEFF4, 0xE5E9F0, 0xB8C0D0, 0x3B4252, 0x7B88A1, 0xB8C0D0, 0x9AA5B9, 0x7B88A1, 0xBF616A, 0x6B8F4E,
                    0x5E81AC, 0xC06A4A, 0xD8DEE9, 0xCBD3E1, 0xBCC6D7, 0x000000, 0x000000, 0x4C566A, 0xAEB8CA, 0xE5E9F0}},
    {0, {0, 0, 0}, {0x282A36, 0x343746, 0x44475A, 0xF8F8F2, 0x6272A4, 0x44475A, 0x5A5F7A, 0x6272A4, 0xFF5555, 0x50FA7B,
                    0x8BE9FD, 0xFFB86C, 0x343746, 0x3E4153, 0x4D5066, 0x565B73, 0x6272A4, 0xA9ADC1, 0x44475A, 0x21222C}},
    {1, {0, 0, 0}, {0xEFF1F5, 0xE6E9EF, 0xACB0BE, 0x4C4F69, 0x9CA0B0, 0xBCC0CC, 0x9CA0B0, 0x8C8FA1, 0xD20F39, 0x40A02B,
                    0x1E66F5, 0xFE640B, 0xCCD0DA, 0xBCC0CC, 0xACB0BE, 0x000000, 0x000000, 0x7C7F93, 0xACB0BE, 0xE6E9EF}},
    {0, {0, 0, 0}, {0x303446, 0x414559, 0x626880, 0xC6D0F5, 0x737994, 0x51576D, 0x626880, 0x737994, 0xE78284, 0xA6D189,
                    0x8CAAEE, 0xEF9F76, 0x414559, 0x51576D, 0x626880, 0x626880, 0x737994, 0x949CBB, 0x626880, 0x232634}},
    {0, {0, 0, 0}, {0x24273A, 0x363A4F, 0x5B6078, 0xCAD3F5, 0x6E738D, 0x494D64, 0x5B6078, 0x6E738D, 0xED8796, 0xA6DA95,
                    0x8AADF4, 0xF5A97F, 0x363A4F, 0x494D64, 0x5B6078, 0x5B6078, 0x6E738D, 0x939AB7, 0x5B6078, 0x181926}},
    {0, {0, 0, 0}, {0x1E1E2E, 0x313244, 0x585B70, 0xCDD6F4, 0x6C7086, 0x45475A, 0x585B70, 0x6C7086, 0xF38BA8, 0xA6E3A1,
                    0x89B4FA, 0xFAB387, 0x313244, 0x45475A, 0x585B70, 0x585B70, 0x6C7086, 0x9399B2, 0x585B70, 0x11111B}},
};

const char* const kUiThemeLabelKeys[kUiThemeCount] = {
    "settings.theme.dark",
    "settings.theme.light",
    "settings.theme.solarized_dark",
    "settings.theme.solarized_light",
    "settings.theme.nord_dark",
    "settings.theme.nord_light",
    "settings.theme.dracula",
    "settings.theme.catppuccin_latte",
    "settings.theme.catppuccin_frappe",
    "settings.theme.catppuccin_macchiato",
    "settings.theme.catppuccin_mocha",
};

// ---- Colour arithmetic ------------------------------------------------------

ImVec4 UiMix(const ImVec4& a, const ImVec4& b, float t)
{
    return ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t);
}

float UiLuminance(const ImVec4& c)
{
    const auto lin = [](float v) {
        return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
    };
    return 0.2126f * lin(c.x) + 0.7152f * lin(c.y) + 0.0722f * lin(c.z);
}

ImVec4 UiPaletteColor(std::uint32_t rgb)
{
    return ImVec4(static_cast<float>((rgb >> 16) & 0xFF) / 255.0f, static_cast<float>((rgb >> 8) & 0xFF) / 255.0f,
                  static_cast<float>(rgb & 0xFF) / 255.0f, 1.0f);
}

namespace {

ImVec4 HsvToRgb(float h, float s, float v)
{
    float r = 0, g = 0, b = 0;
    ImGui::ColorConvertHSVtoRGB(h, s, v, r, g, b);
    return ImVec4(r, g, b, 1.0f);
}

} // namespace

ImVec4 ComputeSecondaryAccent(const ImVec4& accent)
{
    float h = 0, s = 0, v = 0;
    ImGui::ColorConvertRGBtoHSV(accent.x, accent.y, accent.z, h, s, v);
    float h2 = h + 1.0f / 12.0f;
    h2 -= std::floor(h2);
    const float target = UiLuminance(accent);

    // A turned hue can be darker at full value than the accent is (blue
    // turning towards violet): give up saturation until it can reach it.
    if (target > UiLuminance(HsvToRgb(h2, s, 1.0f))) {
        float low = 0.0f, high = s;
        for (int i = 0; i < 16; ++i) {
            const float mid = (low + high) * 0.5f;
            if (UiLuminance(HsvToRgb(h2, mid, 1.0f)) >= target)
                low = mid;
            else
                high = mid;
        }
        s = low;
    }
    float low = 0.0f, high = 1.0f;
    for (int i = 0; i < 16; ++i) {
        const float mid = (low + high) * 0.5f;
        if (UiLuminance(HsvToRgb(h2, s, mid)) < target)
            low = mid;
        else
            high = mid;
    }
    ImVec4 result = HsvToRgb(h2, s, (low + high) * 0.5f);
    result.w = accent.w;
    return result;
}

ImVec4 UiOver(const ImVec4& colour, const ImVec4& behind)
{
    const float a = std::clamp(colour.w, 0.0f, 1.0f);
    return ImVec4(behind.x + (colour.x - behind.x) * a, behind.y + (colour.y - behind.y) * a,
                  behind.z + (colour.z - behind.z) * a, 1.0f);
}

float UiContrastRatio(const ImVec4& colour, const ImVec4& behind)
{
    // As the screen shows them: the renderer takes colours at 8 bits a
    // channel and writes the blend at 8 bits, which can cost a ratio about
    // 1% that the exact colours would have.
    const auto drawn = [](const ImVec4& c) { return ImGui::ColorConvertU32ToFloat4(ImGui::ColorConvertFloat4ToU32(c)); };
    const ImVec4 under = drawn(Opaque(behind));
    const float a = UiLuminance(drawn(UiOver(drawn(colour), under)));
    const float b = UiLuminance(under);
    return (std::max(a, b) + 0.05f) / (std::min(a, b) + 0.05f);
}

ImVec4 UiWithContrast(const ImVec4& colour, std::initializer_list<ImVec4> behind, float ratio)
{
    return UiWithContrast(colour, std::span<const ImVec4>(behind.begin(), behind.size()), ratio);
}

ImVec4 UiTagTextColor(const ImVec4& colour)
{
    // Tags come in a few colours (roles and the accent) in every row of a
    // table: each is derived once per theme.
    struct Derived {
        ImVec4 colour;
        ImVec4 text;
    };
    static std::vector<Derived> derived;
    static unsigned generation = 0;
    if (generation != g_themeGeneration) {
        derived.clear();
        generation = g_themeGeneration;
    }
    for (const Derived& entry : derived)
        if (entry.colour.x == colour.x && entry.colour.y == colour.y && entry.colour.z == colour.z &&
            entry.colour.w == colour.w)
            return entry.text;

    const ImVec4* c = ImGui::GetStyle().Colors;
    const ImVec4 window = Opaque(c[ImGuiCol_WindowBg]);
    const ImVec4 plate = WithAlpha(colour, kUiTagPlateAlpha);
    std::vector<ImVec4> behind;
    for (const ImVec4& base : {window, UiOver(c[ImGuiCol_ChildBg], window), UiOver(c[ImGuiCol_PopupBg], window),
                               g_uiColors.groupBackground}) {
        behind.push_back(UiOver(plate, base));
        behind.push_back(UiOver(plate, UiOver(c[ImGuiCol_TableRowBgAlt], base)));
    }
    const ImVec4 text = WithAlpha(UiWithContrast(Opaque(colour), behind, kTextTarget), colour.w);
    if (derived.size() >= 32)
        derived.clear();
    derived.push_back({colour, text});
    return text;
}

ImVec4 UiQuietTextColor(bool prominent)
{
    const bool disabledBlock = GImGui != nullptr && (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    if (prominent || disabledBlock)
        return ImGui::GetStyleColorVec4(ImGuiCol_Text);
    // Before a theme is applied there is no quiet colour yet: the toolkit's
    // own quiet one stands in, so nothing is drawn invisible.
    return g_uiContrastColors.quietText.w > 0.0f ? g_uiContrastColors.quietText
                                                 : ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
}

ImU32 UiQuietTextColorU32(bool prominent)
{
    return ImGui::GetColorU32(UiQuietTextColor(prominent));
}

void UiPushQuietTextAsToolkitDisabled()
{
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, UiQuietTextColor());
}

ImVec4 UiAccentTint(float alpha)
{
    return WithAlpha(g_uiColors.accent, std::min(alpha, g_uiContrastColors.accentTintMaxAlpha));
}

ImVec4 UiWithContrast(const ImVec4& colour, std::span<const ImVec4> behind, float ratio)
{
    if (behind.empty())
        return colour;
    const ImVec4 start = UiOver(colour, behind.front());
    const auto worst = [&](const ImVec4& c) {
        float least = 21.0f;
        for (const ImVec4& b : behind)
            least = std::min(least, UiContrastRatio(c, b));
        return least;
    };
    if (worst(start) >= ratio)
        return start;
    // Along each direction, the first of 64 steps that reaches the ratio,
    // then refined between it and the step before.
    constexpr int kSteps = 64;
    float bestT = 2.0f;
    ImVec4 bestTarget;
    float closest = worst(start);
    float closestT = 0.0f;
    ImVec4 closestTarget = start;
    for (const ImVec4 target : {ImVec4(0, 0, 0, 1), ImVec4(1, 1, 1, 1)}) {
        for (int i = 1; i <= kSteps; ++i) {
            const float t = static_cast<float>(i) / kSteps;
            const float w = worst(UiMix(start, target, t));
            if (w > closest) {
                closest = w;
                closestT = t;
                closestTarget = target;
            }
            if (w < ratio)
                continue;
            float low = static_cast<float>(i - 1) / kSteps;
            float high = t;
            for (int k = 0; k < 12; ++k) {
                const float mid = (low + high) * 0.5f;
                if (worst(UiMix(start, target, mid)) >= ratio)
                    high = mid;
                else
                    low = mid;
            }
            if (high < bestT) {
                bestT = high;
                bestTarget = target;
            }
            break;
        }
    }
    if (bestT <= 1.0f)
        return UiMix(start, bestTarget, bestT);
    return UiMix(start, closestTarget, closestT);
}

bool IsUiThemeLight(std::uint8_t theme)
{
    if (theme >= 2 && theme <= 10)
        return kThemePalettes[theme - 2].light != 0;
    return theme == 1;
}

// ---- Toolkit style colours ----------------------------------------------------

namespace {

// What the newer toolkit's own dark and light colour functions give the
// colours 1.86 lacks and the theme leaves to the toolkit.
void SetToolkitExtraColors(bool light)
{
    auto& x = ImGuiCompat::g_extraColors;
    x[ExtraColor::InputTextCursor] = light ? Rgb(0, 0, 0) : Rgb(1, 1, 1);
    x[ExtraColor::TextLink] = Rgb(0.26f, 0.59f, 0.98f);
    x[ExtraColor::TreeLines] = light ? Rgb(0, 0, 0, 0.30f) : Rgb(0.43f, 0.43f, 0.50f, 0.50f);
    x[ExtraColor::DragDropTargetBg] = Rgb(0, 0, 0, 0);
    x[ExtraColor::UnsavedMarker] = light ? Rgb(0, 0, 0) : Rgb(1, 1, 1);
}

} // namespace

void SetupDarkTheme(ImGuiStyle& style)
{
    ImGui::StyleColorsDark(&style);
    SetToolkitExtraColors(false);
    ImVec4* c = style.Colors;
    auto& x = ImGuiCompat::g_extraColors;
    const UiColors& r = g_uiColors;

    c[ImGuiCol_Text] = Rgb(1, 1, 1);
    c[ImGuiCol_TextDisabled] = Rgb(0.6f, 0.6f, 0.6f);
    c[ImGuiCol_WindowBg] = Rgb(0.09f, 0.095f, 0.11f);
    c[ImGuiCol_ChildBg] = Rgb(0.112f, 0.118f, 0.135f);
    c[ImGuiCol_PopupBg] = Rgb(0.145f, 0.151f, 0.17f);
    c[ImGuiCol_Border] = Rgb(0.245f, 0.255f, 0.285f);
    c[ImGuiCol_BorderShadow] = Rgb(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = r.frame;
    c[ImGuiCol_FrameBgHovered] = r.frameHovered;
    c[ImGuiCol_FrameBgActive] = r.frameActive;
    c[ImGuiCol_TitleBg] = Rgb(0.09f, 0.095f, 0.11f);
    c[ImGuiCol_TitleBgActive] = Rgb(0.145f, 0.151f, 0.17f);
    c[ImGuiCol_TitleBgCollapsed] = Rgb(0.09f, 0.095f, 0.11f);
    c[ImGuiCol_MenuBarBg] = Rgb(0.13f, 0.136f, 0.153f);
    c[ImGuiCol_ScrollbarBg] = Rgb(0.09f, 0.095f, 0.11f);
    c[ImGuiCol_ScrollbarGrab] = Rgb(0.285f, 0.295f, 0.325f);
    c[ImGuiCol_ScrollbarGrabHovered] = r.frameHovered;
    c[ImGuiCol_ScrollbarGrabActive] = Rgb(0.349f, 0.349f, 0.349f);
    c[ImGuiCol_CheckMark] = r.accent;
    c[ImGuiCol_SliderGrab] = r.sliderGrab;
    c[ImGuiCol_SliderGrabActive] = r.sliderGrabActive;
    c[ImGuiCol_Button] = r.frame;
    c[ImGuiCol_ButtonHovered] = r.frameHovered;
    c[ImGuiCol_ButtonActive] = r.frameActive;
    c[ImGuiCol_Header] = Rgb(0.17f, 0.178f, 0.2f);
    c[ImGuiCol_HeaderHovered] = r.frameHovered;
    c[ImGuiCol_HeaderActive] = Rgb(0.302f, 0.302f, 0.302f);
    c[ImGuiCol_Separator] = Rgb(0.216f, 0.216f, 0.216f);
    c[ImGuiCol_SeparatorHovered] = r.frameHovered;
    c[ImGuiCol_SeparatorActive] = Rgb(0.302f, 0.302f, 0.302f);
    c[ImGuiCol_ResizeGrip] = Rgb(0.216f, 0.216f, 0.216f);
    c[ImGuiCol_ResizeGripHovered] = r.frameHovered;
    c[ImGuiCol_ResizeGripActive] = Rgb(0.302f, 0.302f, 0.302f);
    c[ImGuiCol_TabHovered] = r.frameHovered;
    c[ImGuiCol_Tab] = Rgb(0.13f, 0.136f, 0.153f);
    c[ImGuiCompat::kColTabSelected] = Rgb(0.19f, 0.198f, 0.222f);
    x[ExtraColor::TabSelectedOverline] = r.accent;
    c[ImGuiCompat::kColTabDimmed] = Rgb(0.13f, 0.136f, 0.153f);
    c[ImGuiCompat::kColTabDimmedSelected] = Rgb(0.165f, 0.172f, 0.192f);
    x[ExtraColor::TabDimmedSelectedOverline] = WithAlpha(r.accent, 0.55f);
    x[ExtraColor::DockingPreview] = WithAlpha(r.accent, 0.7f);
    x[ExtraColor::DockingEmptyBg] = Rgb(0.09f, 0.095f, 0.11f);
    c[ImGuiCol_PlotLines] = r.accent;
    c[ImGuiCol_PlotLinesHovered] = r.frameHovered;
    c[ImGuiCol_PlotHistogram] = r.accent;
    c[ImGuiCol_PlotHistogramHovered] = r.frameHovered;
    c[ImGuiCol_TableHeaderBg] = Rgb(0.155f, 0.162f, 0.182f);
    c[ImGuiCol_TableBorderStrong] = Rgb(0.235f, 0.245f, 0.275f);
    c[ImGuiCol_TableBorderLight] = Rgb(0.175f, 0.182f, 0.205f);
    c[ImGuiCol_TableRowBg] = Rgb(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = Rgb(1, 1, 1, 0.025f);
    c[ImGuiCol_TextSelectedBg] = WithAlpha(r.accent, 0.45f);
    c[ImGuiCol_DragDropTarget] = r.dropTarget;
    c[ImGuiCompat::kColNavCursor] = r.accent;
    c[ImGuiCol_NavWindowingHighlight] = Rgb(1, 1, 1, 0.7f);
    c[ImGuiCol_NavWindowingDimBg] = Rgb(0.8f, 0.8f, 0.8f, 0.2f);
    c[ImGuiCol_ModalWindowDimBg] = Rgb(0, 0, 0, 0.45f);
}

void SetupLightTheme(ImGuiStyle& style)
{
    ImGui::StyleColorsLight(&style);
    SetToolkitExtraColors(true);
    ImVec4* c = style.Colors;
    auto& x = ImGuiCompat::g_extraColors;
    const UiColors& r = g_uiColors;

    c[ImGuiCol_Text] = Rgb(0.12f, 0.13f, 0.16f);
    c[ImGuiCol_TextDisabled] = Rgb(0.42f, 0.44f, 0.49f);
    c[ImGuiCol_WindowBg] = Rgb(0.87f, 0.88f, 0.91f);
    c[ImGuiCol_ChildBg] = Rgb(0.87f, 0.88f, 0.91f);
    c[ImGuiCol_PopupBg] = Rgb(0.93f, 0.93f, 0.96f);
    c[ImGuiCol_Border] = Rgb(0.67f, 0.68f, 0.73f);
    c[ImGuiCol_BorderShadow] = Rgb(0, 0, 0, 0);
    c[ImGuiCol_FrameBg] = Rgb(0.93f, 0.93f, 0.96f);
    c[ImGuiCol_FrameBgHovered] = UiMix(r.frame, r.accent, 0.12f);
    c[ImGuiCol_FrameBgActive] = UiMix(r.frame, r.accent, 0.24f);
    c[ImGuiCol_TitleBg] = Rgb(0.87f, 0.88f, 0.91f);
    c[ImGuiCol_TitleBgActive] = Rgb(0.82f, 0.83f, 0.87f);
    c[ImGuiCol_TitleBgCollapsed] = Rgb(0.87f, 0.88f, 0.91f, 0.85f);
    c[ImGuiCol_MenuBarBg] = Rgb(0.83f, 0.84f, 0.88f);
    c[ImGuiCol_ScrollbarBg] = Rgb(0.84f, 0.85f, 0.89f);
    c[ImGuiCol_ScrollbarGrab] = Rgb(0.64f, 0.65f, 0.71f);
    c[ImGuiCol_ScrollbarGrabHovered] = Rgb(0.56f, 0.57f, 0.63f);
    c[ImGuiCol_ScrollbarGrabActive] = Rgb(0.47f, 0.48f, 0.55f);
    c[ImGuiCol_CheckMark] = r.accent;
    c[ImGuiCol_SliderGrab] = r.sliderGrab;
    c[ImGuiCol_SliderGrabActive] = r.sliderGrabActive;
    c[ImGuiCol_Button] = Rgb(0.82f, 0.83f, 0.87f);
    c[ImGuiCol_ButtonHovered] = r.frameHovered;
    c[ImGuiCol_ButtonActive] = r.frameActive;
    c[ImGuiCol_Header] = r.frame;
    c[ImGuiCol_HeaderHovered] = r.frameHovered;
    c[ImGuiCol_HeaderActive] = r.frameActive;
    c[ImGuiCol_Separator] = Rgb(0.71f, 0.72f, 0.77f);
    c[ImGuiCol_SeparatorHovered] = r.accent;
    c[ImGuiCol_SeparatorActive] = r.sliderGrabActive;
    c[ImGuiCol_ResizeGrip] = Rgb(0.64f, 0.65f, 0.71f, 0.55f);
    c[ImGuiCol_ResizeGripHovered] = UiMix(r.frame, r.accent, 0.35f);
    c[ImGuiCol_ResizeGripActive] = r.accent;
    c[ImGuiCol_TabHovered] = r.frameHovered;
    c[ImGuiCol_Tab] = Rgb(0.83f, 0.84f, 0.88f);
    c[ImGuiCompat::kColTabSelected] = r.frame;
    x[ExtraColor::TabSelectedOverline] = r.accent;
    c[ImGuiCompat::kColTabDimmed] = Rgb(0.83f, 0.84f, 0.88f);
    c[ImGuiCompat::kColTabDimmedSelected] = Rgb(0.79f, 0.8f, 0.84f);
    x[ExtraColor::TabDimmedSelectedOverline] = WithAlpha(r.accent, 0.55f);
    x[ExtraColor::DockingPreview] = WithAlpha(r.accent, 0.25f);
    x[ExtraColor::DockingEmptyBg] = Rgb(0.83f, 0.84f, 0.88f);
    c[ImGuiCol_PlotLines] = r.accent;
    c[ImGuiCol_PlotLinesHovered] = r.accent;
    c[ImGuiCol_PlotHistogram] = r.accent;
    c[ImGuiCol_PlotHistogramHovered] = r.accent;
    c[ImGuiCol_TableHeaderBg] = Rgb(0.81f, 0.82f, 0.86f);
    c[ImGuiCol_TableBorderStrong] = Rgb(0.63f, 0.64f, 0.69f);
    c[ImGuiCol_TableBorderLight] = Rgb(0.75f, 0.76f, 0.8f);
    c[ImGuiCol_TableRowBg] = Rgb(0, 0, 0, 0);
    c[ImGuiCol_TableRowBgAlt] = Rgb(0.25f, 0.25f, 0.32f, 0.035f);
    c[ImGuiCol_TextSelectedBg] = WithAlpha(r.accent, 0.25f);
    c[ImGuiCol_DragDropTarget] = r.dropTarget;
    c[ImGuiCompat::kColNavCursor] = r.accent;
    c[ImGuiCol_NavWindowingHighlight] = WithAlpha(r.accent, 0.35f);
    c[ImGuiCol_NavWindowingDimBg] = Rgb(0.12f, 0.13f, 0.16f, 0.15f);
    c[ImGuiCol_ModalWindowDimBg] = Rgb(0.12f, 0.13f, 0.16f, 0.35f);
}

namespace {

// The palette column of the style colour table, written over the side's
// built-in colours. Only the entries that differ from the built-in column
// are written.
void ApplyPaletteStyleColors(ImGuiStyle& style, const ThemePalette& palette)
{
    ImVec4 p[20];
    for (int i = 0; i < 20; ++i)
        p[i] = UiPaletteColor(palette.colors[i]);
    ImVec4* c = style.Colors;
    auto& x = ImGuiCompat::g_extraColors;
    const UiColors& r = g_uiColors;

    c[ImGuiCol_Text] = p[3];
    c[ImGuiCol_TextDisabled] = p[4];
    c[ImGuiCol_WindowBg] = p[0];
    c[ImGuiCol_TitleBg] = p[0];
    c[ImGuiCol_TitleBgActive] = p[1];
    c[ImGuiCol_TitleBgCollapsed] = p[0];
    c[ImGuiCol_ScrollbarGrab] = p[5];
    c[ImGuiCol_ScrollbarGrabHovered] = p[6];
    c[ImGuiCol_ScrollbarGrabActive] = p[7];
    c[ImGuiCol_Button] = r.frame;
    c[ImGuiCol_Header] = r.frame;
    c[ImGuiCol_TableHeaderBg] = p[1];
    c[ImGuiCompat::kColTabDimmedSelected] = p[1];

    if (palette.light == 0) {
        const ImVec4 line = UiMix(p[1], p[2], 0.45f);
        c[ImGuiCol_ChildBg] = UiMix(p[0], p[1], 0.4f);
        c[ImGuiCol_PopupBg] = p[1];
        c[ImGuiCol_Border] = line;
        c[ImGuiCol_FrameBg] = p[1];
        c[ImGuiCol_MenuBarBg] = UiMix(p[0], p[1], 0.7f);
        c[ImGuiCol_ScrollbarBg] = p[0];
        c[ImGuiCol_Separator] = line;
        c[ImGuiCol_Tab] = UiMix(p[0], p[1], 0.7f);
        c[ImGuiCompat::kColTabSelected] = UiMix(p[1], p[2], 0.2f);
        c[ImGuiCompat::kColTabDimmed] = UiMix(p[0], p[1], 0.7f);
        x[ExtraColor::DockingEmptyBg] = p[0];
        c[ImGuiCol_TableBorderStrong] = line;
        c[ImGuiCol_TableBorderLight] = UiMix(p[0], line, 0.5f);
        c[ImGuiCol_ModalWindowDimBg] = WithAlpha(p[0], 0.55f);
    } else {
        const ImVec4 line = UiMix(p[1], p[2], 0.5f);
        c[ImGuiCol_ChildBg] = p[0];
        c[ImGuiCol_PopupBg] = p[0];
        c[ImGuiCol_Border] = line;
        c[ImGuiCol_FrameBg] = UiMix(p[1], p[0], 0.5f);
        c[ImGuiCol_MenuBarBg] = p[1];
        c[ImGuiCol_ScrollbarBg] = p[1];
        c[ImGuiCol_Separator] = line;
        c[ImGuiCol_Tab] = p[1];
        c[ImGuiCompat::kColTabSelected] = UiMix(p[1], p[2], 0.3f);
        c[ImGuiCompat::kColTabDimmed] = p[1];
        x[ExtraColor::DockingEmptyBg] = p[1];
        c[ImGuiCol_TableBorderStrong] = line;
        c[ImGuiCol_TableBorderLight] = UiMix(p[0], line, 0.5f);
        c[ImGuiCol_ModalWindowDimBg] = WithAlpha(p[0], 0.35f);
    }
}

void TakeRolesFromPalette(UiColors& r, const ThemePalette& palette)
{
    const auto p = [&palette](int i) { return UiPaletteColor(palette.colors[i]); };
    r.text = p(3);
    r.error = p(8);
    r.success = p(9);
    r.info = p(10);
    r.warning = p(11);
    r.frame = p(12);
    r.mutedText = p(17);
    r.outline = p(18);
    r.inputBackground = p(19);
    r.toastBorder = p(2);
    if (palette.light == 0) {
        r.frameActive = p(14);
        r.frameHovered = p(13);
        r.sliderGrab = p(15);
        r.sliderGrabActive = p(16);
        r.toastBackground = p(1);
    } else {
        r.extra17 = p(6);
        r.whiteKey = p(0);
        r.blackKey = p(3);
        r.keyOutline = p(7);
        r.toastBackground = p(0);
    }
}

float SanitizeChannel(float v)
{
    if (!std::isfinite(v))
        return 0.0f;
    return std::clamp(v, 0.0f, 1.0f);
}

std::function<bool()> g_prefersLightQuery;
std::function<std::int64_t()> g_themeClock;
bool g_appearanceChecked = false;
std::int64_t g_lastAppearanceCheckMs = 0;
bool g_haveAppearanceAnswer = false;
bool g_lastAppearanceAnswer = false;

bool AskPrefersLightTheme()
{
    if (g_prefersLightQuery)
        return g_prefersLightQuery();
    return Tavrin::Platform::PrefersLightTheme();
}

std::int64_t ThemeNowMs()
{
    if (g_themeClock)
        return g_themeClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

namespace {

const ImVec4 kBlack(0.0f, 0.0f, 0.0f, 1.0f);
const ImVec4 kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// The opaque colour of a knob face's inner disc, where its arcs lie.
ImVec4 KnobInnerFace(const ImVec4& face, const UiColors& r)
{
    return Opaque(UiMix(face, r.text, 0.06f));
}

// Whether one of the pitch-class keyboard's two label colours reaches text
// contrast on `fill`.
bool Labelable(const ImVec4& fill)
{
    return UiContrastRatio(UiPitchClassLabelColor(fill), fill) >= kUiTextContrast;
}

float LuminanceRatio(float a, float b)
{
    return (std::max(a, b) + 0.05f) / (std::min(a, b) + 0.05f);
}

// Whether, next to white keys of luminance `white`, black keys can stand
// out from them and carry names, while black or white (on the far side of
// the black keys from the white ones) still stands out from both, for the
// black keys switched on: the pitch-class keyboard's white keys must leave
// that much room.
bool RoomForBlackKeys(float white)
{
    const float labels[] = {UiLuminance(UiPaletteColor(0x191C22)), UiLuminance(UiPaletteColor(0xF0F2F8))};
    const auto labelable = [&](float l) {
        return std::max(LuminanceRatio(l, labels[0]), LuminanceRatio(l, labels[1])) >= kUiTextContrast;
    };
    for (int i = 0; i <= 100; ++i) {
        const float black = static_cast<float>(i) / 100.0f;
        if (LuminanceRatio(black, white) < kUiGraphicContrast || !labelable(black))
            continue;
        const float extreme = black > white ? 1.0f : 0.0f;
        if (LuminanceRatio(extreme, black) >= kUiGraphicContrast)
            return true;
    }
    return false;
}

// A pitch-class key's fill: `start` moved toward black or white, whichever
// needs the smaller step, until it stands out from each of `others` and
// carries a legible name; also, with `room`, until the fills that still have
// to be found can be (see RoomForBlackKeys; for set keys: black or white,
// on the far side of the fill from the first of `others`, stands out from
// the fill and from `others` alike).
enum class Room { None, ForSetKeys, ForBlackKeys };
ImVec4 PitchClassFill(const ImVec4& start, std::initializer_list<ImVec4> others, Room room = Room::None)
{
    const auto standsOut = [&](const ImVec4& fill, const ImVec4& from) {
        if (UiContrastRatio(fill, from) < kUiGraphicContrast)
            return false;
        for (const ImVec4& other : others)
            if (UiContrastRatio(fill, other) < kUiGraphicContrast)
                return false;
        return true;
    };
    const auto fits = [&](const ImVec4& fill) {
        for (const ImVec4& other : others)
            if (UiContrastRatio(fill, other) < kUiGraphicContrast)
                return false;
        if (room == Room::ForSetKeys) {
            const bool lighter = others.size() > 0 && UiLuminance(fill) > UiLuminance(*others.begin());
            if (!standsOut(lighter ? kWhite : kBlack, fill))
                return false;
        }
        if (room == Room::ForBlackKeys && !RoomForBlackKeys(UiLuminance(fill)))
            return false;
        return Labelable(fill);
    };
    constexpr int kSteps = 256;
    for (int i = 0; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        for (const ImVec4& target : {kBlack, kWhite}) {
            const ImVec4 fill = UiMix(start, target, t);
            if (fits(fill))
                return fill;
        }
    }
    return UiLuminance(start) < 0.18f ? kBlack : kWhite;
}

// The least fade t in [0, 1] at which `reads(t)` holds (1 when it never
// does): the first of 64 steps that reads, refined by halving between it and
// the step before.
float LeastFade(const std::function<bool(float)>& reads)
{
    if (reads(0.0f))
        return 0.0f;
    constexpr int kSteps = 64;
    for (int i = 1; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        if (!reads(t))
            continue;
        float low = static_cast<float>(i - 1) / kSteps;
        float high = t;
        for (int k = 0; k < 12; ++k) {
            const float mid = (low + high) * 0.5f;
            (reads(mid) ? high : low) = mid;
        }
        return high;
    }
    return 1.0f;
}

// How far a fill that shows state (a hovered row, a pressed button, a
// selected tab) may fade toward the surface under it before the text on it
// has to change instead: text colours reach their contrast on fills faded
// this far, and each fill fades only as far as the text then still needs.
// Tints of the accent (tool buttons, the text selection, tooltips) may fade
// further: the accent can be any colour, and a tint still shows it faintly.
constexpr float kFillFadeShare = 0.5f;
constexpr float kTintFadeShare = 0.75f;

// Text, the fills it is written on, disabled text and the disabled alpha:
//  1. the text roles reach text contrast on the surfaces they are written on;
//  2. the toolkit's text reaches it on those surfaces, on the tints drawn
//     over them and on the fills that show state faded by kFillFadeShare;
//  3. each fill fades toward its surface as far as that text needs;
//  4. quiet text (live text drawn quietly) reaches text contrast on
//     everything it is written on;
//  5. disabled text reaches kUiDisabledTextContrast on everything it is
//     written on and stays less prominent than text by kUiDisabledTextStep
//     and than quiet text by kUiDisabledQuietStep;
//  6. the disabled alpha keeps a disabled control's text at
//     kUiDisabledTextContrast, quieter than quiet text where it can.
void ApplyTextContrast(UiColors& r, ImGuiStyle& style)
{
    ImVec4* c = style.Colors;
    UiContrastColors& d = g_uiContrastColors;
    const ImVec4 window = Opaque(c[ImGuiCol_WindowBg]);
    const ImVec4 child = UiOver(c[ImGuiCol_ChildBg], window);
    const ImVec4 popup = UiOver(c[ImGuiCol_PopupBg], window);
    const ImVec4 group = r.groupBackground;
    const ImVec4 bases[] = {window, child, popup, group};
    const ImVec4 input = Opaque(r.inputBackground);
    const auto overWindow = [&](ImGuiCol col) { return UiOver(c[col], window); };
    const ImVec4 menuBar = overWindow(ImGuiCol_MenuBarBg);
    const ImVec4 title = overWindow(ImGuiCol_TitleBg);
    const ImVec4 titleActive = overWindow(ImGuiCol_TitleBgActive);

    // Surfaces as they are: windows, panels, bars, title and tab strips,
    // table headers, text fields, toasts.
    std::vector<ImVec4> surfaces = {window,   child,  popup,       group,      Opaque(r.toastBackground),
                                    menuBar,  title,  titleActive, overWindow(ImGuiCol_TitleBgCollapsed),
                                    overWindow(ImGuiCol_Tab), overWindow(ImGuiCompat::kColTabDimmed),
                                    overWindow(ImGuiCol_TableHeaderBg), input};
    for (const ImVec4& base : bases)
        surfaces.push_back(UiOver(c[ImGuiCol_TableRowBgAlt], base));

    // 1. Text roles (toasts, status bar, notices, custom-drawn labels), and
    // the port list's purple (loopback ports), also on a hovered row or
    // header as the theme designed it (they only fade from there).
    std::vector<ImVec4> coloured = surfaces;
    coloured.push_back(overWindow(ImGuiCol_HeaderHovered));
    coloured.push_back(Opaque(r.frameHovered));
    for (ImVec4* role : {&r.error, &r.success, &r.info, &r.warning, &r.mutedText})
        *role = UiWithContrast(*role, coloured, kTextTarget);
    d.portListPurple = UiWithContrast(ImVec4(0.757f, 0.333f, 1.0f, 1.0f), coloured, kTextTarget);
    // Callouts tint their box with their colour.
    for (const ImVec4& colour : {r.info, r.warning, r.accent})
        for (const ImVec4& base : bases)
            surfaces.push_back(UiOver(WithAlpha(colour, 0.10f), base));

    // Fills that show state, each with the surface it fades toward.
    struct Fill {
        ImVec4* colour;
        ImVec4 surface;
    };
    const Fill fills[] = {
        {&c[ImGuiCol_Header], window},           {&c[ImGuiCol_HeaderHovered], window},
        {&c[ImGuiCol_HeaderActive], window},     {&c[ImGuiCol_Button], window},
        {&c[ImGuiCol_ButtonHovered], window},    {&c[ImGuiCol_ButtonActive], window},
        {&c[ImGuiCol_FrameBg], window},          {&c[ImGuiCol_FrameBgHovered], window},
        {&c[ImGuiCol_FrameBgActive], window},    {&c[ImGuiCol_TabHovered], titleActive},
        {&c[ImGuiCompat::kColTabSelected], titleActive},
        {&c[ImGuiCompat::kColTabDimmedSelected], title},
        {&r.frame, window},                      {&r.frameHovered, window},
        {&r.frameActive, window},
    };
    d.tooltipBackground = Opaque(UiMix(c[ImGuiCol_PopupBg], r.accent, 0.14f));
    // What each fill shows at fade t (opaque): the fill over its surface, or
    // for the knob faces' roles also the face's inner disc.
    const auto fillAt = [&](const Fill& f, float t) {
        return UiOver(UiMix(*f.colour, WithAlpha(f.surface, f.colour->w), t), f.surface);
    };
    const auto faceOf = [&](const ImVec4& role) { return KnobInnerFace(role, r); };
    const auto isRole = [&](const Fill& f) {
        return f.colour == &r.frame || f.colour == &r.frameHovered || f.colour == &r.frameActive;
    };
    // Tints drawn over the surfaces: accent plates of tool buttons, knob
    // panels and header icons (at most kAccentTint), the text
    // selection over a field.
    constexpr float kAccentTint = 0.24f;
    const auto accentTintsAt = [&](float scale, std::vector<ImVec4>& out) {
        for (const ImVec4& base : bases)
            out.push_back(UiOver(WithAlpha(r.accent, kAccentTint * scale), base));
    };
    const ImVec4 selection = c[ImGuiCol_TextSelectedBg];
    const auto selectionAt = [&](float scale, std::vector<ImVec4>& out) {
        for (const ImVec4& field : {overWindow(ImGuiCol_FrameBg), input})
            out.push_back(UiOver(WithAlpha(selection, selection.w * scale), field));
    };

    // 2. The toolkit's text and the text role. Rows and table headers are
    // tinted with the text itself, so its surfaces follow it once more.
    const auto textOn = [&](const ImVec4& start) {
        ImVec4 colour = start;
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<ImVec4> behind = surfaces;
            for (const ImVec4& base : bases)
                for (const float a : {0.035f, 0.055f})
                    behind.push_back(UiOver(WithAlpha(colour, a), base));
            for (const Fill& f : fills) {
                behind.push_back(fillAt(f, kFillFadeShare));
                if (isRole(f))
                    behind.push_back(faceOf(UiMix(*f.colour, f.surface, kFillFadeShare)));
            }
            behind.push_back(Opaque(UiMix(d.tooltipBackground, popup, kTintFadeShare)));
            accentTintsAt(1.0f - kTintFadeShare, behind);
            selectionAt(1.0f - kTintFadeShare, behind);
            colour = UiWithContrast(start, behind, kTextTarget);
        }
        return colour;
    };
    c[ImGuiCol_Text] = textOn(c[ImGuiCol_Text]);
    r.text = textOn(r.text);
    const ImVec4 texts[] = {c[ImGuiCol_Text], r.text};

    // 3. Fills fade as far as the text needs.
    const auto readsOn = [&](const ImVec4& behind) {
        for (const ImVec4& t : texts)
            if (UiContrastRatio(t, behind) < kTextTarget)
                return false;
        return true;
    };
    for (const Fill& f : fills) {
        const float t = LeastFade([&](float fade) {
            return readsOn(fillAt(f, fade)) && (!isRole(f) || readsOn(faceOf(UiMix(*f.colour, f.surface, fade))));
        });
        *f.colour = UiMix(*f.colour, WithAlpha(f.surface, f.colour->w), t);
    }
    const ImVec4 tooltip = d.tooltipBackground;
    d.tooltipBackground = Opaque(UiMix(tooltip, popup, LeastFade([&](float t) {
                                           return readsOn(Opaque(UiMix(tooltip, popup, t)));
                                       })));
    const auto scaleFor = [&](const std::function<void(float, std::vector<ImVec4>&)>& tintsAt) {
        return 1.0f - LeastFade([&](float t) {
                   std::vector<ImVec4> behind;
                   tintsAt(1.0f - t, behind);
                   return std::all_of(behind.begin(), behind.end(), readsOn);
               });
    };
    d.accentTintMaxAlpha = kAccentTint * scaleFor(accentTintsAt);
    // The accent as text or as a button's glyph: on the surfaces and on the
    // accent's own tints.
    for (const ImVec4& base : bases)
        for (const float a : {0.10f, 0.18f, 0.24f})
            coloured.push_back(UiOver(UiAccentTint(a), base));
    d.accentText = UiWithContrast(r.accent, coloured, kTextTarget);
    c[ImGuiCol_TextSelectedBg].w = selection.w * scaleFor(selectionAt);

    // 4. Quiet text: knob captions and values (also on a knob panel's
    // tint), folded section headers, labels of tabs behind another, menu
    // shortcuts (also on a hovered or pressed row), field hints (also in a
    // hovered or active field), notes, resting glyphs. It is live text and
    // keeps text contrast.
    const auto overBases = [&](ImGuiCol col, std::vector<ImVec4>& out) {
        for (const ImVec4& base : bases)
            out.push_back(UiOver(c[col], base));
    };
    // Where quiet and disabled text are written; quiet text also on the
    // fills a hovered, pressed or selected row or field shows.
    std::vector<ImVec4> resting = {window,      child,       popup, group, menuBar, title, titleActive,
                                   overWindow(ImGuiCol_Tab), overWindow(ImGuiCompat::kColTabDimmed),
                                   overWindow(ImGuiCol_FrameBg), overWindow(ImGuiCol_HeaderHovered), input,
                                   faceOf(r.frame), faceOf(r.frameHovered), faceOf(r.frameActive)};
    for (const ImVec4& base : bases) {
        for (const float a : {0.035f, 0.055f})
            resting.push_back(UiOver(WithAlpha(c[ImGuiCol_Text], a), base));
        for (const float a : {0.10f, 0.18f})
            resting.push_back(UiOver(UiAccentTint(a), base));
    }
    std::vector<ImVec4> live = resting;
    for (const ImGuiCol col : {ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive, ImGuiCol_Header,
                               ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive, ImGuiCol_Button})
        overBases(col, live);
    live.push_back(overWindow(ImGuiCol_TableHeaderBg));
    for (const ImVec4& base : bases)
        live.push_back(UiOver(c[ImGuiCol_TableRowBgAlt], base));
    const ImVec4 text = c[ImGuiCol_Text];
    const bool brightText = UiLuminance(text) > UiLuminance(window);
    // The luminance step from `colour` to `louder`, away from the window.
    const auto stepTo = [&](const ImVec4& louder, const ImVec4& colour) {
        const float ll = UiLuminance(Opaque(louder));
        const float lc = UiLuminance(Opaque(colour));
        return brightText ? (ll + 0.05f) / (lc + 0.05f) : (lc + 0.05f) / (ll + 0.05f);
    };
    // Where text itself has no room above text contrast, quiet text is
    // text: never louder.
    d.quietText = UiWithContrast(c[ImGuiCol_TextDisabled], live, kTextTarget);
    if (stepTo(text, d.quietText) < 1.0f)
        d.quietText = text;

    // 5. Disabled text (the toolkit's TextDisabled, for what is disabled
    // alone): legible on the surfaces it is written on, quieter than text
    // and than quiet text.
    ImVec4 disabled = UiWithContrast(c[ImGuiCol_TextDisabled], resting, kDisabledTextTarget);
    const auto quieter = [&](const ImVec4& colour) {
        return stepTo(text, colour) >= kUiDisabledTextStep && stepTo(d.quietText, colour) >= kUiDisabledQuietStep;
    };
    if (!quieter(disabled)) {
        const ImVec4 loud = disabled;
        disabled = UiMix(loud, window, LeastFade([&](float t) { return quieter(UiMix(loud, window, t)); }));
    }
    c[ImGuiCol_TextDisabled] = disabled;

    // 6. The disabled alpha: a disabled control's text and fill are both
    // faded by it, over the surfaces and fills it is drawn on.
    std::vector<std::pair<ImVec4, ImVec4>> controls; // fill (may be clear), surface
    for (const ImVec4& base : bases)
        for (const ImVec4& fill : {ImVec4(0, 0, 0, 0), c[ImGuiCol_Button], c[ImGuiCol_FrameBg], r.frame,
                                   faceOf(r.frame), UiAccentTint(0.10f)})
            controls.emplace_back(fill, base);
    const float designed = kUiDisabledAlpha;
    const auto legible = [&](float alpha) {
        for (const auto& [fill, base] : controls) {
            const ImVec4 behind = UiOver(WithAlpha(fill, fill.w * alpha), base);
            if (UiContrastRatio(WithAlpha(text, text.w * alpha), behind) < kDisabledTextTarget)
                return false;
        }
        return true;
    };
    // It reads quieter than quiet text on the same surface, as far as it
    // stays legible.
    const auto quieterThanQuiet = [&](float alpha) {
        for (const auto& [fill, base] : controls) {
            const ImVec4 behind = UiOver(WithAlpha(fill, fill.w * alpha), base);
            if (UiContrastRatio(WithAlpha(text, text.w * alpha), behind) >= UiContrastRatio(d.quietText, behind))
                return false;
        }
        return true;
    };
    const float least = LeastFade(legible);
    float alpha = std::max(designed, least);
    if (!quieterThanQuiet(alpha)) {
        const float loud = alpha;
        alpha = loud - (loud - least) * LeastFade([&](float t) { return quieterThanQuiet(loud - (loud - least) * t); });
    }
    d.disabledAlpha = alpha;
}

void ApplyContrast(UiColors& r, ImGuiStyle& style)
{
    ApplyTextContrast(r, style);
    ImVec4* c = style.Colors;
    const ImVec4 window = Opaque(c[ImGuiCol_WindowBg]);
    const ImVec4 popup = UiOver(c[ImGuiCol_PopupBg], window);
    const ImVec4 group = r.groupBackground;
    const ImVec4 frameBg = UiOver(c[ImGuiCol_FrameBg], window);
    const ImVec4 faces[] = {KnobInnerFace(r.frame, r), KnobInnerFace(r.frameHovered, r),
                            KnobInnerFace(r.frameActive, r)};
    UiContrastColors& d = g_uiContrastColors;

    // Knob arcs: against the face and against the track they cover, along
    // the whole gradient from the low end to the high one (a mix of two
    // colours that stand out can dip a little below them: the ends then get
    // some headroom).
    const ImVec4 arcBehind[] = {faces[0], faces[1], faces[2], Opaque(r.outline)};
    const auto arcs = [&](const ImVec4& low, const ImVec4& high, ImVec4& outLow, ImVec4& outHigh) {
        for (float target = kUiGraphicContrast; target < 2.0f * kUiGraphicContrast; target *= 1.01f) {
            outLow = UiWithContrast(low, arcBehind, target);
            outHigh = UiWithContrast(high, arcBehind, target);
            bool standsOut = true;
            for (int i = 1; i < 8 && standsOut; ++i)
                for (const ImVec4& behind : arcBehind)
                    if (UiContrastRatio(UiMix(outLow, outHigh, static_cast<float>(i) / 8.0f), behind) <
                        kUiGraphicContrast)
                        standsOut = false;
            if (standsOut)
                return;
        }
    };
    arcs(r.accent, UiMix(r.accent, kWhite, 0.5f), d.knobArcLow, d.knobArcHigh);
    arcs(r.secondaryAccent, UiMix(r.secondaryAccent, kWhite, 0.5f), d.knobSecondaryArcLow, d.knobSecondaryArcHigh);

    // Piano keys: what marks a key (set, pressed, lit) against the key, the
    // lines between white keys against them and the window.
    r.whiteKeyPressed = UiWithContrast(r.whiteKeyPressed, {r.whiteKey}, kUiGraphicContrast);
    r.blackKeyPressed = UiWithContrast(r.blackKeyPressed, {r.blackKey}, kUiGraphicContrast);
    r.whiteKeyMark = UiWithContrast(r.whiteKeyMark, {r.whiteKey}, kUiGraphicContrast);
    r.blackKeyMark = UiWithContrast(r.blackKeyMark, {r.blackKey}, kUiGraphicContrast);
    d.whiteKeyOutline =
        UiWithContrast(UiMix(r.whiteKey, r.keyOutline, 0.25f), {Opaque(r.whiteKey), window}, kUiGraphicContrast);
    d.litWhiteKeyLow = UiWithContrast(r.success, {r.whiteKey}, kUiGraphicContrast);
    d.litWhiteKeyHigh = UiWithContrast(r.error, {r.whiteKey}, kUiGraphicContrast);
    d.litBlackKeyLow = UiWithContrast(r.success, {r.blackKey}, kUiGraphicContrast);
    d.litBlackKeyHigh = UiWithContrast(r.error, {r.blackKey}, kUiGraphicContrast);

    // The pitch-class keyboard: black keys stand out from the white ones,
    // keys that are on from keys that are off, and every key carries a
    // legible name.
    const ImVec4 whiteBase = UiMix(window, r.text, 0.1f);
    const ImVec4 blackBase = UiMix(window, r.text, 0.2f);
    d.pitchClassWhite = PitchClassFill(Opaque(UiMix(whiteBase, r.accent, 0.16f)), {}, Room::ForBlackKeys);
    d.pitchClassBlack =
        PitchClassFill(Opaque(UiMix(blackBase, r.accent, 0.16f)), {d.pitchClassWhite}, Room::ForSetKeys);
    d.pitchClassWhiteSet = PitchClassFill(Opaque(r.whiteKeyPressed), {d.pitchClassWhite});
    d.pitchClassBlackSet = PitchClassFill(Opaque(r.blackKeyPressed), {d.pitchClassBlack, d.pitchClassWhite});

    // The key-colour buttons' shapes, on the tool button's surface.
    const ImVec4 toolSurface = UiOver(UiAccentTint(0.10f), window);
    d.keyGlyphWhite = Opaque(r.whiteKey);
    d.keyGlyphBlack = Opaque(r.blackKey);
    d.keyGlyphOutline = UiWithContrast(r.text, {toolSurface}, kUiGraphicContrast);

    // Pedal lamps: the lit one in the accent, the unlit one in a quiet text
    // colour, both legible as labels.
    d.pedalLampOn = UiWithContrast(WithAlpha(r.accent, 0.8f), {window}, kTextTarget);
    d.pedalLampOff = UiWithContrast(WithAlpha(r.text, 0.3f), {window}, kTextTarget);

    // Arpeggiator lanes (drawn on a frame).
    const ImVec4 stepGroup = UiOver(WithAlpha(r.accent, 0.24f), frameBg);
    d.stepBar = UiWithContrast(UiOver(WithAlpha(r.accent, 0.8f), stepGroup), {stepGroup}, kUiGraphicContrast);
    d.mutedStepBar = UiWithContrast(r.outline, {Opaque(r.frame)}, kUiGraphicContrast);
    const ImVec4 number = d.quietText;
    d.stepNumberOnBar = UiWithContrast(number, {d.stepBar}, kTextTarget);
    d.stepNumberOnGroup = UiWithContrast(number, {stepGroup}, kTextTarget);
    d.stepNumberOnMutedBar = UiWithContrast(number, {d.mutedStepBar}, kTextTarget);
    d.stepNumberOnMutedGroup = UiWithContrast(number, {Opaque(r.frame)}, kTextTarget);

    // Curve graph: a grid that is seen but stays behind the curve, labels as
    // text, and a box for the label that follows a dragged handle.
    const ImVec4 graph = r.graphBackground;
    d.graphGridMinor = UiWithContrast(UiMix(graph, r.text, 0.06f), {graph}, 1.3f);
    d.graphGridMajor = UiWithContrast(UiMix(graph, r.text, 0.12f), {graph}, 1.8f);
    // (The visualizer writes its scale under its graph, on the window.)
    d.graphLabel = UiWithContrast(UiMix(graph, r.text, 0.62f),
                                  {graph, window, UiOver(c[ImGuiCol_ChildBg], window), group}, kTextTarget);
    d.graphTagBackground = popup;
    d.graphTagBorder = UiWithContrast(UiMix(popup, r.accent, 0.48f), {popup, graph}, kUiGraphicContrast);

    const ImVec4 selectedTint = UiAccentTint(0.18f);
    d.selectedToolOutline =
        UiWithContrast(r.accent, {UiOver(selectedTint, window), UiOver(selectedTint, group)}, kUiGraphicContrast);
}

} // namespace

ImVec4 UiPitchClassLabelColor(const ImVec4& fill)
{
    const ImVec4 dark = UiPaletteColor(0x191C22);  // RGB (25, 28, 34)
    const ImVec4 bright = UiPaletteColor(0xF0F2F8); // RGB (240, 242, 248)
    return UiContrastRatio(dark, fill) >= UiContrastRatio(bright, fill) ? dark : bright;
}

ImVec4 UiGraphCurveColor(const ImVec4& colour)
{
    return UiWithContrast(colour, {g_uiColors.graphBackground}, kUiGraphicContrast);
}

ImVec4 UiGraphHighlightTarget()
{
    return UiLuminance(g_uiColors.graphBackground) > 0.18f ? kBlack : kWhite;
}

void ApplyUiTheme()
{
    ApplyUiTheme(Tavrin::Ui::ReadAppearanceSettings());
}

void ApplyUiTheme(const UiAppearanceSettings& settings)
{
    // 1. The side, and the theme of that side.
    bool lightSide = false;
    if (settings.themeMode == static_cast<std::uint8_t>(UiThemeMode::System))
        lightSide = AskPrefersLightTheme();
    else
        lightSide = settings.themeMode == static_cast<std::uint8_t>(UiThemeMode::Light);
    const std::uint8_t themeId = lightSide ? settings.lightTheme : settings.darkTheme;

    // 2. Roles from the theme. From here on the theme's own lightness decides,
    // not the side it was picked for.
    const ThemePalette* palette = nullptr;
    bool light = false;
    if (themeId >= 2 && themeId <= 10) {
        palette = &kThemePalettes[themeId - 2];
        light = palette->light != 0;
        g_uiColors = light ? kLightUiColors : kDarkUiColors;
        TakeRolesFromPalette(g_uiColors, *palette);
    } else {
        light = themeId == 1;
        g_uiColors = light ? kLightUiColors : kDarkUiColors;
    }
    UiColors& r = g_uiColors;

    // 3. and 4. The accent and the second accent.
    r.accent = ImVec4(SanitizeChannel(settings.accentColor[0]), SanitizeChannel(settings.accentColor[1]),
                      SanitizeChannel(settings.accentColor[2]), 1.0f);
    r.secondaryAccent = ComputeSecondaryAccent(r.accent);

    // 5. Light themes derive their frame shades from the accent.
    if (light) {
        r.frameHovered = UiMix(r.frame, r.accent, 0.1f);
        r.frameActive = UiMix(r.frame, r.accent, 0.2f);
        r.sliderGrab = r.accent;
        r.sliderGrabActive = UiMix(r.accent, r.text, 0.18f);
    }

    // 6. Pressed piano keys.
    r.whiteKeyPressed = UiMix(r.whiteKey, r.accent, 0.4f);
    r.blackKeyPressed = UiMix(r.blackKey, r.accent, 0.6f);

    // 7. Toolkit colours.
    ImGuiStyle& style = ImGui::GetStyle();
    if (light)
        SetupLightTheme(style);
    else
        SetupDarkTheme(style);
    if (palette != nullptr)
        ApplyPaletteStyleColors(style, *palette);

    // 8. Backgrounds derived from the style just set.
    r.groupBackground = Opaque(UiMix(style.Colors[ImGuiCol_ChildBg], style.Colors[ImGuiCol_Text], 0.018f));
    r.graphBackground = Opaque(UiMix(style.Colors[ImGuiCol_WindowBg], style.Colors[ImGuiCol_ChildBg], 0.5f));

    // 8b. Contrast: text and graphics that show state stand out from what is
    // behind them in every theme, whatever the accent.
    ApplyContrast(r, style);
    ++g_themeGeneration;
    style.DisabledAlpha = g_uiContrastColors.disabledAlpha;

    // 9. Sizes. The frame padding gives a 36-pixel frame at the current text
    // size.
    style.WindowPadding.x = 12.0f;
    style.WindowRounding = 6.0f;
    style.WindowBorderSize = 1.0f;
    style.ChildRounding = 5.0f;
    style.ChildBorderSize = 1.0f;
    style.PopupRounding = 6.0f;
    style.PopupBorderSize = 1.0f;
    style.FrameRounding = 4.0f;
    style.FrameBorderSize = 0.0f;
    style.ScrollbarRounding = 5.0f;
    style.GrabRounding = 4.0f;
    style.TabRounding = 5.0f;
    style.TabBorderSize = 0.0f;
    const float fontSize = ImGuiCompat::CurrentStyleFontSize();
    style.FramePadding.y = std::max(0.0f, (36.0f - std::floor(fontSize + 0.5f)) * 0.5f);

    // 10. Scaled sizes back from the base copy; the colours stay.
    ApplyUiScale(true);
}

namespace Tavrin::Ui {

bool CheckSystemAppearance()
{
    const UiAppearanceSettings settings = ReadAppearanceSettings();
    if (settings.themeMode != static_cast<std::uint8_t>(UiThemeMode::System))
        return false;
    const std::int64_t now = ThemeNowMs();
    if (g_appearanceChecked && now - g_lastAppearanceCheckMs < 1000)
        return false;
    g_appearanceChecked = true;
    g_lastAppearanceCheckMs = now;

    const bool prefersLight = AskPrefersLightTheme();
    if (!g_haveAppearanceAnswer) {
        g_haveAppearanceAnswer = true;
        g_lastAppearanceAnswer = prefersLight;
        return false;
    }
    if (prefersLight == g_lastAppearanceAnswer)
        return false;
    g_lastAppearanceAnswer = prefersLight;
    ApplyUiTheme(settings);
    return true;
}

std::optional<double> SecondsUntilSystemAppearanceCheck()
{
    if (ReadAppearanceSettings().themeMode != static_cast<std::uint8_t>(UiThemeMode::System))
        return std::nullopt;
    if (!g_appearanceChecked)
        return 0.0;
    const std::int64_t dueMs = g_lastAppearanceCheckMs + 1000 - ThemeNowMs();
    return dueMs > 0 ? static_cast<double>(dueMs) / 1000.0 : 0.0;
}

void SetThemeClockForTesting(std::function<std::int64_t()> nowMs)
{
    g_themeClock = std::move(nowMs);
}

void SetPrefersLightThemeForTesting(std::function<bool()> query)
{
    g_prefersLightQuery = std::move(query);
}

void ResetThemeForTesting()
{
    g_uiColors = UiColors{};
    g_uiContrastColors = UiContrastColors{};
    ++g_themeGeneration;
    g_uiThemeChangePending = false;
    ImGuiCompat::g_extraColors = ImGuiCompat::ExtraColors{};
    g_prefersLightQuery = nullptr;
    g_themeClock = nullptr;
    g_appearanceChecked = false;
    g_lastAppearanceCheckMs = 0;
    g_haveAppearanceAnswer = false;
    g_lastAppearanceAnswer = false;
}

} // namespace Tavrin::Ui
