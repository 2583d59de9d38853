/*
 * Checks how settings, editor state, ports and remote control data travel between memory, JSON and
 * files in the application data folder. The first tests convert objects in memory; the fixture
 * tests plant raw text on disk, call the readers and writers, and inspect the resulting files, log
 * messages and saved hashes. Much of it guards the user's data: a file that cannot be read is
 * moved aside before defaults replace it, and a failed save must not be recorded as a success. The
 * globals stand for the live state, so a test sets them before it calls a writer.
 */
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "PersistenceTestSupport.h"
#include "model/Backups.h"

namespace {

using TavrinTest::DrainLogMessages;

// Reads and writes raw file text without the code under test, so a fault shared by its reader and
// writer cannot hide.
class ConfigFilesTest : public TavrinTest::PersistenceTest {
protected:
    void WriteAppFile(const std::string& name, const std::string& text)
    {
        // An output stream does not create missing folders, so the folder has to exist first.
        std::filesystem::create_directories(AppDir());
        // Binary mode keeps the bytes exact. The temporary stream closes at the end of the
        // statement, so the text is on disk before a reader is called.
        std::ofstream(AppDir() / name, std::ios::binary) << text;
    }

    std::string ReadAppFile(const std::string& name)
    {
        std::ifstream in(AppDir() / name, std::ios::binary);
        // A file that cannot be opened gives an empty string, so tests that look for absent text
        // assert the save first.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<std::string> FilesInAppDir()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(AppDir()))
            names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting lets a test compare the whole list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

TEST(SettingsJsonTest, DefaultsAndTheTwentyKeys)
{
    const nlohmann::json j = Tavrin::Settings{};
    // Ties the test to the number of stored fields: a field added without its key, or a key added
    // without this test, is noticed.
    EXPECT_EQ(j.size(), 20u);
    EXPECT_EQ(j.at("voiceMemoryResetMs"), 3000);
    EXPECT_EQ(j.at("audioBufferSize"), 512);
    EXPECT_EQ(j.at("startupRoutePreset"), "Default");
    EXPECT_EQ(j.at("language"), "en-US");
    EXPECT_EQ(j.at("lightTheme"), 1);
    // The colour is held as float, so it is not exactly equal to the double quotient.
    EXPECT_NEAR(j.at("accentColor")[1].get<double>(), 165.0 / 255.0, 1e-6);

    // Round trip of changed values, including the atomic field.
    Tavrin::Settings changed;
    changed.voiceMemoryResetMs = 1234;
    changed.numEndpoints = 7;
    changed.themeMode = 2;
    changed.audioDevice = "hw:1";
    const Tavrin::Settings back = nlohmann::json(changed).get<Tavrin::Settings>();
    EXPECT_EQ(back.voiceMemoryResetMs.Load(), 1234);
    EXPECT_EQ(back.numEndpoints, 7);
    EXPECT_EQ(back.themeMode, 2);
    EXPECT_EQ(back.audioDevice, "hw:1");
}

// An absent value falls back to its default, but a value of the wrong JSON type throws and rejects
// the whole object.
TEST(SettingsJsonTest, DefaultedReadingRules)
{
    const auto read = [](const char* text) { return nlohmann::json::parse(text).get<Tavrin::Settings>(); };
    EXPECT_EQ(read("null").numEndpoints, 1);
    // 300 wraps to 300 - 256 = 44 in the 8-bit field.
    EXPECT_EQ(read(R"({"themeMode": 300})").themeMode, 44); // plain conversion, no range check
    EXPECT_EQ(read(R"({"unknown": [1,2]})").uiScale, 1.0f);
    // Numbers do not pass for booleans, nor strings for numbers, even where the meaning looks
    // obvious.
    EXPECT_THROW(read(R"({"hideOnStartup": 1})"), nlohmann::json::exception);
    EXPECT_THROW(read(R"({"numEndpoints": "3"})"), nlohmann::json::exception);
    EXPECT_THROW(read(R"({"language": 5})"), nlohmann::json::exception);
    EXPECT_THROW(read(R"([1])"), nlohmann::json::exception);
}

TEST(EditorStateJsonTest, ThirtyEightKeysAndMaps)
{
    EditorState state;
    state.recentRoutePresets = {"Live", "Studio"};
    state.routeStates[7].configurationVisible = true;
    state.routeStates[7].processorEditors[9].editorVisible = true;
    state.onscreenKeyboardMonitoring = {5, 6, true};
    const nlohmann::json j = state;
    EXPECT_EQ(j.size(), 38u);
    // The untouched default is the all-ones id. It exceeds the signed 64-bit range and the exact
    // range of a double, so it must be written as an unsigned integer.
    EXPECT_EQ(j.at("onscreenKeyboardPlaybackUniqueId"), 18446744073709551615ull);
    // JSON object keys are strings, so a map with integer keys is stored as an array of [key,
    // value] pairs, and nested maps likewise.
    EXPECT_EQ(j.at("routeStates")[0][0], 7);
    EXPECT_EQ(j.at("routeStates")[0][1].at("processorEditors"), nlohmann::json::parse(
        R"([[9, {"editorVisible": true, "modifierPreviewVisible": false}]])"));
    // Equality over the whole state catches a field that is written but not read back.
    EXPECT_EQ(j.get<EditorState>(), state);

    EXPECT_EQ(nlohmann::json(nullptr).get<EditorState>(), EditorState{});
    // Of two entries for one route, the first stays; a -1 written by hand is
    // the all-ones id.
    const EditorState dup = nlohmann::json::parse(
        R"({"routeStates": [[1, {"editorVisible": true}], [1, {"editorVisible": false}]],
            "visualizerMonitoring": {"routeUniqueId": -1, "portUniqueId": 3}})").get<EditorState>();
    EXPECT_TRUE(dup.routeStates.at(1).editorVisible);
    EXPECT_EQ(dup.visualizerMonitoring.routeUniqueId, ~std::uint64_t{0});
    EXPECT_EQ(dup.visualizerMonitoring.portUniqueId, 3u);
    EXPECT_THROW(nlohmann::json::parse(R"({"globalScaleRoot": "C"})").get<EditorState>(), nlohmann::json::exception);
}

// Members absent from the file keep their fallback values, and an unknown member is ignored
// without a warning.
TEST_F(ConfigFilesTest, SettingsFileMergesOverTheFallback)
{
    WriteAppFile("settings.json", R"({"settings": {"language": "fr-FR", "extra": 1}})");
    const Tavrin::Settings read = Tavrin::ReadSettings();
    EXPECT_EQ(read.language, "fr-FR");
    EXPECT_EQ(read.startupRoutePreset, "Default");
    EXPECT_EQ(read.voiceMemoryResetMs.Load(), 3000);

    // Only the language missing: the system language.
    WriteAppFile("settings.json", R"({"settings": {"numEndpoints": 4}})");
    const Tavrin::Settings second = Tavrin::ReadSettings();
    EXPECT_EQ(second.numEndpoints, 4);
    // The fallback is not simply a default Settings object, whose language is en-US; here the
    // system supplies it.
    EXPECT_EQ(second.language, Tavrin::Platform::GetSystemLanguage());
    EXPECT_TRUE(DrainLogMessages().empty());
}

// A float too large for its field once read as infinity, was saved as null
// and cost the user every setting at the next start. Such values, and nulls,
// now read as the field's default and leave the rest of the file alone.
TEST_F(ConfigFilesTest, SettingsWithOddFloatsKeepEverythingElse)
{
    // Kept by index, because a bad colour component falls back to its own default while its
    // neighbours keep what the file says.
    const std::array<float, 3> accent = Tavrin::Settings{}.accentColor;
    struct Case {
        const char* members;
        std::array<float, 3> accentColor;
    };
    // The largest float is about 3.4e38, so 3.5e38 fits a double but not the field, while 1e999 is
    // too large even for a double. Both routes have to end in the default: in the first row two
    // components fall back and 0.5 stays.
    const Case cases[] = {
        {R"("uiScale": 3.5e38, "accentColor": [1e39, -3.5e38, 0.5])", {accent[0], accent[1], 0.5f}},
        {R"("uiScale": 1e999, "accentColor": [-1e999, 0.25, 1e400])", {accent[0], 0.25f, accent[2]}},
        {R"("uiScale": null, "accentColor": [null, 0.25, null])", {accent[0], 0.25f, accent[2]}},
        {R"("uiScale": -3.5e38, "accentColor": null)", accent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        // The other members differ from their defaults, so losing them to a full reset would be
        // visible.
        WriteAppFile("settings.json", std::string(R"({"settings": {"language": "pt-BR", "numEndpoints": 5,
            "hideOnStartup": true, "startupRoutePreset": "Gig", "darkTheme": 4, )") + c.members + "}}");
        const Tavrin::Settings read = Tavrin::ReadSettings();
        EXPECT_EQ(read.language, "pt-BR");
        EXPECT_EQ(read.numEndpoints, 5);
        EXPECT_TRUE(read.hideOnStartup);
        EXPECT_EQ(read.startupRoutePreset, "Gig");
        EXPECT_EQ(read.darkTheme, 4);
        EXPECT_EQ(read.uiScale, 1.0f);
        EXPECT_EQ(read.accentColor, c.accentColor);
        EXPECT_TRUE(DrainLogMessages().empty()) << "the file was set aside";

        // What is saved reads back field for field, and holds no null.
        g_settings = read;
        ASSERT_TRUE(SaveSettings());
        // The JSON library writes infinity and NaN as null, so a non-finite value that slipped
        // through would appear as that word.
        EXPECT_EQ(ReadAppFile("settings.json").find("null"), std::string::npos);
        const Tavrin::Settings again = Tavrin::ReadSettings();
        EXPECT_EQ(nlohmann::json(again), nlohmann::json(read));
    }

    // A value the live settings should never hold is saved as its default.
    g_settings = Tavrin::Settings{};
    g_settings.uiScale = std::numeric_limits<float>::infinity();
    g_settings.accentColor[1] = std::numeric_limits<float>::quiet_NaN();
    g_settings.language = "ko-KR";
    ASSERT_TRUE(SaveSettings());
    const Tavrin::Settings saved = Tavrin::ReadSettings();
    EXPECT_EQ(saved.uiScale, 1.0f);
    EXPECT_EQ(saved.accentColor, Tavrin::Settings{}.accentColor);
    EXPECT_EQ(saved.language, "ko-KR");
}

// A missing file is the normal first start: the readers report it without a warning.
TEST_F(ConfigFilesTest, MissingFilesAreSilent)
{
    EditorState state;
    // Set to a non-default value, so a reader that reset the object would be noticed.
    state.logVisible = true;
    EXPECT_EQ(Tavrin::ReadEditorStateFile(state), Tavrin::ConfigReadResult::Missing);
    EXPECT_TRUE(state.logVisible);
    EXPECT_EQ(Tavrin::ReadSettings().language, Tavrin::Platform::GetSystemLanguage());
    std::vector<Port> ports;
    EXPECT_EQ(Tavrin::ReadPortsFile(ports), Tavrin::ConfigReadResult::Missing);
    EXPECT_TRUE(DrainLogMessages().empty());
}

TEST_F(ConfigFilesTest, UnreadableFilesAreKeptAsideWithAWarning)
{
    // A fixed clock makes the time stamp in the kept file names predictable.
    Tavrin::ModelClock::SetWallSecondsForTesting([] { return std::int64_t{1741944413}; });
    // The three files fail in different ways: a section of the wrong type, a single member of the
    // wrong type, and text that is not JSON. All three must be handled alike.
    const std::string brokenSettings = R"({"settings": [1, 2]})";
    WriteAppFile("settings.json", brokenSettings);
    WriteAppFile("editor.json", R"({"globalScaleRoot": "C"})");
    WriteAppFile("remote-control.json", "{ not json");

    EXPECT_EQ(Tavrin::ReadSettings().numEndpoints, 1);
    EditorState state;
    state.logVisible = true;
    EXPECT_EQ(Tavrin::ReadEditorStateFile(state), Tavrin::ConfigReadResult::Unreadable);
    EXPECT_TRUE(state.logVisible); // untouched; the caller takes the defaults
    RemoteControlConfig config;
    EXPECT_EQ(Tavrin::ReadRemoteControlFile(config), Tavrin::ConfigReadResult::Unreadable);

    // Formatted by the same function as the backups, so the expected name follows the local time
    // zone of the machine.
    const std::string stamp = Tavrin::FormatBackupName(1741944413);
    const std::vector<std::string> files = FilesInAppDir();
    // The complete list also shows that the original names are gone: the files were moved, not
    // copied.
    EXPECT_EQ(files, (std::vector<std::string>{
                         "editor.json.unreadable-" + stamp,
                         "remote-control.json.unreadable-" + stamp,
                         "settings.json.unreadable-" + stamp,
                     }));
    EXPECT_EQ(ReadAppFile("settings.json.unreadable-" + stamp), brokenSettings);
    const std::vector<std::string> log = DrainLogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Could not read \"settings.json\"; it was kept as \"settings.json.unreadable-" + stamp +
                          "\" and the defaults are used.");

    // Defaults written afterwards do not touch the kept copy; a second bad
    // file in the same second gets its own name.
    EXPECT_TRUE(SaveSettings());
    WriteAppFile("settings.json", "[");
    // Called for its effect on the folder; the returned settings do not matter here.
    Tavrin::ReadSettings();
    // The plain name is taken by the first copy, so numbering begins at 2.
    EXPECT_TRUE(std::filesystem::exists(AppDir() / ("settings.json.unreadable-" + stamp + "-2")));
    EXPECT_EQ(ReadAppFile("settings.json.unreadable-" + stamp), brokenSettings);
}

TEST_F(ConfigFilesTest, FileThatCannotBeKeptAsideIsNeverOverwritten)
{
    // A broken file, and every name it could be kept under is taken.
    Tavrin::ModelClock::SetWallSecondsForTesting([] { return std::int64_t{0}; });
    WriteAppFile("editor.json", "{broken");
    const std::string base = "editor.json.unreadable-" + Tavrin::FormatBackupName(0);
    WriteAppFile(base, "taken");
    // With the plain name this fills 99 names. If the code under test tried a longer range, it
    // would find a free one and this test would fail.
    for (int n = 2; n < 100; ++n)
        WriteAppFile(base + "-" + std::to_string(n), "taken");

    EditorState state;
    EXPECT_EQ(Tavrin::ReadEditorStateFile(state), Tavrin::ConfigReadResult::Unreadable);
    ASSERT_EQ(DrainLogMessages().size(), 1u);
    // The read has to come before the save: it is the failed attempt to move the file that makes
    // the later save refuse.
    const std::uint64_t before = g_savedEditorStateHash;
    g_editorState.logVisible = true;
    EXPECT_FALSE(SaveEditorState());
    // The hash stands for the last successful save, so a refused save must leave it as it was.
    EXPECT_EQ(g_savedEditorStateHash, before);
    EXPECT_EQ(ReadAppFile("editor.json"), "{broken");
}

// The layout on disk is part of the contract: one top-level section, two-space indentation, sorted
// keys and no final newline.
TEST_F(ConfigFilesTest, WritersUseTheFileFormatAndRecordHashesOnSuccess)
{
    g_settings.audioExclusiveMode = true;
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(g_savedSettingsHash, HashSettings());
    const std::string text = ReadAppFile("settings.json");
    EXPECT_EQ(text, (nlohmann::json{{"settings", g_settings}}.dump(2)));
    EXPECT_NE(text.back(), '\n');
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(text.rfind("{\n  \"settings\": {\n    \"accentColor\": [", 0), 0u);
    EXPECT_LT(text.find("\"audioBufferSize\""), text.find("\"uiScale\""));
    EXPECT_LT(text.find("\"audioExclusiveMode\""), text.find("\"checkForUpdatesOnStartup\""));

    // An editor.json with an unknown key: ignored on reading, dropped on the
    // next save.
    WriteAppFile("editor.json", R"({"someday": true, "logVisible": true})");
    ASSERT_EQ(Tavrin::ReadEditorStateFile(g_editorState), Tavrin::ConfigReadResult::Read);
    EXPECT_TRUE(g_editorState.logVisible);
    ASSERT_TRUE(SaveEditorState());
    EXPECT_EQ(g_savedEditorStateHash, HashEditorState());
    EXPECT_EQ(ReadAppFile("editor.json").find("someday"), std::string::npos);

    // A failed write (the target is a folder) keeps the old saved hash.
    std::filesystem::remove(AppDir() / "settings.json");
    // The inner folder keeps the target non-empty, so it can be neither overwritten by a file nor
    // removed by a plain delete.
    std::filesystem::create_directories(AppDir() / "settings.json" / "x");
    const std::uint64_t saved = g_savedSettingsHash;
    // Changes the hash of the live settings, so recording it in spite of the failure would be
    // noticed.
    g_settings.uiScale = 2.0f;
    EXPECT_FALSE(SaveSettings());
    EXPECT_EQ(g_savedSettingsHash, saved);
    // A failed save must also clean up its temporary file.
    for (const std::string& name : FilesInAppDir())
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST_F(ConfigFilesTest, PortsAndRemoteControlRoundTrip)
{
    int published = 0;
    Tavrin::EngineLink::SetHooks({nullptr, [&] { ++published; }, nullptr});
    Port port;
    // One below the all-ones id: a large value that loses its last digits if it passes through a
    // double on the way.
    port.uniqueId = ~std::uint64_t{0} - 1;
    port.customName = "Keys";
    g_ports = {port};
    ASSERT_TRUE(SavePorts());
    // Saving the ports also notifies the engine through the hook, exactly once per save.
    EXPECT_EQ(published, 1);
    std::vector<Port> ports;
    ASSERT_EQ(Tavrin::ReadPortsFile(ports), Tavrin::ConfigReadResult::Read);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].customName, "Keys");
    EXPECT_EQ(ports[0].uniqueId, ~std::uint64_t{0} - 1);

    WriteAppFile("config.json", "{}");
    ASSERT_EQ(Tavrin::ReadPortsFile(ports), Tavrin::ConfigReadResult::Read);
    // The vector still held a port from the previous read, so a successful read replaces the
    // contents instead of adding to them.
    EXPECT_TRUE(ports.empty());

    g_remoteControlConfig.mappings = {{3, 5, "Live Set"}};
    g_remoteControlConfig.macros = {{4, 74, 100}};
    ASSERT_TRUE(SaveRemoteControlConfig());
    RemoteControlConfig read;
    ASSERT_EQ(Tavrin::ReadRemoteControlFile(read), Tavrin::ConfigReadResult::Read);
    EXPECT_EQ(read, g_remoteControlConfig);
    // Comparing parsed values ignores layout and checks which member goes under which key: {4, 74,
    // 100} is port, controller and value.
    EXPECT_EQ(nlohmann::json::parse(ReadAppFile("remote-control.json")),
              nlohmann::json::parse(R"({"macros": [{"ccNumber": 74, "inputPortId": 4, "value": 100}],
                                       "mappings": [{"inputPortId": 3, "presetName": "Live Set", "programIndex": 5}]})"));
}

TEST_F(ConfigFilesTest, NoApplicationDataFolderMeansNoFiles)
{
    // An XDG_DATA_HOME under a regular file cannot be created.
    TavrinTest::TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    // A path below a regular file cannot be created whatever the user's rights, so this also works
    // when the tests run as root.
    setenv("XDG_DATA_HOME", (dir.path / "file" / "sub").c_str(), 1);
    ASSERT_TRUE(Tavrin::GetAppDataPath().empty());
    EXPECT_FALSE(SaveSettings());
    // Still the initial value: nothing was written, so nothing is recorded.
    EXPECT_EQ(g_savedSettingsHash, 0u);
    EditorState state;
    // Distinct from Missing, since without a folder there is no place to look.
    EXPECT_EQ(Tavrin::ReadEditorStateFile(state), Tavrin::ConfigReadResult::NoFolder);
    EXPECT_TRUE(DrainLogMessages().empty());
    // Points the variable back at the fixture's own folder.
    setenv("XDG_DATA_HOME", appData.root.c_str(), 1);
}

// Macros fill the slots in list order, with controller number and port id kept in parallel arrays
// under the same index.
TEST_F(ConfigFilesTest, MacroSlotsArePublished)
{
    g_remoteControlConfig.macros = {{11, 1, 0}, {12, 2, 0}, {13, 3, 0}};
    PublishRemoteControlMacros();
    for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
        if (slot < 3) {
            EXPECT_EQ(g_remoteMacroCCNumbers[slot].load(), static_cast<int>(slot + 1));
            EXPECT_EQ(g_remoteMacroPortIds[slot].load(), 11 + slot);
        } else {
            // Unused slots hold -1 because 0 is a valid controller number; the all-ones id marks
            // the absent port.
            EXPECT_EQ(g_remoteMacroCCNumbers[slot].load(), -1);
            EXPECT_EQ(g_remoteMacroPortIds[slot].load(), ~std::uint64_t{0});
        }
    }
}
