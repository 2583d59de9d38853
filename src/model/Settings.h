// The user's preferences: the record kept in "settings.json" (under the
// member "settings") and live in g_settings.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace Tavrin {

// A 32-bit field of a plain value record that another thread reads while the
// main thread may write it. It copies like an int; each read and write is one
// atomic access, so the reader never sees a torn or racing value.
class SharedInt32 {
public:
    SharedInt32(std::int32_t value = 0) : m_value(value) {}
    SharedInt32(const SharedInt32& other) : m_value(other.Load()) {}
    SharedInt32& operator=(const SharedInt32& other)
    {
        Store(other.Load());
        return *this;
    }
    SharedInt32& operator=(std::int32_t value)
    {
        Store(value);
        return *this;
    }
    operator std::int32_t() const { return Load(); }
    std::int32_t Load() const { return m_value.load(std::memory_order_relaxed); }
    bool operator==(const SharedInt32& other) const { return Load() == other.Load(); }
    void Store(std::int32_t value) { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<std::int32_t> m_value;
};

inline constexpr const char* kDefaultStartupRoutePreset = "Default";

struct Settings {
    bool checkForUpdatesOnStartup = true;
    bool hideOnStartup = false;
    bool hideWelcomeOnStartup = false;
    bool minimizeToTray = false;
    bool minimizeToTrayOnClose = false;
    bool internalClockBpmLocked = false;
    // Loopback endpoints; the settings window offers 1 to 32.
    std::int32_t numEndpoints = 1;
    // Voice memory time of voice splitting in ms; read by the MIDI worker
    // while the settings window may change it, hence one atomic value.
    SharedInt32 voiceMemoryResetMs = 3000;
    // Empty: the system default driver / device.
    std::string audioDriver;
    std::string audioDevice;
    std::uint32_t audioBufferSize = 512;
    bool audioExclusiveMode = false;
    bool disableAudioWhenHidden = true;
    // UiThemeMode: 0 dark, 1 light, 2 follow the system.
    std::uint8_t themeMode = 0;
    // UiTheme palettes for the dark and the light side.
    std::uint8_t darkTheme = 0;
    std::uint8_t lightTheme = 1;
    std::array<float, 3> accentColor{99.0f / 255.0f, 165.0f / 255.0f, 1.0f};
    float uiScale = 1.0f;
    std::string language = "en-US";
    // Route-set preset loaded at start-up; empty = none. While it is the
    // default name and no such preset exists, start-up brings the last
    // session's routes back from the newest backup instead.
    std::string startupRoutePreset = kDefaultStartupRoutePreset;

    bool operator==(const Settings&) const = default;
};

// The twenty keys, one per field.
void to_json(nlohmann::json& j, const Settings& settings);
// Defaulted reading: null keeps the defaults, absent keys keep theirs,
// unknown keys are ignored, a wrong JSON type throws.
void from_json(const nlohmann::json& j, Settings& settings);

// The defaults with the language replaced by the system language: what the
// settings reader falls back to and merges the file over.
Settings MakeSettingsFallback();

// A copy of the live settings.
Settings GetSettings();

} // namespace Tavrin

// The live preferences (main thread; voiceMemoryResetMs is also read by the
// MIDI worker).
extern Tavrin::Settings g_settings;
