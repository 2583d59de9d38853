#include "ui/windows/SettingsWindow.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "app/Localization.h"
#include "app/Redraw.h"
#include "app/Platform.h"
#include "app/UpdateApi.h"
#include "app/Version.h"
#include "midi/MidiLoopback.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "model/Settings.h"
#include "ui/DockLayout.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/Knob.h"
#include "ui/KnobButtons.h"
#include "ui/KnobGrid.h"
#include "ui/Languages.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ThemeControls.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

namespace {

using Tavrin::AudioPlayback::OutputDevice;
using Tavrin::AudioPlayback::OutputDriver;
namespace Localization = Tavrin::Localization;

const ImVec2 kInitialSettingsWindowSize(336.0f, 640.0f);
constexpr std::array<std::uint32_t, 6> kAudioBufferSizes = {64, 128, 256, 512, 1024, 2048};
constexpr std::array<float, 3> kDefaultAccentColor = {99.0f / 255.0f, 165.0f / 255.0f, 1.0f};

// The window's working state, kept for the whole run: the filter texts of
// its popups, the start-up preset list and the audio driver list.
struct WorkingState {
    FilteredPopupFilter languageFilter{};
    FilteredPopupFilter startupRouteFilter{};
    FilteredPopupFilter audioDriverFilter{};
    FilteredPopupFilter audioDeviceFilter{};
    FilteredPopupFilter audioBufferSizeFilter{};

    std::vector<std::string> startupRoutePresets;
    std::vector<FilteredPopupItem> startupRouteItems;
    // Whether the preset list has been read at all.
    bool refreshStartupRoutePresets = false;

    std::vector<OutputDriver> audioDrivers;
    // The listing in progress on its own thread; not valid when none is.
    std::future<std::vector<OutputDriver>> audioDriversLoading;
    bool audioDriversRequested = false;

    // The desktop's autostart entry as last read, and when (interface time;
    // negative: never). Reading it means building a path and opening a file,
    // so it is read again at most once a second and after a toggle.
    bool autoStartEnabled = false;
    double autoStartReadAt = -1.0;
};

constexpr double kAutoStartRereadSeconds = 1.0;

WorkingState g_state;
SettingsWindow::AudioDriverLister g_audioDriverLister;
std::function<void()> g_loopbackSynchronizer;
// What each control showed, and whether it was drawn in the last frame that
// drew the window. Entries stay from frame to frame (only the flag is reset),
// so their texts keep their storage.
struct ShownEntry {
    SettingsWindow::ShownControl control;
    bool drawn = false;
};
std::unordered_map<std::string, ShownEntry, Localization::StringHash, Localization::StringEqual> g_shown;

std::string Text(const char* key)
{
    return Localization::Get(key);
}

// ---- Layout -------------------------------------------------------------------

// A content group holding a two-column table; true when the rows are to be
// drawn, and then EndSettingsTable must follow them.
bool BeginSettingsTable(const char* id, const char* heading)
{
    BeginContentGroup(id, heading);
    const float l = ImGui::GetTextLineHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f / 16.0f * l, 3.0f / 16.0f * l));
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_PadOuterX)) {
        ImGui::PopStyleVar();
        EndContentGroup();
        return false;
    }
    ImGui::TableSetupColumn(Localization::Get("settings.title"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(Localization::Get("settings.property"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    return true;
}

void EndSettingsTable()
{
    ImGui::EndTable();
    ImGui::PopStyleVar();
    EndContentGroup();
}

// Starts a row: the label (none for a null key) wrapped in the first
// column, the cursor left in the second.
void BeginRow(const char* labelKey)
{
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    if (labelKey != nullptr) {
        ImGui::AlignTextToFramePadding();
        DrawWrappedText(Localization::Get(labelKey));
    }
    ImGui::TableSetColumnIndex(1);
}

// The help of the control just drawn; a knob being dragged keeps its value
// tooltip.
void RowHelp(const char* helpKey)
{
    if (!ImGui::IsItemActive())
        Tooltip::SetItem("%s", Localization::Get(helpKey));
}

// The centre of the first button of a control that starts at the cursor
// (square buttons and inline knobs are one frame high).
ImVec2 ControlCentre()
{
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    const float half = ImGui::GetFrameHeight() * 0.5f;
    return ImVec2(cursor.x + half, cursor.y + half);
}

// `rowCount` rows are left for the caller to overwrite (a popup selector's).
SettingsWindow::ShownControl& Show(const char* id, ImVec2 centre, std::size_t rowCount = 0)
{
    auto it = g_shown.find(std::string_view(id));
    if (it == g_shown.end())
        it = g_shown.emplace(id, ShownEntry{}).first;
    it->second.drawn = true;
    SettingsWindow::ShownControl& shown = it->second.control;
    shown.buttonCentre = centre;
    shown.currentText.clear();
    shown.rows.resize(rowCount);
    shown.selectedRow = -1;
    shown.disabled = false;
    return shown;
}

// A popup selector in the second column: the knob button with `icon`, the
// popup over `items` with the row equal to the current text marked, then the
// current text.
void PopupSelector(const char* scope, const char* icon, const char* helpKey, const std::string& currentText,
                   const std::vector<FilteredPopupItem>& items, FilteredPopupFilter& filter, const char* emptyKey,
                   const FilteredPopupAction& action, const std::function<void()>& onPress = {})
{
    SettingsWindow::ShownControl& shown = Show(scope, ControlCentre(), items.size());
    shown.currentText = currentText;
    for (std::size_t i = 0; i < items.size(); ++i) {
        shown.rows[i] = items[i].label;
        if (shown.selectedRow < 0 && items[i].label == currentText)
            shown.selectedRow = static_cast<int>(i);
    }
    const auto isSelected = [&currentText](const FilteredPopupItem& item) { return item.label == currentText; };
    // The tooltip KnobPopupSelectorTooltip makes, built on the stack.
    fmt::basic_memory_buffer<char, 512> tooltip;
    if (!currentText.empty()) {
        tooltip.append(currentText);
        tooltip.append(std::string_view("\n\n"));
    }
    tooltip.append(std::string_view(Localization::Get(helpKey)));
    DrawKnobPopupSelector(scope, icon, std::string_view(tooltip.data(), tooltip.size()), currentText,
                          items, filter, emptyKey != nullptr ? Localization::Get(emptyKey) : nullptr, isSelected,
                          action, onPress);
}

// A toggle row over a stored switch.
void ToggleRow(const char* labelKey, const char* id, bool* value, bool valueWithShift, const char* helpKey)
{
    BeginRow(labelKey);
    Show(id, ControlCentre());
    DrawToolToggle(id, value, ToolButtonSegment::Standalone, valueWithShift);
    RowHelp(helpKey);
}

// ---- Section 1: application -----------------------------------------------------

void LanguageRow()
{
    BeginRow("settings.language");
    // Kept between frames: the labels are written in place.
    static std::vector<FilteredPopupItem> items(kAvailableLanguages.size());
    for (std::size_t i = 0; i < kAvailableLanguages.size(); ++i) {
        items[i].label = Localization::Get(kAvailableLanguages[i].labelKey);
        items[i].id = static_cast<std::int64_t>(i);
    }
    PopupSelector("settings_language", Icons::kGlobe, "settings.language_help",
                  AvailableLanguageLabel(g_settings.language), items, g_state.languageFilter, nullptr,
                  [](const FilteredPopupItem& item) {
                      SelectInterfaceLanguage(kAvailableLanguages[static_cast<std::size_t>(item.id)].tag);
                  });
}

void StartAtLoginRow()
{
    BeginRow("settings.start_at_login");
    Show("##start_with_windows", ControlCentre());
    // The desktop's autostart entry is the truth; the settings keep nothing.
    const double now = ImGui::GetTime();
    if (g_state.autoStartReadAt < 0.0 || now - g_state.autoStartReadAt >= kAutoStartRereadSeconds ||
        now < g_state.autoStartReadAt) {
        g_state.autoStartEnabled = Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName);
        g_state.autoStartReadAt = now;
    }
    bool enabled = g_state.autoStartEnabled;
    if (DrawToolToggle("##start_with_windows", &enabled, ToolButtonSegment::Standalone, false)) {
        Tavrin::Platform::SetAutoStart(Tavrin::kDisplayName, enabled);
        // What the desktop took, not what was asked for.
        g_state.autoStartEnabled = Tavrin::Platform::IsAutoStartEnabled(Tavrin::kDisplayName);
        g_state.autoStartReadAt = now;
    }
    RowHelp("settings.start_at_login_help");
}

void UpdateCheckRow()
{
    BeginRow(nullptr);
    SettingsWindow::ShownControl& shown = Show("##check_for_updates_now", ControlCentre());
    // The status shown is the one from before this frame's press.
    const Tavrin::Update::Snapshot snapshot = Tavrin::Update::GetSnapshot();
    const bool checking = snapshot.state == Tavrin::Update::Snapshot::Checking;
    shown.disabled = checking;
    ImGui::BeginDisabled(checking);
    if (DrawKnobButton("##check_for_updates_now", Icons::kArrowsRotate, KnobMode::Inline, 0.0f, false, nullptr,
                       Localization::Get("settings.check_for_updates_now"), ""))
        StartUpdateCheck(true);
    ImGui::EndDisabled();

    switch (snapshot.state) {
    case Tavrin::Update::Snapshot::Idle:
        break;
    case Tavrin::Update::Snapshot::Available: {
        const std::string& text = Localization::Format("update.available", snapshot.version);
        shown.currentText = text;
        ImGui::SameLine();
        DrawUpdateAvailableButton("##settings_update_available", text);
        break;
    }
    default: {
        const char* key = checking ? "update.checking"
                          : snapshot.state == Tavrin::Update::Snapshot::UpToDate ? "update.up_to_date"
                                                                                 : "update.check_failed";
        shown.currentText = Localization::Get(key);
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        DrawWrappedText(shown.currentText);
        break;
    }
    }
}

// Reads the preset names again and rebuilds the popup's rows: "none" first.
void RefreshStartupRouteItems()
{
    g_state.startupRoutePresets.clear();
    ListRoutes(g_state.startupRoutePresets);
    // The folder lists its files in no particular order.
    std::sort(g_state.startupRoutePresets.begin(), g_state.startupRoutePresets.end());
    g_state.startupRouteItems.clear();
    FilteredPopupItem none;
    none.label = Localization::Get("common.none");
    none.id = -1;
    g_state.startupRouteItems.push_back(std::move(none));
    for (const std::string& name : g_state.startupRoutePresets) {
        FilteredPopupItem item;
        item.label = name;
        item.id = 0;
        g_state.startupRouteItems.push_back(std::move(item));
    }
    g_state.refreshStartupRoutePresets = true;
}

void StartupRouteRow()
{
    BeginRow("settings.default_routes");
    // A name no longer on disk still shows until another is chosen.
    const std::string current =
        g_settings.startupRoutePreset.empty() ? Text("common.none") : g_settings.startupRoutePreset;
    PopupSelector(
        "startup_route_presets", Icons::kRoute, "settings.default_routes_help", current, g_state.startupRouteItems,
        g_state.startupRouteFilter, "routing.no_presets_available",
        [](const FilteredPopupItem& item) {
            g_settings.startupRoutePreset = item.id == -1 ? std::string() : item.label;
        },
        [] { RefreshStartupRouteItems(); });
    RowHelp("settings.default_routes_help");
}

void DrawApplicationSection()
{
    if (BeginSettingsTable("Startup Settings", Localization::Get("settings.startup"))) {
        LanguageRow();
        StartAtLoginRow();
        ToggleRow("settings.hide_welcome", "##hide_welcome_on_startup", &g_settings.hideWelcomeOnStartup, false,
                  "settings.hide_welcome_help");
        EndSettingsTable();
    }

    if (Tavrin::Update::IsSupported() && BeginSettingsTable("Update Settings", Localization::Get("settings.updates"))) {
        ToggleRow("settings.check_for_updates_on_startup", "##check_for_updates_on_startup",
                  &g_settings.checkForUpdatesOnStartup, true, "settings.check_for_updates_on_startup_help");
        UpdateCheckRow();
        EndSettingsTable();
    }

    DrawContentGroupHeading(Localization::Get("settings.routing"));
    if (!g_state.refreshStartupRoutePresets)
        RefreshStartupRouteItems();
    if (BeginSettingsTable("Routing Settings", nullptr)) {
        StartupRouteRow();
        EndSettingsTable();
    }

    if (BeginSettingsTable("Window Behavior Settings", Localization::Get("settings.window_behavior"))) {
        ToggleRow("settings.hide_on_startup", "##hide_on_startup", &g_settings.hideOnStartup, false,
                  "settings.hide_on_startup_help");
        ToggleRow("settings.hide_on_minimize", "##minimize_to_tray", &g_settings.minimizeToTray, false,
                  "settings.hide_on_minimize_help");
        ToggleRow("settings.hide_on_close", "##minimize_to_tray_on_close", &g_settings.minimizeToTrayOnClose, false,
                  "settings.hide_on_close_help");
        EndSettingsTable();
    }
}

// ---- Section 2: appearance --------------------------------------------------------

void DrawAppearanceSection()
{
    if (!BeginSettingsTable("Appearance Settings", nullptr))
        return;

    BeginRow("settings.theme_mode");
    Show("settings_theme_mode", ControlCentre());
    DrawThemeModeSelector("settings_theme_mode", false);

    BeginRow("settings.theme_light");
    Show("settings_theme_light", ControlCentre());
    DrawThemeSelector("settings_theme_light", "settings.theme_light", "settings.theme_light_help",
                      g_settings.lightTheme);

    BeginRow("settings.theme_dark");
    Show("settings_theme_dark", ControlCentre());
    DrawThemeSelector("settings_theme_dark", "settings.theme_dark", "settings.theme_dark_help", g_settings.darkTheme);

    BeginRow("settings.ui_scale");
    Show("##ui_scale", ControlCentre());
    // The frame applies a changed scale at the start of the next frame.
    DrawKnob("##ui_scale", &g_settings.uiScale, 0.5f, 2.0f, "%.2fx", KnobMode::Inline, 0.0f, 1.0f);
    RowHelp("settings.ui_scale_help");

    BeginRow("settings.accent_color");
    Show("##accent_color", ControlCentre());
    const ImVec4 accent = g_uiColors.accent;
    if (DrawKnobButton("##accent_color", Icons::kPalette, KnobMode::Inline, 0.0f, false, &accent,
                       Localization::Get("settings.accent_color_tooltip"), ""))
        ImGui::OpenPopup("##accent_color_picker");
    ImGui::SameLine();
    Show("##reset_accent_color", ControlCentre());
    if (DrawKnobButton("##reset_accent_color", Icons::kRotateLeft, KnobMode::Inline, 0.0f, false, nullptr,
                       Localization::Get("settings.reset_accent_color_tooltip"), "")) {
        g_settings.accentColor = kDefaultAccentColor;
        g_uiThemeChangePending = true;
    }
    if (ImGui::BeginPopup("##accent_color_picker")) {
        if (ImGui::ColorPicker3("##accent_color", g_settings.accentColor.data()))
            g_uiThemeChangePending = true;
        // Also while a number field of the picker is being typed in.
        CloseCurrentPopupOnEscape();
        ImGui::EndPopup();
    }

    EndSettingsTable();
}

// ---- Section 3: voice splitting -------------------------------------------------

void DrawVoiceSplittingSection()
{
    if (!BeginSettingsTable("Voice Splitting Settings", nullptr))
        return;
    BeginRow("settings.memory_reset");
    Show("##voice_memory_reset_ms", ControlCentre());
    // The MIDI worker reads this field at any time: edit a copy and store
    // the result in one write.
    int memoryResetMs = g_settings.voiceMemoryResetMs;
    if (DrawKnob("##voice_memory_reset_ms", &memoryResetMs, 0, 10000, "%d ms", KnobMode::Inline, 0.0f, 3000))
        g_settings.voiceMemoryResetMs = memoryResetMs;
    RowHelp("settings.memory_reset_help");
    EndSettingsTable();
}

// ---- Section 4: audio ----------------------------------------------------------------

constexpr double kAudioListingPollSeconds = 0.05;

bool AudioListingPending()
{
    return g_state.audioDriversLoading.valid();
}

void StartAudioDriverListing()
{
    SettingsWindow::AudioDriverLister lister =
        g_audioDriverLister ? g_audioDriverLister : SettingsWindow::AudioDriverLister(Tavrin::AudioPlayback::EnumerateOutputDrivers);
    g_state.audioDriversRequested = true;
    try {
        g_state.audioDriversLoading = std::async(std::launch::async, std::move(lister));
    } catch (const std::system_error&) {
        // No thread to list on: the list shown stays, a refresh tries again.
    }
}

// The first listing starts when the section is first drawn open; a result
// replaces the shown list only when it arrives.
void PollAudioDriverListing()
{
    if (!g_state.audioDriversRequested && !AudioListingPending())
        StartAudioDriverListing();
    if (AudioListingPending()
        && g_state.audioDriversLoading.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        g_state.audioDrivers = g_state.audioDriversLoading.get();
        g_state.audioDriversLoading = {};
        Tavrin::RequestRedraw();
    }
    // The listing runs on a thread of its own and tells nobody when it
    // ends: the window looks again a few times a second until it has.
    if (AudioListingPending())
        Tavrin::RequestRedrawIn(kAudioListingPollSeconds);
}

std::string DriverLabel(const OutputDriver& driver)
{
    return driver.id.empty() ? Text("settings.audio_default_driver") : driver.name;
}

std::string DeviceLabel(const OutputDevice& device)
{
    return device.isDefault && device.id.empty() ? Text("settings.audio_default_device") : device.name;
}

std::string BufferSizeLabel(std::uint32_t frames)
{
    return std::to_string(frames) + " " + Localization::Get("settings.audio_frames");
}

void DrawAudioSection()
{
    PollAudioDriverListing();
    const bool loaded = !AudioListingPending();
    const std::vector<OutputDriver>& drivers = g_state.audioDrivers;

    // The listed driver with the stored id, else the first: the setting keeps
    // an unlisted id until another driver is chosen.
    std::size_t currentDriver = 0;
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        if (drivers[i].id == g_settings.audioDriver) {
            currentDriver = i;
            break;
        }
    }

    if (BeginSettingsTable("Audio Output Settings", Localization::Get("settings.audio_output_section"))) {
        BeginRow("settings.audio_driver");
        std::vector<FilteredPopupItem> driverItems;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            FilteredPopupItem item;
            item.label = DriverLabel(drivers[i]);
            item.id = static_cast<std::int64_t>(i);
            driverItems.push_back(std::move(item));
        }
        std::string driverText;
        if (drivers.empty())
            driverText = Text(loaded ? "settings.audio_no_drivers" : "settings.audio_loading_drivers");
        else
            driverText = DriverLabel(drivers[currentDriver]);
        PopupSelector("audio_driver", Icons::kSliders, "settings.audio_driver_help", driverText, driverItems,
                      g_state.audioDriverFilter, "settings.audio_no_drivers", [](const FilteredPopupItem& item) {
                          const std::size_t index = static_cast<std::size_t>(item.id);
                          if (index >= g_state.audioDrivers.size())
                              return;
                          const std::string& id = g_state.audioDrivers[index].id;
                          if (id == g_settings.audioDriver)
                              return;
                          g_settings.audioDriver = id;
                          g_settings.audioDevice.clear();
                      });

        Show("##refresh_audio_devices", ControlCentre());
        const bool refresh =
            DrawKnobButton("##refresh_audio_devices", Icons::kArrowsRotate, KnobMode::Inline, 0.0f, false, nullptr,
                           Localization::Get("settings.audio_refresh_devices_tooltip"), "");

        // The driver choice above may have changed the stored ids; the list
        // itself only changes between frames.
        if (!drivers.empty()) {
            std::size_t driverIndex = 0;
            for (std::size_t i = 0; i < drivers.size(); ++i) {
                if (drivers[i].id == g_settings.audioDriver) {
                    driverIndex = i;
                    break;
                }
            }
            const std::vector<OutputDevice>& devices = drivers[driverIndex].devices;
            BeginRow("settings.audio_device");
            std::vector<FilteredPopupItem> deviceItems;
            std::string deviceText;
            for (std::size_t i = 0; i < devices.size(); ++i) {
                FilteredPopupItem item;
                item.label = DeviceLabel(devices[i]);
                item.id = static_cast<std::int64_t>(i);
                if (deviceText.empty() && devices[i].id == g_settings.audioDevice)
                    deviceText = item.label;
                deviceItems.push_back(std::move(item));
            }
            if (deviceText.empty())
                deviceText = Text(g_settings.audioDevice.empty() ? "settings.audio_default_device"
                                                                 : "settings.audio_device_unavailable");
            PopupSelector("audio_device", Icons::kVolumeHigh, "settings.audio_device_help", deviceText, deviceItems,
                          g_state.audioDeviceFilter, "settings.audio_no_devices",
                          [driverIndex](const FilteredPopupItem& item) {
                              const std::vector<OutputDevice>& list = g_state.audioDrivers[driverIndex].devices;
                              const std::size_t index = static_cast<std::size_t>(item.id);
                              if (index < list.size() && list[index].id != g_settings.audioDevice)
                                  g_settings.audioDevice = list[index].id;
                          });
        }

        // A press while a listing runs is dropped: the running one answers.
        if (refresh && !AudioListingPending())
            StartAudioDriverListing();
        EndSettingsTable();
    }

    if (BeginSettingsTable("Audio Playback Settings", Localization::Get("settings.audio_playback_section"))) {
        BeginRow("settings.audio_buffer_size");
        std::vector<FilteredPopupItem> sizeItems;
        for (std::size_t i = 0; i < kAudioBufferSizes.size(); ++i) {
            FilteredPopupItem item;
            item.label = BufferSizeLabel(kAudioBufferSizes[i]);
            item.id = static_cast<std::int64_t>(i);
            sizeItems.push_back(std::move(item));
        }
        // A stored size outside the table is shown in the same form.
        PopupSelector("audio_buffer_size", Icons::kSliders, "settings.audio_buffer_size_help",
                      BufferSizeLabel(g_settings.audioBufferSize), sizeItems, g_state.audioBufferSizeFilter, nullptr,
                      [](const FilteredPopupItem& item) {
                          g_settings.audioBufferSize = kAudioBufferSizes[static_cast<std::size_t>(item.id)];
                      });
        ToggleRow("settings.audio_disable_when_hidden", "##audio_disable_when_hidden",
                  &g_settings.disableAudioWhenHidden, false, "settings.audio_disable_when_hidden_help");
        EndSettingsTable();
    }
}

// ---- Section 5: MIDI --------------------------------------------------------------

void DrawMidiSection()
{
    if (!BeginSettingsTable("MIDI Settings", nullptr))
        return;
    BeginRow("settings.num_loopbacks");
    Show("##num_loopbacks", ControlCentre());
    int count = g_settings.numEndpoints;
    const bool changed = DrawKnob("##num_loopbacks", &count, 1, 32, "%d", KnobMode::Inline, 0.0f, 1);
    if (changed)
        g_settings.numEndpoints = count;
    // Endpoints follow once an edit ends: at the release of a drag, or at
    // once for a number typed into the knob's field (the knob itself is not
    // held then).
    if (ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive())) {
        if (g_loopbackSynchronizer)
            g_loopbackSynchronizer();
        else
            Midi::SynchronizeLoopbackEndpoints();
    }
    RowHelp("settings.num_loopbacks_help");
    EndSettingsTable();
}

// ---- Sections ----------------------------------------------------------------------

void DrawSection(const char* id, const char* icon, const char* titleKey, const char* childId, void (*body)())
{
    if (!DrawKnobCollapsingHeader(id, icon, Localization::Get(titleKey), true, NoKnobHeaderControls{}, 0.0f, ""))
        return;
    if (ImGuiCompat::BeginChildAutoHeight(childId))
        body();
    ImGuiCompat::EndChildAutoHeight();
}

} // namespace

void RenderSettingsWindow()
{
    bool& visible = g_editorState.settingsVisible;
    if (!visible)
        return;
    for (auto& [id, entry] : g_shown)
        entry.drawn = false;

    ImGui::SetNextWindowSize(kInitialSettingsWindowSize, ImGuiCond_FirstUseEver);
    if (Dock::Begin(WindowTitle(Icons::kGear, "window.settings", "settings").c_str(), &visible,
                    ImGuiWindowFlags_AlwaysVerticalScrollbar)) {
        DrawWindowTitleBarHelp("window.settings_help");
        DrawSection("settings_application", Icons::kRocket, "settings.application", "SettingsApplicationChild",
                    DrawApplicationSection);
        DrawSection("settings_appearance", Icons::kSliders, "settings.appearance", "SettingsAppearanceChild",
                    DrawAppearanceSection);
        DrawSection("settings_voice_splitting", Icons::kMusic, "settings.voice_splitting",
                    "SettingsVoiceSplittingChild", DrawVoiceSplittingSection);
        DrawSection("settings_audio", Icons::kVolumeHigh, "settings.audio_playback", "SettingsAudioChild",
                    DrawAudioSection);
        DrawSection("settings_midi", Icons::kPlug, "settings.midi", "SettingsMidiChild", DrawMidiSection);
    }
    Dock::End();

    // Every frame the window was open in, collapsed or closing included: a
    // held button (a knob being dragged) writes once, after the release.
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && HashSettings() != g_savedSettingsHash)
        SaveSettings();
}

namespace SettingsWindow {

void WaitForAudioDriverListing()
{
    if (g_state.audioDriversLoading.valid())
        g_state.audioDriversLoading.wait();
}

void SetAudioDriverListerForTesting(AudioDriverLister lister)
{
    g_audioDriverLister = std::move(lister);
}

void SetLoopbackSynchronizerForTesting(std::function<void()> synchronize)
{
    g_loopbackSynchronizer = std::move(synchronize);
}

const ShownControl* FindShownControlForTesting(std::string_view id)
{
    const auto it = g_shown.find(id);
    return it == g_shown.end() || !it->second.drawn ? nullptr : &it->second.control;
}

void ResetForTesting()
{
    WaitForAudioDriverListing();
    g_state = WorkingState{};
    g_audioDriverLister = nullptr;
    g_loopbackSynchronizer = nullptr;
    g_shown.clear();
}

} // namespace SettingsWindow
