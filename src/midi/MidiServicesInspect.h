// Read-only views of the MIDI services that a bridge to real MIDI needs and
// that ordinary clients do not: which endpoints are clients' virtual ones,
// and which sources some input port listens to (so the bridge only opens the
// outside connections that are used); and when an endpoint went, for the
// sender that has to tell what a departed device may have missed.
#pragma once

#include "midi/MidiServices.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace MidiServices
{

struct VirtualEndpointView
{
    EndpointRef endpoint = 0;
    ObjectType type = ObjectType::Source; // Source or Destination
    ClientRef owner = 0;
    std::string name;
};

// The virtual endpoints of every client except `exceptClient`, oldest first.
std::vector<VirtualEndpointView> ListVirtualEndpoints(ClientRef exceptClient);

// The sources at least one input port is connected to, leaving out the
// input ports of `exceptClient`; in reference order, each once.
std::vector<EndpointRef> ListConnectedSources(ClientRef exceptClient);

// The destinations the output ports of clients other than `exceptClient`
// declared in use (DeclareDestinationsInUse): their unique ids in order, each
// once. `declared` is false while none of those ports declared any.
struct DestinationsInUse
{
    bool declared = false;
    std::vector<std::int32_t> uniqueIds;
};
DestinationsInUse ListDestinationsInUse(ClientRef exceptClient);

// Whether `endpoint` is a virtual endpoint that `client` created.
bool IsEndpointOwnedBy(EndpointRef endpoint, ClientRef client);

// When an endpoint that is gone went, in host time: the departure its
// remover told of (RemoveDevice), else the moment it was removed (the last
// kRememberedRemovals removals are known). False for one that is there or
// not known.
inline constexpr std::size_t kRememberedRemovals = 256;
bool GetRemovalTime(EndpointRef endpoint, std::uint64_t* outHostTime);

} // namespace MidiServices
