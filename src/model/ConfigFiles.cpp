/*
 * Moves the settings, the editor state, the port list and the remote-control configuration between
 * typed values and JSON files. The readers hand a conversion to ReadConfigFile, which loads and
 * parses the file and runs it; a failure there leads to SetAsideConfigFile. The savers go through
 * WriteConfigFile, which refuses the names in g_protectedConfigFiles. That set links the two
 * paths, so it can only hold back a save that comes after the failed read.
 */
#include "model/ConfigFiles.h"

#include <set>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/Log.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "model/AtomicFile.h"
#include "model/Backups.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/ModelClock.h"

namespace {

// How many names "<file>.unreadable-<time>[-n]" are tried.
constexpr int kMaxSetAsideNames = 100;

// Files that could not be kept aside: never written over during this run.
std::set<std::string> g_protectedConfigFiles;

} // namespace

namespace Tavrin {

std::filesystem::path ConfigFilePath(std::string_view fileName)
{
    const std::filesystem::path folder = GetAppDataPath();
    // An empty folder joined with a name would give a relative path, and the file would land in
    // the working directory.
    if (folder.empty())
        return {};
    return folder / std::filesystem::path(std::string(fileName));
}

void SetAsideConfigFile(std::string_view fileName)
{
    const std::filesystem::path path = ConfigFilePath(fileName);
    if (path.empty())
        return;
    // Gives, say, "settings.json.unreadable-2025-03-14 09-26-53" in the same folder. If the time
    // cannot be formatted, the name just ends at the hyphen.
    const std::string base = path.string() + ".unreadable-" + FormatBackupName(ModelClock::WallSeconds());
    std::filesystem::path aside = base;
    std::error_code ec;
    // A second failure within the same second finds the plain name taken and gets "-2", then "-3"
    // and so on.
    for (int n = 2; std::filesystem::exists(aside, ec) && n < kMaxSetAsideNames; ++n)
        aside = base + "-" + std::to_string(n);

    // The loop can also end on a name that is taken. Renaming onto it could replace a file kept
    // earlier, so it is tested again.
    bool keptAside = !std::filesystem::exists(aside, ec);
    if (keptAside) {
        std::filesystem::rename(path, aside, ec);
        keptAside = !ec;
    }
    if (!keptAside) {
        g_protectedConfigFiles.insert(std::string(fileName));
        LogWarning("Could not read \"" + std::string(fileName) +
                   "\" and could not keep it aside; it will not be overwritten.");
        return;
    }
    LogWarning("Could not read \"" + std::string(fileName) + "\"; it was kept as \"" +
               aside.filename().string() + "\" and the defaults are used.");
}

ConfigReadResult ReadConfigFile(std::string_view fileName,
                                const std::function<void(const nlohmann::json&)>& convert)
{
    const std::filesystem::path path = ConfigFilePath(fileName);
    if (path.empty())
        return ConfigReadResult::NoFolder;

    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    // Only a definite not_found counts as missing. A folder of that name, or a status that fails
    // for another reason, fails the regular-file test below and is set aside.
    if (status.type() == std::filesystem::file_type::not_found)
        return ConfigReadResult::Missing;

    std::string text;
    bool ok = std::filesystem::is_regular_file(status) && Tavrin::ReadFileText(path, text);
    if (ok) {
        try {
            // The conversion may throw after filling part of its target, so the readers below
            // convert into a local value and hand it on only after success.
            convert(ParseJsonFileText(text));
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        SetAsideConfigFile(fileName);
        return ConfigReadResult::Unreadable;
    }
    return ConfigReadResult::Read;
}

bool WriteConfigFile(std::string_view fileName, const nlohmann::json& value)
{
    const std::filesystem::path path = ConfigFilePath(fileName);
    // The refusal reaches the savers as false, so they leave the saved hash alone.
    if (path.empty() || g_protectedConfigFiles.count(std::string(fileName)) != 0)
        return false;
    return WriteFileAtomically(path, DumpJsonForFile(value));
}

Settings ReadSettings()
{
    const Settings fallback = MakeSettingsFallback();
    Settings result = fallback;
    ReadConfigFile(kSettingsFileName, [&](const nlohmann::json& root) {
        const auto member = root.is_object() ? root.find("settings") : root.end();
        if (!root.is_object() || member == root.end() || !member->is_object())
            throw std::runtime_error("no settings object");
        nlohmann::json merged = fallback;
        // Laid over one level deep: a member that is itself an object replaces the fallback's
        // whole object. Unknown keys are merged too and left to the conversion.
        for (const auto& [key, value] : member->items())
            merged[key] = value;
        // Assigned last, so a throw before this point leaves the fallback in result.
        result = merged.get<Settings>();
    });
    return result;
}

ConfigReadResult ReadEditorStateFile(EditorState& out)
{
    EditorState read;
    const ConfigReadResult result =
        ReadConfigFile(kEditorStateFileName, [&](const nlohmann::json& root) { read = root.get<EditorState>(); });
    if (result == ConfigReadResult::Read)
        out = std::move(read);
    return result;
}

ConfigReadResult ReadPortsFile(std::vector<Port>& out)
{
    std::vector<Port> read;
    const ConfigReadResult result = ReadConfigFile(kPortsFileName, [&](const nlohmann::json& root) {
        // A root that is not an object, or "ports" of the wrong type, does
        // not convert; an absent member is an empty list.
        if (!root.is_object())
            throw std::runtime_error("not an object");
        const auto member = root.find("ports");
        if (member != root.end())
            read = member->get<std::vector<Port>>();
    });
    if (result == ConfigReadResult::Read)
        out = std::move(read);
    return result;
}

ConfigReadResult ReadRemoteControlFile(RemoteControlConfig& out)
{
    RemoteControlConfig read;
    const ConfigReadResult result = ReadConfigFile(
        kRemoteControlFileName, [&](const nlohmann::json& root) { read = root.get<RemoteControlConfig>(); });
    if (result == ConfigReadResult::Read)
        out = std::move(read);
    return result;
}

} // namespace Tavrin

bool SaveSettings()
{
    nlohmann::json root = nlohmann::json::object();
    root["settings"] = g_settings;
    if (!Tavrin::WriteConfigFile(Tavrin::kSettingsFileName, root))
        return false;
    g_savedSettingsHash = HashSettings();
    return true;
}

bool SaveEditorState()
{
    // Parentheses matter: with braces the JSON library would wrap the state in a one-element
    // array.
    if (!Tavrin::WriteConfigFile(Tavrin::kEditorStateFileName, nlohmann::json(g_editorState)))
        return false;
    g_savedEditorStateHash = HashEditorState();
    return true;
}

bool SavePorts()
{
    // Comes before the write and does not depend on it, so the snapshot is published even when the
    // save fails.
    Tavrin::EngineLink::PublishPortSnapshot();
    nlohmann::json root = nlohmann::json::object();
    root["ports"] = g_ports;
    return Tavrin::WriteConfigFile(Tavrin::kPortsFileName, root);
}

bool SaveRemoteControlConfig()
{
    return Tavrin::WriteConfigFile(Tavrin::kRemoteControlFileName, nlohmann::json(g_remoteControlConfig));
}

namespace ConfigFiles {
void ResetForTesting()
{
    // Files already renamed keep their new names on disk.
    g_protectedConfigFiles.clear();
}
} // namespace ConfigFiles
