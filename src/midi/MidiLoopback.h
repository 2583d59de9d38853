// The program's own loopback endpoints: up to 32 pairs of a virtual
// destination (other programs send into the routes through it) and a virtual
// source (other programs hear the routes' output from it), one pair per slot.
// The number comes from the settings (`numEndpoints`) and each pair is named
// after the custom name of its port, or "Tavrin Pro <k + 1>". Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "midi/MidiServices.h"

namespace Midi
{

inline constexpr int kMaxLoopbackEndpoints = 32;
// Unique ids asked for slot k: source kPreferredLoopbackUniqueIdBase + 2k,
// destination + 2k + 1 (the high half spells "TR"), so that other programs
// find the same endpoints after a restart.
inline constexpr std::int32_t kPreferredLoopbackUniqueIdBase = 0x54520000;

// One loopback pair. Shared by its slot and by every output snapshot that
// was published while it was in the slot; the last owner disposes the
// destination and then the source.
struct LoopbackEndpoint
{
    MidiServices::EndpointRef destination = 0;
    MidiServices::EndpointRef source = 0;
    std::string name;
    std::string id; // "coremidi:loopback:<slot + 1>"

    LoopbackEndpoint(MidiServices::EndpointRef destination, MidiServices::EndpointRef source, std::string name,
                     std::string id);
    ~LoopbackEndpoint();
    LoopbackEndpoint(const LoopbackEndpoint&) = delete;
    LoopbackEndpoint& operator=(const LoopbackEndpoint&) = delete;
};

// Slot k = loopback index k; empty = free.
extern std::array<std::shared_ptr<LoopbackEndpoint>, kMaxLoopbackEndpoints> g_loopbacks;

std::string MakeLoopbackEndpointId(int slot);
std::string MakeDefaultLoopbackName(int slot);

// Brings the slots in line with the settings' count and the ports' custom
// names (a new name is a remove plus a create), then marks the ports changed.
void SynchronizeLoopbackEndpoints();
// Frees one slot (out-of-range or free slots are ignored).
void RemoveLoopbackEndpoint(int slot);

} // namespace Midi
