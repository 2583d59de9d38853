// Start-up and shutdown against a private application-data folder and the
// in-process MIDI services.

#include "app/CoreTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "app/CoreEntryPoints.h"
#include "app/FrameCoreDuties.h"
#include "app/Platform.h"
#include "midi/MidiInput.h"

namespace
{

using CoreTest::CoreFixture;

const Port* FindPort(std::uint64_t id)
{
    auto it = std::find_if(g_ports.begin(), g_ports.end(), [&](const Port& p) { return p.uniqueId == id; });
    return it == g_ports.end() ? nullptr : &*it;
}

const Port* FindPortByName(std::string_view name)
{
    auto it = std::find_if(g_ports.begin(), g_ports.end(), [&](const Port& p) { return p.name == name; });
    return it == g_ports.end() ? nullptr : &*it;
}

std::size_t CountLoopbackPorts()
{
    return static_cast<std::size_t>(
        std::count_if(g_ports.begin(), g_ports.end(), [](const Port& p) { return p.loopbackIndex >= 0; }));
}

Route MakeRoute(std::string name)
{
    Route route;
    route.name = std::move(name);
    route.outputs = {4242};
    RouteTrigger trigger;
    trigger.message = RouteTriggerMessage::ControlChange;
    route.triggers.push_back(trigger);
    return route;
}

std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        files.push_back(entry.path());
    return files;
}

class StartupTest : public CoreFixture
{
};

TEST_F(StartupTest, InitTicksAndShutdownReadAndWriteTheUsersFiles)
{
    // The user's files from an earlier run.
    WriteJson("settings.json", {{"settings",
                                 {{"language", "de-DE"},
                                  {"startupRoutePreset", "Live"},
                                  {"numEndpoints", 2},
                                  {"hideWelcomeOnStartup", true},
                                  {"someFutureKey", 1}}}});
    Port storedKeyboard = MakeVirtualKeyboardInputPort();
    storedKeyboard.customName = "My Keys";
    storedKeyboard.name = "Old name";
    storedKeyboard.enabled = false;
    Port synth;
    synth.uniqueId = 777;
    synth.name = "Synth";
    synth.endpointId = "coremidi:destination:99";
    synth.direction = 2;
    synth.enabled = true;
    WriteJson("config.json", {{"ports", {storedKeyboard, synth}}});
    EditorState editor;
    editor.recentRoutePresets = {"Gone", "Live"};
    editor.globalScaleRoot = 5;
    WriteJson("editor.json", editor);
    RemoteControlConfig remote;
    remote.macros.push_back(RemoteControlMacro{5, 20, 33});
    WriteJson("remote-control.json", remote);
    WriteRouteSet("Live", {{"routes", {MakeRoute("Live Route")}},
                           {"internalClockBpm", 90},
                           {"globalScaleMask", 0x0AB5},
                           {"globalScaleRoot", 2}});

    MidiServices::EndpointRef device = 0;
    ASSERT_EQ(MidiServices::AddDeviceSource({"Keys 49", "", 0}, &device), MidiServices::kNoError);

    ASSERT_EQ(Tavrin::Init(), 0);

    // Settings merged over the defaults.
    EXPECT_EQ(g_settings.language, "de-DE");
    EXPECT_EQ(g_settings.numEndpoints, 2);
    EXPECT_TRUE(g_settings.hideWelcomeOnStartup);
    EXPECT_EQ(g_settings.audioBufferSize, 512u);
    EXPECT_EQ(g_savedSettingsHash, HashSettings());
    EXPECT_FALSE(g_showWelcomeDialog);
    // The settings' language was loaded over English.
    EXPECT_STREQ(Tavrin::Localization::Get("app.quit"), "Beenden");
    // Both bundled profile tables were read whole.
    const auto elementCount = [](std::uint32_t id) {
        const auto bytes = Tavrin::Platform::LoadResource(id);
        return nlohmann::json::parse(bytes.begin(), bytes.end()).size();
    };
    EXPECT_FALSE(g_velocityProfiles.empty());
    EXPECT_EQ(g_velocityProfiles.size(), elementCount(Tavrin::Platform::kResourceVelocityProfiles));
    EXPECT_EQ(g_aftertouchProfiles.size(), elementCount(Tavrin::Platform::kResourceAftertouchProfiles));

    // Ports: the keyboard keeps only its custom name, the stored port stays
    // (unavailable), the device and both loopback pairs were found.
    const Port* keyboard = FindPort(Midi::kVirtualKeyboardPortId);
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(keyboard->customName, "My Keys");
    EXPECT_EQ(keyboard->name, "On-screen Keyboard");
    EXPECT_TRUE(keyboard->enabled);
    EXPECT_TRUE(keyboard->available);
    ASSERT_NE(FindPort(777), nullptr);
    EXPECT_FALSE(FindPort(777)->available);
    ASSERT_NE(FindPortByName("Keys 49"), nullptr);
    EXPECT_TRUE(FindPortByName("Keys 49")->available);
    EXPECT_EQ(CountLoopbackPorts(), 4u);
    EXPECT_TRUE(Midi::g_announceNewPorts);
    EXPECT_TRUE(Midi::g_backendWorkerRunning.load());

    // The model reaches the engine: a port list published through the link
    // lands in the worker's snapshot.
    g_ports.push_back(Port{});
    Tavrin::EngineLink::PublishPortSnapshot();
    EXPECT_EQ(LoadBackendPortSnapshot()->size(), g_ports.size());
    g_ports.pop_back();
    Tavrin::EngineLink::PublishPortSnapshot();

    // Editor state: the vanished preset left the recent list, the worker's
    // scale root follows the file.
    EXPECT_EQ(g_editorState.recentRoutePresets, std::vector<std::string>{"Live"});
    EXPECT_EQ(g_globalScaleRoot.load(), 5);
    EXPECT_EQ(g_savedEditorStateHash, HashEditorState());

    // The empty route set counts as saved and backed up; the start-up preset
    // waits for the first tick.
    EXPECT_TRUE(g_routes.empty());
    EXPECT_EQ(g_routesHash, HashAllRoutes(false));
    EXPECT_EQ(g_lastBackupHash, g_routesHash);
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Live", true, false}));

    // Macros reach the scripts and the worker's slot table.
    EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(0), 33.0);
    EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(1), 0.0);
    EXPECT_EQ(g_remoteMacroCCNumbers[0].load(), 20);
    EXPECT_EQ(g_remoteMacroPortIds[0].load(), 5u);
    EXPECT_EQ(g_remoteMacroCCNumbers[1].load(), -1);

    // The first tick loads the start-up preset and writes the log.
    CoreTest::SetNowMs(1'000'010);
    Tavrin::ProcessEvents();
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "Live Route");
    EXPECT_EQ(g_internalClockBpm.load(), 90);
    EXPECT_EQ(g_globalScalePitchMask.load(), 0x0AB5);
    EXPECT_EQ(g_globalScaleRoot.load(), 2);
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    EXPECT_EQ(ReadJson("editor.json").at("recentRoutePresets"), nlohmann::json::array({"Live"}));

    const std::string log = ReadFile("application.log");
    const std::size_t initLine = log.find("[DEBUG] Initializing Tavrin Pro 1.0.0-3zuv7e5...");
    EXPECT_NE(initLine, std::string::npos);
    EXPECT_LT(initLine, log.find("Initializing MIDI session..."));

    CoreTest::SetNowMs(1'000'020);
    Tavrin::ProcessEvents();

    // An edit after the load, and a macro moved by a controller.
    g_routes[0].name = "Edited";
    Tavrin::SetLuaMacroValue(0, 77.6);

    Tavrin::Shutdown();

    EXPECT_FALSE(Midi::g_backendWorkerRunning.load());
    EXPECT_EQ(Midi::g_client, 0u);

    const nlohmann::json ports = ReadJson("config.json").at("ports");
    std::vector<std::string> portNames;
    for (const auto& port : ports)
        portNames.push_back(port.at("name").get<std::string>());
    EXPECT_NE(std::find(portNames.begin(), portNames.end(), "Keys 49"), portNames.end());
    EXPECT_NE(std::find(portNames.begin(), portNames.end(), "Synth"), portNames.end());
    EXPECT_NE(ReadFile("config.json").find("\"My Keys\""), std::string::npos);

    EXPECT_EQ(ReadJson("settings.json").at("settings").at("language"), "de-DE");
    EXPECT_EQ(ReadJson("editor.json").at("recentRoutePresets"), nlohmann::json::array({"Live"}));
    EXPECT_EQ(ReadJson("remote-control.json").at("macros").at(0).at("value"), 78);

    // The edited routes were backed up once.
    const auto backups = FilesIn(AppDir() / "backups");
    ASSERT_EQ(backups.size(), 1u);
    std::ifstream backupFile(backups[0]);
    EXPECT_EQ(nlohmann::json::parse(backupFile).at("routes").at(0).at("name"), "Edited");

    // The last drain wrote what the MIDI layer logged while closing.
    EXPECT_NE(ReadFile("application.log").find("[DEBUG] Shutting down..."), std::string::npos);
    EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(StartupTest, FailedMidiSessionReturnsOneShowsTheErrorAndStartsNothing)
{
    WriteJson("config.json", {{"ports", nlohmann::json::array()}});
    MidiServices::FailNextCall(MidiServices::Call::CreateClient, -50);

    EXPECT_EQ(Tavrin::Init(), 1);

    EXPECT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(TakeLogs().empty());
    EXPECT_NE(ReadFile("application.log").find("Initializing Tavrin Pro 1.0.0-3zuv7e5..."), std::string::npos);
    EXPECT_FALSE(Midi::g_backendWorkerRunning.load());
    EXPECT_FALSE(g_pendingRoutePreset.has_value());

    // A shutdown after the failure must not replace the user's files with
    // the state of a core that never ran.
    const std::string configBefore = ReadFile("config.json");
    Tavrin::Shutdown();
    EXPECT_EQ(ReadFile("config.json"), configBefore);
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "editor.json"));
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "remote-control.json"));
}

TEST_F(StartupTest, AFirstRunUsesDefaultsAndSaysNothingOfTheNeverSavedDefaultPreset)
{
    g_globalScaleRoot.store(7);

    ASSERT_EQ(Tavrin::Init(), 0);

    EXPECT_EQ(g_settings.language, Tavrin::Platform::GetSystemLanguage());
    EXPECT_TRUE(g_showWelcomeDialog);
    EXPECT_EQ(g_editorState, EditorState{});
    // Without "editor.json" the root is not touched.
    EXPECT_EQ(g_globalScaleRoot.load(), 7);
    // Only what the scan found: the keyboard and the one loopback pair.
    ASSERT_NE(FindPort(Midi::kVirtualKeyboardPortId), nullptr);
    EXPECT_EQ(CountLoopbackPorts(), 2u);
    EXPECT_EQ(g_ports.size(), 3u);
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot)
        EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(slot), 0.0);
    // The default start-up preset was never saved and there is no backup:
    // the set starts empty, and that is no error.
    EXPECT_EQ(g_settings.startupRoutePreset, "Default");
    EXPECT_FALSE(g_pendingRoutePreset.has_value());

    Tavrin::ProcessEvents();
    EXPECT_TRUE(g_routes.empty());
    EXPECT_TRUE(std::none_of(g_logEntries.begin(), g_logEntries.end(), [](const LogEntry& entry) {
        return entry.level == LogEntry::Level::Error || entry.level == LogEntry::Level::Warning;
    }));
    EXPECT_EQ(ReadFile("application.log").find("route preset"), std::string::npos);

    Tavrin::Shutdown();
    for (const char* file : {"config.json", "settings.json", "editor.json", "remote-control.json"})
        EXPECT_TRUE(std::filesystem::exists(AppDir() / file)) << file;
    EXPECT_FALSE(Tavrin::ShutdownWriteFailed());
    // Nothing to back up in an empty route set.
    EXPECT_TRUE(FilesIn(AppDir() / "backups").empty());
}

TEST_F(StartupTest, AChosenStartupPresetThatIsGoneIsAnErrorAndNoBackupStandsIn)
{
    WriteJson("settings.json", {{"settings", {{"startupRoutePreset", "Live"}}}});
    WriteRouteSet("2025-01-01 10-00-00", {{"routes", {MakeRoute("Backed up")}}}, true);

    ASSERT_EQ(Tavrin::Init(), 0);
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Live", true, false}));
    Tavrin::ProcessEvents();

    EXPECT_TRUE(g_routes.empty());
    EXPECT_NE(ReadFile("application.log").find("[ERROR] Could not open route preset \"Live\"."),
              std::string::npos);
    Tavrin::Shutdown();
}

// The session ends without the quit question (logout, a signal, a crash
// after a periodic backup): the next start brings its routes back while the
// start-up preset is the never-saved default; a saved "Default" still wins.
TEST_F(StartupTest, TheLastSessionsRoutesComeBackFromTheNewestBackup)
{
    std::int64_t wallSeconds = 1'700'000'000;
    Tavrin::ModelClock::SetWallSecondsForTesting([&] { return wallSeconds; });
    // Older backups, and a file in the folder that is no backup of ours.
    WriteRouteSet(Tavrin::FormatBackupName(wallSeconds - 3600), {{"routes", {MakeRoute("Older")}}}, true);
    WriteRouteSet("zz copied by hand", {{"routes", {MakeRoute("Not ours")}}}, true);

    // Session 1: the user builds a route and the session is ended.
    ASSERT_EQ(Tavrin::Init(), 0);
    Tavrin::ProcessEvents();
    EXPECT_EQ(g_routes.size(), 1u) << "the newest backup came back";
    g_routes = {MakeRoute("Built by hand")};
    Tavrin::Shutdown();

    // Session 2, a new process.
    SetUp();
    Tavrin::ModelClock::SetWallSecondsForTesting([&] { return wallSeconds; });
    wallSeconds += 60;
    ASSERT_EQ(Tavrin::Init(), 0);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    EXPECT_TRUE(g_pendingRoutePreset->fromBackups);
    EXPECT_TRUE(g_pendingRoutePreset->restoresLastSession);
    Tavrin::ProcessEvents();
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "Built by hand");
    // Not saved as a preset: it counts as unsaved, and as backed up.
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
    const std::string log = ReadFile("application.log");
    EXPECT_NE(log.find("[INFO] The last session's routes were restored from their backup \"" +
                       Tavrin::FormatBackupName(wallSeconds - 60) + "\"."),
              std::string::npos);
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos);

    // The user loads a saved preset and leaves it as it is: the next start
    // brings that set back, not the backup from before it was loaded.
    WriteRouteSet("Stage", {{"routes", {MakeRoute("Stage Route")}}});
    RequestLoadRoutes("Stage", false, false);
    Tavrin::ProcessEvents();
    ASSERT_EQ(g_routes[0].name, "Stage Route");
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    wallSeconds += 60;
    Tavrin::Shutdown();
    EXPECT_EQ(ListRouteBackups().front(), "zz copied by hand");
    EXPECT_EQ(ListRouteBackups().at(1), Tavrin::FormatBackupName(wallSeconds));

    // Session 3: a saved "Default" is the start-up preset again.
    SetUp();
    WriteRouteSet("Default", {{"routes", {MakeRoute("Default Route")}}});
    ASSERT_EQ(Tavrin::Init(), 0);
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Default", true, false}));
    Tavrin::ProcessEvents();
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "Default Route");
    Tavrin::Shutdown();
}

// Starts in which the start-up preset is the never-saved default, so each
// start brings the last session back from the newest backup.
class LastSessionTest : public StartupTest
{
protected:
    // A new process: the core's globals back at their start values, the
    // backups named by `wallSeconds`, then the start and its first tick.
    bool StartSession()
    {
        SetUp();
        Tavrin::ModelClock::SetWallSecondsForTesting([this] { return wallSeconds; });
        if (Tavrin::Init() != 0)
            return false;
        Tavrin::ProcessEvents();
        return true;
    }

    nlohmann::json NewestBackup() const
    {
        return ReadJson(std::filesystem::path("backups") / (ListRouteBackups().front() + ".routes.json"));
    }

    std::int64_t wallSeconds = 1'700'000'000;
};

// The user removes every route of the set the start brought back and quits:
// the next start shows the empty set, tells of no restore and asks nothing
// before quitting. The minute's backup keeps an emptied set too, so a session
// that ends without a stop (a crash) does not bring removed routes back.
TEST_F(LastSessionTest, RoutesTheUserRemovedStayRemovedAfterARestart)
{
    const auto restores = [&] {
        const std::string log = ReadFile("application.log");
        std::size_t count = 0;
        for (std::size_t at = log.find("restored from their backup"); at != std::string::npos;
             at = log.find("restored from their backup", at + 1))
            ++count;
        return count;
    };
    WriteRouteSet(Tavrin::FormatBackupName(wallSeconds - 3600), {{"routes", {MakeRoute("Old")}}}, true);

    // Session 1: the old route comes back; File > New empties the set.
    ASSERT_TRUE(StartSession());
    ASSERT_EQ(g_routes.size(), 1u);
    g_routes.clear();
    Tavrin::Shutdown();
    EXPECT_EQ(NewestBackup().at("routes"), nlohmann::json::array());

    // Session 2: empty, as left; nothing unsaved, no second restore told.
    ASSERT_TRUE(StartSession());
    EXPECT_TRUE(g_routes.empty());
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    EXPECT_EQ(restores(), 1u);
    EXPECT_NE(ReadFile("application.log").find("[DEBUG] The last session ended without routes"), std::string::npos);
    // A route added and removed again within this session: the minute's
    // backups follow, the last one empty. Then the session is killed.
    Tavrin::FrameCoreDuties::Run(1000, false);
    g_routes = {MakeRoute("Brief")};
    wallSeconds += 60;
    Tavrin::FrameCoreDuties::Run(61000, false);
    EXPECT_EQ(NewestBackup().at("routes").size(), 1u);
    g_routes.clear();
    wallSeconds += 60;
    Tavrin::FrameCoreDuties::Run(121000, false);
    EXPECT_EQ(NewestBackup().at("routes"), nlohmann::json::array());

    // Session 3, after the kill: still empty.
    ASSERT_TRUE(StartSession());
    EXPECT_TRUE(g_routes.empty());
    EXPECT_EQ(restores(), 1u);
    const std::vector<std::string> backups = ListRouteBackups();
    Tavrin::Shutdown();
    EXPECT_EQ(ListRouteBackups(), backups) << "an unchanged empty set needs no new backup";
}

// An emptied set undone before quitting comes back as it was, even after the
// minute's backup recorded it empty; one emptied while a start-up preset is
// chosen leaves no backup, and the preset loads at the next start.
TEST_F(LastSessionTest, AnEmptiedSetUndoneOrUnderAChosenPresetStartsAsBefore)
{
    WriteRouteSet(Tavrin::FormatBackupName(wallSeconds - 3600), {{"routes", {MakeRoute("Old")}}}, true);
    ASSERT_TRUE(StartSession());
    ASSERT_EQ(g_routes.size(), 1u);
    Tavrin::FrameCoreDuties::Run(1000, false); // the history's first entry
    g_routes.clear();
    wallSeconds += 60;
    Tavrin::FrameCoreDuties::Run(61000, false);
    ASSERT_EQ(NewestBackup().at("routes"), nlohmann::json::array());
    UndoRoutes();
    ASSERT_EQ(g_routes.size(), 1u);
    wallSeconds += 60;
    Tavrin::Shutdown();

    ASSERT_TRUE(StartSession());
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "Old");

    // The user chooses a start-up preset, empties the set and quits.
    WriteRouteSet("Live", {{"routes", {MakeRoute("Live Route")}}});
    g_settings.startupRoutePreset = "Live";
    const std::vector<std::string> backups = ListRouteBackups();
    g_routes.clear();
    wallSeconds += 60;
    Tavrin::Shutdown();
    EXPECT_EQ(ListRouteBackups(), backups);

    ASSERT_TRUE(StartSession());
    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_routes[0].name, "Live Route");
    Tavrin::Shutdown();
}

// The project runs no update service yet: a start asks nobody, unless the
// run names a service, which is then asked once.
TEST_F(StartupTest, TheStartAsksOnlyAConfiguredUpdateService)
{
    auto requests = std::make_shared<std::vector<std::string>>();
    const auto count = [requests](std::string_view url, std::string&) {
        requests->emplace_back(url);
        return false;
    };
    Tavrin::Update::SetFetchFunctionForTesting(count);
    ::unsetenv(Tavrin::Update::kEndpointVariable);
    ASSERT_EQ(Tavrin::Init(), 0);
    Tavrin::Update::WaitForPendingCheckForTesting();
    Tavrin::ProcessEvents();
    EXPECT_EQ(Tavrin::Update::IsSupported(), requests->size() == 1u);
    if (!Tavrin::Update::IsSupported()) {
        EXPECT_TRUE(requests->empty());
        EXPECT_EQ(ReadFile("application.log").find("Checking for updates"), std::string::npos);
    }
    Tavrin::Shutdown();

    // A new process.
    SetUp();
    requests->clear();
    Tavrin::Update::SetFetchFunctionForTesting(count);
    ::setenv(Tavrin::Update::kEndpointVariable, "https://updates.example.test/api", 1);
    const int started = Tavrin::Init();
    ::unsetenv(Tavrin::Update::kEndpointVariable);
    ASSERT_EQ(started, 0);
    Tavrin::Update::WaitForPendingCheckForTesting();
    Tavrin::ProcessEvents();
    EXPECT_EQ(*requests, std::vector<std::string>{"https://updates.example.test/api/updates/latest?os=linux"});
    EXPECT_EQ(Tavrin::Update::GetSnapshot().state, Tavrin::Update::Snapshot::Failed);
    Tavrin::Shutdown();
}

// A file the stop cannot write makes the stop a failure (the process's exit
// status reports it); the other files are written all the same.
TEST_F(StartupTest, AFileTheStopCannotWriteMakesItAFailure)
{
    ASSERT_EQ(Tavrin::Init(), 0);
    // Something the file cannot replace stands in its place.
    std::filesystem::create_directories(AppDir() / "remote-control.json" / "in-the-way");

    Tavrin::Shutdown();

    EXPECT_TRUE(Tavrin::ShutdownWriteFailed());
    for (const char* file : {"config.json", "settings.json", "editor.json"})
        EXPECT_TRUE(std::filesystem::is_regular_file(AppDir() / file)) << file;
    EXPECT_NE(ReadFile("application.log").find("[WARNING] Some settings files could not be written while stopping."),
              std::string::npos);
}

TEST_F(StartupTest, EmptyStartupPresetRequestsNoLoad)
{
    WriteJson("settings.json", {{"settings", {{"startupRoutePreset", ""}}}});
    ASSERT_EQ(Tavrin::Init(), 0);
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
    Tavrin::Shutdown();
}

// A data folder that cannot be made (a regular file in its place): the
// program runs on its defaults and writes nothing anywhere, neither beside the
// folder nor in the current folder, and says so once.
TEST_F(StartupTest, WithoutADataFolderNothingIsWrittenAnywhere)
{
    TavrinTest::TempDir work;
    const std::filesystem::path blocker = work.path / "data-home";
    std::ofstream(blocker) << "not a folder";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path);

    ASSERT_EQ(Tavrin::Init(), 0);
    Tavrin::ProcessEvents();
    g_routes.push_back(MakeRoute("Unsaved"));
    g_editorState.logVisible = !g_editorState.logVisible;
    Tavrin::Shutdown();
    std::filesystem::current_path(previous);

    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path), {}), 1);
    std::ifstream kept(blocker);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a folder");
    EXPECT_FALSE(Tavrin::ShutdownWriteFailed());
    EXPECT_EQ(std::count_if(g_logEntries.begin(), g_logEntries.end(),
                            [](const LogEntry& entry) {
                                return entry.level == LogEntry::Level::Warning &&
                                       entry.message.find("application-data folder") != std::string::npos;
                            }),
              1);
    EXPECT_TRUE(std::none_of(g_logEntries.begin(), g_logEntries.end(),
                             [](const LogEntry& entry) { return entry.level == LogEntry::Level::Error; }));
}

TEST_F(StartupTest, BrokenFilesLeaveTheirDefaults)
{
    WriteFile("config.json", "{\"ports\": [");
    WriteFile("editor.json", "{\"globalScaleRoot\": \"five\"}");
    WriteFile("remote-control.json", "not json");
    g_globalScaleRoot.store(7);

    ASSERT_EQ(Tavrin::Init(), 0);

    // An unreadable port list still gets the keyboard; the scan adds the rest.
    ASSERT_NE(FindPort(Midi::kVirtualKeyboardPortId), nullptr);
    EXPECT_EQ(g_ports.size(), 3u);
    EXPECT_EQ(g_editorState, EditorState{});
    EXPECT_EQ(g_globalScaleRoot.load(), 0);
    EXPECT_TRUE(g_remoteControlConfig.mappings.empty());
    EXPECT_TRUE(g_remoteControlConfig.macros.empty());
    Tavrin::Shutdown();
}

// A kill during a save leaves the writer's temporary file beside the target;
// start-up removes those from before it, and nothing else.
TEST_F(StartupTest, LeftoversOfInterruptedSavesAreRemovedAtStart)
{
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    const auto future = std::filesystem::file_time_type::clock::now() + std::chrono::hours(1);
    const std::filesystem::path leftovers[] = {
        "settings.json.tmp-1234567890-98765",
        "window.json.tmp-42-7",
        "presets/Live.routes.json.tmp-1-2",
        "backups/2024-01-02 03-04-05.routes.json.tmp-18446744073709551615-123456789012",
    };
    const std::filesystem::path kept[] = {
        "notes.tmp-backup",                  // a user's file of a similar name
        "presets/Live.tmp-12.routes.json",   // ".tmp-" inside a preset name
        "presets/Pads.routes.json.tmp-12",   // not the writer's full form
        "presets/Keys.route.json.tmp-1-2x",
        "presets/Sub/Old.routes.json.tmp-1-2", // not a folder we write to
    };
    for (const auto& file : leftovers) {
        WriteFile(file, "{\"half");
        std::filesystem::last_write_time(AppDir() / file, past);
    }
    for (const auto& file : kept) {
        WriteFile(file, "mine");
        std::filesystem::last_write_time(AppDir() / file, past);
    }
    // Written after the start (another save of this run): not a leftover.
    WriteFile("editor.json.tmp-5-6", "{}");
    std::filesystem::last_write_time(AppDir() / "editor.json.tmp-5-6", future);

    ASSERT_EQ(Tavrin::Init(), 0);
    for (const auto& file : leftovers)
        EXPECT_FALSE(std::filesystem::exists(AppDir() / file)) << file;
    for (const auto& file : kept)
        EXPECT_TRUE(std::filesystem::exists(AppDir() / file)) << file;
    EXPECT_TRUE(std::filesystem::exists(AppDir() / "editor.json.tmp-5-6"));
    Tavrin::Shutdown();
}

TEST_F(StartupTest, RemoteControlIsSanitisedAndItsMacrosReachTheScripts)
{
    nlohmann::json mappings = nlohmann::json::array({
        {{"inputPortId", 1}, {"programIndex", -5}, {"presetName", "A"}},
        {{"inputPortId", 1}, {"programIndex", 300}, {"presetName", "B"}},
        {{"inputPortId", 1}, {"programIndex", 0}, {"presetName", "C"}},
        {{"inputPortId", 2}, {"programIndex", 127}, {"presetName", "D"}},
    });
    nlohmann::json macros = nlohmann::json::array();
    // Two macros without a port on controller 0: the second is a repeat.
    macros.push_back({{"inputPortId", ~std::uint64_t{0}}, {"ccNumber", 0}, {"value", 10}});
    macros.push_back({{"inputPortId", ~std::uint64_t{0}}, {"ccNumber", 0}, {"value", 11}});
    // Out-of-range numbers are clamped.
    macros.push_back({{"inputPortId", 9}, {"ccNumber", -4}, {"value", 200}});
    for (int cc = 1; cc <= 40; ++cc)
        macros.push_back({{"inputPortId", 9}, {"ccNumber", cc}, {"value", cc}});
    WriteJson("remote-control.json", {{"mappings", mappings}, {"macros", macros}});

    ASSERT_EQ(Tavrin::Init(), 0);

    const auto& mapped = g_remoteControlConfig.mappings;
    ASSERT_EQ(mapped.size(), 3u);
    EXPECT_EQ(mapped[0], (RemoteControlMapping{1, 0, "A"}));
    EXPECT_EQ(mapped[1], (RemoteControlMapping{1, 127, "B"}));
    EXPECT_EQ(mapped[2], (RemoteControlMapping{2, 127, "D"}));

    const auto& kept = g_remoteControlConfig.macros;
    ASSERT_EQ(kept.size(), 32u);
    EXPECT_EQ(kept[0], (RemoteControlMacro{~std::uint64_t{0}, 0, 10}));
    EXPECT_EQ(kept[1], (RemoteControlMacro{9, 0, 127}));
    EXPECT_EQ(kept[2], (RemoteControlMacro{9, 1, 1}));
    EXPECT_EQ(kept[31], (RemoteControlMacro{9, 30, 30}));

    EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(0), 10.0);
    EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(1), 127.0);
    EXPECT_DOUBLE_EQ(Tavrin::GetLuaMacroValue(31), 30.0);
    EXPECT_EQ(g_remoteMacroCCNumbers[31].load(), 30);
    EXPECT_EQ(g_remoteMacroPortIds[1].load(), 9u);
    Tavrin::Shutdown();
}

TEST_F(StartupTest, QuitConfirmationOpensTheWarningMessageBox)
{
    ASSERT_TRUE(Tavrin::Localization::Load("en-US"));
    Tavrin::RequestQuitConfirmation();
    EXPECT_TRUE(g_messageBox.open);
    EXPECT_EQ(g_messageBox.title, "Quit");
    EXPECT_EQ(g_messageBox.title, Tavrin::Localization::Get("app.quit"));
    EXPECT_EQ(g_messageBox.message, Tavrin::Localization::Get("quit.unsaved_changes"));
    EXPECT_EQ(g_messageBox.actionLabel, Tavrin::Localization::Get("app.quit"));
    EXPECT_EQ(g_messageBox.action, kMessageBoxActionConfirmQuit);
    EXPECT_EQ(g_messageBox.kind, kMessageBoxKindWarning);
}

} // namespace
