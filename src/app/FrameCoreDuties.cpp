#include "app/FrameCoreDuties.h"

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
    RunPeriodicRouteBackup(nowMs);
    RecordRoutesUndoStep(routesHash, nowMs);
    return routesHash;
}

} // namespace Tavrin::FrameCoreDuties
