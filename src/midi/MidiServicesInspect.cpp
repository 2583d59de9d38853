// Read-only views of the hub for the bridge to real MIDI.

#include "midi/MidiServicesInspect.h"

#include "midi/MidiServicesState.h"

#include <algorithm>

namespace MidiServices
{

// The views are copies taken under one lock, so they stay readable afterwards, though an endpoint
// in them may be gone by then.
std::vector<VirtualEndpointView> ListVirtualEndpoints(ClientRef exceptClient)
{
    std::vector<VirtualEndpointView> views;
    auto& hub = Detail::GetHub();
    std::lock_guard lock(hub.mutex);
    for (const auto& [ref, object] : hub.objects)
    {
        // Owner 0 marks clients and device endpoints. Ports do have an owner, so the type is
        // tested as well.
        if (object.device || object.owner == 0 || object.owner == exceptClient)
            continue;
        if (object.type != ObjectType::Source && object.type != ObjectType::Destination)
            continue;
        views.push_back({ref, object.type, object.owner, object.name});
    }
    return views;
}

std::vector<EndpointRef> ListConnectedSources(ClientRef exceptClient)
{
    std::vector<EndpointRef> sources;
    auto& hub = Detail::GetHub();
    std::lock_guard lock(hub.mutex);
    for (const auto& [ref, object] : hub.objects)
    {
        if (object.type != ObjectType::InputPort || object.owner == exceptClient)
            continue;
        for (const auto& connection : object.connections)
            sources.push_back(connection.first);
    }
    // Ports sharing a source each add it: 0x1003, 0x1001, 0x1003 ends as 0x1001, 0x1003.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    return sources;
}

DestinationsInUse ListDestinationsInUse(ClientRef exceptClient)
{
    DestinationsInUse result;
    auto& hub = Detail::GetHub();
    std::lock_guard lock(hub.mutex);
    for (const auto& [ref, object] : hub.objects)
    {
        if (object.type != ObjectType::OutputPort || object.owner == exceptClient || !object.declaresDestinations)
            continue;
        // Set even when the port's list is empty, which keeps "none in use" apart from "nothing
        // declared".
        result.declared = true;
        result.uniqueIds.insert(result.uniqueIds.end(), object.destinationsInUse.begin(),
                                object.destinationsInUse.end());
    }
    std::sort(result.uniqueIds.begin(), result.uniqueIds.end());
    result.uniqueIds.erase(std::unique(result.uniqueIds.begin(), result.uniqueIds.end()), result.uniqueIds.end());
    return result;
}

bool IsEndpointOwnedBy(EndpointRef endpoint, ClientRef client)
{
    auto& hub = Detail::GetHub();
    std::lock_guard lock(hub.mutex);
    const auto it = hub.objects.find(endpoint);
    // Without the test for 0, a client object, whose owner is 0, would match a `client` of 0.
    return client != 0 && it != hub.objects.end() && !it->second.device && it->second.owner == client;
}

bool GetRemovalTime(EndpointRef endpoint, std::uint64_t* outHostTime)
{
    auto& hub = Detail::GetHub();
    std::lock_guard lock(hub.mutex);
    // Unfilled slots of the ring hold reference 0, so a search for 0 would match one and report a
    // removal that never happened.
    if (endpoint == 0 || hub.objects.count(endpoint) != 0)
        return false;
    // The whole ring is searched, so its starting point does not matter. `outHostTime` is written
    // only on a match; a removal overwritten by later ones gives false.
    for (const Detail::Removal& removal : hub.removals)
        if (removal.object == endpoint) {
            *outHostTime = removal.hostTime;
            return true;
        }
    return false;
}

} // namespace MidiServices
