// The three calls the model makes into the MIDI engine: publish the route
// snapshot (with the route-set hash), publish the port snapshot, and wake the
// worker. The model reaches them through this small table so that it builds
// and tests on its own; start-up installs the engine's functions
// (UpdateBackendRouteSnapshot, UpdateBackendPortSnapshot,
// Midi::WakeBackendWorker). Until then each call does nothing.
#pragma once

#include <cstdint>
#include <functional>

namespace Tavrin::EngineLink {

struct Hooks {
    std::function<void(std::uint64_t routesHash)> publishRouteSnapshot;
    std::function<void()> publishPortSnapshot;
    std::function<void()> wakeWorker;
};

// Installs the engine's functions (start-up) or test recorders.
void SetHooks(Hooks hooks);
// Removes every hook.
void ResetForTesting();

void PublishRouteSnapshot(std::uint64_t routesHash);
void PublishPortSnapshot();
void WakeWorker();

} // namespace Tavrin::EngineLink
