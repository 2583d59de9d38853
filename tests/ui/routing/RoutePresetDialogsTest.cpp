/*
 * Drives the load, previous-routes and save dialogs the way a user would, against real preset and
 * backup files in a temporary application folder. Global flags ask for a dialog, and frames must
 * then be drawn before its items can be probed and clicked. Picking a row leaves a pending preset
 * for the caller to take up, while name, metadata and visibility change through other globals.
 * Since nearly all this state is global, it is reset before and after each test.
 */
#include "ui/WidgetTestSupport.h"

#include "app/ProgramState.h"
#include "model/Backups.h"
#include "model/EditorState.h"
#include "model/Hash.h"
#include "model/Presets.h"
#include "support/ItemProbeSupport.h"
#include "support/TempAppData.h"
#include "ui/routing/RoutePresetDialogs.h"
#include "ui/windows/MessageBox.h"

#include <SDL_scancode.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using TavrinTest::ProbeCenter;

// The folder is a member of the fixture, so it exists before SetUp runs and until TearDown has
// finished.
class RoutePresetDialogsTest : public TavrinTest::WidgetTest {
protected:
    // The base comes first because it sets up the UI that the rest builds on; the probe starts
    // last, once the state is reset.
    void SetUp() override
    {
        WidgetTest::SetUp();
        ProgramState::ResetForTesting();
        ChangeHashes::ResetForTesting();
        Presets::ResetForTesting();
        RoutePresetDialogs::ResetForTesting();
        g_editorState = EditorState{};
        probe = std::make_unique<TavrinTest::ItemProbeScope>();
    }
    // Undoes SetUp in reverse: the probe stops first and the base goes last. Resetting here as
    // well keeps leftovers from reaching tests that do not use this fixture.
    void TearDown() override
    {
        probe.reset();
        RoutePresetDialogs::ResetForTesting();
        Presets::ResetForTesting();
        ChangeHashes::ResetForTesting();
        ProgramState::ResetForTesting();
        g_editorState = EditorState{};
        WidgetTest::TearDown();
    }

    // The callable captures nothing and reads the globals anew in each frame, so one copy serves a
    // whole test while the flags change.
    static std::function<void()> Draw()
    {
        return [] { RenderRoutePresetDialogs(); };
    }

    static bool AnyPopupOpen()
    {
        // Together the two flags make ImGui report a popup of any id at any level of the stack, so
        // callers need not know which dialog is open.
        return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    }

    // The dialog window open now, by its id after "###".
    static ImGuiWindow* Dialog(const char* id)
    {
        ImGuiContext& g = *GImGui;
        // ImGui keeps windows in this list after they close, so the Active test is needed to skip
        // a dialog from earlier in the same test.
        for (ImGuiWindow* window : g.Windows)
            if (window->Active && std::string(window->Name).find(std::string("###") + id) != std::string::npos)
                return window;
        return nullptr;
    }

    // Replaces the text of the filter field as a user would.
    void ReplaceFilterText(const char* text)
    {
        ui->Click(ProbeCenter("route_preset_filter"), Draw());
        // Ctrl+A selects the old text, so what is typed next replaces it. The modifier is released
        // before typing, or the keys would count as shortcuts. Empty text types nothing and would
        // leave the selection in place, hence the Backspace.
        ui->SetModifiers(true, false);
        ui->PressKey(SDL_SCANCODE_A, Draw());
        ui->SetModifiers(false, false);
        if (text[0] == '\0')
            ui->PressKey(SDL_SCANCODE_BACKSPACE, Draw());
        else
            ui->AddText(text);
        ui->Frames(2, Draw());
    }

    void WriteBackup(const std::string& name)
    {
        const std::filesystem::path folder = appData.AppDir() / "backups";
        std::filesystem::create_directories(folder);
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before anything lists the backups.
        std::ofstream(folder / (name + ".routes.json")) << R"({"routes": []})";
    }

    TavrinTest::TempAppData appData;
    std::unique_ptr<TavrinTest::ItemProbeScope> probe;
};

TEST_F(RoutePresetDialogsTest, LoadDialogListsFiltersAndLoads)
{
    const auto draw = Draw();
    // Nothing saved yet.
    g_loadRoutesDialogVisible = true;
    ui->Frames(3, draw);
    // The minimum width grows with the text: 460 px at a 16 px line, and 460 / 16 x 13 = 373.75,
    // so at least 373, at a 13 px line.
    ImGuiWindow* dialog = Dialog("load_routes_dialog");
    ASSERT_NE(dialog, nullptr);
    // Window sizes are whole pixels.
    EXPECT_GE(dialog->Size.x, std::floor(460.0f / 16.0f * ImGui::GetTextLineHeight()));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_no_presets"));

    // Cancel closes it.
    ui->Click(ProbeCenter("route_preset_cancel"), draw);
    // The click clears the flag, and one more frame lets the popup itself close.
    ui->Frame(draw);
    EXPECT_FALSE(g_loadRoutesDialogVisible);
    EXPECT_FALSE(AnyPopupOpen());

    Tavrin::PresetMetadata live;
    live.group = "Live";
    live.icon = "moon";
    ASSERT_TRUE(SaveRoutes("Encore", live));
    ASSERT_TRUE(SaveRoutes("Opening", live));
    ASSERT_TRUE(SaveRoutes("Practice", Tavrin::PresetMetadata{}));
    // The menu's action.
    g_routePresetFilter[0] = '\0';
    // False asks for a rebuild at the next draw. The list from the first opening was empty, and
    // without a rebuild the three new presets would not show.
    g_refreshRoutePresetList = false;
    g_loadRoutesDialogVisible = true;
    ui->Frames(3, draw);
    ASSERT_EQ(g_routePresetInfos.size(), 3u); // Default: Practice; Live: Encore, Opening
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_row", 2));

    // The filter matches groups: typing one lists its presets.
    ui->Click(ProbeCenter("route_preset_filter"), draw);
    // Matching ignores case, and rows keep their index in the unfiltered list: the Live presets
    // are still rows 1 and 2 while row 0 is hidden.
    ui->AddText("LIVE");
    ui->Frames(2, draw);
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_preset_row", 0));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_row", 1));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_row", 2));
    // This is appended to the text already there, giving "LIVExyz". Presets exist but none match,
    // which has its own message.
    ui->AddText("xyz");
    ui->Frames(2, draw);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_no_matches"));
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("route_preset_no_presets"));
    ReplaceFilterText("open");
    ASSERT_EQ(g_routePresetInfos[2].name, "Opening");

    // A preset gone from disk: nothing is loaded, the list is rebuilt and
    // the dialog stays.
    std::filesystem::remove(appData.AppDir() / "presets" / "Opening.routes.json");
    // The row is still drawn from the list read earlier, so the missing file is only discovered
    // when the click tries to load it.
    ui->Click(ProbeCenter("route_preset_row", 2), draw);
    ui->Frame(draw);
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
    EXPECT_TRUE(g_loadRoutesDialogVisible);
    // The rebuilt list holds two presets, but the filter still says "open", so the dialog reports
    // no matches instead of an empty list.
    EXPECT_EQ(g_routePresetInfos.size(), 2u);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_no_matches"));

    // A preset still there loads and becomes the current one.
    ReplaceFilterText("");
    ASSERT_EQ(g_routePresetInfos[1].name, "Encore");
    ASSERT_TRUE(ItemProbe::DrawnInLastFrame("route_preset_row", 1));
    ui->Click(ProbeCenter("route_preset_row", 1), draw);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    // The last member tells a backup from a preset; it is false here and true for the backup in
    // the next test.
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Encore", false, false}));
    EXPECT_STREQ(g_routePresetName, "Encore");
    EXPECT_EQ(g_routePresetMetadata, live);
    EXPECT_FALSE(g_loadRoutesDialogVisible);
    ui->Frame(draw);
    EXPECT_FALSE(AnyPopupOpen());
}

TEST_F(RoutePresetDialogsTest, PreviousRoutesBackupKeepsTheCurrentNameARecentPresetBecomesCurrent)
{
    Tavrin::PresetMetadata recentMetadata;
    recentMetadata.group = "Gig";
    recentMetadata.icon = "star";
    ASSERT_TRUE(SaveRoutes("Recent", recentMetadata));
    WriteBackup("2024-01-02 03-04-05");
    // "Gone" has no file. The refresh drops it, which leaves one recent preset followed by one
    // backup.
    g_editorState.recentRoutePresets = {"Recent", "Gone"};
    std::strcpy(g_routePresetName, "Current");
    Tavrin::PresetMetadata current;
    current.group = "Mine";
    g_routePresetMetadata = current;

    // The menu's action.
    RefreshRecentRoutePresets(true);
    g_previousRoutePresetInfos = RecentRoutePresetInfos();
    g_previousRoutesDialogVisible = true;
    ASSERT_EQ(g_previousRoutePresetInfos.size(), 2u);
    ASSERT_TRUE(g_previousRoutePresetInfos[1].isBackup);
    const auto draw = Draw();
    ui->Frames(3, draw);
    ImGuiWindow* dialog = Dialog("previous_routes_dialog");
    ASSERT_NE(dialog, nullptr);
    // Window sizes are whole pixels.
    EXPECT_GE(dialog->Size.x, std::floor(460.0f / 16.0f * ImGui::GetTextLineHeight()));

    // The backup loads from the backups; the current preset stays current.
    ui->Click(ProbeCenter("route_preset_row", 1), draw);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    // A backup is only loaded, never adopted: name and metadata must still be those set above, or
    // the next save would go under the backup's name.
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"2024-01-02 03-04-05", false, true}));
    EXPECT_STREQ(g_routePresetName, "Current");
    EXPECT_EQ(g_routePresetMetadata, current);
    EXPECT_FALSE(g_previousRoutesDialogVisible);

    // A recent preset becomes current.
    g_pendingRoutePreset.reset();
    g_previousRoutesDialogVisible = true;
    ui->Frames(3, draw);
    ui->Click(ProbeCenter("route_preset_row", 0), draw);
    ASSERT_TRUE(g_pendingRoutePreset.has_value());
    EXPECT_EQ(*g_pendingRoutePreset, (PendingRoutePreset{"Recent", false, false}));
    EXPECT_STREQ(g_routePresetName, "Recent");
    EXPECT_EQ(g_routePresetMetadata, recentMetadata);

    // One that vanished: the list is rebuilt from what exists, the dialog stays.
    g_pendingRoutePreset.reset();
    g_previousRoutesDialogVisible = true;
    ui->Frames(3, draw);
    // Removed after the list was drawn, so row 0 refers to a file that no longer exists when it is
    // clicked.
    std::filesystem::remove(appData.AppDir() / "presets" / "Recent.routes.json");
    ui->Click(ProbeCenter("route_preset_row", 0), draw);
    EXPECT_FALSE(g_pendingRoutePreset.has_value());
    EXPECT_TRUE(g_previousRoutesDialogVisible);
    ASSERT_EQ(g_previousRoutePresetInfos.size(), 1u);
    EXPECT_TRUE(g_previousRoutePresetInfos[0].isBackup);
    // The vanished preset also leaves the stored recent names, not just the list on display.
    EXPECT_TRUE(g_editorState.recentRoutePresets.empty());
}

TEST_F(RoutePresetDialogsTest, SaveDialogWritesTheSetAndWaitsForTheMessageBox)
{
    // A route added since the last save counts as an unsaved change, which the save below has to
    // clear.
    g_routes.push_back(Route{});
    std::strcpy(g_routePresetName, "Evening");
    // Set to true beforehand so that the save's request for a rebuild, which turns it false, can
    // be seen.
    g_refreshRoutePresetList = true;
    // A message box showing: the dialog waits, its flag stays.
    g_messageBox.open = true;
    g_saveRoutesDialogVisible = true;
    const auto draw = Draw();
    ui->Frames(3, draw);
    EXPECT_FALSE(AnyPopupOpen());
    EXPECT_TRUE(g_saveRoutesDialogVisible);

    // Nothing asks for the dialog again: the flag survived the wait, so closing the message box is
    // enough for it to open.
    g_messageBox = AppMessageBox{};
    ui->Frames(3, draw);
    ASSERT_TRUE(AnyPopupOpen());
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_FALSE(g_saveRoutesDialogVisible);
    EXPECT_TRUE(std::filesystem::is_regular_file(appData.AppDir() / "presets" / "Evening.routes.json"));
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
    // The preset lists are to be rebuilt.
    EXPECT_FALSE(g_refreshRoutePresetList);
    // Saving clears the flag during the click, and the popup is gone after the following frame.
    ui->Frame(draw);
    EXPECT_FALSE(AnyPopupOpen());
}

TEST_F(RoutePresetDialogsTest, SaveDialogOffersNoSaveWithoutAName)
{
    g_routes.push_back(Route{});
    g_routePresetName[0] = '\0';
    g_saveRoutesDialogVisible = true;
    const auto draw = Draw();
    ui->Frames(3, draw);
    ASSERT_TRUE(AnyPopupOpen());
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("preset_name_problem"));
    // The button is still drawn and can be probed without a name, but clicking it must neither
    // save nor close the dialog.
    ui->Click(ProbeCenter("preset_save_button"), draw);
    EXPECT_TRUE(g_saveRoutesDialogVisible);
    EXPECT_TRUE(AnyPopupOpen());
    // The file name is the preset name plus this suffix, so a save without a name would have left
    // a file called just the suffix.
    EXPECT_FALSE(std::filesystem::exists(appData.AppDir() / "presets" / ".routes.json"));
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
}

} // namespace
