/*
 * Holds the live settings record and converts settings to and from JSON. Saving writes one member
 * per field, and loading reads the same keys back, so a key's spelling must match in both
 * functions. Both build a default Settings record: saving uses it to replace unusable floats,
 * loading to fill what the JSON leaves out. Code elsewhere gets a whole copy through GetSettings
 * or reads the global directly.
 */
#include "model/Settings.h"

#include <nlohmann/json.hpp>

#include "app/Platform.h"
#include "model/JsonRead.h"

Tavrin::Settings g_settings;

namespace Tavrin {

void to_json(nlohmann::json& j, const Settings& s)
{
    using JsonRead::FiniteArrayOr;
    using JsonRead::FiniteOr;
    // Stands in for a NaN or infinite colour component or scale, since JSON has no notation for
    // either.
    const Settings d;
    // Drops whatever j held before, so no stale member survives into the saved object.
    j = nlohmann::json::object();
    j["checkForUpdatesOnStartup"] = s.checkForUpdatesOnStartup;
    j["hideOnStartup"] = s.hideOnStartup;
    j["hideWelcomeOnStartup"] = s.hideWelcomeOnStartup;
    j["minimizeToTray"] = s.minimizeToTray;
    j["minimizeToTrayOnClose"] = s.minimizeToTrayOnClose;
    j["internalClockBpmLocked"] = s.internalClockBpmLocked;
    j["numEndpoints"] = s.numEndpoints;
    j["voiceMemoryResetMs"] = s.voiceMemoryResetMs.Load();
    j["audioDriver"] = s.audioDriver;
    j["audioDevice"] = s.audioDevice;
    j["audioBufferSize"] = s.audioBufferSize;
    j["audioExclusiveMode"] = s.audioExclusiveMode;
    j["disableAudioWhenHidden"] = s.disableAudioWhenHidden;
    j["themeMode"] = s.themeMode;
    j["darkTheme"] = s.darkTheme;
    j["lightTheme"] = s.lightTheme;
    j["accentColor"] = FiniteArrayOr(s.accentColor, d.accentColor);
    j["uiScale"] = FiniteOr(s.uiScale, d.uiScale);
    j["language"] = s.language;
    j["startupRoutePreset"] = s.startupRoutePreset;
}

void from_json(const nlohmann::json& j, Settings& s)
{
    using namespace JsonRead;
    // Fallbacks come from this fresh record, not from what s held. A null j therefore yields the
    // language "en-US" even if s came from MakeSettingsFallback; a caller who wants the system
    // language must put it into j beforehand.
    const Settings d;
    if (j.is_null()) {
        s = d;
        return;
    }
    ReadMember(j, "checkForUpdatesOnStartup", s.checkForUpdatesOnStartup, d.checkForUpdatesOnStartup);
    ReadMember(j, "hideOnStartup", s.hideOnStartup, d.hideOnStartup);
    ReadMember(j, "hideWelcomeOnStartup", s.hideWelcomeOnStartup, d.hideWelcomeOnStartup);
    ReadMember(j, "minimizeToTray", s.minimizeToTray, d.minimizeToTray);
    ReadMember(j, "minimizeToTrayOnClose", s.minimizeToTrayOnClose, d.minimizeToTrayOnClose);
    ReadMember(j, "internalClockBpmLocked", s.internalClockBpmLocked, d.internalClockBpmLocked);
    ReadMember(j, "numEndpoints", s.numEndpoints, d.numEndpoints);
    // Read by value and then assigned, so the field changes in a single atomic store and the MIDI
    // worker sees either the old number or the new one.
    s.voiceMemoryResetMs = ReadWideMember<std::int32_t>(j, "voiceMemoryResetMs", d.voiceMemoryResetMs);
    ReadMember(j, "audioDriver", s.audioDriver, d.audioDriver);
    ReadMember(j, "audioDevice", s.audioDevice, d.audioDevice);
    ReadMember(j, "audioBufferSize", s.audioBufferSize, d.audioBufferSize);
    ReadMember(j, "audioExclusiveMode", s.audioExclusiveMode, d.audioExclusiveMode);
    ReadMember(j, "disableAudioWhenHidden", s.disableAudioWhenHidden, d.disableAudioWhenHidden);
    ReadMember(j, "themeMode", s.themeMode, d.themeMode);
    ReadMember(j, "darkTheme", s.darkTheme, d.darkTheme);
    ReadMember(j, "lightTheme", s.lightTheme, d.lightTheme);
    {
        // An array of three numbers; each one that is no usable float takes
        // the default colour's component.
        const auto it = j.find("accentColor");
        s.accentColor = it == j.end() ? d.accentColor : ReadFiniteArray(*it, d.accentColor);
    }
    ReadMember(j, "uiScale", s.uiScale, d.uiScale);
    ReadMember(j, "language", s.language, d.language);
    ReadMember(j, "startupRoutePreset", s.startupRoutePreset, d.startupRoutePreset);
}

Settings MakeSettingsFallback()
{
    Settings fallback;
    fallback.language = Platform::GetSystemLanguage();
    return fallback;
}

// Copies without a lock, and only voiceMemoryResetMs is atomic, so call this on the thread that
// writes the settings.
Settings GetSettings()
{
    return g_settings;
}

} // namespace Tavrin
