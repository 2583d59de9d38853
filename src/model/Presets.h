// Preset files in the "presets" folder: route sets (".routes.json"), single
// routes (".route.json"), modifier chains (".modifiers.json") and arpeggiator
// settings (".arpeggiator.json"). Each is one JSON object with its content
// member(s) and "metadata", written through a temporary file and a rename.
// A preset name is a file name and passes Tavrin::IsValidPresetName before
// it becomes part of any path. Main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/Modifier.h"
#include "model/Processor.h"
#include "model/Route.h"

namespace Tavrin {

// Display data of a preset.
struct PresetMetadata {
    std::string group = "Default";
    std::string icon = "sliders";
    std::array<float, 3> color{99.0f / 255.0f, 165.0f / 255.0f, 1.0f};

    bool operator==(const PresetMetadata&) const = default;
};

// One entry of a preset list.
struct PresetInfo {
    std::string name;
    PresetMetadata metadata;
    bool isBackup = false;

    bool operator==(const PresetInfo&) const = default;
};

inline constexpr const char* kPresetsFolderName = "presets";
inline constexpr const char* kBackupsFolderName = "backups";
inline constexpr const char* kRouteSetSuffix = ".routes.json";
inline constexpr const char* kRoutePresetSuffix = ".route.json";
inline constexpr const char* kModifiersPresetSuffix = ".modifiers.json";
inline constexpr const char* kArpeggiatorPresetSuffix = ".arpeggiator.json";

// A route set read from its file, with the global values already defaulted,
// bounded, and left at their current values where the settings lock them.
struct RouteSetFileContents {
    std::vector<Route> routes;
    std::uint16_t internalClockBpm = 120;
    std::uint16_t globalScalePitchMask = 0x0FFF;
    std::uint8_t globalScaleRoot = 0;
};

enum class RouteSetReadResult {
    NoPath,     // no application-data folder: nothing happens, nothing said
    OpenFailed, // logged "Could not open route preset "<name>"."
    LoadFailed, // logged "Could not load route preset "<name>": <error>"
    Loaded,
};

} // namespace Tavrin

// A route-set load waiting for the next tick.
struct PendingRoutePreset {
    std::string name;
    bool clearUndo = false;
    bool fromBackups = false;
    // Start-up brings the last session's routes back from this backup; a
    // successful load says so in the log, and an empty one starts the set
    // empty as on a first start.
    bool restoresLastSession = false;

    bool operator==(const PendingRoutePreset&) const = default;
};

// The toast of a preset that could not be read: in the user's language, with
// the preset's name and its file (the log keeps the reader's own message).
std::string PresetReadNotice(std::string_view name, const std::filesystem::path& path);

// ---- Paths ------------------------------------------------------------------

// application-data folder / "backups" or "presets"; empty without the folder.
std::filesystem::path PresetFolderPath(bool backups);
// "presets" / (name + suffix); empty without the folder or for a name that
// is not a valid file name.
std::filesystem::path PresetFilePath(std::string_view name, std::string_view suffix);
// ("backups" or "presets") / (name + ".routes.json"); empty as above.
std::filesystem::path RoutesFilePath(std::string_view name, bool fromBackups);
// The name is valid and its route-set file exists as a regular file.
bool IsRouteSetPresetAvailable(std::string_view name, bool fromBackups);

// ---- The common frame -----------------------------------------------------

// Writes a preset file safely (temporary file, rename). On failure logs the
// error "Could not save preset "<file name>"." and returns false; an existing
// target is never left half-written.
bool WritePresetFile(const std::filesystem::path& path, const nlohmann::json& json);
// Sets the object's "metadata" to {"group", "icon", "color"}.
void StorePresetMetadata(nlohmann::json& json, const Tavrin::PresetMetadata& metadata);
// The metadata of a preset file; defaults where missing or unreadable.
Tavrin::PresetMetadata ReadPresetMetadata(const std::filesystem::path& path);
// The group as stored: trimmed of white space, or "Default" when nothing
// remains or a control character is left inside.
std::string NormalizePresetGroup(std::string_view text);

// ---- Route sets -------------------------------------------------------------

// Writes the live route set (routes, scale mask and root, tempo, metadata).
bool WriteRoutesFile(std::string_view name, bool toBackups, const Tavrin::PresetMetadata& metadata);
// Saves as a preset; on success the routes count as saved.
bool SaveRoutes(std::string_view name, const Tavrin::PresetMetadata& metadata);
// Reads a route-set file by the load contract: "routes" required; tempo
// (default 120, 20..300) unless the settings lock it; scale mask (low 12
// bits) and root (0..11) unless the editor state locks them. Changes nothing
// live. Errors are logged as described by RouteSetReadResult.
Tavrin::RouteSetReadResult ReadRouteSetFile(std::string_view name, bool fromBackups,
                                            Tavrin::RouteSetFileContents& out);

// Appends the names of the preset files "<name><suffix>" in a folder
// (unsorted, directory order): regular files, or links to them, whose name
// is a valid preset name. False, with nothing appended and the reason in
// `error` when given, when the folder cannot be listed. Never throws.
bool CollectPresetNames(const std::filesystem::path& folder, std::string_view suffix, std::vector<std::string>& names,
                        std::string* error = nullptr);
// The same for route-set files (".routes.json"); an unreadable folder adds
// nothing.
void CollectRouteSetNames(const std::filesystem::path& folder, std::vector<std::string>& names);
// Fills the list with the presets of one kind (file suffix) in "presets";
// creates the folder when missing. A folder that cannot be created or listed
// leaves the list empty and logs a warning; without the application-data
// folder the list is left untouched.
void ListPresets(std::string_view suffix, std::vector<std::string>& names);
// ListPresets of the route sets.
void ListRoutes(std::vector<std::string>& names);

// One entry per name with the metadata of "presets"/(name + suffix), sorted
// by group, then name (byte order).
std::vector<Tavrin::PresetInfo> MakePresetInfoList(const std::vector<std::string>& names,
                                                   std::string_view suffix);
// Rebuilds g_routePresetNames and g_routePresetInfos and sets
// g_refreshRoutePresetList. The routing window builds its popup items from
// g_routePresetInfos.
void RefreshRoutePresetList();

// Drops recent names whose preset is gone (and repeats); with `save`, writes
// the editor state when the list changed.
void RefreshRecentRoutePresets(bool save);
// The recent presets in order, then every backup (newest first).
std::vector<Tavrin::PresetInfo> RecentRoutePresetInfos();

// Stores a load for the next tick, replacing one not yet taken.
void RequestLoadRoutes(std::string_view name, bool clearUndo, bool fromBackups);

// ---- Single-route, modifier-chain and arpeggiator presets -------------------

bool WriteRoutePresetFile(std::string_view name, const Route& route, const Tavrin::PresetMetadata& metadata);
bool WriteModifiersPresetFile(std::string_view name, const std::vector<Tavrin::Modifier>& modifiers,
                              const Tavrin::PresetMetadata& metadata);
bool WriteArpeggiatorPresetFile(std::string_view name, const Tavrin::ArpeggiatorSettings& settings,
                                const Tavrin::PresetMetadata& metadata);
// The readers take the content member; false (with the reason in `error`
// when given) for a missing or invalid file or member. Nothing is logged.
bool ReadRoutePresetFile(std::string_view name, Route& out, std::string* error = nullptr);
// "modifiers" absent gives an empty chain.
bool ReadModifiersPresetFile(std::string_view name, std::vector<Tavrin::Modifier>& out,
                             std::string* error = nullptr);
// "settings" absent gives the default settings; the step storage is
// completed either way.
bool ReadArpeggiatorPresetFile(std::string_view name, Tavrin::ArpeggiatorSettings& out,
                               std::string* error = nullptr);

// ---- Program-wide lists (main thread) ---------------------------------------

extern std::vector<std::string> g_routePresetNames;
extern std::vector<Tavrin::PresetInfo> g_routePresetInfos;
// True while the lists above are current; windows clear it to ask for a
// rebuild.
extern bool g_refreshRoutePresetList;
extern std::vector<Tavrin::PresetInfo> g_previousRoutePresetInfos;
// Name (zero-terminated) and metadata of the current route set, edited by the
// save dialogs and shared with the routing window.
inline constexpr std::size_t kRoutePresetNameSize = 128;
extern char g_routePresetName[kRoutePresetNameSize];
extern Tavrin::PresetMetadata g_routePresetMetadata;
extern std::optional<PendingRoutePreset> g_pendingRoutePreset;

namespace Presets {
void ResetForTesting();
}
