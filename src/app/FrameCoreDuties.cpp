#include "app/FrameCoreDuties.h"

#include <algorithm>

#include "app/Redraw.h"
#include "app/Startup.h"

#include "model/Backups.h"
#include "model/ConfigFiles.h"
#include "model/EngineLink.h"
#include "model/Hash.h"
#include "model/UndoHistory.h"

namespace Tavrin::FrameCoreDuties {

std::uint64_t Run(std::uint64_t nowMs, bool primaryMouseDown)
{
    if (!primaryMouseDown && HashEditorState() != g_savedEditorStateHash)
        SaveEditorState();
    const std::uint64_t routesHash = HashAllRoutes(false);
    EngineLink::PublishRouteSnapshot(routesHash);
    RunPeriodicRouteBackup(nowMs, Startup::BackupRoutesForNextStart);
    RecordRoutesUndoStep(routesHash, nowMs, primaryMouseDown);

    // Both steps wait for time to pass, which draws no frame by itself: the
    // frame that takes them is asked for. A held drag ends with the release,
    // which brings its own frame.
    std::uint64_t dueMs = NextPeriodicRouteBackupMs().value_or(nowMs + kRouteBackupIntervalMs);
    if (g_undoRedoEditStartTimestamp != 0 && !primaryMouseDown)
        dueMs = std::min(dueMs, g_undoRedoEditStartTimestamp + kUndoDebounceMs + 1);
    RequestRedrawIn(dueMs > nowMs ? static_cast<double>(dueMs - nowMs) / 1000.0 : 0.0);
    return routesHash;
}

} // namespace Tavrin::FrameCoreDuties
