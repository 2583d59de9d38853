// The four configuration files in the application-data folder:
// "settings.json" ({"settings": ...}), "editor.json" (the editor state
// itself), "config.json" ({"ports": [...]}) and "remote-control.json".
//
// Writers go through a temporary file and a rename, and record the saved hash
// only after a successful write. Readers are forgiving: without a folder or a
// file the defaults stay, silently. A file that exists but cannot be read,
// parsed or converted is kept aside under a new name (with a warning in the
// log) before defaults are ever written over it.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/EditorState.h"
#include "model/RemoteControl.h"
#include "model/Route.h"
#include "model/Settings.h"

namespace Tavrin {

inline constexpr const char* kSettingsFileName = "settings.json";
inline constexpr const char* kEditorStateFileName = "editor.json";
inline constexpr const char* kPortsFileName = "config.json";
inline constexpr const char* kRemoteControlFileName = "remote-control.json";

// application-data folder / fileName; empty without the folder.
std::filesystem::path ConfigFilePath(std::string_view fileName);

enum class ConfigReadResult {
    NoFolder,   // no application-data folder: nothing read
    Missing,    // no such file: nothing read, nothing said
    Unreadable, // existed but could not be read or converted: kept aside
    Read,       // read and converted
};

// Opens, parses and hands the value to `convert` (which may throw the JSON
// library's errors). A file that exists but fails any step is kept aside.
ConfigReadResult ReadConfigFile(std::string_view fileName,
                                const std::function<void(const nlohmann::json&)>& convert);

// Renames an unreadable file to "<name>.unreadable-<local time>" and logs a
// warning. When even that fails, later writes of that file are refused for
// the rest of the run, so its contents are never overwritten.
void SetAsideConfigFile(std::string_view fileName);

// Writes the JSON (indent 2, no final line end) atomically; false without a
// folder, for a file that could not be kept aside, or on a failed write.
bool WriteConfigFile(std::string_view fileName, const nlohmann::json& value);

// The settings as start-up takes them: the fallback (defaults with the
// system language) with every member of the file's "settings" object laid
// over it; the fallback alone when the file is missing or unreadable.
Settings ReadSettings();
// The editor state, the port list and the remote-control configuration.
// `out` is assigned only on ConfigReadResult::Read; "config.json" without
// "ports" reads as an empty list.
ConfigReadResult ReadEditorStateFile(EditorState& out);
ConfigReadResult ReadPortsFile(std::vector<Port>& out);
ConfigReadResult ReadRemoteControlFile(RemoteControlConfig& out);

} // namespace Tavrin

// Write "settings.json" / "editor.json"; on success record g_savedSettingsHash
// / g_savedEditorStateHash, so a failed write is tried again at the next
// change check.
bool SaveSettings();
bool SaveEditorState();
// Publishes the port snapshot, then writes "config.json".
bool SavePorts();
// Writes "remote-control.json" from g_remoteControlConfig.
bool SaveRemoteControlConfig();

namespace ConfigFiles {
// Forgets which files could not be kept aside.
void ResetForTesting();
}
