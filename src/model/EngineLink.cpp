/*
 * Forwards each publish or wake call to its own slot in one unlocked global table, so replacing
 * the table must not overlap a call.
 */
#include "model/EngineLink.h"

#include <utility>

namespace Tavrin::EngineLink {

namespace {
Hooks g_hooks;
}

void SetHooks(Hooks hooks)
{
    g_hooks = std::move(hooks);
}

void ResetForTesting()
{
    g_hooks = Hooks{};
}

void PublishRouteSnapshot(std::uint64_t routesHash)
{
    // Invoking an empty std::function would throw std::bad_function_call.
    if (g_hooks.publishRouteSnapshot)
        g_hooks.publishRouteSnapshot(routesHash);
}

void PublishPortSnapshot()
{
    if (g_hooks.publishPortSnapshot)
        g_hooks.publishPortSnapshot();
}

void WakeWorker()
{
    if (g_hooks.wakeWorker)
        g_hooks.wakeWorker();
}

} // namespace Tavrin::EngineLink
