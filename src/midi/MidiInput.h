// MIDI into the engine: the input port's connections to the enabled system
// sources, the receive path that cuts event lists into universal MIDI packets
// and queues them for the backend worker, and the on-screen keyboard, which
// enters by the same door as one more source.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiServices.h"
#include "midi/TavrinMidi.h"

namespace Midi
{

// One system source known to the input port. Allocated once and never moved:
// its address is the connection's reference value and comes back with every
// list from that source. Only `Midi::Shutdown` destroys it.
struct InputConnection
{
    std::string endpointId;
    std::string endpointName;
    std::uint64_t sourceId = 0; // never changes after creation (read by receive threads)
    MidiServices::EndpointRef endpointRef = 0;
    bool connected = false;
    // The incarnation of the source's port (Port::incarnation) the
    // connection was made for; set before it is made, read by receive
    // threads.
    std::atomic<std::uint64_t> incarnation{0};
};

// Main thread.
extern std::vector<std::unique_ptr<InputConnection>> g_connections;

// Main thread: connects the input port to exactly the enabled, available
// system input ports of g_ports (never loopbacks or the on-screen keyboard),
// and declares the enabled device destinations (DeclareEnabledDestinations).
// A source found under a new endpoint is connected again, its lists carrying
// its port's new incarnation; the port list with that incarnation must be
// published before (Midi::RefreshPorts does).
void UpdateConnections();

// The input port's receive handler (service thread).
void ReceiveConnectedEventList(const MidiServices::EventList& list, void* connectionRef);
// Any service thread: each whole message of the list goes to ProcessUmp as
// coming from a device; a message cut short ends its packet only.
void ProcessEventList(std::uint64_t sourceId, const MidiServices::EventList* list, std::uint64_t incarnation = 0);
// Any thread: one message as a command for the worker (time stamp 0 = now),
// from the given incarnation of its source's port (0: none; see
// BackendCommand::incarnation).
// The packets of a system exclusive message are gathered per source and
// group, and the message goes to the worker whole, as one command, once its
// last packet came: up to kMaxSysExMessageBytes long; a longer one, or one
// whose start or end never came, is dropped whole with a warning naming it.
void ProcessUmp(std::uint64_t sourceId, MIDIPacket packet, unsigned long wordCount, bool fromDevice,
                std::uint64_t hostTimestamp, std::uint64_t incarnation = 0);
// Any thread: the system exclusive messages being gathered are forgotten
// (dropped silently) by every thread that gathers them.
void ForgetOpenSysExMessages();

// The on-screen keyboard's source id (StringHash64 of its endpoint key).
std::uint64_t GetVirtualKeyboardSourceId();
// Main thread: the on-screen keyboard's messages, MIDI 1.0 in group 0.
void SendKeyboardNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, bool on);
void SendKeyboardControlChange(std::uint8_t controller, std::uint8_t value, std::uint8_t channel);

} // namespace Midi
