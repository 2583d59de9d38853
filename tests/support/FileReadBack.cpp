/*
 * Walks a data folder and hands each regular file to the reader that its place and name call for,
 * collecting one line for each failure. Files directly in the folder are matched by exact name,
 * those in a presets or backups folder by suffix, and what is left only has to parse if it ends in
 * .json. The readers are given at most a bare name, never a path, so the environment is pointed at
 * the walked folder first and put back on return.
 */
#include "support/FileReadBack.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/Presets.h"
#include "model/Settings.h"

namespace TavrinTest {

namespace {

// The size test comes first because the subtraction would wrap round for a text shorter than its
// suffix.
bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Call it only with a name that EndsWith accepted: the suffix is cut off by length, without being
// compared.
std::string Stem(const std::string& fileName, const std::string& suffix)
{
    return fileName.substr(0, fileName.size() - suffix.size());
}

// $XDG_DATA_HOME set for the object's lifetime, as it was before after it.
class DataHome {
public:
    explicit DataHome(const std::filesystem::path& folder)
    {
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            // Copied before the setenv below, which may invalidate the pointer getenv returned.
            m_previous = previous;
            m_hadPrevious = true;
        }
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome()
    {
        if (m_hadPrevious)
            setenv("XDG_DATA_HOME", m_previous.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

private:
    std::string m_previous;
    // Tells a variable set to an empty string from one that was not set, which the destructor has
    // to remove instead of leaving empty.
    bool m_hadPrevious = false;
};

} // namespace

std::vector<std::string> FilesThatDoNotReadBack(const std::filesystem::path& appDir, int* filesChecked)
{
    // Here and in the comparisons below `appDir` must have no trailing slash: the parent of
    // "/tmp/x/App" is "/tmp/x", but that of "/tmp/x/App/" is "/tmp/x/App".
    const DataHome home(appDir.parent_path());
    using Tavrin::ConfigReadResult;
    std::vector<std::string> failures;
    *filesChecked = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(appDir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec || !it->is_regular_file())
            continue;
        const std::filesystem::path path = it->path();
        const std::string name = path.filename().string();
        const std::string folder = path.parent_path().filename().string();
        const bool inPresets = folder == Tavrin::kPresetsFolderName;
        const bool inBackups = folder == Tavrin::kBackupsFolderName;
        bool ok = true;
        std::string why;
        // The whole parent path is compared, so a file of the same name deeper down does not take
        // this branch.
        if (path.parent_path() == appDir && name == Tavrin::kSettingsFileName) {
            ok = Tavrin::ReadConfigFile(name, [](const nlohmann::json& j) {
                     (void)j.at("settings").get<Tavrin::Settings>();
                 }) == ConfigReadResult::Read;
        } else if (path.parent_path() == appDir && name == Tavrin::kEditorStateFileName) {
            EditorState editor;
            ok = Tavrin::ReadEditorStateFile(editor) == ConfigReadResult::Read;
        } else if (path.parent_path() == appDir && name == Tavrin::kPortsFileName) {
            std::vector<Port> ports;
            ok = Tavrin::ReadPortsFile(ports) == ConfigReadResult::Read;
        } else if (path.parent_path() == appDir && name == Tavrin::kRemoteControlFileName) {
            RemoteControlConfig config;
            ok = Tavrin::ReadRemoteControlFile(config) == ConfigReadResult::Read;
        } else if ((inPresets || inBackups) && EndsWith(name, Tavrin::kRouteSetSuffix)) {
            Tavrin::RouteSetFileContents contents;
            ok = ReadRouteSetFile(Stem(name, Tavrin::kRouteSetSuffix), inBackups, contents) ==
                 Tavrin::RouteSetReadResult::Loaded;
        } else if (inPresets && EndsWith(name, Tavrin::kRoutePresetSuffix)) {
            Route route;
            ok = ReadRoutePresetFile(Stem(name, Tavrin::kRoutePresetSuffix), route, &why);
        } else if (inPresets && EndsWith(name, Tavrin::kModifiersPresetSuffix)) {
            std::vector<Tavrin::Modifier> modifiers;
            ok = ReadModifiersPresetFile(Stem(name, Tavrin::kModifiersPresetSuffix), modifiers, &why);
        } else if (inPresets && EndsWith(name, Tavrin::kArpeggiatorPresetSuffix)) {
            Tavrin::ArpeggiatorSettings settings;
            ok = ReadArpeggiatorPresetFile(Stem(name, Tavrin::kArpeggiatorPresetSuffix), settings, &why);
        } else if (EndsWith(name, ".json")) {
            std::ifstream in(path);
            ok = nlohmann::json::accept(in);
        } else {
            // Skipped before the count, so `filesChecked` covers only files that were tested.
            continue;
        }
        ++*filesChecked;
        // Only the three single-preset readers can fill `why`; the other failures report the path
        // alone.
        if (!ok)
            failures.push_back(path.string() + (why.empty() ? "" : ": " + why));
    }
    return failures;
}

} // namespace TavrinTest
