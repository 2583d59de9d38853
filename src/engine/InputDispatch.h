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
#include "engine/VoiceSplitter.h"
#include "midi/TavrinMidi.h"

struct Port;
struct Route;
struct RouteEntry;

inline constexpr std::size_t kMaxPendingRemoteProgramChanges = 64;

// A program change received on an enabled input port, for the tick to turn
// into a route preset load.
struct PendingRemoteProgramChange
{
    std::uint64_t inputPortId = 0;
    std::uint8_t program = 0;
};

// Guarded by g_pendingRemoteProgramChangesMutex, the only lock between the
// worker and the main thread; never more than 64 records, the newest kept.
extern std::vector<PendingRemoteProgramChange> g_pendingRemoteProgramChanges;
extern std::mutex g_pendingRemoteProgramChangesMutex;

// The packets that may pass a muted input or output: note-offs (and MIDI 1.0
// note-ons of velocity 0), aftertouch of value 0, and sustain, sostenuto and
// hold-2 releases (controllers 64, 66, 69 below 64).
bool IsMuteReleasePacket(const Midi::MIDIPacket& packet);

// The whole treatment of one received packet (a kind-0 command). `sysEx`,
// when given, is a whole system exclusive message of several packets (their
// words back to back, `packet` its first): it goes wherever its first packet
// would, all of it, each packet with the output's group.
void ProcessMidiPacketNow(std::uint64_t inputId, Midi::MIDIPacket packet, unsigned long wordCount,
                          std::uint64_t timestamp, double steadyMs, std::uint64_t routeId, bool fromDevice,
                          BackendSendCallback send, const std::vector<std::uint32_t>* sysEx = nullptr);

// Worker thread: voice actions of the route's splitter (note-ons and
// note-offs) through the output step of each action's output, as the dispatch
// sends them, outside any received message (periodic work).
void SendSplitVoiceActions(const Route& route, RouteEntry& entry, const std::vector<Port>& ports,
                           const std::vector<Tavrin::VoiceAction>& actions, std::uint64_t timestamp,
                           BackendSendCallback send);

// Worker thread: when the route's voice splitting changed since the splitter
// last worked for it, ends the old splitting: note-offs for every sounding
// voice through the output steps, and the held notes forgotten.
void SyncVoiceSplittingMode(const Route& route, RouteEntry& entry, const std::vector<Port>& ports,
                            std::uint64_t timestamp, BackendSendCallback send);

// Kind 1: the packet straight to one output of the route, no modifiers.
void SendRouteTriggerNow(const Route& route, std::uint64_t outputPortId, Midi::MIDIPacket packet);
// Kind 2: releases and discards the arpeggiator runtimes of one processor.
void StopProcessorArpeggiatorsNow(const Route& route, std::uint64_t processorId);

namespace Midi
{
// Any thread: queues a trigger packet for one output of the route.
void SendRouteTrigger(const Route& route, std::uint64_t outputPortId, MIDIPacket packet);
} // namespace Midi

// Main thread: sends the route's preset-load triggers. A note trigger sends a
// note-on only (it may start a drone); the worker tracks it as a sounding note
// of the route, released when the route or the output goes away or is
// switched off.
void FireRouteTriggers(const Route& route);

namespace InputDispatch
{
// Empties the pending program changes.
void ResetForTesting();
} // namespace InputDispatch
