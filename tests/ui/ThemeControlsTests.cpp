/*
 * Draws the theme selectors and the update link in test frames, clicks them, and checks the stored
 * setting, the pending theme change and the URLs opened. The popup tests share one path: a frame
 * to locate the button, a click to open the popup, a frame to lay it out, then a click on a row by
 * its index. The selector's texts are checked separately without drawing. Settings, the URL opener
 * and the web page address are global, so the tests that change them reset them at the end.
 */
#include "ui/WidgetTestSupport.h"

#include "app/Platform.h"
#include "app/WebPages.h"
#include "model/Settings.h"
#include "ui/ThemeControls.h"

#include <string>
#include <vector>

namespace {

using TavrinTest::WidgetTest;

// Expected texts are looked up by key, so the tests do not depend on the wording of a translation.
std::string L(const char* key)
{
    return Tavrin::Localization::Get(key);
}

bool AnyPopupOpen()
{
    // Sees a popup of whatever origin in the context, which is enough while a test draws a single
    // selector.
    return !ImGui::GetCurrentContext()->OpenPopupStack.empty();
}

TEST_F(WidgetTest, ChoiceSelectorTextsFollowTheStoredValueAndForm)
{
    const std::string modeHelp = L("settings.theme_mode_help");
    const std::string mocha = L("settings.theme.catppuccin_mocha");
    const std::string system = L("settings.theme_mode.system");
    struct Case {
        const char* name;
        std::span<const ChoiceItem> items;
        const char* helpKey;
        // Stored value to look up in items; it may be out of range, as 7 and -1 are for the modes.
        int current;
        bool compact;
        std::string currentText;
        std::string buttonLabel;
        std::string tooltip;
        int selectedRow;
    };
    // In the full form the button label is empty and the tooltip puts the current choice and a
    // blank line before the help. In the compact form the button carries the choice and the
    // tooltip is the help alone. For the themes, value 10 is found and selects row 10, while 11 is
    // not and gives row -1.
    const Case cases[] = {
        {"mode in list, compact", kThemeModes, "settings.theme_mode_help", 2, true, system, system, modeHelp, 2},
        {"mode in list, full", kThemeModes, "settings.theme_mode_help", 2, false, system, "",
         system + "\n\n" + modeHelp, 2},
        // Out of the list: nothing current, nothing selected, the compact
        // button names the selector instead.
        {"mode out of list, compact", kThemeModes, "settings.theme_mode_help", 7, true, "",
         L("settings.theme_mode"), modeHelp, -1},
        {"mode out of list, full", kThemeModes, "settings.theme_mode_help", -1, false, "", "", modeHelp, -1},
        {"theme in list, full", kThemes, "settings.theme_mode_help", 10, false, mocha, "",
         mocha + "\n\n" + modeHelp, 10},
        // No help text: the selector's own label stands in.
        {"no help, compact", kThemes, nullptr, 11, true, "", L("settings.theme_mode"), L("settings.theme_mode"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChoiceSelectorTexts texts =
            MakeChoiceSelectorTexts("settings.theme_mode", c.helpKey, c.items, c.current, c.compact);
        EXPECT_EQ(texts.currentText, c.currentText);
        EXPECT_EQ(texts.buttonLabel, c.buttonLabel);
        EXPECT_EQ(texts.tooltip, c.tooltip);
        EXPECT_EQ(texts.selectedRow, c.selectedRow);
    }
}

TEST_F(WidgetTest, ThemeSelectorStoresEveryChoiceAndAsksForTheThemeAgain)
{
    // Starts away from row 7, so the first pick is a real change.
    g_settings.darkTheme = 0;
    ImVec2 button;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 500), [&] {
        const ImVec2 cursor = ImGui::GetCursorScreenPos();
        // Centre of a square with the frame height as its side, at the cursor where the selector
        // starts drawing.
        button = ImVec2(cursor.x + ImGui::GetFrameHeight() / 2, cursor.y + ImGui::GetFrameHeight() / 2);
        DrawThemeSelector("settings_theme_dark", "settings.theme_dark", "settings.theme_dark_help",
                          g_settings.darkTheme);
    });
    ui->Frame(draw);

    // The dark slot takes a light palette; the row is the table's order.
    g_uiThemeChangePending = false;
    ui->Click(button, draw);
    ASSERT_TRUE(AnyPopupOpen());
    ui->Frame(draw);
    // The row's position is worked out before the click runs, so the popup must already have been
    // laid out; the frame above does that.
    ui->Click(TavrinTest::FilteredPopupRowCentre(7), draw);
    EXPECT_EQ(g_settings.darkTheme, 7);
    EXPECT_TRUE(g_uiThemeChangePending);
    // Gives the popup a frame to close after the pick before the check.
    ui->Frame(draw);
    EXPECT_FALSE(AnyPopupOpen());

    // The row already current still asks for the theme once more.
    g_uiThemeChangePending = false;
    // The flag was cleared by hand just above, so finding it true again can come only from this
    // second pick of the same row.
    ui->Click(button, draw);
    ui->Frame(draw);
    ui->Click(TavrinTest::FilteredPopupRowCentre(7), draw);
    EXPECT_EQ(g_settings.darkTheme, 7);
    EXPECT_TRUE(g_uiThemeChangePending);
    g_settings = Tavrin::Settings{};
}

TEST_F(WidgetTest, CompactThemeModeSelectorOpensOnItsLabelledButton)
{
    // With no current mode the compact button shows the selector's own label, which makes it wider
    // than an icon would be.
    g_settings.themeMode = 9; // out of the list
    ImVec2 min;
    ImVec2 max;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 500), [&] {
        DrawThemeModeSelector("##welcome_theme_mode", true);
        // Once the popup is open the last item may no longer be the button, so its rectangle is
        // kept from the frames without one.
        if (!AnyPopupOpen()) {
            min = ImGui::GetItemRectMin();
            max = ImGui::GetItemRectMax();
        }
    });
    ui->Frame(draw);
    // A large tool button: wider than a square of the frame height.
    EXPECT_GT(max.y - min.y, ImGui::GetFrameHeight());
    g_uiThemeChangePending = false;
    // Aims at the measured centre, since this button is not a square of the frame height.
    ui->Click(ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), draw);
    ASSERT_TRUE(AnyPopupOpen());
    ui->Frame(draw);
    ui->Click(TavrinTest::FilteredPopupRowCentre(2), draw);
    EXPECT_EQ(g_settings.themeMode, 2);
    EXPECT_TRUE(g_uiThemeChangePending);
    g_settings = Tavrin::Settings{};
}

TEST_F(WidgetTest, UpdateLinkOpensTheProductPageOnALeftClickOnlyAndIsTextWithoutOne)
{
    EXPECT_EQ(GetUpdateAvailableButtonLabel("Update available: 2.0"), "\xEF\x8D\x9B  Update available: 2.0");

    std::vector<std::string> opened;
    // Records the address instead of opening a browser and reports success. The lambda refers to
    // the local vector, so it has to be removed before the test returns.
    Tavrin::Platform::SetUrlOpenerForTesting([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    ImVec2 min;
    ImVec2 max;
    float frameHeight = 0;
    float labelHeight = 0;
    const auto draw = InWindow(ImVec2(0, 0), ImVec2(500, 300), [&] {
        // A small font: the item keeps the frame height, well above the
        // label's.
        ImGui::SetWindowFontScale(0.5f);
        // Both heights depend on the font scale, so they are read while the small one is set.
        frameHeight = ImGui::GetFrameHeight();
        labelHeight = ImGui::CalcTextSize("U").y;
        DrawUpdateAvailableButton("##update", "Update available: 2.0");
        min = ImGui::GetItemRectMin();
        max = ImGui::GetItemRectMax();
        ImGui::SetWindowFontScale(1.0f);
    });
    ui->Frame(draw);
    // If the two heights were equal, the next check could not show which of them the item uses.
    ASSERT_GT(frameHeight, labelHeight);
    EXPECT_EQ(max.y - min.y, frameHeight);
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);

    // The placeholder web page: plain text.
    Tavrin::WebPages::ResetForTesting();
    ui->SetMousePos(centre);
    ui->Frame(draw);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Arrow);
    // The mouse is over the item and the button is the left one, so the page address is the one
    // thing that keeps the link from opening.
    ui->Click(centre, draw, 0);
    EXPECT_TRUE(opened.empty());

    // The same callback now draws a link: the address is picked up on the next frame, and the hand
    // cursor shows it.
    Tavrin::WebPages::SetProductPageUrl("https://tavrin.example.org/");
    ui->Frame(draw);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    // The right and middle buttons, over the live link, must open nothing.
    ui->Click(centre, draw, 1);
    ui->Click(centre, draw, 2);
    EXPECT_TRUE(opened.empty());
    ui->Click(centre, draw, 0);
    // Comparing the whole vector also proves that a single click opens the page once.
    EXPECT_EQ(opened, std::vector<std::string>{"https://tavrin.example.org/"});
    Tavrin::Platform::SetUrlOpenerForTesting(nullptr);
    Tavrin::WebPages::ResetForTesting();
}

} // namespace
