/*
 * Looks languages up by exact code in the shared table, and switches the interface by storing the
 * code before loading its texts and fonts.
 */
#include "ui/Languages.h"

#include <string>

#include "model/Settings.h"
#include "ui/ImGuiSetup.h"

int FindAvailableLanguage(std::string_view code)
{
    for (std::size_t i = 0; i < kAvailableLanguages.size(); ++i)
        if (code == kAvailableLanguages[i].tag)
            return static_cast<int>(i);
    return -1;
}

const char* AvailableLanguageLabel(std::string_view code)
{
    const int index = FindAvailableLanguage(code);
    // Checked before the cast below, which would turn -1 into a huge index.
    if (index < 0)
        return "";
    return Tavrin::Localization::Get(kAvailableLanguages[static_cast<std::size_t>(index)].labelKey);
}

void SelectInterfaceLanguage(std::string_view code)
{
    // A copy first: `code` may point into the settings record itself.
    const std::string chosen(code);
    g_settings.language = chosen;
    Tavrin::Localization::Load(chosen);
    Tavrin::SetUiFontLanguage(chosen.c_str());
}
