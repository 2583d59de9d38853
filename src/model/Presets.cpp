/*
 * Turns live routes, single routes, modifier chains and arpeggiator settings into JSON preset
 * files and back, and keeps the lists that windows show of them. A write checks the name, builds
 * the path, wraps the content with its metadata and hands the text to an atomic file write. The
 * readers fill a local value first and pass it to the caller only once the whole content has been
 * accepted. Loading a route set takes two stages: RequestLoadRoutes only notes the wish in
 * g_pendingRoutePreset, while ReadRouteSetFile does the reading and leaves the live routes alone.
 * The globals below are shared without a lock, so calls belong on one thread.
 */
#include "model/Presets.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/AtomicFile.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/FileNames.h"
#include "model/Hash.h"
#include "model/JsonRead.h"
#include "model/Settings.h"

// Preset names without their suffix, in directory order. g_routePresetInfos is sorted, so an index
// into one list must not be used in the other.
std::vector<std::string> g_routePresetNames;
std::vector<Tavrin::PresetInfo> g_routePresetInfos;
bool g_refreshRoutePresetList = false;
std::vector<Tavrin::PresetInfo> g_previousRoutePresetInfos;
// Holds up to 127 bytes of name, since the last one is needed for the terminating zero.
char g_routePresetName[kRoutePresetNameSize] = {};
Tavrin::PresetMetadata g_routePresetMetadata;
// A single slot, not a queue: a second request before the first is taken replaces it.
std::optional<PendingRoutePreset> g_pendingRoutePreset;

namespace {

// Puts a name in quotes for log messages, so that spaces at its ends stay visible.
std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Opens and parses a preset file and hands the root to `take`; false with
// the reason on any failure. `leadingValue`: only the file's first JSON value
// counts, text after it is ignored.
template <typename Take>
bool ReadPresetContent(const std::filesystem::path& path, std::string* error, Take&& take, bool leadingValue = false)
{
    // An empty path also ends up here: the path builders return one for an invalid name or a
    // missing application-data folder, and the caller then gets this same reason.
    std::string text;
    if (!Tavrin::ReadFileText(path, text)) {
        if (error)
            *error = "the file cannot be opened";
        return false;
    }
    // Parsing and `take` share one try block, so a callback may throw to reject the content. The
    // exception's text becomes the reason in `error`. A callback must therefore change the
    // caller's output only as its last step, or a failed read would leave it half filled.
    try {
        const nlohmann::json root =
            leadingValue ? Tavrin::ParseLeadingJsonValue(text) : Tavrin::ParseJsonFileText(text);
        take(root);
        return true;
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
}

} // namespace

// The path is shown in full, while the log lines name only the preset.
std::string PresetReadNotice(std::string_view name, const std::filesystem::path& path)
{
    return Tavrin::Localization::Format("preset.read_failed", name, path.string());
}

// ---- Paths ------------------------------------------------------------------

std::filesystem::path PresetFolderPath(bool backups)
{
    // An empty result must be passed on as empty. Appending to it would give a relative path such
    // as "presets", which resolves against the current directory.
    const std::filesystem::path folder = Tavrin::GetAppDataPath();
    if (folder.empty())
        return {};
    return folder / (backups ? Tavrin::kBackupsFolderName : Tavrin::kPresetsFolderName);
}

namespace {
// Builds the path for both folders: the name "Lead" with the suffix ".route.json" gives
// "presets/Lead.route.json" below the application-data folder. The name is checked before it is
// joined, because a separator or ".." in it could otherwise lead out of the folder. An empty path
// means either a bad name or no folder.
std::filesystem::path FilePathIn(bool backups, std::string_view name, std::string_view suffix)
{
    if (!Tavrin::IsValidPresetName(name))
        return {};
    const std::filesystem::path folder = PresetFolderPath(backups);
    if (folder.empty())
        return {};
    return folder / (std::string(name) + std::string(suffix));
}

// The path a preset is written to. Without the application-data folder it is
// empty, silently; a name that is no file name is an error worth telling,
// in the words of a failed write.
std::filesystem::path WriteTargetIn(bool backups, std::string_view name, std::string_view suffix)
{
    const std::filesystem::path path = FilePathIn(backups, name, suffix);
    // FilePathIn returns empty for two reasons, so the folder is asked for again. If it exists,
    // the name must have been the cause, and only that case is logged.
    if (path.empty() && !PresetFolderPath(backups).empty())
        Tavrin::LogError("Could not save preset " + Quoted(std::string(name) + std::string(suffix)) + ".");
    return path;
}
} // namespace

std::filesystem::path PresetFilePath(std::string_view name, std::string_view suffix)
{
    return FilePathIn(false, name, suffix);
}

std::filesystem::path RoutesFilePath(std::string_view name, bool fromBackups)
{
    return FilePathIn(fromBackups, name, Tavrin::kRouteSetSuffix);
}

// Uses the error-code form of the file check, so a missing or unreachable file gives false rather
// than an exception.
bool IsRouteSetPresetAvailable(std::string_view name, bool fromBackups)
{
    const std::filesystem::path path = RoutesFilePath(name, fromBackups);
    if (path.empty())
        return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// ---- The common frame -----------------------------------------------------

bool WritePresetFile(const std::filesystem::path& path, const nlohmann::json& json)
{
    // The JSON is turned into text in full before the file write starts. Only the file name goes
    // into the log line on failure, not the whole path.
    if (Tavrin::WriteFileAtomically(path, Tavrin::DumpJsonForFile(json)))
        return true;
    Tavrin::LogError("Could not save preset " + Quoted(path.filename().string()) + ".");
    return false;
}

// Builds a new object and replaces any "metadata" member already there, so nothing of an older one
// survives. JSON has no form for NaN or infinity, which is why the colour goes through
// FiniteArrayOr with the default colour as its fallback.
void StorePresetMetadata(nlohmann::json& json, const Tavrin::PresetMetadata& metadata)
{
    nlohmann::json object = nlohmann::json::object();
    object["group"] = metadata.group;
    object["icon"] = metadata.icon;
    object["color"] = Tavrin::JsonRead::FiniteArrayOr(metadata.color, Tavrin::PresetMetadata{}.color);
    json["metadata"] = std::move(object);
}

// Starts from the defaults and overwrites them as members are read, so each early return and a
// caught exception still give a usable result. Nothing is logged, because a preset with damaged
// metadata can still be listed by its name.
Tavrin::PresetMetadata ReadPresetMetadata(const std::filesystem::path& path)
{
    Tavrin::PresetMetadata metadata;
    std::string text;
    if (!Tavrin::ReadFileText(path, text))
        return metadata;
    try {
        // The first value counts, as a single-route preset is read.
        const nlohmann::json root = Tavrin::ParseLeadingJsonValue(text);
        if (!root.is_object())
            return metadata;
        const auto member = root.find("metadata");
        if (member == root.end() || !member->is_object())
            return metadata;
        // Field by field: a bad member stops the reading, keeping what was
        // read before it.
        Tavrin::JsonRead::ReadMember(*member, "group", metadata.group, metadata.group);
        Tavrin::JsonRead::ReadMember(*member, "icon", metadata.icon, metadata.icon);
        const auto color = member->find("color");
        if (color != member->end() && !color->is_null()) {
            Tavrin::JsonRead::RequireArray(*color);
            // A channel that is no usable float (too large, or null) takes
            // the default colour's.
            const std::array<float, 3> fallback = Tavrin::PresetMetadata{}.color;
            // The channels are gathered in a local array and assigned together, so a colour is
            // taken whole or not at all. [0.5, null, 0.2] gives 0.5, the default green 165/255 and
            // 0.2. [0.5, "x", 0.2] throws at the second channel and keeps the full default colour,
            // with group and icon already read.
            std::array<float, 3> rgb{};
            for (std::size_t i = 0; i < rgb.size(); ++i) {
                // at() throws when the array has fewer than three elements, which keeps the
                // default colour. Elements after the third are ignored.
                const nlohmann::json& channel = color->at(i);
                if (!channel.is_number() && !channel.is_null())
                    Tavrin::JsonRead::ThrowTypeMismatch(channel, "number");
                rgb[i] = Tavrin::JsonRead::FiniteNumber<float>(channel).value_or(fallback[i]);
            }
            metadata.color = rgb;
        }
    } catch (const std::exception&) {
    }
    return metadata;
}

// For example "  Bass \n" becomes "Bass", while "A\tB" becomes "Default", because the tab is
// inside the text and trimming does not reach it.
std::string NormalizePresetGroup(std::string_view text)
{
    constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return "Default";
    // This search cannot fail, since a character that is not white space was found above. For "
    // Bass " first is 2 and last is 5, which gives a length of 4.
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    const std::string_view trimmed = text.substr(first, last - first + 1);
    for (char c : trimmed) {
        // Without the cast, bytes of 128 and above would be negative where char is signed. They
        // would then pass for control characters, and a group name with UTF-8 letters would fall
        // back to "Default".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127)
            return "Default";
    }
    return std::string(trimmed);
}

// ---- Route sets -------------------------------------------------------------

bool WriteRoutesFile(std::string_view name, bool toBackups, const Tavrin::PresetMetadata& metadata)
{
    const std::filesystem::path path = WriteTargetIn(toBackups, name, Tavrin::kRouteSetSuffix);
    if (path.empty())
        return false;
    nlohmann::json root = nlohmann::json::object();
    root["routes"] = g_routes;
    root["globalScaleMask"] = static_cast<std::uint64_t>(g_globalScalePitchMask.load());
    root["globalScaleRoot"] = static_cast<std::uint64_t>(g_globalScaleRoot.load());
    root["internalClockBpm"] = static_cast<std::uint64_t>(g_internalClockBpm.load());
    StorePresetMetadata(root, metadata);
    return WritePresetFile(path, root);
}

bool SaveRoutes(std::string_view name, const Tavrin::PresetMetadata& metadata)
{
    if (!WriteRoutesFile(name, false, metadata))
        return false;
    // Updated only after the file has been written. After a failed save the old hash stays, and
    // the routes do not count as saved.
    g_routesHash = HashAllRoutes(true);
    return true;
}

Tavrin::RouteSetReadResult ReadRouteSetFile(std::string_view name, bool fromBackups,
                                            Tavrin::RouteSetFileContents& out)
{
    using Tavrin::RouteSetReadResult;
    // The folder is checked first to tell the two empty-path cases apart. Without the folder the
    // result is a silent NoPath; with it, an empty path means an invalid name, which is reported
    // below as OpenFailed.
    if (PresetFolderPath(fromBackups).empty())
        return RouteSetReadResult::NoPath;
    const std::filesystem::path path = RoutesFilePath(name, fromBackups);
    std::string text;
    if (path.empty() || !Tavrin::ReadFileText(path, text)) {
        Tavrin::LogErrorWithNotice("Could not open route preset " + Quoted(name) + ".", PresetReadNotice(name, path));
        return RouteSetReadResult::OpenFailed;
    }
    try {
        using Tavrin::JsonRead::ReadWideMember;
        const nlohmann::json root = Tavrin::ParseJsonFileText(text);
        // Everything is collected here and moved to `out` at the end, so a failure at any member
        // leaves the caller's value as it was.
        Tavrin::RouteSetFileContents contents;
        // at() throws when "routes" is missing, so this member alone decides whether a file
        // without it can be loaded. The global values below all have a fallback.
        contents.routes = root.at("routes").get<std::vector<Route>>();

        // The live tempo is the answer when the setting locks it. Unlocked, a file without a tempo
        // gets 120 and not the live value. A stored 10 is raised to the minimum and a stored 1000
        // lowered to the maximum.
        contents.internalClockBpm = g_internalClockBpm.load();
        if (!g_settings.internalClockBpmLocked) {
            const std::uint16_t bpm = ReadWideMember<std::uint16_t>(root, "internalClockBpm", 120);
            contents.internalClockBpm = std::clamp<std::uint16_t>(bpm, kMinInternalClockBpm, kMaxInternalClockBpm);
        }

        // Unlike the tempo, the scale falls back to the live values both when it is locked and
        // when the file lacks the member.
        contents.globalScalePitchMask = g_globalScalePitchMask.load();
        contents.globalScaleRoot = g_globalScaleRoot.load();
        if (!g_editorState.globalScaleLocked) {
            const std::uint32_t mask =
                ReadWideMember<std::uint32_t>(root, "globalScaleMask", contents.globalScalePitchMask);
            // Extra bits are dropped rather than rejected: 0x1FFF becomes 0x0FFF. The root is read
            // as a signed number and clamped below, so -3 gives 0 and 14 gives 11.
            contents.globalScalePitchMask = static_cast<std::uint16_t>(mask & kAllPitchClassesMask);
            const std::int32_t root32 = ReadWideMember<std::int32_t>(root, "globalScaleRoot", contents.globalScaleRoot);
            contents.globalScaleRoot = static_cast<std::uint8_t>(std::clamp(root32, 0, 11));
        }
        out = std::move(contents);
        return RouteSetReadResult::Loaded;
    } catch (const std::exception& e) {
        Tavrin::LogErrorWithNotice("Could not load route preset " + Quoted(name) + ": " + e.what(),
                                   PresetReadNotice(name, path));
        return RouteSetReadResult::LoadFailed;
    }
}

// Collects into a local list first and appends it only after the whole folder has been walked, so
// an error halfway through adds nothing to `names`. Entries already in `names` stay, and
// duplicates of them are not looked for.
bool CollectPresetNames(const std::filesystem::path& folder, std::string_view suffix, std::vector<std::string>& names,
                        std::string* error)
{
    std::vector<std::string> found;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // increment(ec) reports errors through `ec` instead of throwing as ++ would. The loop tests
    // `ec` before each step, so a failed opening skips the body entirely.
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Follows links: a link to a regular file counts, a link to a folder
        // or a dangling one does not.
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string file = it->path().filename().string();
        // The size test with <= also drops a file named just ".routes.json", which would give an
        // empty name, and keeps the subtraction from wrapping. The suffixes do not overlap:
        // "A.routes.json" does not end in ".route.json".
        if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string name = file.substr(0, file.size() - suffix.size());
        // Files put into the folder by other means can have names the path builders refuse.
        // Listing them would offer presets that can never be opened.
        if (Tavrin::IsValidPresetName(name))
            found.push_back(std::move(name));
    }
    if (ec) {
        if (error)
            *error = ec.message();
        return false;
    }
    names.insert(names.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

// Passes no error pointer, so a folder that cannot be read looks the same to the caller as an
// empty one.
void CollectRouteSetNames(const std::filesystem::path& folder, std::vector<std::string>& names)
{
    CollectPresetNames(folder, Tavrin::kRouteSetSuffix, names);
}

void ListPresets(std::string_view suffix, std::vector<std::string>& names)
{
    const std::filesystem::path folder = PresetFolderPath(false);
    if (folder.empty())
        return;
    // Cleared only once the folder is known, because CollectPresetNames appends and would
    // otherwise repeat the old names.
    names.clear();
    std::error_code ec;
    // The outcome of the creation is not checked here. If it fails, the listing below fails as
    // well and logs the warning.
    if (!std::filesystem::exists(folder, ec))
        std::filesystem::create_directories(folder, ec);
    std::string error;
    if (!CollectPresetNames(folder, suffix, names, &error))
        LogWarning("Could not list the presets folder " + Quoted(folder.string()) + ": " + error);
}

void ListRoutes(std::vector<std::string>& names)
{
    ListPresets(Tavrin::kRouteSetSuffix, names);
}

// Opens and parses one file per name, so the cost grows with the number of presets. A name whose
// file cannot be read still gets an entry, with default metadata.
std::vector<Tavrin::PresetInfo> MakePresetInfoList(const std::vector<std::string>& names, std::string_view suffix)
{
    std::vector<Tavrin::PresetInfo> infos;
    if (Tavrin::GetAppDataPath().empty())
        return infos;
    infos.reserve(names.size());
    for (const std::string& name : names) {
        Tavrin::PresetInfo info;
        info.name = name;
        info.metadata = ReadPresetMetadata(PresetFilePath(name, suffix));
        infos.push_back(std::move(info));
    }
    // Strings compare byte by byte, so "Zeta" comes before "alpha". `names` itself keeps its
    // order.
    std::sort(infos.begin(), infos.end(), [](const Tavrin::PresetInfo& a, const Tavrin::PresetInfo& b) {
        if (a.metadata.group != b.metadata.group)
            return a.metadata.group < b.metadata.group;
        return a.name < b.name;
    });
    return infos;
}

// The names must be listed before the infos, which are built from them. The flag is set last, once
// both lists are in place.
void RefreshRoutePresetList()
{
    ListRoutes(g_routePresetNames);
    g_routePresetInfos = MakePresetInfoList(g_routePresetNames, Tavrin::kRouteSetSuffix);
    g_refreshRoutePresetList = true;
}

// Keeps the order and the first of each repeated name: A, B, A becomes A, B. The list in memory is
// updated even when `save` is false.
void RefreshRecentRoutePresets(bool save)
{
    const std::vector<std::string>& old = g_editorState.recentRoutePresets;
    std::vector<std::string> kept;
    for (const std::string& name : old) {
        if (!IsRouteSetPresetAvailable(name, false))
            continue;
        if (std::find(kept.begin(), kept.end(), name) != kept.end())
            continue;
        kept.push_back(name);
    }
    // `old` refers to the live list, so this comparison has to come before the assignment below.
    // After it, `old` would already show the new content and no change would be seen.
    const bool changed = kept != old;
    g_editorState.recentRoutePresets = std::move(kept);
    if (save && changed)
        SaveEditorState();
}

std::vector<Tavrin::PresetInfo> RecentRoutePresetInfos()
{
    std::vector<Tavrin::PresetInfo> infos;
    for (const std::string& name : g_editorState.recentRoutePresets) {
        Tavrin::PresetInfo info;
        info.name = name;
        info.metadata = ReadPresetMetadata(RoutesFilePath(name, false));
        infos.push_back(std::move(info));
    }
    // Backups are listed without opening their files. They all get the translated group name and
    // keep the default icon and colour. isBackup lets the caller tell them from presets of the
    // same name and load from the right folder.
    for (const std::string& name : ListRouteBackups()) {
        Tavrin::PresetInfo info;
        info.name = name;
        info.metadata.group = Tavrin::Localization::Get("routing.backups_group");
        info.isBackup = true;
        infos.push_back(std::move(info));
    }
    return infos;
}

void RequestLoadRoutes(std::string_view name, bool clearUndo, bool fromBackups)
{
    // The name is copied, so the caller's text need not outlive the call. It is not checked here;
    // a bad one shows up when the file is read. restoresLastSession keeps its default of false.
    g_pendingRoutePreset = PendingRoutePreset{std::string(name), clearUndo, fromBackups};
}

// ---- Single-route, modifier-chain and arpeggiator presets -------------------

namespace {
// The shared writer for the three kinds with a single content member. `member` must match the key
// the matching reader looks for: "route", "modifiers" or "settings". The content is converted by
// its own to_json.
template <typename Content>
bool WriteContentPreset(std::string_view name, std::string_view suffix, const char* member, const Content& content,
                        const Tavrin::PresetMetadata& metadata)
{
    const std::filesystem::path path = WriteTargetIn(false, name, suffix);
    if (path.empty())
        return false;
    nlohmann::json root = nlohmann::json::object();
    root[member] = content;
    StorePresetMetadata(root, metadata);
    return WritePresetFile(path, root);
}
} // namespace

bool WriteRoutePresetFile(std::string_view name, const Route& route, const Tavrin::PresetMetadata& metadata)
{
    return WriteContentPreset(name, Tavrin::kRoutePresetSuffix, "route", route, metadata);
}

bool WriteModifiersPresetFile(std::string_view name, const std::vector<Tavrin::Modifier>& modifiers,
                              const Tavrin::PresetMetadata& metadata)
{
    return WriteContentPreset(name, Tavrin::kModifiersPresetSuffix, "modifiers", modifiers, metadata);
}

bool WriteArpeggiatorPresetFile(std::string_view name, const Tavrin::ArpeggiatorSettings& settings,
                                const Tavrin::PresetMetadata& metadata)
{
    return WriteContentPreset(name, Tavrin::kArpeggiatorPresetSuffix, "settings", settings, metadata);
}

bool ReadRoutePresetFile(std::string_view name, Route& out, std::string* error)
{
    return ReadPresetContent(
        PresetFilePath(name, Tavrin::kRoutePresetSuffix), error,
        [&](const nlohmann::json& root) {
            if (!root.is_object())
                Tavrin::JsonRead::ThrowTypeMismatch(root, "object");
            // "route" is required, unlike the content member of the two readers below. The
            // conversion finishes before the assignment, so a throw leaves `out` unchanged.
            out = root.at("route").get<Route>();
        },
        true);
}

bool ReadModifiersPresetFile(std::string_view name, std::vector<Tavrin::Modifier>& out, std::string* error)
{
    return ReadPresetContent(PresetFilePath(name, Tavrin::kModifiersPresetSuffix), error,
                             [&](const nlohmann::json& root) {
                                 if (!root.is_object())
                                     Tavrin::JsonRead::ThrowTypeMismatch(root, "object");
                                 // A preset without "modifiers" is an empty chain.
                                 std::vector<Tavrin::Modifier> modifiers;
                                 const auto member = root.find("modifiers");
                                 if (member != root.end())
                                     Tavrin::JsonRead::ReadValue(*member, modifiers);
                                 out = std::move(modifiers);
                             });
}

bool ReadArpeggiatorPresetFile(std::string_view name, Tavrin::ArpeggiatorSettings& out, std::string* error)
{
    return ReadPresetContent(PresetFilePath(name, Tavrin::kArpeggiatorPresetSuffix), error,
                             [&](const nlohmann::json& root) {
                                 if (!root.is_object())
                                     Tavrin::JsonRead::ThrowTypeMismatch(root, "object");
                                 Tavrin::ArpeggiatorSettings settings;
                                 const auto member = root.find("settings");
                                 if (member != root.end())
                                     settings = member->get<Tavrin::ArpeggiatorSettings>();
                                 // Needed when "settings" is absent, since from_json has not run
                                 // then. After from_json the lanes already have equal lengths and
                                 // this call changes nothing.
                                 settings.EnsureStepStorage(0);
                                 out = std::move(settings);
                             });
}

namespace Presets {
// Puts all of the globals above back to their starting values, so one test does not see another's
// lists or pending load.
void ResetForTesting()
{
    g_routePresetNames.clear();
    g_routePresetInfos.clear();
    g_refreshRoutePresetList = false;
    g_previousRoutePresetInfos.clear();
    // A zero in the first place is enough to make the name empty for code that reads it as a
    // zero-terminated string. The bytes behind it keep their old content.
    g_routePresetName[0] = '\0';
    g_routePresetMetadata = Tavrin::PresetMetadata{};
    g_pendingRoutePreset.reset();
}
} // namespace Presets
