// Undo and redo of the live route set. An entry is a full copy of the routes
// with the global values that travel with a route set. The frame records an
// entry once the routes have differed from the current entry for more than a
// second, so a drag or a run of typing becomes one step. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/Route.h"

struct UndoRedoEntry {
    // Steady-clock milliseconds when the entry was taken.
    std::uint64_t timestampMs = 0;
    // HashAllRoutes of the state in the entry.
    std::uint64_t routesHash = 0;
    std::vector<Route> routes;
    std::uint16_t globalScalePitchMask = 0;
    std::uint8_t globalScaleRoot = 0;
    std::uint8_t globalScaleType = 0;
    std::uint16_t internalClockBpm = 0;
};

// A pending edit is recorded once it is older than this.
inline constexpr std::uint64_t kUndoDebounceMs = 1000;
// The history keeps at most this many entries; the oldest are dropped.
inline constexpr std::size_t kMaxUndoEntries = 200;

// The history, oldest first.
extern std::vector<UndoRedoEntry> g_undoRedoStack;
// Entries that are applied: entry index - 1 is what the user sees, entries
// from index on are redo steps. 0 exactly while the history is empty.
extern std::uint64_t g_undoRedoStackIndex;
// When the live routes were first seen to differ from entry index - 1
// (steady ms); 0 = no pending edit.
extern std::uint64_t g_undoRedoEditStartTimestamp;

// An entry holding the two values and copies of the live routes, scale mask
// and root, the editor state's scale type and the tempo.
UndoRedoEntry MakeRoutesUndoRedoEntry(std::uint64_t timestampMs, std::uint64_t routesHash);
// Puts an entry back: routes, scale mask, root and type, tempo (waking the
// worker when the tempo changed); clears the pending edit and publishes the
// route snapshot. The saved-state hash is not touched.
void RestoreRoutesUndoRedoEntry(const UndoRedoEntry& entry);

// The frame's step, once per frame with h = HashAllRoutes(false): the first
// entry at once, then an entry per edit once it is more than 1000 ms old.
// While `editHeld` (the primary mouse button is down: a knob, a curve point
// or a splitter being dragged) the pending edit waits, so a slow drag makes
// one step, taken when it ends.
void RecordRoutesUndoStep(std::uint64_t routesHash, std::uint64_t nowMs, bool editHeld = false);
// The same with the model's steady clock.
void RecordRoutesUndoStep(std::uint64_t routesHash);

// The main menu's actions and enabled predicates. Both actions record an
// edit not yet in the history first, so no edit is ever lost: undo is
// enabled while such an edit waits (the first edit after a load is undone at
// once), redo is not (recording it drops the redo steps).
void UndoRoutes();
void RedoRoutes();
bool CanUndoRoutes();
bool CanRedoRoutes();

// Empties the history (a route-set load that asks for it).
void ClearUndoHistory();

namespace UndoHistory {
void ResetForTesting();
}
