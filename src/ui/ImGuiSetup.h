// Toolkit set-up: layout file, interface fonts, base style sizes, and the
// interface scale the user picks in the settings. Main thread only.
#pragma once

#include <imgui.h>

// The display scale given to Tavrin::InitImGui after clamping (0.5 to 4).
extern float g_uiDpiScale;
// The interface scale last applied to the style.
extern float g_appliedUiScale;
// The whole style (sizes and colours) as it was at start-up after the theme;
// every rescale starts again from it, so scale changes never accumulate
// rounding.
extern ImGuiStyle g_uiScaleBaseStyle;
extern bool g_uiScaleBaseStyleReady;
// The log window's monospaced font; null when its resource is missing.
extern ImFont* g_logFont;

// The alpha the style gives disabled controls; a theme raises it where
// their text would read too faintly (see Theme.h).
inline constexpr float kUiDisabledAlpha = 0.6f;

// Clamps the settings' interface scale (not finite: 1; else 0.5 to 2) and
// writes it back into the settings; once the base style exists and when the
// scale changed or `force` is set, rescales the style from the base copy and
// sets the font size to 16 px x scale x display scale. The font atlas is
// rebuilt at once outside a frame, else by the next
// Tavrin::UpdateUiFontAtlas between frames.
void ApplyUiScale(bool force);

namespace Tavrin {

// One-time set-up after the toolkit context and both back ends exist, before
// the first frame: layout file "ui.ini" in the application-data folder (none
// when that folder is unavailable), the interface fonts, base style sizes,
// the theme, the base copy of the style and the interface scale.
void InitImGui(float dpiScale);

// Call before each new frame (outside the frame). Builds a font atlas a
// scale or language change or a character new to the fonts left pending
// (characters typed since the last frame included); true when the atlas was
// built since the last call, in which case the renderer uploads the font
// texture again.
bool UpdateUiFontAtlas();

// Bakes the script `language` needs (e.g. after the interface language
// changed); the atlas is rebuilt between frames.
void SetUiFontLanguage(const char* language);

// Before the toolkit context is destroyed: forgets every font pointer, the
// base style and the scales applied to it, so nothing refers to the old
// context's atlas or sizes.
void ShutdownImGui();

// A display scale as InitImGui takes it, and an interface scale as
// ApplyUiScale takes it.
float ClampUiDpiScale(float dpiScale);
float ClampUiScale(float uiScale);

} // namespace Tavrin
