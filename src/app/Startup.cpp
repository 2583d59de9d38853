#include "app/Startup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "app/CoreEntryPoints.h"
#include "app/Localization.h"
#include "app/Log.h"
#include "app/MonitoringData.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "app/UpdateApi.h"
#include "app/Version.h"
#include "app/WebPages.h"
#include "audio/TavrinAudioPlayback.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/TavrinLua.h"
#include "midi/JackBridge.h"
#include "midi/MidiInput.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiSession.h"
#include "model/AtomicFile.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/Profiles.h"
#include "model/RemoteControl.h"
#include "model/Settings.h"
#include "ui/FrameGlobals.h"
#include "ui/windows/MessageBox.h"
#include "ui/windows/SettingsWindow.h"

namespace
{

bool g_coreRunning = false;
// How long a stop waits for the JACK server to deliver the releases of what
// the outputs still sounded (a few milliseconds while it runs).
constexpr std::chrono::milliseconds kReleasesDeliveryWait{2000};
// The last Shutdown could not write one of the user's files.
bool g_shutdownWriteFailed = false;

// A later entry that repeats an earlier entry's key goes; order is kept.
template <typename T, typename SameKey>
void RemoveLaterRepeats(std::vector<T>& list, SameKey sameKey)
{
    std::vector<T> kept;
    kept.reserve(list.size());
    for (T& entry : list) {
        const bool repeat =
            std::any_of(kept.begin(), kept.end(), [&](const T& earlier) { return sameKey(earlier, entry); });
        if (!repeat)
            kept.push_back(std::move(entry));
    }
    list = std::move(kept);
}

// Every save writes a temporary file beside its target and renames it into
// place; a kill in between leaves the temporary file behind. Only one
// instance runs, so any file of the writer's form that is older than this
// start is such a leftover. Only the folders we write to are looked at.
void RemoveInterruptedSaves(std::filesystem::file_time_type started)
{
    const std::filesystem::path folder = Tavrin::GetAppDataPath();
    if (folder.empty())
        return;
    int removed = 0;
    for (const std::filesystem::path& written :
         {folder, folder / Tavrin::kPresetsFolderName, folder / Tavrin::kBackupsFolderName})
        removed += Tavrin::RemoveLeftoverTemporaryFiles(written, started);
    if (removed > 0)
        LogDebug(fmt::format("Removed {} temporary files of interrupted saves.", removed));
}

void ReadPortList()
{
    g_ports.clear();
    std::vector<Port> ports;
    const Tavrin::ConfigReadResult result = Tavrin::ReadPortsFile(ports);
    // Without the file the scan that follows fills the list on its own.
    if (result != Tavrin::ConfigReadResult::Read && result != Tavrin::ConfigReadResult::Unreadable)
        return;
    g_ports = std::move(ports);
    Startup::EnsureVirtualKeyboardPort(g_ports);
    UpdateBackendPortSnapshot();
}

void ScanPorts()
{
    // Ports present at start are not news.
    Midi::g_announceNewPorts = false;
    Midi::RefreshPorts();
    Midi::SynchronizeLoopbackEndpoints();
    Midi::RefreshPorts();
    Midi::g_announceNewPorts = true;
}

void ReadEditorState()
{
    EditorState state;
    switch (Tavrin::ReadEditorStateFile(state)) {
    case Tavrin::ConfigReadResult::Read:
        g_editorState = std::move(state);
        g_globalScaleRoot.store(g_editorState.globalScaleRoot);
        break;
    case Tavrin::ConfigReadResult::Unreadable:
        g_editorState = EditorState{};
        g_globalScaleRoot.store(0);
        break;
    default:
        // No file: the defaults stay and there is no recent list to check.
        return;
    }
    RefreshRecentRoutePresets(false);
}

void ReadRemoteControl()
{
    g_remoteControlConfig = RemoteControlConfig{};
    RemoteControlConfig config;
    if (Tavrin::ReadRemoteControlFile(config) == Tavrin::ConfigReadResult::Read)
        g_remoteControlConfig = std::move(config);
    Startup::SanitizeRemoteControlConfig(g_remoteControlConfig);

    const auto& macros = g_remoteControlConfig.macros;
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot)
        Tavrin::SetLuaMacroValue(slot, slot < macros.size() ? static_cast<double>(macros[slot].value) : 0.0);
    PublishRemoteControlMacros();
}

bool WriteRemoteControl()
{
    auto& macros = g_remoteControlConfig.macros;
    for (std::size_t slot = 0; slot < macros.size() && slot < kRemoteMacroSlotCount; ++slot)
        macros[slot].value = static_cast<std::int32_t>(std::lround(Tavrin::GetLuaMacroValue(slot)));
    return SaveRemoteControlConfig();
}

} // namespace

namespace Startup
{

void EnsureVirtualKeyboardPort(std::vector<Port>& ports)
{
    const Port builtIn = MakeVirtualKeyboardInputPort();
    auto stored = std::find_if(ports.begin(), ports.end(),
                               [&](const Port& port) { return port.uniqueId == builtIn.uniqueId; });
    if (stored == ports.end()) {
        ports.push_back(builtIn);
        return;
    }
    std::string customName = std::move(stored->customName);
    *stored = builtIn;
    stored->customName = std::move(customName);
}

void SanitizeRemoteControlConfig(RemoteControlConfig& config)
{
    for (RemoteControlMapping& mapping : config.mappings)
        mapping.programIndex = std::clamp(mapping.programIndex, 0, 127);
    RemoveLaterRepeats(config.mappings, [](const RemoteControlMapping& a, const RemoteControlMapping& b) {
        return a.inputPortId == b.inputPortId && a.programIndex == b.programIndex;
    });

    for (RemoteControlMacro& macro : config.macros) {
        macro.ccNumber = std::clamp(macro.ccNumber, 0, 127);
        macro.value = std::clamp(macro.value, 0, 127);
    }
    RemoveLaterRepeats(config.macros, [](const RemoteControlMacro& a, const RemoteControlMacro& b) {
        return a.inputPortId == b.inputPortId && a.ccNumber == b.ccNumber;
    });
    if (config.macros.size() > kRemoteMacroSlotCount)
        config.macros.resize(kRemoteMacroSlotCount);
}

bool RestoresLastSessionAtStart()
{
    return g_settings.startupRoutePreset == Tavrin::kDefaultStartupRoutePreset &&
           !IsRouteSetPresetAvailable(g_settings.startupRoutePreset, false);
}

void RequestStartupRoutes()
{
    const std::string& name = g_settings.startupRoutePreset;
    if (name.empty())
        return;
    if (!RestoresLastSessionAtStart()) {
        // A preset the user chose that has gone is worth an error (the load
        // reports it).
        RequestLoadRoutes(name, true, false);
        return;
    }
    // The default preset was never saved: the routes of the last session
    // come back from their newest backup, or the set starts empty.
    for (const std::string& backup : ListRouteBackups()) {
        if (!Tavrin::IsBackupName(backup))
            continue;
        g_pendingRoutePreset = PendingRoutePreset{backup, true, true, true};
        return;
    }
}

bool BackupRoutesForNextStart()
{
    return RestoresLastSessionAtStart() ? BackupRoutesIfNotBackedUp() : BackupRoutesIfChanged();
}

bool IsCoreRunning()
{
    return g_coreRunning;
}

void ResetForTesting()
{
    g_coreRunning = false;
    g_shutdownWriteFailed = false;
}

} // namespace Startup

namespace Tavrin {

int Init()
{
    // The model reaches the engine only through these three calls.
    EngineLink::SetHooks({[](std::uint64_t routesHash) { UpdateBackendRouteSnapshot(routesHash); },
                          [] { UpdateBackendPortSnapshot(); }, [] { Midi::WakeBackendWorker(); }});
    Update::SetStartupCheckPreferenceReader([] { return g_settings.checkForUpdatesOnStartup; });

    g_pedalStates.clear();
    Event discarded;
    while (g_pedalEvents.TryDequeue(discarded)) {
    }

    LogDebug(fmt::format("Initializing {} {}...", kDisplayName, kVersion));

    // Every read and write of the user's files is skipped then; say so once.
    if (GetAppDataPath().empty())
        LogWarning("The application-data folder could not be made; settings, ports, presets and the log file are "
                   "neither read nor saved.");
    RemoveInterruptedSaves(std::filesystem::file_time_type::clock::now());

    g_settings = ReadSettings();
    g_savedSettingsHash = HashSettings();

    Update::ApplyEndpointFromEnvironment();
    StartUpdateCheck(false);
    WebPages::ApplyFromEnvironment();

    const std::filesystem::path resources = Platform::GetExecutableDirectory();
    if (!resources.empty())
        Localization::SetDirectory(resources / "locales");
    Localization::Load(g_settings.language);

    LoadBundledProfiles();

    g_showWelcomeDialog = !g_settings.hideWelcomeOnStartup;

    // A running JACK server joins the MIDI layer before its first port scan,
    // so outside programs and devices are there from the start; without one
    // the program routes between its own endpoints only.
    Midi::Jack::Start();
    if (Midi::Init() != 0) {
        Midi::Jack::Stop();
        // Shows the error dialog the MIDI layer asked for.
        ProcessPendingLogs();
        return 1;
    }

    ReadPortList();

    g_routes.clear();

    Midi::StartBackendWorker();

    ScanPorts();

    ReadEditorState();
    g_savedEditorStateHash = HashEditorState();

    // Loaded by the first tick.
    Startup::RequestStartupRoutes();

    // The empty route set counts as saved and backed up.
    const std::uint64_t routesHash = HashAllRoutes(true);
    g_routesHash = routesHash;
    g_lastBackupHash = routesHash;
    UpdateBackendRouteSnapshot(routesHash);

    ReadRemoteControl();

    Midi::UpdateConnections();

    g_coreRunning = true;
    return 0;
}

void Shutdown()
{
    // A listing of audio drivers the settings window started ends before the
    // audio layer stops under it.
    SettingsWindow::WaitForAudioDriverListing();
    if (g_coreRunning) {
        g_coreRunning = false;
        AudioPlayback::Shutdown();
        // No other thread touches the model once the worker is joined.
        Midi::StopBackendWorker();
        // Without an application-data folder nothing is written, by design;
        // with one, every file that could not be written makes the stop a
        // failure (the process's exit status says so).
        // The files are written before the device layer and JACK stop: a
        // JACK library stuck on a vanished server must not keep them unwritten.
        const bool hasFolder = !GetAppDataPath().empty();
        bool written = SavePorts();
        written = Startup::BackupRoutesForNextStart() && written;
        written = SaveEditorState() && written;
        written = SaveSettings() && written;
        written = (hasFolder && WriteRemoteControl()) && written;
        // What led here ("Stopping on SIGTERM.") is in the log file before
        // anything can hang in the JACK library.
        ProcessPendingLogs();
        // The worker ended what the outputs still sounded as it stopped: the
        // releases reach the JACK programs connected before the ports close
        // (a server that no longer answers holds the stop a moment at most).
        Midi::Jack::WaitUntilSent(kReleasesDeliveryWait);
        Midi::Shutdown();
        Midi::Jack::Stop();
        g_shutdownWriteFailed = hasFolder && !written;
        if (g_shutdownWriteFailed)
            LogWarning("Some settings files could not be written while stopping.");
    }
    ProcessPendingLogs();
}

bool ShutdownWriteFailed()
{
    return g_shutdownWriteFailed;
}

void RequestQuitConfirmation()
{
    g_messageBox.title = Localization::Get("app.quit");
    g_messageBox.message = Localization::Get("quit.unsaved_changes");
    g_messageBox.actionLabel = Localization::Get("app.quit");
    g_messageBox.action = kMessageBoxActionConfirmQuit;
    g_messageBox.kind = kMessageBoxKindWarning;
    g_messageBox.open = true;
}

} // namespace Tavrin
