#include "model/UndoHistory.h"

#include "app/ProgramState.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/ModelClock.h"

std::vector<UndoRedoEntry> g_undoRedoStack;
std::uint64_t g_undoRedoStackIndex = 0;
std::uint64_t g_undoRedoEditStartTimestamp = 0;

namespace {

// Drops the redo steps, appends the live state as the newest entry and keeps
// the history within its bound by dropping the oldest entries.
void AppendEntry(std::uint64_t nowMs, std::uint64_t routesHash)
{
    g_undoRedoStack.erase(g_undoRedoStack.begin() + static_cast<std::ptrdiff_t>(g_undoRedoStackIndex),
                          g_undoRedoStack.end());
    g_undoRedoStack.push_back(MakeRoutesUndoRedoEntry(nowMs, routesHash));
    if (g_undoRedoStack.size() > kMaxUndoEntries) {
        const std::size_t excess = g_undoRedoStack.size() - kMaxUndoEntries;
        g_undoRedoStack.erase(g_undoRedoStack.begin(),
                              g_undoRedoStack.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    g_undoRedoStackIndex = g_undoRedoStack.size();
    g_undoRedoEditStartTimestamp = 0;
}

// Records the live state when it differs from the current entry.
void RecordPendingEdit()
{
    if (g_undoRedoStackIndex == 0)
        return;
    const std::uint64_t h = HashAllRoutes(false);
    if (h != g_undoRedoStack[g_undoRedoStackIndex - 1].routesHash)
        AppendEntry(Tavrin::ModelClock::SteadyMs(), h);
}

} // namespace

UndoRedoEntry MakeRoutesUndoRedoEntry(std::uint64_t timestampMs, std::uint64_t routesHash)
{
    UndoRedoEntry entry;
    entry.timestampMs = timestampMs;
    entry.routesHash = routesHash;
    entry.routes = g_routes;
    entry.globalScalePitchMask = g_globalScalePitchMask.load();
    entry.globalScaleRoot = g_globalScaleRoot.load();
    entry.globalScaleType = g_editorState.globalScaleType;
    entry.internalClockBpm = g_internalClockBpm.load();
    return entry;
}

void RestoreRoutesUndoRedoEntry(const UndoRedoEntry& entry)
{
    if (&entry.routes != &g_routes)
        g_routes = entry.routes;
    g_globalScalePitchMask.store(entry.globalScalePitchMask);
    g_globalScaleRoot.store(entry.globalScaleRoot);
    g_editorState.globalScaleRoot = entry.globalScaleRoot;
    g_editorState.globalScaleType = entry.globalScaleType;
    const std::uint16_t previousBpm = g_internalClockBpm.exchange(entry.internalClockBpm);
    if (previousBpm != entry.internalClockBpm)
        Tavrin::EngineLink::WakeWorker();
    g_undoRedoEditStartTimestamp = 0;
    Tavrin::EngineLink::PublishRouteSnapshot(HashAllRoutes(false));
}

void RecordRoutesUndoStep(std::uint64_t routesHash, std::uint64_t nowMs, bool editHeld)
{
    if (g_undoRedoStackIndex == 0) {
        g_undoRedoStack.clear();
        g_undoRedoStack.push_back(MakeRoutesUndoRedoEntry(nowMs, routesHash));
        g_undoRedoStackIndex = g_undoRedoStack.size();
        return;
    }
    if (routesHash == g_undoRedoStack[g_undoRedoStackIndex - 1].routesHash) {
        g_undoRedoEditStartTimestamp = 0;
        return;
    }
    if (g_undoRedoEditStartTimestamp == 0)
        g_undoRedoEditStartTimestamp = nowMs;
    // A drag still held is one edit however long it lasts: its step is
    // taken once the button is let go.
    if (editHeld)
        return;
    if (nowMs > g_undoRedoEditStartTimestamp && nowMs - g_undoRedoEditStartTimestamp > kUndoDebounceMs)
        AppendEntry(nowMs, routesHash);
}

void RecordRoutesUndoStep(std::uint64_t routesHash)
{
    RecordRoutesUndoStep(routesHash, Tavrin::ModelClock::SteadyMs());
}

void UndoRoutes()
{
    if (g_undoRedoStackIndex == 0)
        return;
    RecordPendingEdit();
    if (g_undoRedoStackIndex >= 2) {
        --g_undoRedoStackIndex;
        RestoreRoutesUndoRedoEntry(g_undoRedoStack[g_undoRedoStackIndex - 1]);
    }
}

void RedoRoutes()
{
    // A pending edit is recorded first, as undo does; it then drops the redo
    // steps, so the redo finds nothing to do rather than losing the edit.
    RecordPendingEdit();
    if (g_undoRedoStackIndex < g_undoRedoStack.size()) {
        ++g_undoRedoStackIndex;
        RestoreRoutesUndoRedoEntry(g_undoRedoStack[g_undoRedoStackIndex - 1]);
    }
}

namespace {

// Whether the live routes differ from the entry the user sees: an edit the
// frame has not recorded yet (it waits out the debounce), which undo records
// before stepping back.
bool HasPendingEdit()
{
    return g_undoRedoStackIndex != 0
        && HashAllRoutes(false) != g_undoRedoStack[g_undoRedoStackIndex - 1].routesHash;
}

} // namespace

bool CanUndoRoutes()
{
    return g_undoRedoStackIndex >= 2 || HasPendingEdit();
}

bool CanRedoRoutes()
{
    // A pending edit drops the redo steps when redo records it.
    return g_undoRedoStackIndex < g_undoRedoStack.size() && !HasPendingEdit();
}

void ClearUndoHistory()
{
    g_undoRedoStack.clear();
    g_undoRedoStackIndex = 0;
    // A pending edit belonged to the set that was replaced.
    g_undoRedoEditStartTimestamp = 0;
}

namespace UndoHistory {
void ResetForTesting()
{
    g_undoRedoStack.clear();
    g_undoRedoStackIndex = 0;
    g_undoRedoEditStartTimestamp = 0;
}
} // namespace UndoHistory
