// The send side of the MIDI engine: the callback through which the worker
// hands a finished packet on, and the one door from the engine to the device
// layer's send.
//
// Every packet the engine sends ends in the device layer's
// `Midi::SendProcessedPacket`. The engine never calls it by name: it goes
// through `Midi::DeliverProcessedPacket`, which forwards to a replaceable sink.
// The device layer installs its send there when it starts
// (`Midi::SetProcessedPacketSink(&Midi::SendProcessedPacket)`); tests install
// a recorder. So the engine links, runs and is tested without the device
// layer, and nothing but this sink decides where packets leave the program.
#pragma once

#include <cstdint>

#include "midi/TavrinMidi.h"

struct Port;
struct Route;
struct RouteEntry;

// Delivers one processed packet: (output port, route, route entry, input id,
// output port id, packet, word count, MIDI time stamp). Called on the worker
// thread only. Kind-0 commands carry the one the receive path chose; the
// worker uses `Midi::SendBackendProcessedPacket` for what it sends on its own.
using BackendSendCallback = void (*)(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                                     std::uint64_t outputId, Midi::MIDIPacket packet, unsigned long wordCount,
                                     std::uint64_t timestamp);

namespace Midi
{

// The device layer's send (defined by the device layer). A time stamp of 0
// means "now"; the word count is taken from the packet itself.
void SendProcessedPacket(const Port& output, RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId,
                         MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp);

using ProcessedPacketSink = void (*)(const Port& output, RouteEntry& entry, std::uint64_t inputId,
                                     std::uint64_t outputId, MIDIPacket packet, unsigned long wordCount,
                                     std::uint64_t timestamp);

// Installs the device send (start-up of the device layer) or a test recorder;
// null sends nothing. Any thread, but normally before the worker starts.
void SetProcessedPacketSink(ProcessedPacketSink sink);
ProcessedPacketSink GetProcessedPacketSink();

// A pass of the worker: the device layer may hold what is sent during one
// and hand it on when the outermost pass of the thread ends - one hand-over
// per destination and pass instead of one per message. Passes nest; the
// flush is the device layer's (null: nothing is ever held). Worker thread.
using ProcessedPacketFlush = void (*)();
void SetProcessedPacketFlush(ProcessedPacketFlush flush);
class SendPass
{
public:
    SendPass();
    ~SendPass();
    SendPass(const SendPass&) = delete;
    SendPass& operator=(const SendPass&) = delete;
};
// True inside a pass on this thread.
bool InSendPass();

// What the worker does last as it stops, inside its last pass, once it takes
// no command and runs no arpeggiator any more: the device layer ends there
// what its outputs still sound (null: nothing). Worker thread.
using ProcessedPacketStopRelease = void (*)();
void SetProcessedPacketStopRelease(ProcessedPacketStopRelease release);

// The engine's call of the device send: route triggers, orphan releases and
// every send callback end here. Worker thread.
void DeliverProcessedPacket(const Port& output, RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId,
                            MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp);

// The worker's own send callback (arpeggiator steps, orphan releases, clock
// passes of its periodic work): forwards to `DeliverProcessedPacket`,
// dropping the route.
void SendBackendProcessedPacket(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                                std::uint64_t outputId, MIDIPacket packet, unsigned long wordCount,
                                std::uint64_t timestamp);

} // namespace Midi
