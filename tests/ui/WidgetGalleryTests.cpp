/*
 * Renders the gallery through the host and window code, saves each page as a PNG in two themes and
 * checks how bright the pictures are. Setup replaces the hooks before the launch, each shot then
 * selects a page and theme and draws frames until the layout is steady, and the files are read
 * back only after shutdown. Without SDL video or a usable OpenGL context the test is skipped, not
 * failed.
 */
#include "ui/WidgetGallery.h"

#include "app/GpuView.h"
#include "app/HostShell.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MainThreadTasks.h"
#include "app/MenuBridge.h"
#include "model/Settings.h"
#include "support/TempAppData.h"
#include "ui/Theme.h"
#include "ui/UiSettingsAccess.h"
#include "ui/WindowWidgets.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;
namespace View = Tavrin::GpuView;

// The mean brightness (0..1) of a PNG, or -1 when it cannot be read.
double MeanBrightness(const std::filesystem::path& path)
{
    int width = 0;
    int height = 0;
    int channels = 0;
    // Asking for 3 channels makes the buffer width * height * 3 bytes whatever the file holds; the
    // channels variable receives the file's own count.
    unsigned char* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (pixels == nullptr)
        return -1.0;
    double sum = 0.0;
    const long count = static_cast<long>(width) * height * 3;
    for (long i = 0; i < count; ++i)
        sum += pixels[i];
    stbi_image_free(pixels);
    // Dividing by 255 per byte scales the mean to 0..1, so a picture filled with 51 gives 0.2.
    return count > 0 ? sum / (count * 255.0) : -1.0;
}

// Pictures of the widget gallery with the real fonts, in the dark and the
// light theme, through the real window and OpenGL renderer under SDL's
// offscreen driver. They are written to $TAVRIN_GALLERY_DIR when it is set
// (to be looked at), else to a temporary folder.
TEST(WidgetGallery, DrawsEveryWidgetInTheDarkAndLightTheme)
{
    const char* previousDriver = std::getenv("SDL_VIDEODRIVER");
    // Copied before setenv runs, since the pointer from getenv may not survive a change to the
    // environment.
    const std::string previous = previousDriver ? previousDriver : "";
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    // The destructor also runs when a skip or a failed assertion leaves the test early. The had
    // flag tells a variable that was unset from one set to nothing.
    struct RestoreDriver {
        std::string value;
        bool had;
        ~RestoreDriver()
        {
            if (had)
                ::setenv("SDL_VIDEODRIVER", value.c_str(), 1);
            else
                ::unsetenv("SDL_VIDEODRIVER");
        }
    } restoreDriver{previous, previousDriver != nullptr};

    TavrinTest::TempDir temp;
    const char* galleryDir = std::getenv("TAVRIN_GALLERY_DIR");
    const std::filesystem::path out = galleryDir != nullptr && galleryDir[0] != '\0' ? galleryDir : temp.path;
    std::filesystem::create_directories(out);

    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    Logging::ResetForTesting();
    Logging::SetOutputForTesting([](std::string_view) {});
    Logging::SetDialogForTesting([](std::string_view, std::string_view) {});
    HostShell::ResetForTesting();
    MenuBridge::ResetForTesting();
    View::ResetForTesting();
    g_settings = Settings{};
    View::InstallSdlEdge();
    HostShell::GetHooks().initCore = [] { return 0; };
    HostShell::GetHooks().shutdownCore = [] {};
    HostShell::GetHooks().processEvents = [] {};
    HostShell::Launch();
    if (!View::GetState().imguiInitialized) {
        HostShell::TerminateWithoutAsking();
        View::DestroyWindow();
        SDL_Quit();
        GTEST_SKIP() << "no OpenGL 3.3 core context under the offscreen driver here";
    }

    SDL_SetWindowSize(View::GetWindow(), 1280, 800);
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    // The draw hook holds this by reference, so assigning it in the shot loop changes the page
    // drawn from the next frame on.
    int page = 0;
    View::SetDrawInterface([&page] { TavrinTest::DrawWidgetGallery(ImGui::GetIO().DisplaySize, page); });
    struct Shot {
        std::uint8_t themeMode;
        std::string file;
        int page;
    };
    std::vector<Shot> shots;
    for (int p = 0; p < TavrinTest::WidgetGalleryPageCount(); ++p) {
        // The first page has no number and later ones count from 2, as in "gallery-dark-2.png".
        const std::string suffix = p == 0 ? "" : "-" + std::to_string(p + 1);
        shots.push_back({0, "gallery-dark" + suffix + ".png", p});
        shots.push_back({1, "gallery-light" + suffix + ".png", p});
    }
    for (const Shot& shot : shots) {
        page = shot.page;
        UiAppearanceSettings appearance = Tavrin::Ui::ReadAppearanceSettings();
        appearance.themeMode = shot.themeMode;
        Tavrin::Ui::WriteAppearanceSettings(appearance);
        ApplyUiTheme();
        // Starts each shot from the same values and has the popup opened again.
        TavrinTest::ResetWidgetGallery();
        // Children sized to their content, tables that widen and the popup's
        // centred row settle within a few frames.
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(View::DrawFrame());
        // A picture left by an earlier run would otherwise pass the check even if none was written
        // now.
        std::filesystem::remove(out / shot.file);
        View::RequestScreenshot(out / shot.file);
        ASSERT_TRUE(View::DrawFrame());
    }

    HostShell::TerminateWithoutAsking();
    View::DestroyWindow();
    MainThreadTasks::ResetForTesting();
    HostShell::ResetForTesting();
    MenuBridge::ResetForTesting();
    View::ResetForTesting();
    Logging::ResetForTesting();
    Tooltip::ResetForTesting();
    Tavrin::Localization::ResetForTesting();
    Tavrin::Ui::WriteAppearanceSettings(UiAppearanceSettings{});
    g_settings = Settings{};
    SDL_Quit();

    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.file);
        const double brightness = MeanBrightness(out / shot.file);
        // Must come before the theme checks, because the -1 of an unreadable file would satisfy
        // the dark limit.
        ASSERT_GE(brightness, 0.0);
        if (shot.themeMode == 0)
            EXPECT_LT(brightness, 0.35);
        else
            EXPECT_GT(brightness, 0.6);
    }
}

} // namespace
