// The settings the interface foundation reads and writes (theme mode and
// themes, accent colour, interface scale, language), gathered in one plain
// record so the font, scale and theme code never depends on the layout of
// the whole settings record. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct UiAppearanceSettings {
    std::uint8_t themeMode = 0;  // UiThemeMode
    std::uint8_t darkTheme = 0;  // UiTheme
    std::uint8_t lightTheme = 1; // UiTheme
    float accentColor[3] = {0.38823530f, 0.64705884f, 1.0f};
    float uiScale = 1.0f;
    std::string language = "en-US";
};

namespace Tavrin::Ui {

// The appearance fields of the live settings.
UiAppearanceSettings ReadAppearanceSettings();
// Writes the (clamped) interface scale back into the live settings.
void WriteUiScaleSetting(float uiScale);
// Writes every field of `s` into the live settings (tests and set-up code).
void WriteAppearanceSettings(const UiAppearanceSettings& s);

} // namespace Tavrin::Ui
