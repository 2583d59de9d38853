#include "ui/WidgetTestSupport.h"

#include "app/Platform.h"
#include "app/UpdateApi.h"
#include "app/Version.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Settings.h"
#include "support/TempAppData.h"
#include "ui/DockLayout.h"
#include "ui/Languages.h"
#include "ui/ThemeControls.h"
#include "ui/UiFonts.h"
#include "ui/windows/SettingsWindow.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tavrin::AudioPlayback::OutputDriver;
using Tavrin::AudioPlayback::OutputDevice;
using TavrinTest::FilteredPopupRowCentre;
using SettingsWindow::FindShownControlForTesting;
using SettingsWindow::ShownControl;

std::string L(const char* key)
{
    return Tavrin::Localization::Get(key);
}

// A stand-in driver list: the system default and one named driver, each with
// its default device and one more.
std::vector<OutputDriver> TestDrivers()
{
    OutputDriver system{"", "System Default", {{"", "Default", true, false}, {"hw1", "Card 1", false, false}}};
    OutputDriver alsa{"alsa", "ALSA", {{"", "Default", true, false}, {"a1", "Alsa Card", false, false}}};
    return {system, alsa};
}

// A driver listing that holds its thread until the test lets it go.
struct GatedLister {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int calls = 0;

    std::vector<OutputDriver> operator()()
    {
        std::unique_lock lock(mutex);
        ++calls;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        return TestDrivers();
    }
    void Open()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int Calls()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
    // Waits (generously) until the listing thread has asked `n` times.
    bool WaitForCalls(int n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
    }
};

class SettingsWindowTest : public TavrinTest::WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        // Tall enough for every section without scrolling.
        ui.reset();
        ui = std::make_unique<TavrinTest::HeadlessImGui>(TavrinTest::HeadlessImGuiOptions{.displaySize = {1280, 2400}});
        ApplyUiTheme();
        ImGui::GetStyle().WindowMenuButtonPosition = ImGuiDir_Right;
        Dock::ResetForTesting();
        SettingsWindow::ResetForTesting();
        SettingsWindow::SetAudioDriverListerForTesting([] { return TestDrivers(); });
        SettingsWindow::SetLoopbackSynchronizerForTesting([this] { ++synchronizations; });
        Tavrin::Update::ResetForTesting();
        ResetThemeControlsForTesting();
        g_settings = Tavrin::Settings{};
        g_savedSettingsHash = HashSettings();
        g_editorState = EditorState{};
        g_editorState.settingsVisible = true;
    }
    void TearDown() override
    {
        SettingsWindow::ResetForTesting();
        Tavrin::Update::ResetForTesting();
        Tavrin::Platform::ResetForTesting();
        Dock::ResetForTesting();
        g_editorState = EditorState{};
        g_settings = Tavrin::Settings{};
        WidgetTest::TearDown();
    }

    // The settings window, floating at the top left, tall and wide.
    static void Draw()
    {
        ImGui::SetWindowPos("###settings", ImVec2(0, 0));
        ImGui::SetWindowSize("###settings", ImVec2(700, 2380));
        RenderSettingsWindow();
    }

    void Frames(int count = 1) { ui->Frames(count, Draw); }
    // The first frames: nested groups take their measured heights one frame
    // after their content was drawn. The driver listing runs on its own
    // thread and adds the device row when it ends, moving everything below
    // it, so positions are read only after it has ended (unless a test holds
    // the listing back on purpose).
    void Settle(bool waitForDriverListing = true)
    {
        Frames(8);
        if (!waitForDriverListing)
            return;
        SettingsWindow::WaitForAudioDriverListing();
        Frames(8);
    }

    const ShownControl& Shown(const char* id)
    {
        const ShownControl* shown = FindShownControlForTesting(id);
        static const ShownControl none;
        EXPECT_NE(shown, nullptr) << id << " not drawn";
        return shown != nullptr ? *shown : none;
    }

    void Click(const char* id) { ui->Click(Shown(id).buttonCentre, Draw); }

    // Opens a popup selector and picks one of its rows.
    void Choose(const char* id, int row)
    {
        Click(id);
        ASSERT_FALSE(ImGui::GetCurrentContext()->OpenPopupStack.empty()) << id;
        Frames();
        ui->Click(FilteredPopupRowCentre(row), Draw);
        Frames();
    }

    // Runs frames until the driver row no longer says it is loading.
    void WaitForDriverList()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Shown("audio_driver").currentText == L("settings.audio_loading_drivers")
               && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            Frames();
        }
    }

    std::filesystem::path SettingsFile() const { return appData.AppDir() / "settings.json"; }

    nlohmann::json StoredSettings() const
    {
        std::ifstream in(SettingsFile());
        return nlohmann::json::parse(in).at("settings");
    }

    TavrinTest::TempAppData appData;
    int synchronizations = 0;
};

TEST_F(SettingsWindowTest, DrawingChangesNothingEvenForValuesNoControlOffers)
{
    g_settings.audioBufferSize = 300;
    g_settings.lightTheme = 42;
    g_settings.themeMode = 7;
    g_settings.language = "xx-XX";
    g_settings.uiScale = 3.0f;
    g_settings.numEndpoints = 40;
    g_settings.audioDriver = "gone";
    g_settings.audioDevice = "gone too";
    g_settings.startupRoutePreset = "Deleted";
    g_savedSettingsHash = HashSettings();
    const std::uint64_t routes = HashAllRoutes(false);

    Frames(12);
    WaitForDriverList();
    EXPECT_EQ(HashSettings(), g_savedSettingsHash);
    EXPECT_EQ(HashAllRoutes(false), routes);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));

    // What the rows show for those values: nothing current where the value
    // has no row, the stored text where it is a name or a size.
    struct Case {
        const char* id;
        std::string text;
        int selectedRow;
    };
    const Case cases[] = {
        {"settings_language", "", -1},
        {"audio_buffer_size", "300 " + L("settings.audio_frames"), -1},
        {"startup_route_presets", "Deleted", -1},
        // The first listed driver stands in for an unlisted one; its
        // devices do not include the stored one.
        {"audio_driver", L("settings.audio_default_driver"), 0},
        {"audio_device", L("settings.audio_device_unavailable"), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(c.id).currentText, c.text) << c.id;
        EXPECT_EQ(Shown(c.id).selectedRow, c.selectedRow) << c.id;
    }
}

TEST_F(SettingsWindowTest, SavesAtTheEndOfAFrameWithTheButtonUpOnlyWhileOpen)
{
    Settle();
    ASSERT_FALSE(std::filesystem::exists(SettingsFile()));

    // A toggle's click completes on the release: written in that frame.
    const ImVec2 toggle = Shown("##hide_on_startup").buttonCentre;
    ui->SetMousePos(toggle);
    Frames();
    ui->SetMouseButton(0, true);
    Frames();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    ui->SetMouseButton(0, false);
    Frames();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(StoredSettings().at("hideOnStartup").get<bool>());
    EXPECT_EQ(g_savedSettingsHash, HashSettings());

    // A knob drag writes once, after the release.
    std::filesystem::remove(SettingsFile());
    const ImVec2 knob = Shown("##voice_memory_reset_ms").buttonCentre;
    ui->SetMousePos(knob);
    Frames();
    ui->SetMouseButton(0, true);
    for (int step = 1; step <= 6; ++step) {
        ui->SetMousePos(ImVec2(knob.x, knob.y - 5.0f * step));
        Frames();
    }
    EXPECT_GT(g_settings.voiceMemoryResetMs.Load(), 3000);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "no write while the button is held";
    ui->SetMouseButton(0, false);
    Frames();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_EQ(StoredSettings().at("voiceMemoryResetMs").get<int>(), g_settings.voiceMemoryResetMs.Load());
    std::filesystem::remove(SettingsFile());
    Frames(3);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile())) << "written once";

    // Collapsed, the window still saves what changed elsewhere.
    ImGui::SetWindowCollapsed("###settings", true);
    g_settings.minimizeToTray = true;
    Frames();
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(StoredSettings().at("minimizeToTray").get<bool>());

    // Closed, it does not.
    std::filesystem::remove(SettingsFile());
    g_editorState.settingsVisible = false;
    g_settings.minimizeToTrayOnClose = true;
    Frames(3);
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

TEST_F(SettingsWindowTest, TheFrameThatClosesTheWindowStillSaves)
{
    Settle();
    ImGuiWindow* window = ImGui::FindWindowByName("###settings");
    ASSERT_NE(window, nullptr);
    const float font = ImGui::GetFontSize();
    const ImVec2 close(window->Pos.x + window->Size.x - font / 2 - 1, window->Pos.y + window->TitleBarHeight() / 2);

    // Changed elsewhere while the button is held on the close button.
    ui->SetMousePos(close);
    Frames();
    ui->SetMouseButton(0, true);
    Frames();
    g_settings.hideWelcomeOnStartup = true;
    Frames();
    EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
    ui->SetMouseButton(0, false);
    Frames();
    EXPECT_FALSE(g_editorState.settingsVisible);
    ASSERT_TRUE(std::filesystem::exists(SettingsFile()));
    EXPECT_TRUE(StoredSettings().at("hideWelcomeOnStartup").get<bool>());
}

TEST_F(SettingsWindowTest, LanguageRowOffersTheEightLanguagesAndSwitchesTextsAndFonts)
{
    Settle();
    const ShownControl& language = Shown("settings_language");
    ASSERT_EQ(language.rows.size(), kAvailableLanguages.size());
    for (std::size_t i = 0; i < kAvailableLanguages.size(); ++i)
        EXPECT_EQ(language.rows[i], L(kAvailableLanguages[i].labelKey));
    EXPECT_EQ(language.currentText, L("settings.language.en_us"));
    EXPECT_EQ(language.selectedRow, 0);

    Choose("settings_language", 6); // fr-FR
    EXPECT_EQ(g_settings.language, "fr-FR");
    EXPECT_EQ(L("settings.language"), "Langue");
    EXPECT_EQ(Tavrin::Ui::GetUiFontLanguage(), "fr-FR");
    EXPECT_EQ(Shown("settings_language").selectedRow, 6);
}

TEST_F(SettingsWindowTest, AudioRowsFollowTheAsynchronousDriverListing)
{
    GatedLister gate;
    SettingsWindow::SetAudioDriverListerForTesting([&gate] { return gate(); });
    g_settings.audioDriver = "alsa";
    g_settings.audioDevice = "a1";
    g_savedSettingsHash = HashSettings();

    // While the first listing runs: the loading text, no device row, and a
    // refresh press changes nothing.
    Settle(false);
    ASSERT_TRUE(gate.WaitForCalls(1));
    EXPECT_EQ(Shown("audio_driver").currentText, L("settings.audio_loading_drivers"));
    EXPECT_EQ(FindShownControlForTesting("audio_device"), nullptr);
    Click("##refresh_audio_devices");

    gate.Open();
    WaitForDriverList();
    SettingsWindow::WaitForAudioDriverListing();
    EXPECT_EQ(gate.Calls(), 1) << "the press during the listing was dropped";
    EXPECT_EQ(Shown("audio_driver").currentText, "ALSA");
    EXPECT_EQ(Shown("audio_driver").rows, (std::vector<std::string>{L("settings.audio_default_driver"), "ALSA"}));
    EXPECT_EQ(Shown("audio_device").currentText, "Alsa Card");
    EXPECT_EQ(Shown("audio_device").rows, (std::vector<std::string>{L("settings.audio_default_device"), "Alsa Card"}));

    // Another driver: its default device.
    Choose("audio_driver", 0);
    EXPECT_EQ(g_settings.audioDriver, "");
    EXPECT_EQ(g_settings.audioDevice, "");
    EXPECT_EQ(Shown("audio_device").currentText, L("settings.audio_default_device"));
    Choose("audio_device", 1);
    EXPECT_EQ(g_settings.audioDevice, "hw1");
    // The same driver again keeps the device.
    Choose("audio_driver", 0);
    EXPECT_EQ(g_settings.audioDevice, "hw1");

    // A stored device the driver does not list stays stored.
    g_settings.audioDevice = "unplugged";
    Frames();
    EXPECT_EQ(Shown("audio_device").currentText, L("settings.audio_device_unavailable"));
    EXPECT_EQ(g_settings.audioDevice, "unplugged");

    // With nothing pending a refresh lists again; the list stays meanwhile.
    Click("##refresh_audio_devices");
    EXPECT_TRUE(gate.WaitForCalls(2));
    EXPECT_EQ(Shown("audio_driver").rows.size(), 2u);
}

TEST_F(SettingsWindowTest, AnEmptyDriverListHasNoDeviceRow)
{
    SettingsWindow::SetAudioDriverListerForTesting([] { return std::vector<OutputDriver>{}; });
    Settle();
    WaitForDriverList();
    EXPECT_EQ(Shown("audio_driver").currentText, L("settings.audio_no_drivers"));
    EXPECT_EQ(FindShownControlForTesting("audio_device"), nullptr);
}

TEST_F(SettingsWindowTest, BufferSizeRowsAndAnOddStoredSize)
{
    Settle();
    const ShownControl& size = Shown("audio_buffer_size");
    ASSERT_EQ(size.rows.size(), 6u);
    EXPECT_EQ(size.rows.front(), "64 " + L("settings.audio_frames"));
    EXPECT_EQ(size.rows.back(), "2048 " + L("settings.audio_frames"));
    EXPECT_EQ(size.selectedRow, 3); // 512

    Choose("audio_buffer_size", 1);
    EXPECT_EQ(g_settings.audioBufferSize, 128u);
}

TEST_F(SettingsWindowTest, LoopbackKnobSynchronisesOnceAtTheRelease)
{
    Settle();
    const ImVec2 knob = Shown("##num_loopbacks").buttonCentre;
    ui->SetMousePos(knob);
    Frames();
    ui->SetMouseButton(0, true);
    Frames();
    // 200 px sweep the 31 steps: 26 px up is four steps.
    for (int step = 1; step <= 13; ++step) {
        ui->SetMousePos(ImVec2(knob.x, knob.y - 2.0f * step));
        Frames();
    }
    EXPECT_EQ(g_settings.numEndpoints, 5);
    EXPECT_EQ(synchronizations, 0) << "nothing while dragging";
    ui->SetMouseButton(0, false);
    Frames();
    EXPECT_EQ(synchronizations, 1);
    Frames(3);
    EXPECT_EQ(synchronizations, 1);
    EXPECT_EQ(g_settings.numEndpoints, 5);
}

TEST_F(SettingsWindowTest, StartupPresetListIsReadOnFirstUseAndOnEveryPress)
{
    const std::filesystem::path presets = appData.AppDir() / "presets";
    std::filesystem::create_directories(presets);
    for (const char* name : {"Live.routes.json", "Band.routes.json"})
        std::ofstream(presets / name) << "{}";

    Settle();
    EXPECT_EQ(Shown("startup_route_presets").rows, (std::vector<std::string>{L("common.none"), "Band", "Live"}));
    EXPECT_EQ(Shown("startup_route_presets").currentText, "Default");

    // Saved meanwhile: shown from the next press on.
    std::ofstream(presets / "Studio.routes.json") << "{}";
    Frames(3);
    EXPECT_EQ(Shown("startup_route_presets").rows.size(), 3u);
    Choose("startup_route_presets", 3);
    EXPECT_EQ(g_settings.startupRoutePreset, "Studio");

    Choose("startup_route_presets", 0);
    EXPECT_EQ(g_settings.startupRoutePreset, "");
    EXPECT_EQ(Shown("startup_route_presets").currentText, L("common.none"));
    EXPECT_EQ(Shown("startup_route_presets").selectedRow, 0);
}

TEST_F(SettingsWindowTest, StartAtLoginIsTheDesktopsAutostartEntry)
{
    ASSERT_FALSE(Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName));
    Settle();
    Click("##start_with_windows");
    EXPECT_TRUE(Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName));
    // Changed outside the window: the toggle follows within a second (the
    // entry is not read every frame), so a click then turns it on again.
    Tavrin::Platform::SetAutoStart(Tavrin::kDisplayName, false);
    Frames(61);
    Click("##start_with_windows");
    EXPECT_TRUE(Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName));
    Click("##start_with_windows");
    EXPECT_FALSE(Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName));
}

TEST_F(SettingsWindowTest, CheckNowShowsTheStatusAndIsDisabledWhileChecking)
{
    int requests = 0;
    Tavrin::Update::SetFetchFunctionForTesting([&requests](std::string_view, std::string& body) {
        ++requests;
        body = R"({"latest_version": "9.9.9"})";
        return true;
    });
    // No service of the project's own: no update section at all.
    Settle();
    EXPECT_EQ(FindShownControlForTesting("##check_for_updates_now"), nullptr);
    EXPECT_EQ(FindShownControlForTesting("##check_for_updates_on_startup"), nullptr);

    Tavrin::Update::SetEndpointBaseAddress("https://updates.example.test");
    Settle();
    EXPECT_EQ(Shown("##check_for_updates_now").currentText, "");

    Click("##check_for_updates_now");
    Frames();
    EXPECT_EQ(Shown("##check_for_updates_now").currentText, L("update.checking"));
    EXPECT_TRUE(Shown("##check_for_updates_now").disabled);

    // The tick takes the answer.
    Tavrin::Update::WaitForPendingCheckForTesting();
    Tavrin::Update::Poll();
    Frames();
    EXPECT_FALSE(Shown("##check_for_updates_now").disabled);
    EXPECT_EQ(Shown("##check_for_updates_now").currentText, Tavrin::Localization::Format("update.available", "9.9.9"));
    EXPECT_EQ(requests, 1);
}

TEST_F(SettingsWindowTest, AccentResetAndThemeChoicesAskForTheThemeAgain)
{
    g_settings.accentColor = {0.1f, 0.2f, 0.3f};
    Settle();
    g_uiThemeChangePending = false;
    Click("##reset_accent_color");
    EXPECT_EQ(g_settings.accentColor, (std::array<float, 3>{99.0f / 255.0f, 165.0f / 255.0f, 1.0f}));
    EXPECT_TRUE(g_uiThemeChangePending);

    g_uiThemeChangePending = false;
    Choose("settings_theme_light", 4);
    EXPECT_EQ(g_settings.lightTheme, 4);
    EXPECT_TRUE(g_uiThemeChangePending);
}

} // namespace
