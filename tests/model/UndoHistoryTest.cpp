/*
 * Drives the undo history through a fixture that owns the clock, so a test decides how many
 * milliseconds lie between an edit and the frame that sees it. Tests change the live globals, run
 * frames at chosen times, then read the stack, its index and the pending-edit timestamp directly.
 * Hooks keep the published hashes and count the wakes, which shows what undo and redo tell the
 * rest of the program. The route list must hold a route before Rename or Name is called, because
 * both use at(0).
 */
#include <gtest/gtest.h>

#include "PersistenceTestSupport.h"

namespace {

class UndoHistoryTest : public TavrinTest::PersistenceTest {
protected:
    void SetUp() override
    {
        PersistenceTest::SetUp();
        // The lambda reads now when it is called, so assigning to now moves the clock without
        // running a frame.
        Tavrin::ModelClock::SetSteadyMsForTesting([this] { return now; });
        Tavrin::EngineLink::SetHooks({
            [this](std::uint64_t hash) { published.push_back(hash); },
            nullptr,
            [this] { ++wakes; },
        });
    }

    // What the frame does each frame.
    void Frame(std::uint64_t atMs)
    {
        now = atMs;
        RecordRoutesUndoStep(HashAllRoutes(false));
    }

    void Rename(const std::string& name) { g_routes.at(0).name = name; }
    std::string Name() const { return g_routes.at(0).name; }

    std::uint64_t now = 1000;
    std::vector<std::uint64_t> published;
    int wakes = 0;
};

} // namespace

TEST_F(UndoHistoryTest, FirstFrameRecordsAtOnceAndEditsAfterMoreThanASecond)
{
    g_routes.push_back(Route{});
    Frame(1000);
    ASSERT_EQ(g_undoRedoStack.size(), 1u);
    // The index counts entries up to and including the current one, so 1 is the base state with
    // nothing before it.
    EXPECT_EQ(g_undoRedoStackIndex, 1u);
    EXPECT_FALSE(CanUndoRoutes());

    Rename("A");
    Frame(2000);
    Frame(3000); // exactly 1000 ms: not yet
    EXPECT_EQ(g_undoRedoStack.size(), 1u);
    // The edit was first seen at 2000, and 3001 - 2000 = 1001 passes the limit. The entry carries
    // the time of recording, not that of the edit.
    Frame(3001);
    ASSERT_EQ(g_undoRedoStack.size(), 2u);
    EXPECT_EQ(g_undoRedoStack[1].routes.at(0).name, "A");
    EXPECT_EQ(g_undoRedoStack[1].timestampMs, 3001u);
    EXPECT_EQ(g_undoRedoEditStartTimestamp, 0u);
    EXPECT_TRUE(CanUndoRoutes());

    // Going back to the recorded state clears the pending edit.
    Rename("B");
    Frame(4000);
    // Zero means no edit is waiting; otherwise this is the time of the frame that first saw the
    // difference.
    EXPECT_EQ(g_undoRedoEditStartTimestamp, 4000u);
    Rename("A");
    Frame(4100);
    EXPECT_EQ(g_undoRedoEditStartTimestamp, 0u);
}

TEST_F(UndoHistoryTest, UndoRecordsAPendingEditSoRedoBringsItBack)
{
    g_routes.push_back(Route{});
    Rename("start");
    Frame(1000);
    Rename("edited");
    // Undoable before the frame has seen the edit, and while it waits.
    EXPECT_TRUE(CanUndoRoutes());
    Frame(1200);
    EXPECT_TRUE(CanUndoRoutes());

    // No frame runs here and only 300 ms have passed since the edit was seen, so undo has to store
    // "edited" itself before stepping back. That is why the stack grows from 1 to 2.
    now = 1500;
    UndoRoutes();
    EXPECT_EQ(Name(), "start");
    EXPECT_EQ(g_undoRedoStack.size(), 2u);
    EXPECT_TRUE(CanRedoRoutes());
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), HashAllRoutes(false));

    RedoRoutes();
    EXPECT_EQ(Name(), "edited");
    EXPECT_FALSE(CanRedoRoutes());
}

TEST_F(UndoHistoryTest, RedoRecordsAPendingEditInsteadOfLosingIt)
{
    g_routes.push_back(Route{});
    Rename("one");
    Frame(1000);
    Rename("two");
    Frame(1100);
    Frame(2200);
    UndoRoutes();
    ASSERT_EQ(Name(), "one");

    // A fresh edit, less than a second old, then redo: the edit stays.
    Rename("fresh");
    Frame(2300);
    EXPECT_FALSE(CanRedoRoutes()) << "redo would only record the fresh edit";
    // Recording "fresh" replaces "two" as the step after "one", so the undo below lands on "one".
    RedoRoutes();
    EXPECT_EQ(Name(), "fresh");
    EXPECT_EQ(g_undoRedoStack.back().routes.at(0).name, "fresh");
    EXPECT_FALSE(CanRedoRoutes());
    UndoRoutes();
    EXPECT_EQ(Name(), "one");
}

TEST_F(UndoHistoryTest, NewEditDropsRedoSteps)
{
    g_routes.push_back(Route{});
    std::uint64_t t = 1000;
    // "e0" is stored by its first frame because the stack is empty; the later names wait for their
    // second frame, 1001 ms on.
    for (const char* name : {"e0", "e1", "e2", "e3"}) {
        Rename(name);
        Frame(t);
        Frame(t + 1001);
        t += 2000;
    }
    ASSERT_EQ(g_undoRedoStack.size(), 4u);
    UndoRoutes();
    UndoRoutes();
    EXPECT_EQ(Name(), "e1");
    EXPECT_TRUE(CanRedoRoutes());

    Rename("new");
    Frame(t);
    // The stack was e0, e1, e2, e3 with e1 current. Recording cuts off e2 and e3 before appending,
    // which leaves three entries.
    Frame(t + 1001);
    EXPECT_FALSE(CanRedoRoutes());
    EXPECT_EQ(g_undoRedoStack.size(), 3u);
    EXPECT_EQ(g_undoRedoStack.back().routes.at(0).name, "new");
}

TEST_F(UndoHistoryTest, RestoresGlobalsAndWakesOnlyForATempoChange)
{
    g_routes.push_back(Route{});
    g_editorState.globalScaleType = 4;
    Frame(1000);

    g_internalClockBpm = 140;
    g_globalScalePitchMask = 0x0AB5;
    g_globalScaleRoot = 2;
    Frame(1100);
    Frame(2200);
    ASSERT_EQ(g_undoRedoStack.size(), 2u);

    // The scale type alone records nothing, yet undo restores the stored one.
    g_editorState.globalScaleType = 9;
    Frame(5000);
    EXPECT_EQ(g_undoRedoEditStartTimestamp, 0u);

    UndoRoutes();
    EXPECT_EQ(g_internalClockBpm.load(), 120);
    EXPECT_EQ(g_globalScalePitchMask.load(), 0x0FFF);
    EXPECT_EQ(g_globalScaleRoot.load(), 0);
    EXPECT_EQ(g_editorState.globalScaleRoot, 0);
    EXPECT_EQ(g_editorState.globalScaleType, 4);
    // Going from 140 back to 120 changes the tempo once, hence one wake.
    EXPECT_EQ(wakes, 1);

    RedoRoutes();
    EXPECT_EQ(g_internalClockBpm.load(), 140);
    EXPECT_EQ(g_editorState.globalScaleRoot, 2);
    EXPECT_EQ(wakes, 2);

    // Same tempo on both sides: no wake.
    Rename("x");
    Frame(6000);
    // The entry for "x" and the one before it both hold 140.
    Frame(7100);
    UndoRoutes();
    EXPECT_EQ(wakes, 2);
}

TEST_F(UndoHistoryTest, UndoLeavesTheSavedHashAlone)
{
    g_routes.push_back(Route{});
    g_routesHash = HashAllRoutes(true);
    Frame(1000);
    Rename("edited");
    Frame(1100);
    Frame(2200);
    // Recording the edit leaves the saved hash as it was, so the routes count as changed until
    // undo makes them match it again.
    EXPECT_TRUE(Tavrin::HasUnsavedRouteChanges());
    UndoRoutes();
    EXPECT_FALSE(Tavrin::HasUnsavedRouteChanges());
}

TEST_F(UndoHistoryTest, HistoryIsBoundedAndClearable)
{
    g_routes.push_back(Route{});
    std::uint64_t t = 1000;
    for (std::size_t i = 0; i < kMaxUndoEntries + 5; ++i) {
        Rename("edit " + std::to_string(i));
        Frame(t);
        Frame(t + 1001);
        t += 2000;
    }
    EXPECT_EQ(g_undoRedoStack.size(), kMaxUndoEntries);
    EXPECT_EQ(g_undoRedoStackIndex, kMaxUndoEntries);
    EXPECT_EQ(g_undoRedoStack.back().routes.at(0).name, "edit " + std::to_string(kMaxUndoEntries + 4));
    // The oldest were dropped.
    EXPECT_EQ(g_undoRedoStack.front().routes.at(0).name, "edit 5");

    ClearUndoHistory();
    EXPECT_TRUE(g_undoRedoStack.empty());
    EXPECT_EQ(g_undoRedoStackIndex, 0u);
    UndoRoutes(); // nothing to do, nothing breaks
    RedoRoutes();
    Frame(t);
    EXPECT_EQ(g_undoRedoStack.size(), 1u);
}
