// A fixture for start-up, the tick and shutdown: a private application-data
// folder, the in-process MIDI services, a fake steady clock, a fake update
// service, and every global of the core back at its start value before and
// after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/EventPump.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MonitoringData.h"
#include "app/ProgramState.h"
#include "app/Startup.h"
#include "ui/windows/MessageBox.h"
#include "app/UpdateApi.h"
#include "app/WebPages.h"
#include "audio/TavrinAudioPlayback.h"
#include "engine/ActivityRecording.h"
#include "ui/MainFrame.h"
#include "ui/editors/CalibrationAssistant.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/TavrinLua.h"
#include "midi/JackBridge.h"
#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/ModelClock.h"
#include "model/Presets.h"
#include "model/Profiles.h"
#include "model/RemoteControl.h"
#include "model/Settings.h"
#include "model/UndoHistory.h"
#include "support/TempAppData.h"

namespace CoreTest
{

// Nanoseconds, atomic so that a thread reading the clock never races with a test moving it.
// ResetCore leaves it alone; SetUp sets it for each test.
inline std::atomic<std::int64_t> g_fakeNowNs{0};

// A plain function rather than a lambda with state, so its address can stand in as the steady
// clock. Time stands still between calls of SetNowMs.
inline std::int64_t FakeSteadyNs()
{
    return g_fakeNowNs.load();
}

// Sets an absolute time, not a step: SetNowMs(5) stores 5000000 ns, and a smaller value than the
// last one moves the clock back.
inline void SetNowMs(std::uint64_t ms)
{
    g_fakeNowNs = static_cast<std::int64_t>(ms) * 1000000;
}

// Stops the worker before resetting what the other modules hold. A module with new global state
// needs its reset added here, or one test's leftovers reach the next.
inline void ResetCore()
{
    Midi::StopBackendWorker();
    Tavrin::AudioPlayback::ResetForTesting();
    // Start-up starts the JACK bridge (which then looks for a server).
    Midi::Jack::ResetForTesting();
    Midi::ResetForTesting();
    MidiServices::ResetForTesting();
    BackendWorker::ResetForTesting();
    InputDispatch::ResetForTesting();
    ActivityRecording::ResetForTesting();
    Startup::ResetForTesting();
    EventPump::ResetForTesting();
    MonitoringData::ResetForTesting();
    MessageBox::ResetForTesting();
    CalibrationAssistant::ResetForTesting();
    Tavrin::MainFrame::ResetForTesting();
    ProgramState::ResetForTesting();
    ChangeHashes::ResetForTesting();
    UndoHistory::ResetForTesting();
    Backups::ResetForTesting();
    Presets::ResetForTesting();
    ConfigFiles::ResetForTesting();
    RemoteControl::ResetForTesting();
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
        // -1 lies outside the MIDI controller numbers 0 to 127, so it equals none of them.
        g_remoteMacroCCNumbers[slot].store(-1);
        g_remoteMacroPortIds[slot].store(~std::uint64_t{0});
    }
    Tavrin::Profiles::ResetForTesting();
    Tavrin::ModelClock::ResetForTesting();
    Tavrin::EngineLink::ResetForTesting();
    Tavrin::ResetLuaForTesting();
    Tavrin::Update::ResetForTesting();
    Tavrin::WebPages::ResetForTesting();
    Tavrin::Localization::ResetForTesting();
    Tavrin::Logging::ResetForTesting();
    Midi::ResetTimeForTesting();
    // Assigned after the module resets, so whatever those may have written to the two globals is
    // overwritten with defaults.
    g_settings = Tavrin::Settings{};
    g_editorState = EditorState{};
}

class CoreFixture : public ::testing::Test
{
protected:
    // ResetCore runs first because it also resets the update and logging modules, on which the
    // fakes are then set.
    void SetUp() override
    {
        ResetCore();
        // No test ever reaches the real update service.
        Tavrin::Update::SetFetchFunctionForTesting([](std::string_view, std::string&) { return false; });
        // The line is only a view, so it is copied into a string. The lambda holds this fixture's
        // address; TearDown resets logging while the fixture still exists.
        Tavrin::Logging::SetOutputForTesting([this](std::string_view line) { outputLines.emplace_back(line); });
        Tavrin::Logging::SetDialogForTesting(
            [this](std::string_view title, std::string_view message) { dialogs.emplace_back(message); });
        // 1000 s, set before the fake clock is installed, so its first reading is not a time left
        // by an earlier test.
        SetNowMs(1'000'000);
        Midi::SetSteadyClockForTesting(&FakeSteadyNs);
    }

    void TearDown() override
    {
        ResetCore();
    }

    std::filesystem::path AppDir() const { return appData.AppDir(); }

    // Makes missing parent folders and replaces an existing file. The stream is a temporary,
    // closed at the end of its statement, so the text can be read back at once.
    void WriteFile(const std::filesystem::path& relative, const std::string& text) const
    {
        const std::filesystem::path path = AppDir() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    void WriteJson(const std::filesystem::path& relative, const nlohmann::json& value) const
    {
        WriteFile(relative, value.dump(2));
    }

    // A file that is missing or cannot be opened reads as an empty string, the same as an empty
    // file.
    std::string ReadFile(const std::filesystem::path& relative) const
    {
        std::ifstream in(AppDir() / relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Throws on text that is not JSON, and so on a missing file too, since ReadFile then returns
    // "".
    nlohmann::json ReadJson(const std::filesystem::path& relative) const
    {
        return nlohmann::json::parse(ReadFile(relative));
    }

    // A route-set preset (or backup) file.
    void WriteRouteSet(std::string_view name, const nlohmann::json& root, bool backup = false) const
    {
        // The ending is appended to the name, so dots in it stay: "Live 1.2" becomes presets/Live
        // 1.2.routes.json.
        WriteJson(std::filesystem::path(backup ? "backups" : "presets") / (std::string(name) + ".routes.json"), root);
    }

    // Messages waiting in the log queue, oldest first (taking them).
    static std::vector<PendingLogEntry> TakeLogs()
    {
        // A second call returns just what was logged since, so keep the result to check several
        // messages with HasLog.
        std::vector<PendingLogEntry> logs;
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry))
            logs.push_back(entry);
        return logs;
    }

    // The whole message has to match, not a part of it, and at the same level.
    static bool HasLog(const std::vector<PendingLogEntry>& logs, LogEntry::Level level, std::string_view message)
    {
        return std::any_of(logs.begin(), logs.end(), [&](const PendingLogEntry& entry) {
            return entry.level == level && entry.message == message;
        });
    }

    // Commands of one kind waiting for the (stopped) worker, taking them all.
    static std::vector<BackendCommand> TakeCommands(std::uint8_t kind)
    {
        // Other kinds are dropped, not put back: with kinds 1, 2, 1 queued, asking for 1 returns
        // two commands and asking for 2 afterwards finds none.
        std::vector<BackendCommand> commands;
        BackendCommand command;
        while (g_backendCommands.TryDequeue(command)) {
            if (command.kind == kind)
                commands.push_back(command);
        }
        return commands;
    }

    // Declared first, so it is destroyed after the other members, and only once TearDown has run
    // ResetCore.
    TavrinTest::TempAppData appData;
    std::vector<std::string> outputLines;
    std::vector<std::string> dialogs;
};

} // namespace CoreTest
