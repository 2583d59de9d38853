/*
 * Copies the appearance fields one by one between the live settings and a plain record, so a
 * caller holds a snapshot whose changes reach the settings only through a write call.
 */
#include "ui/UiSettingsAccess.h"

#include "model/Settings.h"

namespace Tavrin::Ui {

UiAppearanceSettings ReadAppearanceSettings()
{
    UiAppearanceSettings s;
    s.themeMode = g_settings.themeMode;
    s.darkTheme = g_settings.darkTheme;
    s.lightTheme = g_settings.lightTheme;
    for (int i = 0; i < 3; ++i)
        s.accentColor[i] = g_settings.accentColor[i];
    s.uiScale = g_settings.uiScale;
    s.language = g_settings.language;
    return s;
}

// Touches no other field, so a scale change cannot bring back an older theme or language from a
// snapshot.
void WriteUiScaleSetting(float uiScale)
{
    g_settings.uiScale = uiScale;
}

void WriteAppearanceSettings(const UiAppearanceSettings& s)
{
    g_settings.themeMode = s.themeMode;
    g_settings.darkTheme = s.darkTheme;
    g_settings.lightTheme = s.lightTheme;
    for (int i = 0; i < 3; ++i)
        g_settings.accentColor[i] = s.accentColor[i];
    g_settings.uiScale = s.uiScale;
    g_settings.language = s.language;
}

} // namespace Tavrin::Ui
