/*
 * Feeds the per-frame duties chosen millisecond times and a mouse-button flag, then checks what
 * each call leaves behind: the saved editor file, the hashes handed to the engine hook, the undo
 * stack and the route backups. That state is global, so the fixture resets it around each test.
 * Within a test the calls build on one another, with times that only rise, because the waits are
 * measured from earlier frames.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/FrameCoreDuties.h"
#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/Modifier.h"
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
        // Baselines are hashed after the resets above, so an untouched editor state and route list
        // start out equal to their recorded hashes.
        g_savedEditorStateHash = HashEditorState();
        g_routesHash = HashAllRoutes(true);
        g_lastBackupHash = g_routesHash;
        // Wall time stands still; the waits under test depend on the times passed to Run.
        Tavrin::ModelClock::SetWallSecondsForTesting([] { return std::int64_t{1700000000}; });
        Tavrin::EngineLink::SetHooks({[this](std::uint64_t hash) { published.push_back(hash); }, {}, {}});
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it must be dropped before the fixture and its vector
        // are destroyed.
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
    // Flipping the flag, rather than setting it, changes the state whatever its default is.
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
    // The edit was first seen at 1500, so 2600 is 1100 ms later and past the one-second wait.
    Tavrin::FrameCoreDuties::Run(2600, false);
    EXPECT_EQ(g_undoRedoStack.size(), 2u);

    EXPECT_TRUE(ListRouteBackups().empty());
    Tavrin::FrameCoreDuties::Run(60999, false);
    EXPECT_TRUE(ListRouteBackups().empty()) << "59.999 s after the first frame";
    // 61000 - 1000 is exactly 60000 ms: the backup is due at the full minute, not after it.
    Tavrin::FrameCoreDuties::Run(61000, false);
    EXPECT_EQ(ListRouteBackups().size(), 1u);
}

// A knob dragged slowly for three seconds changes the routes on every frame
// the button is held: the whole drag is one undo step, taken at the release.
TEST_F(FrameCoreDutiesTest, ASlowDragIsOneUndoStepTakenWhenItEnds)
{
    Route route;
    Tavrin::Modifier transpose;
    transpose.type = Tavrin::ModifierType::Transpose;
    route.modifiers = {transpose};
    g_routes = {route};
    Tavrin::FrameCoreDuties::Run(1000, false);
    ASSERT_EQ(g_undoRedoStack.size(), 1u);

    std::uint64_t now = 1000;
    // 60 steps of 50 ms run from 1050 to 4000, far beyond the one-second wait, so only the held
    // button can keep the stack at one entry.
    for (int step = 1; step <= 60; ++step) {
        now += 50;
        g_routes[0].modifiers[0].transpose = static_cast<std::int8_t>(step);
        Tavrin::FrameCoreDuties::Run(now, true);
        ASSERT_EQ(g_undoRedoStack.size(), 1u) << "a step was taken in the middle of the drag, at " << now;
    }
    // At 4016 the last change is 16 ms old, so the release records the step without the one-second
    // wait.
    Tavrin::FrameCoreDuties::Run(now + 16, false);
    ASSERT_EQ(g_undoRedoStack.size(), 2u);
    EXPECT_EQ(g_undoRedoStack[1].routes.at(0).modifiers.at(0).transpose, 60);

    // One undo takes the whole drag back.
    UndoRoutes();
    EXPECT_EQ(g_routes.at(0).modifiers.at(0).transpose, 0);

    // A short edit without the button still waits its second.
    g_routes[0].modifiers[0].transpose = 5;
    // The edit is first seen at 4100 and recorded at 5200, 1100 ms later.
    Tavrin::FrameCoreDuties::Run(now + 100, false);
    Tavrin::FrameCoreDuties::Run(now + 1200, false);
    // The undo left the drag's entry in place for redo; the new step replaces it, so the size
    // stays 2 and only the value tells them apart.
    EXPECT_EQ(g_undoRedoStack.size(), 2u) << "the redo branch gave way to the new step";
    EXPECT_EQ(g_undoRedoStack[1].routes.at(0).modifiers.at(0).transpose, 5);
}

} // namespace
