// The engine as the engine benchmarks drive it: reset, ports and routes
// published straight into the worker's snapshots, and sends that go
// nowhere (the packet only kept from being optimised away).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "model/Route.h"

namespace BenchEngine {

inline void DiscardSend(const Port&, const Route&, RouteEntry&, std::uint64_t, std::uint64_t,
                        Midi::MIDIPacket packet, unsigned long, std::uint64_t)
{
    benchmark::DoNotOptimize(packet);
}

inline void DiscardDeviceSend(const Port&, RouteEntry&, std::uint64_t, std::uint64_t, Midi::MIDIPacket packet,
                              unsigned long, std::uint64_t)
{
    benchmark::DoNotOptimize(packet);
}

// An available, enabled port.
inline Port MakePort(std::uint64_t id, std::uint8_t direction, std::uint64_t endpointHash)
{
    Port port;
    port.uniqueId = id;
    port.endpointHash = endpointHash;
    port.direction = direction;
    port.available = true;
    port.enabled = true;
    return port;
}

// Leaves no worker state and no recorded activity behind.
inline void ResetEngine()
{
    BackendWorker::ResetForTesting();
    ActivityRecording::ResetForTesting();
}

inline void PublishPorts(std::vector<Port> ports)
{
    g_backendPortSnapshot.Store(std::make_shared<const std::vector<Port>>(std::move(ports)));
}

inline void PublishRoutes(std::vector<Route> routes)
{
    g_backendRouteSnapshot.Store(std::make_shared<const std::vector<Route>>(std::move(routes)));
}

} // namespace BenchEngine
