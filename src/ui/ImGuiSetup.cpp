#include "ui/ImGuiSetup.h"

#include "app/Platform.h"
#include "ui/DockLayout.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/UiSettingsAccess.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

float g_uiDpiScale = 1.0f;
float g_appliedUiScale = 1.0f;
ImGuiStyle g_uiScaleBaseStyle;
bool g_uiScaleBaseStyleReady = false;
ImFont* g_logFont = nullptr;

namespace {

void SetBaseStyleSizes(ImGuiStyle& s)
{
    s.Alpha = 1.0f;
    s.DisabledAlpha = kUiDisabledAlpha;
    s.WindowPadding = ImVec2(10, 10);
    s.WindowRounding = 8.4f;
    s.WindowBorderSize = 1.0f;
    s.WindowMinSize = ImVec2(32, 32);
    s.WindowTitleAlign = ImVec2(0.0f, 0.5f);
    s.WindowMenuButtonPosition = ImGuiDir_Right;
    s.ChildRounding = 3.0f;
    s.ChildBorderSize = 1.0f;
    s.PopupRounding = 3.0f;
    s.PopupBorderSize = 1.0f;
    s.FramePadding = ImVec2(6, 6);
    s.FrameRounding = 3.0f;
    s.FrameBorderSize = 1.0f;
    s.ItemSpacing = ImVec2(8, 8);
    s.ItemInnerSpacing = ImVec2(6, 6);
    s.CellPadding = ImVec2(10, 10);
    s.IndentSpacing = 21.0f;
    s.ColumnsMinSpacing = 6.0f;
    s.ScrollbarSize = 14.0f;
    s.ScrollbarRounding = 18.0f;
    s.GrabMinSize = 10.0f;
    s.GrabRounding = 3.0f;
    s.TabRounding = 3.0f;
    s.TabBorderSize = 0.0f;
    s.ColorButtonPosition = ImGuiDir_Right;
    s.ButtonTextAlign = ImVec2(0.5f, 0.5f);
    s.SelectableTextAlign = ImVec2(0.0f, 0.0f);
}

} // namespace

void ApplyUiScale(bool force)
{
    UiAppearanceSettings settings = Tavrin::Ui::ReadAppearanceSettings();
    const float scale = Tavrin::ClampUiScale(settings.uiScale);
    // The settings window and the settings file see the repaired value.
    if (!(settings.uiScale == scale))
        Tavrin::Ui::WriteUiScaleSetting(scale);

    if (!g_uiScaleBaseStyleReady)
        return;
    if (!force && scale == g_appliedUiScale)
        return;

    // Sizes from the base copy, colours (and the disabled alpha the theme
    // derives with them) as the theme last set them.
    ImGuiStyle& style = ImGui::GetStyle();
    ImVec4 colors[ImGuiCol_COUNT];
    std::copy(std::begin(style.Colors), std::end(style.Colors), colors);
    const float disabledAlpha = style.DisabledAlpha;
    style = g_uiScaleBaseStyle;
    std::copy(std::begin(colors), std::end(colors), style.Colors);
    style.DisabledAlpha = disabledAlpha;
    style.ScaleAllSizes(g_uiDpiScale * scale);

    ImGuiCompat::g_styleFontScaleMain = scale;
    ImGuiCompat::g_styleFontScaleDpi = g_uiDpiScale;
    Tavrin::Ui::SetUiFontRasterScale(g_uiDpiScale * scale);

    g_appliedUiScale = scale;
}

namespace Tavrin {

float ClampUiDpiScale(float dpiScale)
{
    if (!std::isfinite(dpiScale) || !(dpiScale > 0.0f))
        return 1.0f;
    return std::clamp(dpiScale, 0.5f, 4.0f);
}

float ClampUiScale(float uiScale)
{
    if (!std::isfinite(uiScale))
        return 1.0f;
    return std::clamp(uiScale, 0.5f, 2.0f);
}

void InitImGui(float dpiScale)
{
    // 1. Scales.
    g_uiDpiScale = ClampUiDpiScale(dpiScale);
    g_appliedUiScale = 1.0f;
    g_uiScaleBaseStyleReady = false;
    ImGuiCompat::g_styleFontScaleMain = 1.0f;
    ImGuiCompat::g_styleFontScaleDpi = 1.0f;

    // 2. Layout file. The toolkit keeps only a pointer to the path, so the
    // text lives for the whole process; the first usable folder wins.
    ImGuiIO& io = ImGui::GetIO();
    // The dock layout's section of the layout file, read with it at the
    // first frame.
    Dock::RegisterSettingsHandler(ImGui::GetCurrentContext());
    static std::string imguiIniPath;
    const std::filesystem::path appData = GetAppDataPath();
    if (appData.empty()) {
        io.IniFilename = nullptr;
    } else {
        if (imguiIniPath.empty())
            imguiIniPath = (appData / "ui.ini").string();
        io.IniFilename = imguiIniPath.c_str();
    }

    // 3. and 4. Fonts, added at their nominal size; the atlas is built when
    // the scale is applied below.
    const UiAppearanceSettings settings = Ui::ReadAppearanceSettings();
    g_logFont = Ui::LoadUiFonts(settings.language);
    Ui::NoteClipboardTexts();

    // 5. Base sizes, 6. theme (colours and a few sizes).
    SetBaseStyleSizes(ImGui::GetStyle());
    ApplyUiTheme();

    // 7. The base copy.
    g_uiScaleBaseStyle = ImGui::GetStyle();
    g_appliedUiScale = 1.0f;
    g_uiScaleBaseStyleReady = true;

    // 8. The user's scale (also builds the atlas).
    ApplyUiScale(true);
    // The renderer makes its font texture on the first frame: this build
    // needs no report.
    Ui::RebuildUiFontAtlasIfPending();
}

bool UpdateUiFontAtlas()
{
    return Ui::RebuildUiFontAtlasIfPending();
}

void SetUiFontLanguage(const char* language)
{
    Ui::SetUiFontLanguage(language != nullptr ? language : "");
}

void ShutdownImGui()
{
    g_logFont = nullptr;
    g_uiScaleBaseStyleReady = false;
    g_appliedUiScale = 1.0f;
    // The font scales describe the old context's style; a theme applied to
    // a new context before InitImGui must not size its frames by them.
    g_uiDpiScale = 1.0f;
    ImGuiCompat::g_styleFontScaleMain = 1.0f;
    ImGuiCompat::g_styleFontScaleDpi = 1.0f;
    Ui::ForgetUiFonts();
}

} // namespace Tavrin
