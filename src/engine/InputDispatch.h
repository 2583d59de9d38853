// What the backend worker does with one command: match a received packet
// against the routes and their input ports, serve remote program changes and
// controller macros, drive route clocks, let arpeggiators capture notes, split
// voices, and hand every other packet to each output of each matching route
// through the output chain. Also route triggers, the stop of a processor's
// arpeggiators and wake-ups. Worker thread, except the two trigger functions,
// which only enqueue.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/BackendSend.h"
#include "midi/TavrinMidi.h"

struct Route;

inline constexpr std::size_t kMaxPendingRemoteProgramChanges = 64;

// A program change received on an enabled input port, for the tick to turn
// into a route preset load.
struct PendingRemoteProgramChange
{
    std::uint64_t inputPortId = 0;
    std::uint8_t program = 0;
};

// Guarded by g_pendingRemoteProgramChangesMutex, the only lock between the
// worker and the main thread; never more than 64 records.
extern std::vector<PendingRemoteProgramChange> g_pendingRemoteProgramChanges;
extern std::mutex g_pendingRemoteProgramChangesMutex;

// The packets that may pass a muted input or output: note-offs (and note-ons
// of velocity 0), aftertouch of value 0, and sustain, sostenuto and hold-2
// releases (controllers 64, 66, 69 below 64).
bool IsMuteReleasePacket(const Midi::MIDIPacket& packet);

// The whole treatment of one received packet (a kind-0 command).
void ProcessMidiPacketNow(std::uint64_t inputId, Midi::MIDIPacket packet, unsigned long wordCount,
                          std::uint64_t timestamp, double steadyMs, std::uint64_t routeId, bool fromDevice,
                          BackendSendCallback send);

// Kind 1: the packet straight to one output of the route, no modifiers.
void SendRouteTriggerNow(const Route& route, std::uint64_t outputPortId, Midi::MIDIPacket packet);
// Kind 2: releases and discards the arpeggiator runtimes of one processor.
void StopProcessorArpeggiatorsNow(const Route& route, std::uint64_t processorId);

namespace Midi
{
// Any thread: queues a trigger packet for one output of the route.
void SendRouteTrigger(const Route& route, std::uint64_t outputPortId, MIDIPacket packet);
} // namespace Midi

// Main thread: sends the route's preset-load triggers. A note trigger is
// followed at once by its note-off, so that no note is left sounding on the
// receiver.
void FireRouteTriggers(const Route& route);

namespace InputDispatch
{
// Empties the pending program changes.
void ResetForTesting();
} // namespace InputDispatch
