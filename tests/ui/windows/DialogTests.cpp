/*
 * Drives the about and welcome dialogs headlessly through simulated frames and clicks, and checks
 * the language lookup behind the selector. Each fixture test requests a dialog, draws frames until
 * it settles, clicks items by their probe names, then reads back visibility, settings, loaded
 * texts or the URLs that were opened. The dialogs keep their open state and the web pages their
 * addresses outside the fixture, so both are reset around each test. A request does not draw
 * anything by itself: a dialog appears only in the frames drawn after it.
 */
#include "ui/windows/WindowTestSupport.h"

#include "app/CoreEntryPoints.h"
#include "app/WebPages.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/Languages.h"
#include "ui/windows/AboutDialog.h"
#include "ui/windows/WelcomeDialog.h"

namespace {

using TavrinTest::ProbeCenter;
using TavrinTest::WindowTest;

class DialogTest : public WindowTest {
protected:
    // The base comes up first and goes down last in TearDown, so the resets on both sides run
    // while its set-up is still in place.
    void SetUp() override
    {
        WindowTest::SetUp();
        AboutDialog::ResetForTesting();
        WelcomeDialog::ResetForTesting();
        Tavrin::WebPages::ResetForTesting();
    }
    void TearDown() override
    {
        Tavrin::WebPages::ResetForTesting();
        WelcomeDialog::ResetForTesting();
        AboutDialog::ResetForTesting();
        WindowTest::TearDown();
    }
    // The frame's order: about dialog first, then the message box and the
    // welcome dialog.
    static void DrawAll()
    {
        RenderAboutWindow();
        RenderMessageBox();
        DrawWelcomeDialog();
    }
    // Answers for the last of three frames, since each frame overwrites the result. The query is
    // made inside the frame because ImGui resolves a popup name against the window current at that
    // moment.
    bool PopupOpen(const std::string& title)
    {
        bool open = false;
        ui->Frames(3, [&] {
            DrawAll();
            open = ImGui::IsPopupOpen(title.c_str());
        });
        return open;
    }
};

TEST_F(DialogTest, DialogsWaitForTheMessageBoxThenOpen)
{
    struct Case {
        void (*open)();
        bool (*visible)();
        std::string title;
    };
    const Case cases[] = {
        {OpenAboutWindow, AboutDialog::IsVisibleForTesting, WindowTitle(Icons::kCircleInfo, "window.about", "about")},
        {OpenWelcomeDialog, WelcomeDialog::IsVisibleForTesting, WindowTitle("", "welcome.title", "welcome")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Puts the message box up before the dialog is requested, so the request meets a popup
        // that is already open.
        Tavrin::RequestQuitConfirmation();
        c.open();
        EXPECT_FALSE(PopupOpen(c.title));
        EXPECT_TRUE(c.visible()) << "the request is kept";

        ui->Click(ProbeCenter("message_box_cancel"), [] { DrawAll(); });
        ASSERT_FALSE(g_messageBox.open);
        EXPECT_TRUE(PopupOpen(c.title));

        // Its close button ends it; only a new request brings it back.
        const ImGuiWindow* window = ImGui::FindWindowByName(c.title.c_str());
        ASSERT_NE(window, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        const float close = ImGui::GetFontSize();
        // ImGui draws this button itself, so its centre is worked out from the style: a square of
        // one font size, inset by the frame padding. With a right edge at 500, padding 4 and font
        // size 13, x is 500 - 4 - 6.5 = 489.5, and y is 10.5 below the top.
        ui->Click(ImVec2(window->Pos.x + window->Size.x - style.FramePadding.x - close / 2,
                         window->Pos.y + style.FramePadding.y + close / 2),
                  [] { DrawAll(); });
        EXPECT_FALSE(c.visible());
        // Draws three more frames, so a request that outlived the close would show up here.
        EXPECT_FALSE(PopupOpen(c.title));
    }
}

TEST_F(DialogTest, WelcomeGetStartedClosesAndTheSwitchHidesItAtStartUp)
{
    OpenWelcomeDialog();
    const auto draw = [] { DrawAll(); };
    ui->Frames(3, draw);
    ui->Click(ProbeCenter("welcome_hide_on_startup"), draw);
    EXPECT_TRUE(g_settings.hideWelcomeOnStartup);
    ui->Click(ProbeCenter("welcome_get_started"), draw);
    EXPECT_FALSE(WelcomeDialog::IsVisibleForTesting());
    // The probe reports on the last frame drawn, so one more frame is needed after the click that
    // closed the dialog.
    ui->Frame(draw);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("welcome_get_started"));
}

TEST_F(DialogTest, TheWelcomeDialogStaysOnScreenWhenTheMainWindowShrinks)
{
    OpenWelcomeDialog();
    const auto draw = [] { DrawAll(); };
    ui->Frames(3, draw);
    const std::string title = WindowTitle(Icons::kRocket, "welcome.title", "welcome");
    const ImGuiWindow* dialog = ImGui::FindWindowByName(title.c_str());
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->Active);
    // Moved by the user to the lower right, then the window shrinks.
    ImGui::SetWindowPos(const_cast<ImGuiWindow*>(dialog), ImVec2(1280.0f - dialog->Size.x, 800.0f - dialog->Size.y));
    // The dialog now lies partly or wholly outside: one 500 wide was put at x = 780, beyond the
    // new right edge of 720.
    ui->IO().DisplaySize = ImVec2(720.0f, 480.0f);
    ui->Frames(3, draw);
    EXPECT_LE(dialog->Size.x, 720.0f);
    EXPECT_GE(dialog->Pos.x, 0.0f);
    EXPECT_GE(dialog->Pos.y, 0.0f);
    // Half a pixel of slack allows for rounding of the position.
    EXPECT_LE(dialog->Pos.x + dialog->Size.x, 720.0f + 0.5f) << "its close button on screen";
    EXPECT_LE(dialog->Pos.y + dialog->Size.y, 480.0f + 0.5f);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("welcome_get_started"));
}

TEST_F(DialogTest, WebButtonsOpenTheNamedPagesElseOnlyTheReadmeInTheWebPagesPlace)
{
    namespace W = Tavrin::WebPages;
    ASSERT_FALSE(W::GetLocalDocumentation().empty()) << "the source tree's README";
    // Opens the README once directly to learn the exact URL the opener receives for it, which the
    // button's result is compared with below.
    ASSERT_TRUE(Tavrin::Platform::OpenPath(W::GetLocalDocumentation()));
    const std::string readme = openedUrls.back();
    struct Dialog {
        void (*open)();
        bool (*visible)();
        const char* homepage;
        const char* documentation;
    };
    const Dialog dialogs[] = {
        {OpenAboutWindow, AboutDialog::IsVisibleForTesting, "about_homepage", "about_documentation"},
        {OpenWelcomeDialog, WelcomeDialog::IsVisibleForTesting, "welcome_homepage", "welcome_documentation"},
    };
    const auto draw = [] { DrawAll(); };
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.homepage);
        // Named addresses: both buttons, each opening its page.
        W::SetProductPageUrl("https://tavrin.example.org/");
        W::SetDocumentationUrl("https://tavrin.example.org/docs/");
        dialog.open();
        ui->Frames(3, draw);
        const ItemProbe::Item* homepage = ItemProbe::Find(dialog.homepage);
        ASSERT_NE(homepage, nullptr);
        // Kept as a plain number because the homepage button is no longer drawn once the addresses
        // are reset.
        const float homepageLeft = homepage->rect.Min.x;
        openedUrls.clear();
        ui->Click(ProbeCenter(dialog.homepage), draw);
        ui->Click(ProbeCenter(dialog.documentation), draw);
        EXPECT_EQ(openedUrls,
                  (std::vector<std::string>{"https://tavrin.example.org/", "https://tavrin.example.org/docs/"}));
        EXPECT_TRUE(dialog.visible()) << "the buttons leave it open";

        // The placeholders: no web page, and the documentation button, in
        // the web page's place, opens the README.
        W::ResetForTesting();
        ui->Frames(3, draw);
        EXPECT_FALSE(ItemProbe::DrawnInLastFrame(dialog.homepage));
        ASSERT_TRUE(ItemProbe::DrawnInLastFrame(dialog.documentation));
        EXPECT_EQ(ItemProbe::Find(dialog.documentation)->rect.Min.x, homepageLeft);
        openedUrls.clear();
        ui->Click(ProbeCenter(dialog.documentation), draw);
        EXPECT_EQ(openedUrls, std::vector<std::string>{readme});
        // Closes the dialog before the next one is tried; the loop sets the named addresses again
        // at its top.
        AboutDialog::ResetForTesting();
        WelcomeDialog::ResetForTesting();
        ui->Frames(2, draw);
    }
}

TEST(LanguageSelectorTest, CurrentEntryIsTheSettingsLanguageOrEnglish)
{
    // A code must match in full and in case: "de" and "DE-de" fall back to entry 0, English, just
    // as an unknown or empty code does, while "de-DE" gives 7.
    const std::pair<const char*, int> cases[] = {
        {"en-US", 0}, {"es-419", 1}, {"de-DE", 7}, {"xx-XX", 0}, {"", 0}, {"de", 0}, {"DE-de", 0},
    };
    for (const auto& [code, index] : cases)
        EXPECT_EQ(SelectedLanguageIndex(code), index) << code;
}

TEST_F(DialogTest, ChoosingTheLanguageInUseReloadsNothingAnotherSwitchesTheTexts)
{
    // The settings name German but English is loaded: picking German again
    // must not load anything.
    g_settings.language = "de-DE";
    // Taken before any pick, as the loaded text is what tells a reload apart from a mere change of
    // the setting.
    const std::string english = Tavrin::Localization::Get("common.cancel");
    OpenWelcomeDialog();
    const auto draw = [] { DrawAll(); };
    ui->Frames(3, draw);
    ui->Click(ProbeCenter("language_selector"), draw);
    ui->Frame(draw);
    // The popup's rows are probed by their index in the language list, hence the lookup by code.
    ui->Click(ProbeCenter("filtered_popup_row", FindAvailableLanguage("de-DE")), draw);
    EXPECT_EQ(g_settings.language, "de-DE");
    EXPECT_EQ(std::string(Tavrin::Localization::Get("common.cancel")), english);

    ui->Click(ProbeCenter("language_selector"), draw);
    ui->Frame(draw);
    ui->Click(ProbeCenter("filtered_popup_row", FindAvailableLanguage("fr-FR")), draw);
    EXPECT_EQ(g_settings.language, "fr-FR");
    // French differs from both the setting and the loaded English, so this pick has to load, and
    // the dialog stays open through it.
    EXPECT_NE(std::string(Tavrin::Localization::Get("common.cancel")), english);
    EXPECT_TRUE(WelcomeDialog::IsVisibleForTesting());
}

} // namespace
