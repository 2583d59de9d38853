#include <gtest/gtest.h>

#include <vector>

#include "app/FrameCoreDuties.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/ModelClock.h"
#include "model/UndoHistory.h"
#include "app/ProgramState.h"
#include "support/TempAppData.h"

namespace {

class FrameCoreDutiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ProgramState::ResetForTesting();
        ChangeHashes::ResetForTesting();
        UndoHistory::ResetForTesting();
        Backups::ResetForTesting();
        ConfigFiles::ResetForTesting();
        g_editorState = EditorState{};
        g_savedEditorStateHash = HashEditorState();
        g_routesHash = HashAllRoutes(true);
        g_lastBackupHash = g_routesHash;
        Tavrin::ModelClock::SetWallSecondsForTesting([] { return std::int64_t{1700000000}; });
        Tavrin::EngineLink::SetHooks({[this](std::uint64_t hash) { published.push_back(hash); }, {}, {}});
    }
    void TearDown() override
    {
        Tavrin::EngineLink::ResetForTesting();
        Tavrin::ModelClock::ResetForTesting();
        ProgramState::ResetForTesting();
        ChangeHashes::ResetForTesting();
        UndoHistory::ResetForTesting();
        Backups::ResetForTesting();
        g_editorState = EditorState{};
    }

    TavrinTest::TempAppData appData;
    std::vector<std::uint64_t> published;
};

TEST_F(FrameCoreDutiesTest, EditorStateIsSavedOnlyOnceTheMouseIsUp)
{
    const std::uint64_t before = g_savedEditorStateHash;
    g_editorState.logVisible = !g_editorState.logVisible;

    Tavrin::FrameCoreDuties::Run(1000, true);
    EXPECT_FALSE(std::filesystem::exists(appData.AppDir() / "editor.json"));
    EXPECT_EQ(g_savedEditorStateHash, before);

    Tavrin::FrameCoreDuties::Run(1016, false);
    EXPECT_TRUE(std::filesystem::exists(appData.AppDir() / "editor.json"));
    EXPECT_EQ(g_savedEditorStateHash, HashEditorState());
}

TEST_F(FrameCoreDutiesTest, RoutesArePublishedRecordedForUndoAndBackedUpEveryMinute)
{
    Tavrin::FrameCoreDuties::Run(1000, false);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published.back(), HashAllRoutes(false));
    EXPECT_EQ(g_undoRedoStack.size(), 1u) << "an empty history gets its first entry at once";

    g_routes.push_back(Route{});
    Tavrin::FrameCoreDuties::Run(1500, false);
    EXPECT_EQ(published.back(), HashAllRoutes(false));
    EXPECT_EQ(g_undoRedoStack.size(), 1u) << "the edit is younger than a second";
    Tavrin::FrameCoreDuties::Run(2600, false);
    EXPECT_EQ(g_undoRedoStack.size(), 2u);

    EXPECT_TRUE(ListRouteBackups().empty());
    Tavrin::FrameCoreDuties::Run(60999, false);
    EXPECT_TRUE(ListRouteBackups().empty()) << "59.999 s after the first frame";
    Tavrin::FrameCoreDuties::Run(61000, false);
    EXPECT_EQ(ListRouteBackups().size(), 1u);
}

} // namespace
