// The tick, step by step, at injected times.

#include "app/CoreTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <tuple>

#include <fmt/format.h>

#include "app/CoreEntryPoints.h"
#include "midi/MidiInput.h"
#include "ui/Monitoring.h"
#include "ui/editors/CalibrationAssistant.h"

namespace
{

using CoreTest::CoreFixture;

// All bits set stands for "every" or "none" by context. It is the route and port id that playback
// takes for the default monitoring target, the g_routesHash left by loading a backup, and the
// keyboard choice once playback has been turned off. Input events for calibration carry it as
// their route id too.
constexpr std::uint64_t kAll = ~std::uint64_t{0};

// Every stage gets the same note and velocity, so a test that cares which stage is read must
// overwrite stages itself. The default ids are 1, 2 and 3 for route, port and input port, all
// different, so a mix-up between them shows in the checks. steadyMs has no default because the
// highlight and display tests compare it with the time given to Tick.
Event MakeNote(bool on, EventType type, std::uint8_t note, double velocity, std::uint64_t steadyMs,
               std::uint64_t routeId = 1, std::uint64_t portId = 2, std::uint64_t inputPortId = 3,
               std::uint8_t channel = 0)
{
    Event event;
    for (NoteStage& stage : event.stages)
        stage = NoteStage{note, velocity};
    event.isNoteOn = on;
    event.type = type;
    event.steadyTimeMs = steadyMs;
    event.routeId = routeId;
    event.portId = portId;
    event.inputPortId = inputPortId;
    event.channel = channel;
    return event;
}

// Only the sent stage is filled in, with the controller number in the note slot and the pedal
// value in the velocity slot. A value of 0 means the pedal has been released.
Event MakePedal(std::uint8_t controller, double value, std::uint8_t channel = 0, std::uint64_t routeId = 1,
                std::uint64_t portId = 2, std::uint64_t inputPortId = 3)
{
    Event event;
    event.stages[kNoteStageSent] = NoteStage{controller, value};
    event.channel = channel;
    event.routeId = routeId;
    event.portId = portId;
    event.inputPortId = inputPortId;
    return event;
}

// Builds a route with one output and one control change trigger, so a load that fires triggers
// produces exactly one send command for it. The port id 4242 is how the test recognises that
// command.
Route MakeTriggerRoute(std::string name)
{
    Route route;
    route.name = std::move(name);
    route.outputs = {4242};
    RouteTrigger trigger;
    trigger.message = RouteTriggerMessage::ControlChange;
    route.triggers.push_back(trigger);
    return route;
}

// The clock must be set before the pump runs, because ageing and fading within the tick are
// measured against it. Tests pass rising times to step right up to a limit and then onto it.
void Tick(std::uint64_t nowMs)
{
    CoreTest::SetNowMs(nowMs);
    Tavrin::ProcessEvents();
}

// ---- Piano playback recorder -------------------------------------------------

struct PlaybackCall
{
    std::string what;
    double timeMs = 0;
    // What these three hold depends on the call: note, velocity and channel for "note", but
    // channel, controller and value for "pedal". Only "pedal" fills sourceId.
    int a = 0;
    int b = 0;
    int c = 0;
    std::uint64_t sourceId = 0;

    // Compares every field, including those a call leaves at zero, so tests can compare whole
    // expected sequences, order included.
    bool operator==(const PlaybackCall&) const = default;
};

// Works in both directions: calls and the device settings are written by the code under test,
// while state and startCount are set by the test and read back through getState and getStartCount.
// Recording a start or stop does not alter state, so a test must move it on by hand.
struct PlaybackRecorder
{
    std::vector<PlaybackCall> calls;
    int state = Tavrin::AudioPlayback::kStateStopped;
    std::uint64_t startCount = 0;
    std::string driver;
    std::string device;
    std::uint32_t bufferSize = 0;
};

// The lambdas in RecordingPlayback capture nothing and reach the recorder through this global, so
// it is shared between tests and has to be replaced in SetUp.
PlaybackRecorder g_recorder;

EventPump::PlaybackFunctions RecordingPlayback()
{
    EventPump::PlaybackFunctions f;
    f.requestStart = [](std::string_view driver, std::string_view device, std::uint32_t bufferSize, bool) {
        g_recorder.driver = driver;
        g_recorder.device = device;
        g_recorder.bufferSize = bufferSize;
        g_recorder.calls.push_back({"start"});
    };
    f.requestStop = [] { g_recorder.calls.push_back({"stop"}); };
    f.getState = [] { return g_recorder.state; };
    f.getStartCount = [] { return g_recorder.startCount; };
    // Returning true reports the note as accepted; the pedal and release functions do the same, so
    // these tests do not exercise a refused call.
    f.queueNote = [](double t, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
        g_recorder.calls.push_back({"note", t, note, velocity, channel});
        return true;
    };
    f.queuePedal = [](double t, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                      std::uint64_t sourceId) {
        g_recorder.calls.push_back({"pedal", t, channel, controller, value, sourceId});
        return true;
    };
    f.queueReleaseAllNotes = [](double t) {
        g_recorder.calls.push_back({"releaseAll", t});
        return true;
    };
    return f;
}

// Each test starts with an empty recorder in the stopped state and with playback routed to it, so
// ticks open no audio device unless a test installs other functions.
class EventPumpTest : public CoreFixture
{
protected:
    void SetUp() override
    {
        CoreFixture::SetUp();
        g_recorder = PlaybackRecorder{};
        EventPump::SetPlaybackFunctionsForTesting(RecordingPlayback());
    }
};

// ---- Remote program changes -----------------------------------------------------

TEST_F(EventPumpTest, NewestProgramChangeWithANamedPresetWins)
{
    g_remoteControlConfig.mappings = {
        {1, 3, "Old"},
        {1, 4, ""}, // an empty name never matches
        {2, 4, "Other"},
        {2, 4, "Shadowed"},
    };
    // The list runs from oldest to newest and is searched from the end. {1, 4} is newest but maps
    // to an empty name, so it is passed over; {2, 4} comes next and takes "Other", the first of
    // its two mappings; {1, 3} is older and loses although "Old" is valid.
    g_pendingRemoteProgramChanges = {{1, 3}, {2, 4}, {1, 4}};

    EventPump::ProcessRemoteProgramChanges();

    EXPECT_EQ(g_pendingRoutePreset, (PendingRoutePreset{"Other", false, false}));
    // The queue is emptied whole, including the entries that lost, so an older program change
    // cannot bring up its preset on a later tick.
    EXPECT_TRUE(g_pendingRemoteProgramChanges.empty());

    // Unmapped program changes request nothing.
    g_pendingRoutePreset.reset();
    // The second number occurs in the mappings but the pair does not, so this also shows that both
    // numbers have to match.
    g_pendingRemoteProgramChanges = {{5, 4}};
    EventPump::ProcessRemoteProgramChanges();
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
}

// ---- Route preset load --------------------------------------------------------

TEST_F(EventPumpTest, LoadReplacesTheRoutesFiresTriggersAndUpdatesTheRecentList)
{
    WriteRouteSet("X", {{"routes", nlohmann::json::array()}});
    // The second route is a default one without triggers, so exactly one trigger command is
    // expected below.
    WriteRouteSet("Set", {{"routes", {MakeTriggerRoute("One"), Route{}}}, {"internalClockBpm", 90}});
    // Covers three fates: "Set" moves to the front because it is loaded, "X" stays because its
    // file exists, and "Gone" is dropped because no such file was written. The result is Set, X.
    g_editorState.recentRoutePresets = {"X", "Set", "Gone"};
    // An existing undo step shows that a successful load clears the history. Its hashes describe
    // the routes that were replaced, so the index must go back to 0 along with it.
    g_undoRedoStack.push_back(MakeRoutesUndoRedoEntry(1, 2));
    g_undoRedoStackIndex = 1;
    // The first flag asks for the routes' triggers to be sent after loading; the second says that
    // the name refers to a backup rather than a preset.
    RequestLoadRoutes("Set", true, false);

    Tick(1000);

    ASSERT_EQ(g_routes.size(), 2u);
    EXPECT_EQ(g_routes[0].name, "One");
    EXPECT_EQ(g_internalClockBpm.load(), 90);
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
    // The loaded set becomes the saved state. The overall hash, the hash of each route and the
    // snapshot given to the backend must all agree with g_routes, otherwise freshly loaded routes
    // would be reported as unsaved.
    EXPECT_EQ(g_routesHash, HashAllRoutes(false));
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    EXPECT_EQ(g_routeHashes.at(g_routes[1].uniqueId), HashRoute(g_routes[1]));
    ASSERT_TRUE(LoadBackendRouteSnapshot());
    EXPECT_EQ(*LoadBackendRouteSnapshot(), g_routes);
    EXPECT_EQ(g_backendRouteSnapshotHash, g_routesHash);

    const auto triggers = TakeCommands(kBackendCommandSendTrigger);
    ASSERT_EQ(triggers.size(), 1u);
    EXPECT_EQ(triggers[0].outputPortId, 4242u);
    EXPECT_EQ(triggers[0].route.uniqueId, g_routes[0].uniqueId);

    EXPECT_EQ(g_editorState.recentRoutePresets, (std::vector<std::string>{"Set", "X"}));
    EXPECT_EQ(ReadJson("editor.json").at("recentRoutePresets"), nlohmann::json::array({"Set", "X"}));
    EXPECT_TRUE(g_undoRedoStack.empty());
    EXPECT_EQ(g_undoRedoStackIndex, 0u);
}

TEST_F(EventPumpTest, LoadTakesTempoAndScaleWithinTheirRangesUnlessLocked)
{
    // The first three fields are the input: extra keys for the file and the two locks. The last
    // three are the tempo, scale mask and root expected after the load.
    struct Case
    {
        nlohmann::json extra;
        bool tempoLocked;
        bool scaleLocked;
        std::uint16_t bpm;
        std::uint16_t mask;
        std::uint8_t root;
    };
    // Each case starts from tempo 150, mask 0x0123 and root 4. A file without a tempo gives 120,
    // not the live 150, whereas a file without a scale leaves the live scale alone. Tempo is held
    // to 20..300, so 10 becomes 20 and 500 becomes 300. The mask is cut to twelve bits, 65535 to
    // 0x0FFF, and the root is held to 0..11, so 14 becomes 11 and -3 becomes 0. A lock keeps the
    // live value whatever the file says.
    const std::vector<Case> cases = {
        {nlohmann::json::object(), false, false, 120, 0x0123, 4},
        {{{"internalClockBpm", 10}}, false, false, 20, 0x0123, 4},
        {{{"internalClockBpm", 500}}, false, false, 300, 0x0123, 4},
        {{{"internalClockBpm", 200}}, true, false, 150, 0x0123, 4},
        {{{"globalScaleMask", 65535}, {"globalScaleRoot", 14}}, false, false, 120, 0x0FFF, 11},
        {{{"globalScaleMask", 0x0AB5}, {"globalScaleRoot", -3}}, false, false, 120, 0x0AB5, 0},
        {{{"globalScaleMask", 1}, {"globalScaleRoot", 3}}, false, true, 120, 0x0123, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra.dump());
        nlohmann::json root = c.extra;
        // The routes key is required even when empty; without it the load fails, as the "NoRoutes"
        // case of the failed-load test shows, and no tempo or scale would be applied.
        root["routes"] = nlohmann::json::array();
        WriteRouteSet("Set", root);
        // The live values are set again for every case, since the previous load has changed them.
        // The scale root lives in two places, the atomic and the editor state, and a load has to
        // keep them equal.
        g_internalClockBpm.store(150);
        g_globalScalePitchMask.store(0x0123);
        g_globalScaleRoot.store(4);
        g_editorState.globalScaleRoot = 4;
        g_settings.internalClockBpmLocked = c.tempoLocked;
        g_editorState.globalScaleLocked = c.scaleLocked;

        RequestLoadRoutes("Set", false, false);
        EventPump::ProcessPendingRoutePresetLoad();

        EXPECT_EQ(g_internalClockBpm.load(), c.bpm);
        EXPECT_EQ(g_globalScalePitchMask.load(), c.mask);
        EXPECT_EQ(g_globalScaleRoot.load(), c.root);
        EXPECT_EQ(g_editorState.globalScaleRoot, c.root);
    }
}

TEST_F(EventPumpTest, LoadedBackupCountsAsUnsavedAndLeavesTheRecentList)
{
    WriteRouteSet("X", {{"routes", nlohmann::json::array()}});
    // The last argument writes the file among the backups instead of the presets, which is where a
    // load with the backup flag looks for it.
    WriteRouteSet("2025-01-01 10-00-00", {{"routes", {Route{}}}}, true);
    g_editorState.recentRoutePresets = {"X"};

    RequestLoadRoutes("2025-01-01 10-00-00", false, true);
    EventPump::ProcessPendingRoutePresetLoad();

    ASSERT_EQ(g_routes.size(), 1u);
    EXPECT_EQ(g_editorState.recentRoutePresets, std::vector<std::string>{"X"});
    // The recent list did not change, so there was no reason to write the editor state to disk.
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "editor.json"));
    // After a backup load g_routesHash is set to all ones instead of the hash of the routes, which
    // is what makes them count as unsaved. g_lastBackupHash does take the real hash, because
    // exactly these routes already exist as a backup.
    EXPECT_EQ(g_routesHash, kAll);
    EXPECT_EQ(g_lastBackupHash, HashAllRoutes(false));
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
}

TEST_F(EventPumpTest, FailedLoadLogsAndKeepsRoutesTempoAndUndoHistory)
{
    WriteFile("presets/Bad.routes.json", "{\"routes\": [");
    // This file is valid JSON but has no routes. Its tempo of 60 is there to catch a loader that
    // applies the tempo before it has checked the routes: the live tempo must still be 133
    // afterwards.
    WriteRouteSet("NoRoutes", {{"internalClockBpm", 60}});
    // The three cases are a missing file, a file cut off in the middle and a file lacking its
    // routes. The last two messages end in a colon because the reader's own text follows, so only
    // the beginning is compared.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Nope", "Could not open route preset \"Nope\"."},
        {"Bad", "Could not load route preset \"Bad\": "},
        {"NoRoutes", "Could not load route preset \"NoRoutes\": "},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        g_routes = {MakeTriggerRoute("Live")};
        g_internalClockBpm.store(133);
        // Records the live routes as saved and backed up, so the load has nothing to put aside
        // first and the single log entry expected below can only be the failure.
        g_routesHash = HashAllRoutes(true);
        g_lastBackupHash = g_routesHash;
        const std::vector<Route> before = g_routes;
        g_undoRedoStack = {MakeRoutesUndoRedoEntry(1, g_routesHash)};
        g_undoRedoStackIndex = 1;
        TakeLogs();

        RequestLoadRoutes(name, true, false);
        EventPump::ProcessPendingRoutePresetLoad();

        const auto logs = TakeLogs();
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].level, LogEntry::Level::Error);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check.
        EXPECT_EQ(logs[0].message.rfind(message, 0), 0u) << logs[0].message;
        EXPECT_EQ(g_routes, before);
        EXPECT_EQ(g_internalClockBpm.load(), 133);
        EXPECT_EQ(g_undoRedoStack.size(), 1u);
        EXPECT_EQ(g_undoRedoStackIndex, 1u);
        EXPECT_TRUE(TakeCommands(kBackendCommandSendTrigger).empty());
        EXPECT_FALSE(g_pendingRoutePreset.has_value());
    }
}

// The log keeps the reader's own message; the toast tells the user, in the
// interface's language, that the preset could not be read and where it is.
TEST_F(EventPumpTest, ABrokenPresetsToastNamesItAndItsFileInTheUsersLanguage)
{
    WriteFile("presets/Bad.routes.json", "{\"routes\": [");
    WriteRouteSet("NoRoutes", {{"internalClockBpm", 60}});
    struct Case {
        const char* language;
        const char* phrase;
    };
    for (const Case& language : {Case{"en-US", "could not be read"}, Case{"ja-JP", "読み込めませんでした"}}) {
        ASSERT_TRUE(Tavrin::Localization::Load(language.language));
        // Both the missing file and the two unreadable ones must give a notice with the translated
        // phrase, the preset's name and the full path of its file.
        for (const char* name : {"Nope", "Bad", "NoRoutes"}) {
            SCOPED_TRACE(std::string(language.language) + " " + name);
            TakeLogs();
            RequestLoadRoutes(name, false, false);
            EventPump::ProcessPendingRoutePresetLoad();
            const auto logs = TakeLogs();
            ASSERT_EQ(logs.size(), 1u);
            const std::string& notice = logs[0].notice;
            EXPECT_NE(notice.find(language.phrase), std::string::npos) << notice;
            EXPECT_NE(notice.find(name), std::string::npos) << notice;
            EXPECT_NE(notice.find((AppDir() / "presets" / (std::string(name) + ".routes.json")).string()),
                      std::string::npos)
                << notice;
            EXPECT_EQ(notice.find("exception"), std::string::npos) << "no parser text: " << notice;

            // The toast shows the notice; the log window the technical line.
            Tavrin::Logging::ResetForTesting();
            // TakeLogs has already removed the entry from the queue, so the same pair of texts is
            // logged again and then drained by ProcessPendingLogs, which is what fills the toast
            // list and the log window.
            Tavrin::LogErrorWithNotice(logs[0].message, logs[0].notice);
            ProcessPendingLogs();
            ASSERT_FALSE(g_logNotifications.empty());
            EXPECT_EQ(g_logNotifications.back().message, notice);
            EXPECT_EQ(g_logEntries.back().message, logs[0].message);
        }
    }
}

// A route set loaded by any road (the start-up preset, a remote program
// change, a dialog) is the current preset: a save proposes its name and
// metadata. A backup is not a preset and changes neither.
TEST_F(EventPumpTest, ALoadedSetIsWhatASaveProposes)
{
    nlohmann::json live = {{"routes", nlohmann::json::array()},
                           {"metadata", {{"group", "Stage"}, {"icon", "bell"}, {"color", {0.5, 0.25, 1.0}}}}};
    WriteRouteSet("Live", live);
    WriteRouteSet("2025-01-01 10-00-00", {{"routes", nlohmann::json::array()}}, true);
    // Starting from an empty name makes sure that "Live" below comes from the load and not from
    // earlier state.
    g_routePresetName[0] = '\0';

    // As start-up asks for it.
    RequestLoadRoutes("Live", true, false);
    Tick(1000);
    EXPECT_STREQ(g_routePresetName, "Live");
    EXPECT_EQ(g_routePresetMetadata.group, "Stage");
    EXPECT_EQ(g_routePresetMetadata.icon, "bell");

    RequestLoadRoutes("2025-01-01 10-00-00", false, true);
    Tick(2000);
    EXPECT_STREQ(g_routePresetName, "Live");
    EXPECT_EQ(g_routePresetMetadata.group, "Stage");

    // A failed load leaves the name too.
    RequestLoadRoutes("Gone", false, false);
    Tick(3000);
    EXPECT_STREQ(g_routePresetName, "Live");
}

TEST_F(EventPumpTest, UnsavedRoutesAreBackedUpBeforeALoad)
{
    WriteRouteSet("Set", {{"routes", nlohmann::json::array()}});
    // The route is put in place without updating g_routesHash, which is what makes it count as
    // unsaved when the load begins.
    g_routes = {MakeTriggerRoute("Unsaved")};

    RequestLoadRoutes("Set", false, false);
    EventPump::ProcessPendingRoutePresetLoad();

    EXPECT_TRUE(g_routes.empty());
    const std::vector<std::string> backups = ListRouteBackups();
    ASSERT_EQ(backups.size(), 1u);
    // The backup must hold the route that was live before the load. Were it written after the
    // routes had been replaced, it would contain the empty list from "Set".
    EXPECT_EQ(ReadJson(std::filesystem::path("backups") / (backups[0] + ".routes.json")).at("routes").at(0).at("name"),
              "Unsaved");
}

// ---- Update check, port changes, visibility -------------------------------------

TEST_F(EventPumpTest, UpdateCheckAnswersAreLogged)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1.0.0-3zuv7e5", "You're up to date."},
        {"9.9.9", "Update available: 9.9.9"},
    };
    Tavrin::Update::SetEndpointBaseAddress("https://updates.example.test");
    for (const auto& [offered, message] : cases) {
        SCOPED_TRACE(offered);
        const std::string body = nlohmann::json{{"latest_version", offered}}.dump();
        // The body is captured by value because the installed function outlives this pass of the
        // loop, and with it the local string.
        Tavrin::Update::SetFetchFunctionForTesting([body](std::string_view, std::string& out) {
            out = body;
            return true;
        });
        StartUpdateCheck(true);
        // The answer has to have arrived before the tick step looks for it. Logs are dropped only
        // after the wait, so the message found below must come from ProcessUpdateCheck.
        Tavrin::Update::WaitForPendingCheckForTesting();
        TakeLogs();

        EventPump::ProcessUpdateCheck();

        const auto logs = TakeLogs();
        EXPECT_TRUE(HasLog(logs, LogEntry::Level::Info, message));
    }
}

TEST_F(EventPumpTest, SystemMidiChangeRescansPortsOnce)
{
    ASSERT_EQ(Midi::Init(), 0);
    Midi::RefreshPorts();
    const std::size_t known = g_ports.size();
    MidiServices::EndpointRef device = 0;
    ASSERT_EQ(MidiServices::AddDeviceSource({"Pads", "", 0}, &device), MidiServices::kNoError);
    // The change is announced asynchronously, so the test waits for the MIDI service to settle
    // before it expects the invalidated flag.
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    ASSERT_TRUE(g_portsInvalidated.load());

    EventPump::ProcessPortChanges();

    EXPECT_FALSE(g_portsInvalidated.load());
    EXPECT_EQ(g_ports.size(), known + 1);
    EXPECT_TRUE(std::any_of(g_ports.begin(), g_ports.end(), [](const Port& p) { return p.name == "Pads"; }));

    // Without a change nothing is scanned.
    g_ports.pop_back();
    EventPump::ProcessPortChanges();
    EXPECT_EQ(g_ports.size(), known);
    Midi::Shutdown();
}

TEST_F(EventPumpTest, VisibilityChangeWakesTheWorkerOnlyWhenItChanges)
{
    // Discards wake commands left from set-up, so the count below belongs to this change alone.
    TakeCommands(kBackendCommandWake);
    Tavrin::SetWindowVisible(false);
    EXPECT_FALSE(g_windowVisible);
    EXPECT_FALSE(g_uiSnapshotsWanted.load());
    EXPECT_EQ(TakeCommands(kBackendCommandWake).size(), 1u);

    // Repeating the same state must not queue another wake; the worker is told only of real
    // transitions.
    Tavrin::SetWindowVisible(false);
    EXPECT_TRUE(TakeCommands(kBackendCommandWake).empty());

    Tavrin::SetWindowVisible(true);
    EXPECT_TRUE(g_windowVisible);
    EXPECT_TRUE(g_uiSnapshotsWanted.load());
    EXPECT_EQ(TakeCommands(kBackendCommandWake).size(), 1u);
}

// ---- Monitoring data --------------------------------------------------------------

TEST_F(EventPumpTest, PedalStatesKeepOnlyPedalsThatAreDown)
{
    g_pedalEvents.TryEnqueue(MakePedal(64, 127));
    g_pedalEvents.TryEnqueue(MakePedal(67, 100));
    g_pedalEvents.TryEnqueue(MakePedal(64, 90, 1));
    Tick(1000);
    EXPECT_EQ(g_pedalStates.size(), 3u);
    // The value of controller 64 sits in the lowest byte and that of 67 sixteen bits higher.
    // Controller 64 is down on two channels, with 127 and 90, and the larger value wins.
    EXPECT_EQ(GetPedalStates(MonitoringTarget{}), 127u | (100u << 16));

    // A release replaces its own entry only and leaves in the same tick.
    g_pedalEvents.TryEnqueue(MakePedal(64, 0));
    g_pedalEvents.TryEnqueue(MakePedal(67, 110));
    Tick(1010);
    ASSERT_EQ(g_pedalStates.size(), 2u);
    // With channel 0 released, the 90 on channel 1 is what remains for controller 64, while 67 has
    // had its 100 replaced by 110.
    EXPECT_EQ(GetPedalStates(MonitoringTarget{}), 90u | (110u << 16));
    EXPECT_EQ(GetPedalStates(MonitoringTarget{1, 3, true}), 90u | (110u << 16));
    // The pedals came in through port 3 and went out through port 2, so port 3 taken as an output
    // shows nothing. In the line after it, a route id one below all ones is an ordinary id that
    // matches no pedal, unlike the default target, which matches them all.
    EXPECT_EQ(GetPedalStates(MonitoringTarget{1, 3, false}), 0u);
    EXPECT_EQ(GetPedalStates(MonitoringTarget{kAll - 1, kAll, false}), 0u);
}

TEST_F(EventPumpTest, KeyHighlightsFollowPressAndReleaseAndFadeAfter500Ms)
{
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 60, 100, 1000));
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 61, 100, 1000)); // input events light nothing
    Tick(1000);
    ASSERT_EQ(g_keyHighlights.size(), 1u);
    EXPECT_TRUE(g_keyHighlights[0].held);
    EXPECT_EQ(g_keyHighlights[0].routeUniqueId, 1u);
    EXPECT_EQ(g_keyHighlights[0].portUniqueId, 2u);
    EXPECT_EQ(g_keyHighlights[0].inputPortUniqueId, 3u);

    g_events.TryEnqueue(MakeNote(false, EventType::Output, 60, 0, 1100));
    g_events.TryEnqueue(MakeNote(false, EventType::Output, 70, 0, 1100)); // unknown key: nothing
    Tick(1100);
    ASSERT_EQ(g_keyHighlights.size(), 1u);
    EXPECT_FALSE(g_keyHighlights[0].held);
    EXPECT_EQ(g_keyHighlights[0].releaseMs, 1100u);

    // Struck again within 500 ms: the same highlight, held, with new stages.
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 60, 55, 1300));
    Tick(1300);
    ASSERT_EQ(g_keyHighlights.size(), 1u);
    EXPECT_TRUE(g_keyHighlights[0].held);
    EXPECT_EQ(g_keyHighlights[0].stages.stages[kNoteStageSent].value, 55);

    // The same note on another channel is another key.
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 60, 55, 1300, 1, 2, 3, 5));
    Tick(1300);
    EXPECT_EQ(g_keyHighlights.size(), 2u);

    g_events.TryEnqueue(MakeNote(false, EventType::Output, 60, 0, 2000));
    g_events.TryEnqueue(MakeNote(false, EventType::Output, 60, 0, 2000, 1, 2, 3, 5));
    Tick(2000);
    // The keys were released at 2000. At 2499 they are 499 ms old and stay; at 2500 the limit of
    // 500 ms is reached and they go.
    Tick(2499);
    EXPECT_EQ(g_keyHighlights.size(), 2u);
    Tick(2500);
    EXPECT_TRUE(g_keyHighlights.empty());
}

TEST_F(EventPumpTest, KeyHighlightsOfOneTickFindKeysStruckEarlierInTheSameTick)
{
    // Every key of a wide range down on two ports, then up again, and one
    // struck a second time, all in one tick: one highlight per key and port.
    for (std::uint8_t note = 30; note < 90; ++note)
        for (const std::uint64_t port : {2u, 4u})
            g_events.TryEnqueue(MakeNote(true, EventType::Output, note, 100, 1000, 1, port));
    for (std::uint8_t note = 30; note < 90; ++note)
        for (const std::uint64_t port : {2u, 4u})
            g_events.TryEnqueue(MakeNote(false, EventType::Output, note, 0, 1000, 1, port));
    // Queued after the releases, so events must be applied in order for this key to end up held
    // with velocity 77.
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 45, 77, 1000, 1, 4));
    Tick(1000);

    // 60 notes on 2 ports give 120 highlights. More would mean that a release or the second strike
    // failed to find a highlight added earlier in the same tick.
    ASSERT_EQ(g_keyHighlights.size(), 120u);
    for (const KeyHighlight& highlight : g_keyHighlights) {
        const bool struckAgain =
            highlight.stages.stages[kNoteStageSent].note == 45 && highlight.portUniqueId == 4u;
        EXPECT_EQ(highlight.held, struckAgain);
        if (struckAgain) {
            EXPECT_EQ(highlight.stages.stages[kNoteStageSent].value, 77);
        }
    }
}

TEST_F(EventPumpTest, DisplayListsReplaceByKeyAndAgeAfterFiveSeconds)
{
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 60, 100, 1000));
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 60, 100, 1000));
    g_events.TryEnqueue(MakeNote(false, EventType::Output, 60, 0, 1000));
    // An unsigned age of 1000 - 9000 would wrap to a huge number and drop the entry at once, so a
    // time stamp ahead of the clock has to count as not yet aged.
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 62, 100, 9000)); // recorded "later" than now

    AftertouchEvent poly;
    poly.isPolyphonic = true;
    poly.note = 60;
    poly.outputValue = 10;
    poly.steadyTimeMs = 1000;
    g_aftertouchEvents.TryEnqueue(poly);
    poly.outputValue = 20;
    g_aftertouchEvents.TryEnqueue(poly);
    AftertouchEvent otherKey = poly;
    otherKey.note = 61;
    g_aftertouchEvents.TryEnqueue(otherKey);
    AftertouchEvent channelPressure;
    channelPressure.steadyTimeMs = 1000;
    g_aftertouchEvents.TryEnqueue(channelPressure);
    // Unlike polyphonic pressure, where a second value for the same key replaces the first,
    // channel pressure adds an entry each time. One entry for note 60, one for 61 and two for the
    // channel make the four expected below.
    g_aftertouchEvents.TryEnqueue(channelPressure);

    ControlChangeEvent cc;
    cc.controller = 1;
    cc.outputValue = 30;
    cc.steadyTimeMs = 1000;
    g_controlChangeEvents.TryEnqueue(cc);
    cc.outputValue = 40;
    cc.steadyTimeMs = 2000;
    g_controlChangeEvents.TryEnqueue(cc);
    ControlChangeEvent otherChannel = cc;
    otherChannel.channel = 1;
    otherChannel.steadyTimeMs = 1000;
    g_controlChangeEvents.TryEnqueue(otherChannel);

    Tick(1000);
    // The three events for note 60 leave a single entry; the other one is note 62.
    EXPECT_EQ(g_eventsDisplay.size(), 2u);
    ASSERT_EQ(g_aftertouchEventsDisplay.size(), 4u);
    EXPECT_EQ(g_aftertouchEventsDisplay[0].outputValue, 20);
    ASSERT_EQ(g_controlChangeEventsDisplay.size(), 2u);
    EXPECT_EQ(g_controlChangeEventsDisplay[0].outputValue, 40);

    Tick(5999);
    EXPECT_EQ(g_eventsDisplay.size(), 2u);
    EXPECT_EQ(g_aftertouchEventsDisplay.size(), 4u);
    EXPECT_EQ(g_controlChangeEventsDisplay.size(), 2u);

    // Entries stamped 1000 are now exactly 5000 ms old and leave, while at 5999 they were still
    // kept. The controller change that was replaced carries the newer stamp 2000, so it is only
    // 4000 ms old and survives.
    Tick(6000);
    ASSERT_EQ(g_eventsDisplay.size(), 1u);
    EXPECT_EQ(g_eventsDisplay[0].steadyTimeMs, 9000u);
    EXPECT_TRUE(g_aftertouchEventsDisplay.empty());
    ASSERT_EQ(g_controlChangeEventsDisplay.size(), 1u);
    EXPECT_EQ(g_controlChangeEventsDisplay[0].steadyTimeMs, 2000u);
}

TEST_F(EventPumpTest, ArpeggiatorStepHighlightsGrowAndFadeAfter450Ms)
{
    g_arpeggiatorStepEvents.TryEnqueue(ArpeggiatorStepEvent{9, 1, 990});
    g_arpeggiatorStepEvents.TryEnqueue(ArpeggiatorStepEvent{9, 3, 1000});
    Tick(1000);
    // The count is asserted first because operator[] on the next line would create a missing entry
    // and hide the fault.
    ASSERT_EQ(g_arpeggiatorStepHighlights.count(9), 1u);
    // The list grows to the highest step seen, here index 3, and steps that have not sounded stay
    // at 0. The entry fades as a whole, counted from lastMs: 449 ms keeps it and 450 ms removes
    // it.
    EXPECT_EQ(g_arpeggiatorStepHighlights[9].stepTimes, (std::vector<std::uint64_t>{0, 990, 0, 1000}));
    EXPECT_EQ(g_arpeggiatorStepHighlights[9].lastMs, 1000u);

    Tick(1449);
    EXPECT_EQ(g_arpeggiatorStepHighlights.size(), 1u);
    Tick(1450);
    EXPECT_TRUE(g_arpeggiatorStepHighlights.empty());
}

TEST_F(EventPumpTest, DroppedRecordsAreReportedOncePerTick)
{
    g_droppedPendingEvents.store(7);
    Tick(1000);
    // The tick takes the count and sets it back to zero, which is why the tick at 1010 has nothing
    // to report.
    EXPECT_EQ(g_droppedPendingEvents.load(), 0u);
    // Reported after this tick's drain, so it waits for the next one.
    const auto logs = TakeLogs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, LogEntry::Level::Warning);
    EXPECT_EQ(logs[0].message, "Dropped 7 events because the lock-free UI event queue is full.");

    Tick(1010);
    EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(EventPumpTest, CalibrationCapturesInputNoteOnsOfItsPortWhileCapturing)
{
    g_calibrationAssistant.open = true;
    g_calibrationAssistant.phase = kCalibrationPhaseMeasuring;
    g_calibrationAssistant.inputPortId = 5;
    // Velocities are cut to whole numbers and limited to 127, so 80.7 lands in slot 80 and 300 in
    // slot 127. The three events that must be ignored all have velocity 50, so an empty slot 50
    // rules out each of them.
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 60, 80.7, 1000, kAll, 5, 5));
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 61, 300, 1000, kAll, 5, 5));
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 62, 50, 1000, kAll, 6, 6));  // other port
    g_events.TryEnqueue(MakeNote(true, EventType::Output, 63, 50, 1000, 1, 5, 5));    // output
    g_events.TryEnqueue(MakeNote(false, EventType::Input, 64, 50, 1000, kAll, 5, 5)); // note-off
    Tick(1000);
    EXPECT_EQ(g_calibrationAssistant.sampleCount, 2u);
    EXPECT_EQ(g_calibrationAssistant.histogram[80], 1.0f);
    EXPECT_EQ(g_calibrationAssistant.histogram[127], 1.0f);
    EXPECT_EQ(g_calibrationAssistant.histogram[50], 0.0f);

    // The assistant is still open on the same port, so it is the phase alone that stops the
    // capture.
    g_calibrationAssistant.phase = 0;
    g_events.TryEnqueue(MakeNote(true, EventType::Input, 60, 80, 1010, kAll, 5, 5));
    Tick(1010);
    EXPECT_EQ(g_calibrationAssistant.sampleCount, 2u);
}

TEST_F(EventPumpTest, HistogramsCountOutputNoteOnsPerTarget)
{
    constexpr std::uint64_t kRoute = 11, kPort = 22, kInput = 33;
    // Each stage gets its own velocity so that the checks reveal which stage a histogram reads.
    // The second event differs only in its received stage, whose 200 and 300 are both limited to
    // 127.
    Event note = MakeNote(true, EventType::Output, 0, 0, 1000, kRoute, kPort, kInput);
    note.stages[kNoteStageSent] = {62, 90};
    note.stages[kNoteStageReceived] = {60, 40};
    note.stages[kNoteStageAfterInputChain] = {61, 50};
    note.stages[kNoteStageAfterRouteChain] = {62, 70.9};
    g_events.TryEnqueue(note);
    Event high = note;
    high.stages[kNoteStageReceived] = {200, 300};
    g_events.TryEnqueue(high);
    g_events.TryEnqueue(MakeNote(false, EventType::Output, 60, 0, 1000, kRoute, kPort, kInput));

    Tick(1000);

    EXPECT_EQ(g_unmodifiedHistogram.count, 2u);
    EXPECT_EQ(g_unmodifiedHistogram.grid.At(60, 40), 1u);
    EXPECT_EQ(g_unmodifiedHistogram.grid.At(127, 127), 1u);
    EXPECT_EQ(g_modifiedHistogram.count, 2u);
    // The modified histogram pairs the note as received with the velocity as sent: note 60 from
    // the first stage, 90 from the last.
    EXPECT_EQ(g_modifiedHistogram.grid.At(60, 90), 1u);
    EXPECT_EQ(g_modifiedHistogram.grid.At(127, 90), 1u);

    const std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    // The three entries are the whole route, its input side and its output side. The keys below
    // repeat the formula of the code under test, so a change to one needs the same change here.
    // Multiplication wraps in 64 bits, and the added term, 1 for an input and 2 for an output,
    // keeps the two apart even if they share a port id.
    ASSERT_EQ(g_monitoringHistograms.size(), 3u);
    const RouteHistograms& whole = g_monitoringHistograms.at(kRoute);
    EXPECT_EQ(whole.unmodified.grid.At(60, 40), 1u);
    EXPECT_EQ(whole.modified.grid.At(60, 90), 1u);
    const RouteHistograms& input = g_monitoringHistograms.at(kRoute ^ (kInput * kGolden - 1 + 2));
    EXPECT_EQ(input.unmodified.grid.At(60, 40), 1u);
    // The input side compares what was received with the velocity after the input chain, so it
    // shows 50 here and not the 90 that was sent.
    EXPECT_EQ(input.modified.grid.At(60, 50), 1u);
    const RouteHistograms& output = g_monitoringHistograms.at(kRoute ^ (kPort * kGolden + 2));
    // Both notes left the route chain as the same note and velocity.
    EXPECT_EQ(output.unmodified.grid.At(62, 70), 2u);
    EXPECT_EQ(output.modified.grid.At(62, 90), 2u);
    EXPECT_EQ(output.unmodified.count, 2u);
}

// ---- Piano playback ---------------------------------------------------------------

TEST_F(EventPumpTest, PlaybackIsRequestedWhileWantedAndAFailureWarnsOnce)
{
    g_settings.audioDriver = "dummy";
    g_settings.audioDevice = "dev";
    g_settings.audioBufferSize = 256;
    // Any value other than all ones means that the piano is wanted; the failure further down sets
    // it back to all ones.
    g_editorState.onscreenKeyboardPlaybackUniqueId = 0;

    EventPump::UpdatePlayback();
    ASSERT_EQ(g_recorder.calls.size(), 1u);
    EXPECT_EQ(g_recorder.calls[0].what, "start");
    EXPECT_EQ(g_recorder.driver, "dummy");
    EXPECT_EQ(g_recorder.device, "dev");
    EXPECT_EQ(g_recorder.bufferSize, 256u);

    // Hidden with "disable audio when hidden": stopped; without it: played.
    g_windowVisible = false;
    EventPump::UpdatePlayback();
    EXPECT_EQ(g_recorder.calls.back().what, "stop");
    g_settings.disableAudioWhenHidden = false;
    EventPump::UpdatePlayback();
    EXPECT_EQ(g_recorder.calls.back().what, "start");

    g_recorder.state = Tavrin::AudioPlayback::kStateFailed;
    TakeLogs();
    // The first call sees the failed state, warns and turns the choice off. The second then finds
    // playback unwanted and only asks for a stop, so the warning is not repeated.
    EventPump::UpdatePlayback();
    EventPump::UpdatePlayback();
    const auto logs = TakeLogs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const PendingLogEntry& e) { return e.message == "Unable to start piano playback."; }),
              1);
    EXPECT_EQ(g_editorState.onscreenKeyboardPlaybackUniqueId, kAll);
    EXPECT_EQ(g_recorder.calls.back().what, "stop");
}

// A driver that opens its device and then cannot feed it (SDL's disk driver
// writing to a full disk; sndio falling back to a server it cannot reach
// behaves alike): the start failed, so the tick warns once and turns the
// piano off, as for a device that does not open at all.
TEST_F(EventPumpTest, AnAudioStreamThatFailsAsItStartsWarnsAndTurnsThePianoOff)
{
    // Empty functions take the recorder out of the way, so this test runs against the real audio
    // player.
    EventPump::SetPlaybackFunctionsForTesting({});
    ::setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
    g_settings.audioDriver = "disk";
    g_editorState.onscreenKeyboardPlaybackUniqueId = 0;
    TakeLogs();

    std::vector<PendingLogEntry> logs;
    const auto warned = [&logs] {
        return std::any_of(logs.begin(), logs.end(),
                           [](const PendingLogEntry& e) { return e.message == "Unable to start piano playback."; });
    };
    // The failure arrives some time after the start was requested, so the test keeps ticking until
    // the warning appears; the deadline only keeps a broken build from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!warned() && std::chrono::steady_clock::now() < deadline) {
        EventPump::UpdatePlayback();
        // TakeLogs empties the queue, so entries are gathered across the passes for the checks
        // after the loop.
        for (PendingLogEntry& entry : TakeLogs())
            logs.push_back(std::move(entry));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::unsetenv("SDL_DISKAUDIOFILE");
    ASSERT_TRUE(warned());
    EXPECT_EQ(g_editorState.onscreenKeyboardPlaybackUniqueId, kAll);
    // A start that failed must not be counted, nor be reported as a running stream that lost its
    // device, which is a different message.
    EXPECT_EQ(Tavrin::AudioPlayback::GetStartCount(), 0u);
    for (const PendingLogEntry& entry : logs)
        EXPECT_EQ(entry.message.find("lost its audio output device"), std::string::npos) << entry.message;

    // The choice is off: the next ticks stop asking.
    EventPump::UpdatePlayback();
    EXPECT_NE(Tavrin::AudioPlayback::GetState(), Tavrin::AudioPlayback::kStateFailed);
}

// Starts from a player that is already running for the first time. The tests call FollowPlayback
// directly with a status and a time, so no tick and no event queue is involved; held keys and
// pedals are placed straight into the shared lists.
class PlaybackFollowTest : public EventPumpTest
{
protected:
    void SetUp() override
    {
        EventPumpTest::SetUp();
        g_recorder.state = Tavrin::AudioPlayback::kStateRunning;
        g_recorder.startCount = 1;
    }

    // Shifts the note by a different amount per stage, so the pitch that is played tells which
    // stage was used: key 60 sounds as 72 when taken from the sent stage and as 61 when taken
    // after the input chain.
    static void AddHeldKey(std::uint8_t note, double sentVelocity, double afterInputVelocity, std::uint8_t marker = 0,
                           std::uint64_t route = 1)
    {
        KeyHighlight key;
        for (NoteStage& stage : key.stages.stages)
            stage = NoteStage{note, 64};
        key.stages.stages[kNoteStageSent] = NoteStage{static_cast<std::uint8_t>(note + 12), sentVelocity};
        key.stages.stages[kNoteStageAfterInputChain] = NoteStage{static_cast<std::uint8_t>(note + 1), afterInputVelocity};
        key.stages.marker = marker;
        key.channel = 2;
        key.routeUniqueId = route;
        key.portUniqueId = 2;
        key.inputPortUniqueId = 3;
        key.held = true;
        g_keyHighlights.push_back(key);
    }

    static EventPump::PlaybackStatus Running(std::uint64_t startCount = 1)
    {
        return {Tavrin::AudioPlayback::kStateRunning, startCount};
    }
};

TEST_F(PlaybackFollowTest, NewTargetOrRestartReplaysHeldPedalsAndKeys)
{
    AddHeldKey(60, 0.4, 100);
    AddHeldKey(64, 200, 100);
    AddHeldKey(50, 90, 30, kNoteStageMarkerArpeggiator);
    g_pedalStates.push_back(MakePedal(64, 127, 2));

    // The first running tick applies the target (every route, every port).
    EventPump::FollowPlayback(Running(), 5000);
    // The release comes first to silence what the old target left sounding, then the pedals, then
    // the keys. Velocities are limited to 1..127, so 0.4 becomes 1 and 200 becomes 127; a 0 would
    // act as a note-off in MIDI.
    const std::vector<PlaybackCall> expected = {
        {"releaseAll", 5000},
        {"pedal", 5000, 2, 64, 127, PlaybackPedalSourceId(1, 3, 2)},
        {"note", 5000, 72, 1, 2},
        {"note", 5000, 76, 127, 2},
        {"note", 5000, 62, 90, 2},
    };
    EXPECT_EQ(g_recorder.calls, expected);
    EXPECT_EQ(g_playbackRouteId.load(), kAll);
    EXPECT_EQ(g_playbackPortId.load(), kAll);

    // Nothing changed: no replay.
    g_recorder.calls.clear();
    EventPump::FollowPlayback(Running(), 5010);
    EXPECT_TRUE(g_recorder.calls.empty());

    // The input side of port 3 hears the keys played into it (not the
    // arpeggiator's) after the input chain.
    g_editorState.onscreenKeyboardMonitoring = MonitoringTarget{1, 3, true};
    EventPump::FollowPlayback(Running(), 5020);
    // Key 50 carries the arpeggiator marker and is missing here, although it was replayed for the
    // output side above as 62.
    const std::vector<PlaybackCall> inputSide = {
        {"releaseAll", 5020},
        {"pedal", 5020, 2, 64, 127, PlaybackPedalSourceId(1, 3, 2)},
        {"note", 5020, 61, 100, 2},
        {"note", 5020, 65, 100, 2},
    };
    EXPECT_EQ(g_recorder.calls, inputSide);
    EXPECT_EQ(g_playbackRouteId.load(), 1u);
    EXPECT_EQ(g_playbackPortId.load(), 3u);
    EXPECT_TRUE(g_playbackPortIsInput.load());

    // A restarted synthesiser gets the same replay.
    g_recorder.calls.clear();
    EventPump::FollowPlayback(Running(2), 5030);
    EXPECT_EQ(g_recorder.calls.size(), inputSide.size());
    EXPECT_EQ(g_recorder.calls.front(), (PlaybackCall{"releaseAll", 5030}));

    // Not running: nothing at all.
    g_recorder.calls.clear();
    g_editorState.onscreenKeyboardMonitoring = MonitoringTarget{};
    // The target and the start count have both changed, which would cause a replay in the running
    // state; while the player is still starting, nothing may be queued.
    EventPump::FollowPlayback({Tavrin::AudioPlayback::kStateStarting, 3}, 5040);
    EXPECT_TRUE(g_recorder.calls.empty());
}

TEST_F(PlaybackFollowTest, ReleasesEverything500MsAfterTheLastKeyOnceThePedalsAreUp)
{
    AddHeldKey(60, 100, 100);
    g_pedalStates.push_back(MakePedal(64, 127));
    EventPump::FollowPlayback(Running(), 5000);
    g_recorder.calls.clear();

    g_keyHighlights[0].held = false;
    // The 500 ms run from the last call that saw a held key, at 5000, so 5499 is one millisecond
    // short. At 5600 the time is up but the pedal holds the release back, and at 5700 both
    // conditions are met.
    EventPump::FollowPlayback(Running(), 5499);
    EventPump::FollowPlayback(Running(), 5600); // sustain still down
    EXPECT_TRUE(g_recorder.calls.empty());

    g_pedalStates.clear();
    EventPump::FollowPlayback(Running(), 5700);
    EXPECT_EQ(g_recorder.calls, (std::vector<PlaybackCall>{{"releaseAll", 5700}}));

    // Once only.
    EventPump::FollowPlayback(Running(), 6500);
    EXPECT_EQ(g_recorder.calls.size(), 1u);
}

} // namespace
