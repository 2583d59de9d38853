// The two steps every packet takes on its way to one output of a route:
// `ProcessOutputModifierChain` runs the input-port, route and output-port
// modifier lists (after the route's arpeggiators on that output had a chance
// to take the note) and writes the result back into the packet;
// `SendPacketToBackend` keeps notes, pedals and aftertouch consistent through
// the route's state tracker, records the note for the interface and calls the
// send callback. Worker thread only.
#pragma once

#include <cstdint>

#include "engine/ActivityRecording.h"
#include "engine/Arpeggiator.h"
#include "engine/BackendSend.h"
#include "midi/TavrinMidi.h"

struct Port;
struct Route;
struct RouteEntry;

// True when the packet was taken by a processor or dropped by a modifier (do
// not send it); false when it is to be sent, possibly changed.
bool ProcessOutputModifierChain(const Route& route, RouteEntry& entry, std::uint64_t outputId,
                                const ArpeggiatorHeldNote& note, Midi::MIDIPacket& packet, double velocity,
                                unsigned long inputOrder, std::uint64_t producingProcessorId,
                                std::uint64_t timestamp, double& velocityOut, double& controllerValueOut,
                                double& aftertouchValueOut, NoteStages& stages, BackendSendCallback send);

void SendPacketToBackend(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                         std::uint64_t outputId, Midi::MIDIPacket packet, unsigned long wordCount,
                         std::uint64_t timestamp, const ArpeggiatorHeldNote& note, double velocityAfterChain,
                         const NoteStages& stages, BackendSendCallback send, std::uint8_t inputController,
                         bool scaleFlag);

// The note-off of a note an arpeggiator played (`note.voice`) to one output
// it can reach: it goes, past the chains, to the note, channel and group the
// note-on went out with, stamped after it, whatever the chains or the route
// have become since; nothing goes when the note never sounded there or was
// released already.
void ReleaseArpeggiatorNoteOnOutput(const Port& output, const Route& route, RouteEntry& entry,
                                    std::uint64_t outputId, const ArpeggiatorHeldNote& note, std::uint64_t timestamp,
                                    BackendSendCallback send);

// Whether an active scale modifier stands on the path of (input, output), so
// that several keys may have been snapped onto one output note.
bool HasActiveScaleModifierOnPath(const Route& route, std::uint64_t inputId, std::uint64_t outputId);
