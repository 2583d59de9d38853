// Where processed packets leave the program. `Midi::SendProcessedPacket`
// (declared with the engine's send door in engine/BackendSend.h) runs on the
// backend worker and sees the device layer only through the output snapshot:
// an immutable copy of the scanned endpoints and the 32 loopback slots that
// the main thread republishes whenever either changes. A snapshot keeps the
// loopback endpoints it holds alive until the last sender lets it go.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "app/SnapshotCell.h"
#include "engine/BackendSend.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiServices.h"

namespace Midi
{

struct MacMidiOutputSnapshot
{
    std::unordered_map<std::string, MidiServices::EndpointRef> endpoints;
    std::array<std::shared_ptr<LoopbackEndpoint>, kMaxLoopbackEndpoints> loopbacks;
};

using MacMidiOutputSnapshotPtr = std::shared_ptr<const MacMidiOutputSnapshot>;

// Never null: starts as an empty snapshot.
extern SnapshotCell<MacMidiOutputSnapshot> g_macMidiOutputSnapshot;

// Main thread: a new snapshot of g_endpoints and g_loopbacks.
void PublishMacMidiOutputSnapshot();
MacMidiOutputSnapshotPtr LoadMacMidiOutputSnapshot();

// How long a device may be gone before the services remove its endpoint (a
// bridge to another sound server hears of a departure from that server): what
// they took for it in that time may never have arrived. A device that comes
// back gets the releases of what was let go then, along with those it missed
// while it was away.
inline constexpr std::uint64_t kUnnoticedDepartureNs = 1'000'000'000;

// Hands on what the worker's pass held back (see Midi::SendPass): one list
// per destination. A device that went away (missing from the endpoints, a
// send refused, or found under a new endpoint) and comes back gets here, once,
// ahead of anything else, as soon as a pass sends to it or the endpoints
// have changed and it is found again: the releases of what it held and missed
// while away, and of what was let go in the moments before its departure was
// noticed (kUnnoticedDepartureNs). Installed as the engine's flush; worker
// thread.
void FlushPendingSends();

// Ends everything the outputs were sent and still sound, as the worker's
// last act when it stops (installed as the engine's stop release): every
// destination that can be reached gets the release of each note it still
// sounds and each sustain, sostenuto, soft and hold-2 pedal it still holds,
// in the form of the press (a loopback's as MIDI 2.0), notes first, never
// stamped before the press it ends (one the arpeggiator timed ahead). What
// the pass under way holds back leaves first. Worker thread.
void ReleaseEverythingHeld();

// Forgets what the calling thread holds back: its pass's sends and the
// releases it keeps for devices that are away.
void ForgetHeldSendsForTesting();

// The send callback of commands made by the receive path: forwards to the
// engine's send door (and so to SendProcessedPacket), dropping the route.
void SendReceivedPacket(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                        std::uint64_t outputId, MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp);

} // namespace Midi
