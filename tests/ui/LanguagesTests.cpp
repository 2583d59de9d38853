#include "ui/WidgetTestSupport.h"

#include "model/Settings.h"
#include "ui/Languages.h"
#include "ui/UiFonts.h"

namespace {

using TavrinTest::WidgetTest;

TEST_F(WidgetTest, ChoosingALanguageStoresItAndSwitchesTextsAndFonts)
{
    SelectInterfaceLanguage("fr-FR");
    EXPECT_EQ(g_settings.language, "fr-FR");
    EXPECT_STREQ(Tavrin::Localization::Get("settings.language"), "Langue");
    EXPECT_EQ(Tavrin::Ui::GetUiFontLanguage(), "fr-FR");
    EXPECT_STREQ(AvailableLanguageLabel("de-DE"), Tavrin::Localization::Get("settings.language.de_de"));

    // A code without a table is stored all the same; the texts fall back to
    // English and no chooser row names it.
    SelectInterfaceLanguage("xx-XX");
    EXPECT_EQ(g_settings.language, "xx-XX");
    EXPECT_STREQ(Tavrin::Localization::Get("settings.language"), "Language");
    EXPECT_STREQ(AvailableLanguageLabel("xx-XX"), "");
    EXPECT_EQ(FindAvailableLanguage("en-us"), -1); // codes compare exactly
    EXPECT_EQ(FindAvailableLanguage("de-DE"), 7);
    g_settings = Tavrin::Settings{};
}

} // namespace
