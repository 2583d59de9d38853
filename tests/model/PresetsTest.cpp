/*
 * Runs the preset functions against a private application-data folder and checks the values they
 * return as well as the files and log lines they leave behind. A typical test puts text, folders
 * or links under "presets", calls a reader, writer or lister, then compares the result and drains
 * the log queue. Draining empties the queue, so each log expectation covers just the messages
 * since the previous drain, and an undrained message would show up in the next one. The code under
 * test also works on live globals such as g_routes and g_editorState, which a test sets before the
 * call. Tests of pure text functions use plain TEST and touch no folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <iterator>

#include <nlohmann/json.hpp>

#include "PersistenceTestSupport.h"
#include "app/Localization.h"
#include "model/AtomicFile.h"
#include "model/FileNames.h"

namespace {

using TavrinTest::DrainLogMessages;

// Adds the presets path and small text helpers to the shared fixture. The helpers create the
// folder only when text is written, so a test can also start with no presets folder at all.
class PresetsTest : public TavrinTest::PersistenceTest {
protected:
    // Builds the path without creating anything. The literal folder name is deliberate in effect:
    // a changed folder in the code under test makes the path comparisons fail.
    std::filesystem::path Presets() const { return AppDir() / "presets"; }

    // Replaces a file of the same name. The stream is a temporary that closes at the end of its
    // statement, so a reader called on the next line sees the complete text.
    void WritePresetText(const std::string& fileName, const std::string& text)
    {
        // An output stream can create a file but not its parent folder, so without this step the
        // first write of a test would silently produce nothing.
        std::filesystem::create_directories(Presets());
        std::ofstream(Presets() / fileName, std::ios::binary) << text;
    }

    // A file that cannot be opened gives an empty string, not an error. Binary mode keeps the
    // bytes as they are, which the exact text comparisons rely on.
    static std::string ReadText(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        // Stream buffer iterators copy whitespace too, unlike formatted reading, and the
        // default-constructed iterator marks the end of the stream.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Directory iteration has no defined order, so listings are sorted before they are compared.
    // The list is taken by value and the caller's own order stays as it was.
    static std::vector<std::string> Sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes one fixed file and reads it back into a fresh object, so nothing from an earlier call
    // in the same test can carry over. It uses EXPECT because the ASSERT macros return without a
    // value and do not compile in a function that returns one. After a failed read the contents
    // are still returned.
    Tavrin::RouteSetFileContents LoadOk(const std::string& text)
    {
        WritePresetText("Set.routes.json", text);
        Tavrin::RouteSetFileContents contents;
        EXPECT_EQ(ReadRouteSetFile("Set", false, contents), Tavrin::RouteSetReadResult::Loaded);
        return contents;
    }
};

} // namespace

TEST(PresetNameTest, OnlyPlainFileNamesAreValid)
{
    // A name is refused as a whole only when it is "." or "..", so "...x" and "a..b" pass. A
    // backslash is an ordinary character, which makes "..\\x" a single file name, and the bytes of
    // UTF-8 letters pass as well.
    for (const char* good : {"Live Set", "C.D", "Größe", "...x", "a..b", "-dash", "AC\\DC", "\\", "..\\x"})
        EXPECT_TRUE(Tavrin::IsValidPresetName(good)) << good;
    // The explicit length 3 keeps the zero byte inside the string; built from the bare literal it
    // would end at the zero and become the valid name "a". "a\\/b" fails because of its slash, not
    // its backslash. The last three hold control characters, including 0x7f.
    for (std::string bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                            std::string("../x"), std::string("a\\/b"), std::string("a\0b", 3),
                            std::string("line\nbreak"), std::string("tab\t"), std::string("del\x7f")})
        EXPECT_FALSE(Tavrin::IsValidPresetName(bad)) << bad;
}

TEST_F(PresetsTest, PathsRefuseNamesThatAreNoFileNames)
{
    // The flag picks the folder: false means "presets", true means "backups". The file suffix is
    // the same in both.
    EXPECT_EQ(RoutesFilePath("Live", false), Presets() / "Live.routes.json");
    EXPECT_EQ(RoutesFilePath("Live", true), AppDir() / "backups" / "Live.routes.json");
    EXPECT_EQ(PresetFilePath("Bass", ".modifiers.json"), Presets() / "Bass.modifiers.json");
    // A refused name gives an empty path, which a caller can tell from a real one with empty().
    for (const char* bad : {"", "..", "../x", "a/b", "/etc/passwd", "..\\/x"}) {
        EXPECT_TRUE(RoutesFilePath(bad, false).empty()) << bad;
        EXPECT_TRUE(PresetFilePath(bad, ".route.json").empty()) << bad;
    }

    // Even with such files present, the names are not available.
    WritePresetText("x.routes.json", "{}");
    // The file a/b.routes.json really exists, so the later "not available" answer for "a/b" must
    // come from the name check and not from a missing file.
    std::filesystem::create_directories(Presets() / "a");
    std::ofstream(Presets() / "a" / "b.routes.json") << "{}";
    EXPECT_TRUE(IsRouteSetPresetAvailable("x", false));
    EXPECT_FALSE(IsRouteSetPresetAvailable("", false));
    EXPECT_FALSE(IsRouteSetPresetAvailable("a/b", false));
    // This path would lead back to the existing x.routes.json if it were resolved, so only the
    // name check can make it false.
    EXPECT_FALSE(IsRouteSetPresetAvailable("../presets/x", false));
    // The same name is looked up in "backups", where nothing was written.
    EXPECT_FALSE(IsRouteSetPresetAvailable("x", true));

    // Writing under a bad name fails with the error line and writes nothing.
    g_routes.push_back(Route{});
    EXPECT_FALSE(SaveRoutes("../escape", g_routePresetMetadata));
    // Starting from "presets", "../escape" would land directly in the application-data folder, so
    // that is where a stray file would appear.
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "escape.routes.json"));
    // The message carries the refused name in full together with its suffix, although no path was
    // built from it.
    EXPECT_EQ(DrainLogMessages(), std::vector<std::string>{"Could not save preset \"../escape.routes.json\"."});
    EXPECT_FALSE(WriteRoutePresetFile("a/b", Route{}, {}));
    EXPECT_EQ(DrainLogMessages(), std::vector<std::string>{"Could not save preset \"a/b.route.json\"."});
}

TEST_F(PresetsTest, SavingARouteSetWritesTheFileSafely)
{
    Route route;
    route.name = "Lead";
    // g_routes holds a copy with the same uniqueId, so the local route can later serve both as the
    // key and as the expected hash input.
    g_routes = {route};
    g_internalClockBpm = 98;
    g_globalScalePitchMask = 0x0AB5;
    g_globalScaleRoot = 9;
    g_routePresetMetadata.group = "Live";
    ASSERT_TRUE(SaveRoutes("Live Set", g_routePresetMetadata));
    // A successful save also records the hashes of what was saved. Without that the routes would
    // still count as changed straight after saving.
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    EXPECT_EQ(g_routeHashes.at(route.uniqueId), HashRoute(route));

    // The writer goes through a temporary file with ".tmp-" in its name, and none may stay behind
    // after a successful save.
    for (const auto& entry : std::filesystem::directory_iterator(Presets()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    const std::string text = ReadText(Presets() / "Live Set.routes.json");
    EXPECT_NE(text.back(), '\n');
    const nlohmann::json root = nlohmann::json::parse(text);
    // Parsing and dumping again must give the same bytes, which pins the two-space indent and the
    // library's key order. The check above it rules out a final newline.
    EXPECT_EQ(text, root.dump(2));
    // JSON has no hexadecimal, so the file holds 2741 here.
    EXPECT_EQ(root.at("globalScaleMask"), 0x0AB5);
    EXPECT_EQ(root.at("globalScaleRoot"), 9);
    EXPECT_EQ(root.at("internalClockBpm"), 98);
    EXPECT_EQ(root.at("routes")[0].at("name"), "Lead");
    EXPECT_EQ(root.at("metadata").at("group"), "Live");
    // The test sets only the group; the icon comes from the metadata defaults.
    EXPECT_EQ(root.at("metadata").at("icon"), "sliders");
    // Exactly five members: the scale mask, the scale root, the tempo, the routes and the
    // metadata. A new top-level member has to be added to this test as well.
    EXPECT_EQ(root.size(), 5u);

    // A backslash is part of the file name, not a folder separator.
    ASSERT_TRUE(SaveRoutes("AC\\DC", g_routePresetMetadata));
    EXPECT_TRUE(std::filesystem::is_regular_file(Presets() / "AC\\DC.routes.json"));
    EXPECT_TRUE(IsRouteSetPresetAvailable("AC\\DC", false));
}

TEST_F(PresetsTest, AtomicWriterNamesItsTemporaryFileAndCleansUp)
{
    const std::filesystem::path target = Presets() / "My Set.routes.json";
    // The expected form is the target's file name, then ".tmp-", digits, a dash and more digits,
    // for example "My Set.routes.json.tmp-123-4".
    const std::string temporary = Tavrin::MakeTemporaryPath(target).filename().string();
    const std::string prefix = "My Set.routes.json.tmp-";
    // rfind with start position 0 can match only at the beginning, so this is a "starts with"
    // test. It must hold before the prefix is cut off below.
    ASSERT_EQ(temporary.rfind(prefix, 0), 0u);
    const std::string rest = temporary.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    // Stops here if there is no dash, since npos + 1 wraps to 0 and the check of the second part
    // would then look at the whole rest.
    ASSERT_NE(dash, std::string::npos);
    // The first character that is not a digit must be the dash itself; the next line asks for no
    // such character at all after it.
    EXPECT_EQ(rest.find_first_not_of("0123456789"), dash);
    EXPECT_EQ(rest.substr(dash + 1).find_first_not_of("0123456789"), std::string::npos);

    // Replacing an existing target.
    ASSERT_TRUE(WritePresetFile(target, nlohmann::json{{"a", 1}}));
    // The second write must replace the first file completely, leaving a single member with the
    // value 2.
    ASSERT_TRUE(WritePresetFile(target, nlohmann::json{{"a", 2}}));
    EXPECT_EQ(ReadText(target), "{\n  \"a\": 2\n}");

    // The rename fails (a folder is in the way): error, no temporary left.
    std::filesystem::create_directories(Presets() / "Blocked.route.json" / "inside");
    EXPECT_FALSE(WritePresetFile(Presets() / "Blocked.route.json", nlohmann::json::object()));
    // The parent cannot be created (a file is in the way).
    std::ofstream(AppDir() / "plain") << "x";
    EXPECT_FALSE(WritePresetFile(AppDir() / "plain" / "X.route.json", nlohmann::json::object()));
    // An empty path is what the path functions give for a refused name. The writer reports it like
    // any other failure, with an empty name in the message.
    EXPECT_FALSE(WritePresetFile({}, nlohmann::json::object()));
    // One message per failed write, in call order, naming only the file and not its folder. The
    // two successful writes above logged nothing.
    EXPECT_EQ(DrainLogMessages(), (std::vector<std::string>{"Could not save preset \"Blocked.route.json\".",
                                                            "Could not save preset \"X.route.json\".",
                                                            "Could not save preset \"\"."}));
    for (const auto& entry : std::filesystem::directory_iterator(Presets()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST_F(PresetsTest, ListingTakesOnlyRouteSetFiles)
{
    // The old entry shows that listing replaces the list instead of appending to it.
    std::vector<std::string> names{"stale"};
    ListRoutes(names);
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(std::filesystem::is_directory(Presets())); // created on demand

    // The suffix has to end the name, so a ".bak" copy is left out.
    WritePresetText("A.routes.json.bak", "{}");
    // A folder is no preset, even with the right suffix.
    std::filesystem::create_directories(Presets() / "B.routes.json");
    WritePresetText("C.D.routes.json", "{}");
    WritePresetText("E.route.json", "{}");
    WritePresetText("F.routes.json", "{}");
    WritePresetText("AC\\DC.routes.json", "{}");
    // Nothing is left once the suffix is cut off, and an empty name is not listed.
    WritePresetText(".routes.json", "{}");
    std::filesystem::create_directories(Presets() / "sub");
    // Subfolders are not searched, so G must not appear.
    std::ofstream(Presets() / "sub" / "G.routes.json") << "{}";
    ListRoutes(names);
    // Only the suffix is removed from a name: "C.D.routes.json" becomes "C.D" with its inner dot
    // kept.
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"AC\\DC", "C.D", "F"}));
}

TEST_F(PresetsTest, ListingSingleRoutePresetsTakesOnlyTheirSuffix)
{
    WritePresetText("a.route.json", "{}");
    WritePresetText("two words.route.json", "{}");
    WritePresetText("b.routes.json", "{}");
    WritePresetText("c.json", "{}");
    WritePresetText(".route.json", "{}"); // no name
    WritePresetText("e.route.json.bak", "{}");
    std::filesystem::create_directories(Presets() / "d.route.json");
    WritePresetText("target.txt", "{}");
    // Links are judged by their target. This one leads to a regular file and is listed under the
    // link's own name, although the target has another suffix. The two links below lead to nothing
    // and to a folder, and are left out.
    std::filesystem::create_symlink(Presets() / "target.txt", Presets() / "linked.route.json");
    std::filesystem::create_symlink(Presets() / "nowhere", Presets() / "dangling.route.json");
    std::filesystem::create_directory_symlink(Presets() / "d.route.json", Presets() / "folderlink.route.json");

    std::vector<std::string> names{"stale"};
    ListPresets(Tavrin::kRoutePresetSuffix, names);
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{"a", "linked", "two words"}));
    // The same vector is used again and must hold only the route set, not the three names found
    // before. The two suffixes differ by a single letter, so neither may match files of the other.
    ListPresets(Tavrin::kRouteSetSuffix, names);
    EXPECT_EQ(names, std::vector<std::string>{"b"});
    // The dangling link is skipped without a warning.
    EXPECT_TRUE(DrainLogMessages().empty());
}

TEST_F(PresetsTest, APresetsFolderThatCannotBeListedGivesAnEmptyListAndAWarning)
{
    // A file where the folder should be: it can be neither created nor read.
    std::filesystem::create_directories(AppDir());
    // Opening the stream creates a regular file at the folder's path. The parent has to exist for
    // this, hence the call before it.
    std::ofstream(Presets()) << "not a folder";
    std::vector<std::string> names{"stale"};
    ListPresets(Tavrin::kRoutePresetSuffix, names);
    EXPECT_TRUE(names.empty());
    const std::vector<std::string> messages = DrainLogMessages();
    // ASSERT stops the test here, because messages[0] below needs an element.
    ASSERT_EQ(messages.size(), 1u);
    // Only the start of the message is compared; whatever follows it is not fixed by this test.
    EXPECT_EQ(messages[0].rfind("Could not list the presets folder", 0), 0u) << messages[0];

    // Without the application-data folder (an XDG_DATA_HOME under a file)
    // the list is left as it was, silently.
    TavrinTest::TempDir dir;
    std::ofstream(dir.path / "file") << "x";
    // The variable applies to the whole process and is read again on each call, so the change
    // takes effect at once. A folder below a regular file can be neither found nor created.
    setenv("XDG_DATA_HOME", (dir.path / "file" / "sub").c_str(), 1);
    names = {"kept"};
    ListPresets(Tavrin::kRoutePresetSuffix, names);
    // Put back before the expectations, so that the fixture's own folder is in use again whatever
    // they find.
    setenv("XDG_DATA_HOME", appData.root.c_str(), 1);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    EXPECT_TRUE(DrainLogMessages().empty());
}

TEST_F(PresetsTest, PresetListsSortByGroupThenName)
{
    // Writes a file with metadata and no routes. That is enough here, since making the list needs
    // only the names and the metadata.
    const auto write = [this](const std::string& name, const std::string& group) {
        WritePresetText(name + ".routes.json", nlohmann::json{{"metadata", {{"group", group}}}}.dump());
    };
    write("Kick", "Drums");
    write("Sub", "Bass");
    write("Acid", "Bass");
    write("Zeta", "Alpha");
    write("Alpha", "Beta");
    write("low", "lower");
    std::vector<std::string> names;
    ListRoutes(names);
    const std::vector<Tavrin::PresetInfo> infos = MakePresetInfoList(names, ".routes.json");
    std::vector<std::string> order;
    for (const auto& info : infos)
        order.push_back(info.name);
    // The groups in order are Alpha, Bass, Beta, Drums and lower, and inside Bass "Acid" comes
    // before "Sub". Sorting by name alone would put "Acid" first instead of "Zeta".
    EXPECT_EQ(order, (std::vector<std::string>{"Zeta", "Acid", "Sub", "Alpha", "Kick", "low"}));
    EXPECT_FALSE(infos[0].isBackup);

    // Refreshing lists the folder again, stores the same sorted result in the global list and
    // raises the flag.
    RefreshRoutePresetList();
    EXPECT_TRUE(g_refreshRoutePresetList);
    EXPECT_EQ(g_routePresetInfos, infos);
}

TEST_F(PresetsTest, MetadataReadingKeepsWhatWasReadBeforeAnError)
{
    // Overwrites one file for each case and returns what the metadata reader makes of it.
    const auto read = [this](const std::string& text) {
        WritePresetText("M.route.json", text);
        return ReadPresetMetadata(Presets() / "M.route.json");
    };
    const Tavrin::PresetMetadata defaults;
    // The group is read first, so its wrong type ends the reading before the valid icon is reached
    // and everything stays at its default.
    EXPECT_EQ(read(R"({"metadata": {"group": 5, "icon": "star"}})"), defaults);
    // The colour is read last, so its error costs only the colour; the group and the icon before
    // it are kept.
    const Tavrin::PresetMetadata partial = read(R"({"metadata": {"group": "Pads", "icon": "star", "color": "red"}})");
    EXPECT_EQ(partial.group, "Pads");
    EXPECT_EQ(partial.icon, "star");
    EXPECT_EQ(partial.color, defaults.color);
    const Tavrin::PresetMetadata full =
        read(R"({"metadata": {"group": "Pads", "color": [0.5, 0.25, 1, 9]}})");
    EXPECT_EQ(full.icon, "sliders");
    // Three numbers are taken and the fourth is ignored. The icon is absent here, which is no
    // error, so the colour is still read.
    EXPECT_EQ(full.color, (std::array<float, 3>{0.5f, 0.25f, 1.0f}));
    // Fewer than three numbers leave the whole colour at its default instead of filling part of
    // it.
    EXPECT_EQ(read(R"({"metadata": {"color": [0.5, 0.25]}})"), defaults);
    EXPECT_EQ(read("not json"), defaults);
    // A missing file and an empty path give the defaults just as broken text does, so the result
    // alone does not tell a caller which of them happened.
    EXPECT_EQ(ReadPresetMetadata(Presets() / "missing.route.json"), defaults);
    EXPECT_EQ(ReadPresetMetadata({}), defaults);
}

TEST(PresetGroupTest, NormalisedGroups)
{
    // Surrounding whitespace is trimmed first. If nothing is left, or a control character remains
    // inside, the group becomes "Default"; the line break in "Two\nLines" is therefore not treated
    // as a space.
    EXPECT_EQ(NormalizePresetGroup("  Keys\t"), "Keys");
    EXPECT_EQ(NormalizePresetGroup(""), "Default");
    EXPECT_EQ(NormalizePresetGroup(" \t\r\n"), "Default");
    EXPECT_EQ(NormalizePresetGroup("Two\nLines"), "Default");
    EXPECT_EQ(NormalizePresetGroup("Del\x7f"), "Default");
    EXPECT_EQ(NormalizePresetGroup(" Über Pads "), "Über Pads");
}

TEST_F(PresetsTest, RouteSetReadingBoundsAndDefaultsTheGlobals)
{
    const std::string routes = R"("routes": [{"name": "R"}])";
    Tavrin::RouteSetFileContents c = LoadOk("{" + routes + R"(, "internalClockBpm": 500, "globalScaleMask": 65535, "globalScaleRoot": -3})");
    // The tempo is held between 20 and 300, the mask to twelve bits (65535 becomes 4095) and the
    // root between 0 and 11. Values out of range are corrected and the load still succeeds.
    EXPECT_EQ(c.internalClockBpm, 300);
    EXPECT_EQ(c.globalScalePitchMask, 4095);
    EXPECT_EQ(c.globalScaleRoot, 0);
    ASSERT_EQ(c.routes.size(), 1u);
    EXPECT_EQ(c.routes[0].name, "R");

    c = LoadOk("{" + routes + R"(, "internalClockBpm": 5, "globalScaleRoot": 14})");
    EXPECT_EQ(c.internalClockBpm, 20);
    EXPECT_EQ(c.globalScaleRoot, 11);

    // Absent members: tempo 120, the current mask and root.
    g_internalClockBpm = 90;
    g_globalScalePitchMask = 0x0123;
    g_globalScaleRoot = 4;
    c = LoadOk("{" + routes + "}");
    EXPECT_EQ(c.internalClockBpm, 120);
    EXPECT_EQ(c.globalScalePitchMask, 0x0123);
    EXPECT_EQ(c.globalScaleRoot, 4);

    // Locked: the current values stay and the members are not even read.
    g_settings.internalClockBpmLocked = true;
    g_editorState.globalScaleLocked = true;
    // A tempo given as text would make the load fail if it were read, so the successful load
    // inside LoadOk proves that it was skipped.
    c = LoadOk("{" + routes + R"(, "internalClockBpm": "fast", "globalScaleMask": 7, "globalScaleRoot": 2})");
    EXPECT_EQ(c.internalClockBpm, 90);
    EXPECT_EQ(c.globalScalePitchMask, 0x0123);
    EXPECT_EQ(c.globalScaleRoot, 4);
    EXPECT_TRUE(g_routes.empty()); // reading changes nothing live
    EXPECT_TRUE(DrainLogMessages().empty());
}

TEST_F(PresetsTest, RouteSetReadingErrors)
{
    Tavrin::RouteSetFileContents c;
    EXPECT_EQ(ReadRouteSetFile("Nope", false, c), Tavrin::RouteSetReadResult::OpenFailed);
    EXPECT_EQ(DrainLogMessages(), std::vector<std::string>{"Could not open route preset \"Nope\"."});

    WritePresetText("NoRoutes.routes.json", R"({"internalClockBpm": 100})");
    EXPECT_EQ(ReadRouteSetFile("NoRoutes", false, c), Tavrin::RouteSetReadResult::LoadFailed);
    std::vector<std::string> log = DrainLogMessages();
    ASSERT_EQ(log.size(), 1u);
    // The fixed part of the message is followed by the error's own text.
    EXPECT_EQ(log[0].rfind("Could not load route preset \"NoRoutes\": ", 0), 0u);
    // The fixed part has "Routes" with a capital and "route" without an "s", so a match must come
    // from the error text naming the absent member.
    EXPECT_NE(log[0].find("routes"), std::string::npos);

    // The empty routes array is valid, so the null tempo alone causes this failure. Null is not
    // treated like an absent member.
    WritePresetText("BadBpm.routes.json", R"({"routes": [], "internalClockBpm": null})");
    EXPECT_EQ(ReadRouteSetFile("BadBpm", false, c), Tavrin::RouteSetReadResult::LoadFailed);
    WritePresetText("Broken.routes.json", R"({"routes": [)");
    EXPECT_EQ(ReadRouteSetFile("Broken", false, c), Tavrin::RouteSetReadResult::LoadFailed);
    // One message for each of the two failed loads above.
    EXPECT_EQ(DrainLogMessages().size(), 2u);

    // The broken file exists at that path, so following it would give LoadFailed. OpenFailed shows
    // that the name was refused before any file was opened.
    EXPECT_EQ(ReadRouteSetFile("../presets/Broken", false, c), Tavrin::RouteSetReadResult::OpenFailed);
}

TEST_F(PresetsTest, RecentPresetsDropGoneAndRepeatedNames)
{
    WritePresetText("A.routes.json", R"({"routes": [], "metadata": {"group": "G"}})");
    WritePresetText("B.routes.json", R"({"routes": []})");
    // "Gone" has no file, the second "A" is a repeat and "../A" is no valid name. What remains
    // keeps the order of first appearance.
    g_editorState.recentRoutePresets = {"A", "Gone", "B", "A", "../A"};
    // With false the list is cleaned in memory only, and editor.json is not written even though
    // the list changed.
    RefreshRecentRoutePresets(false);
    EXPECT_EQ(g_editorState.recentRoutePresets, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "editor.json"));

    g_editorState.recentRoutePresets = {"B", "Gone"};
    RefreshRecentRoutePresets(true);
    EXPECT_TRUE(std::filesystem::exists(AppDir() / "editor.json"));
    // The save also updates the stored hash, so the editor state no longer counts as changed.
    EXPECT_EQ(g_savedEditorStateHash, HashEditorState());

    // Unchanged list: nothing saved.
    std::filesystem::remove(AppDir() / "editor.json");
    // The file was removed just before, so any write would make it appear again. The flag permits
    // a save but does not force one.
    RefreshRecentRoutePresets(true);
    EXPECT_FALSE(std::filesystem::exists(AppDir() / "editor.json"));

    // The names are deliberately not in alphabetical order, to show that the recent order is kept.
    g_editorState.recentRoutePresets = {"B", "A"};
    g_routes.push_back(Route{});
    ASSERT_TRUE(WriteRoutesFile("2025-01-01 10-00-00", true, {}));
    const std::vector<Tavrin::PresetInfo> infos = RecentRoutePresetInfos();
    // The two recent presets come first, in list order, and the backup follows them.
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "B");
    EXPECT_EQ(infos[1].metadata.group, "G");
    EXPECT_FALSE(infos[1].isBackup);
    EXPECT_EQ(infos[2].name, "2025-01-01 10-00-00");
    EXPECT_TRUE(infos[2].isBackup);
    // The group shown for a backup is a translated text and does not come from the backup file.
    EXPECT_EQ(infos[2].metadata.group, Tavrin::Localization::Get("routing.backups_group"));
}

TEST_F(PresetsTest, LoadRequestsReplaceEachOther)
{
    RequestLoadRoutes("One", true, false);
    RequestLoadRoutes("Two", false, true);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    // There is a single pending slot. The second request replaces the name and both flags
    // together, so "One" is never loaded.
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Two", false, true}));
}

TEST_F(PresetsTest, SingleRouteModifierAndArpeggiatorPresets)
{
    Route route;
    route.name = "Solo";
    Tavrin::PresetMetadata metadata;
    metadata.icon = "drum";
    ASSERT_TRUE(WriteRoutePresetFile("Solo", route, metadata));
    Route read;
    ASSERT_TRUE(ReadRoutePresetFile("Solo", read));
    EXPECT_EQ(read, route);
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Solo.route.json").icon, "drum");

    Tavrin::Modifier modifier;
    modifier.transpose = -12;
    // Writes two equal modifiers, so that the count and the last element together show the whole
    // chain was stored.
    ASSERT_TRUE(WriteModifiersPresetFile("Down", {modifier, modifier}, {}));
    std::vector<Tavrin::Modifier> chain;
    ASSERT_TRUE(ReadModifiersPresetFile("Down", chain));
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1], modifier);

    Tavrin::ArpeggiatorSettings settings;
    settings.stepCount = 6;
    // Six steps are more than the default lanes hold, so the storage has to be extended before the
    // settings are written.
    settings.EnsureStepStorage(0);
    ASSERT_TRUE(WriteArpeggiatorPresetFile("Six", settings, {}));
    Tavrin::ArpeggiatorSettings arp;
    ASSERT_TRUE(ReadArpeggiatorPresetFile("Six", arp));
    EXPECT_EQ(arp.stepCount, 6u);

    // "settings" absent: the defaults, step storage completed.
    WritePresetText("Empty.arpeggiator.json", R"({"metadata": {}})");
    // arp still holds six steps from the read above, so this also shows that absent settings reset
    // the target instead of leaving it alone.
    ASSERT_TRUE(ReadArpeggiatorPresetFile("Empty", arp));
    EXPECT_EQ(arp.stepCount, Tavrin::ArpeggiatorSettings{}.stepCount);
    // "modifiers" absent: an empty chain; a root that is no object fails.
    std::vector<Tavrin::Modifier> emptied(3);
    WritePresetText("Empty.modifiers.json", R"({"metadata": {}})");
    // The vector starts with three elements, which proves that an absent member clears it rather
    // than leaving it as it was.
    ASSERT_TRUE(ReadModifiersPresetFile("Empty", emptied));
    EXPECT_TRUE(emptied.empty());
    emptied.resize(1);
    WritePresetText("List.modifiers.json", R"([{"modifiers": []}])");
    EXPECT_FALSE(ReadModifiersPresetFile("List", emptied));
    // A failed read leaves the target as it was, here with its one element.
    EXPECT_EQ(emptied.size(), 1u);

    std::string error;
    WritePresetText("NoRoute.route.json", R"({"metadata": {}})");
    EXPECT_FALSE(ReadRoutePresetFile("NoRoute", read, &error));
    // A file without its route is an error, unlike absent modifiers or settings, because there is
    // no default to fall back on.
    EXPECT_NE(error.find("route"), std::string::npos);
    EXPECT_FALSE(ReadModifiersPresetFile("Missing", chain, &error));
    // A refused name is reported in the same way as a missing file: false and no exception.
    EXPECT_FALSE(ReadRoutePresetFile("../Solo", read, &error));
    WritePresetText("Bad.modifiers.json", R"({"modifiers": {"a": 1}})");
    EXPECT_FALSE(ReadModifiersPresetFile("Bad", chain, &error));
    EXPECT_EQ(chain.size(), 2u); // untouched on failure
    // These readers report through the return value and the optional error text and leave the log
    // alone, unlike ReadRouteSetFile.
    EXPECT_TRUE(DrainLogMessages().empty());
}

// A number too large for its field read as infinity and was saved as null,
// after which the whole preset failed to load.
TEST_F(PresetsTest, OddFloatsReadAsDefaultsAndAreNeverSavedAsNull)
{
    // 1e999 and -1e400 do not fit a double. 3.5e38 does, but it is beyond the largest float, about
    // 3.4e38, so the colour needs its own check after narrowing.
    WritePresetText("Odd.modifiers.json", R"({"modifiers": [{"type": 0, "strength": 1e999, "curveWidth": null,
        "curveShape": 5.5, "curveStrength": -1e400, "transpose": 3}],
        "metadata": {"group": "Keys", "color": [3.5e38, null, 0.75]}})");
    std::vector<Tavrin::Modifier> chain;
    std::string error;
    ASSERT_TRUE(ReadModifiersPresetFile("Odd", chain, &error)) << error;
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0].strength, Tavrin::Modifier::kDefaultStrength);
    EXPECT_EQ(chain[0].curveWidth, Tavrin::Modifier::kDefaultCurveWidth);
    EXPECT_EQ(chain[0].curveStrength, Tavrin::Modifier::kDefaultCurveStrength);
    // An ordinary number beside the odd ones is kept, so the fallback works field by field and not
    // for the whole modifier.
    EXPECT_EQ(chain[0].curveShape, 5.5);
    EXPECT_EQ(chain[0].transpose, 3);
    const Tavrin::PresetMetadata metadata = ReadPresetMetadata(Presets() / "Odd.modifiers.json");
    const std::array<float, 3> color = Tavrin::PresetMetadata{}.color;
    EXPECT_EQ(metadata.group, "Keys");
    // The fallback also works for each colour element: the first two take their defaults and 0.75
    // stays.
    EXPECT_EQ(metadata.color, (std::array<float, 3>{color[0], color[1], 0.75f}));

    // Values that are not finite are written as their defaults.
    Tavrin::Modifier modifier;
    modifier.strength = std::numeric_limits<double>::infinity();
    modifier.curveShape = std::numeric_limits<double>::quiet_NaN();
    Tavrin::PresetMetadata odd;
    odd.color[2] = -std::numeric_limits<float>::infinity();
    ASSERT_TRUE(WriteModifiersPresetFile("Inf", {modifier}, odd));
    // JSON has no infinity or NaN, and the library would write both as null. Searching the raw
    // text covers the modifier and the metadata at once.
    EXPECT_EQ(ReadText(Presets() / "Inf.modifiers.json").find("null"), std::string::npos);
    ASSERT_TRUE(ReadModifiersPresetFile("Inf", chain));
    EXPECT_EQ(chain.at(0).strength, Tavrin::Modifier::kDefaultStrength);
    EXPECT_EQ(chain.at(0).curveShape, Tavrin::Modifier::kDefaultCurveShape);
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Inf.modifiers.json").color, color);
}

// The file writer's own guard: a number that is not finite never becomes
// null, whichever record holds it.
TEST(AtomicFileTest, DumpNeverWritesNullForANumber)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Mixes the cases: a bad number as a direct member, in a nested object and in an array, next
    // to a genuine null.
    const nlohmann::json value = {{"a", inf}, {"b", {{"c", std::nan("")}, {"d", 1.5}}}, {"e", {1.0, -inf}},
                                  {"f", nullptr}};
    // A bad number that is an object member is dropped together with its key, so a reader sees it
    // as absent. In an array it becomes 0.0, because removing it would shift the elements after
    // it. The genuine null under "f" stays.
    EXPECT_EQ(Tavrin::DumpJsonForFile(value),
              "{\n  \"b\": {\n    \"d\": 1.5\n  },\n  \"e\": [\n    1.0,\n    0.0\n  ],\n  \"f\": null\n}");
    const nlohmann::json plain = {{"x", 2.5}};
    // With nothing to replace, the output is the same as the library's own two-space dump.
    EXPECT_EQ(Tavrin::DumpJsonForFile(plain), plain.dump(2));
}

// The JSON library refuses a whole text over one number too large for a
// double; our files read it as null, which a float field takes for its
// default.
TEST(AtomicFileTest, NumbersBeyondADoubleReadAsNull)
{
    // Only numbers outside strings are replaced, and the escaped quote must not end the string
    // early. -1E+400 covers the sign and exponent forms, while 1e-999 is too small rather than too
    // large and reads as 0.0.
    EXPECT_EQ(Tavrin::ParseJsonFileText(R"({"a": 1e999, "b": "1e999 \" 1e999", "c": [-1E+400, 2, 1e-999], "d": 5})"),
              nlohmann::json::parse(R"({"a": null, "b": "1e999 \" 1e999", "c": [null, 2, 0.0], "d": 5})"));
    EXPECT_EQ(Tavrin::ParseJsonFileText("[1.5]"), nlohmann::json::parse("[1.5]"));
    // Replacing the large number must not hide other mistakes: the trailing comma is still a parse
    // error.
    EXPECT_THROW(Tavrin::ParseJsonFileText(R"({"a": 1e999,})"), nlohmann::json::parse_error);
    EXPECT_THROW(Tavrin::ParseJsonFileText("{"), nlohmann::json::parse_error);
}

TEST_F(PresetsTest, AFolderInPlaceOfAPresetFileIsAFileThatCannotBeOpened)
{
    // Reading a folder as a file makes the stream library throw; every
    // reader must turn that into its ordinary "cannot be opened" result.
    for (const char* folder : {"Dir.routes.json", "Dir.route.json", "Dir.modifiers.json", "Dir.arpeggiator.json"})
        std::filesystem::create_directories(Presets() / folder);
    // The backup reader gets the same obstacle in its own folder.
    std::filesystem::create_directories(AppDir() / "backups" / "Dir.routes.json");

    Tavrin::RouteSetFileContents contents;
    EXPECT_EQ(ReadRouteSetFile("Dir", false, contents), Tavrin::RouteSetReadResult::OpenFailed);
    EXPECT_EQ(ReadRouteSetFile("Dir", true, contents), Tavrin::RouteSetReadResult::OpenFailed);
    EXPECT_EQ(DrainLogMessages(), (std::vector<std::string>{"Could not open route preset \"Dir\".",
                                                            "Could not open route preset \"Dir\"."}));

    // The metadata reader has no failure result, so a folder gives it the plain defaults.
    EXPECT_EQ(ReadPresetMetadata(Presets() / "Dir.routes.json"), Tavrin::PresetMetadata{});
    g_editorState.recentRoutePresets = {"Dir"};
    // The single entry is the recent name "Dir". It is not dropped here, because building the
    // infos does not clean the recent list.
    ASSERT_EQ(RecentRoutePresetInfos().size(), 1u); // a folder in "backups" is no backup
    Route route;
    std::vector<Tavrin::Modifier> chain;
    Tavrin::ArpeggiatorSettings settings;
    std::string error;
    EXPECT_FALSE(ReadRoutePresetFile("Dir", route, &error));
    // The exact text matters: an error from the stream library would read differently.
    EXPECT_EQ(error, "the file cannot be opened");
    // The error argument is left out here and in the next call; the result must be the same
    // without it.
    EXPECT_FALSE(ReadModifiersPresetFile("Dir", chain));
    EXPECT_FALSE(ReadArpeggiatorPresetFile("Dir", settings));
}
