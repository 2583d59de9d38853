// Internal to the JACK bridge units: the port slots that the process callback
// walks, the queues between it and the bridge's other threads, and the
// outgoing message sinks fed by the MIDI services' handlers.
#pragma once

#include "midi/JackBridgeMessages.h"
#include "midi/JackEventRing.h"
#include "midi/JackMidiConvert.h"
#include "midi/JackOutboundQueue.h"
#include "midi/MidiServices.h"

#include <jack/jack.h>

#include "midi/MidiServicesEventList.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace Midi::Jack::Detail
{

inline constexpr int kMaxPortSlots = 256;
// Room for several cycles of a thousand messages each way, so a thread that
// is late by a few periods loses nothing; the outbound ring also holds the
// longest system exclusive message (a ring takes messages up to half its
// size) and the traffic around it.
inline constexpr std::size_t kInboundRingBytes = 1u << 19;
inline constexpr std::size_t kOutboundRingBytes = 1u << 18;
static_assert(kMaxSysExBytes <= kOutboundRingBytes / 2);

// Messages of one port (or loopback pair) that did not cross the bridge, by
// kind. Any thread adds (the process callback too); the bridge thread reads
// them to warn once per kind and port.
struct DropCounts
{
    std::array<std::atomic<std::uint64_t>, kDropKindCount> counts{};

    std::uint64_t Get(DropKind kind) const
    {
        return counts[static_cast<std::size_t>(kind)].load(std::memory_order_relaxed);
    }
};

// Counts a dropped message for its port and in the bridge's statistics, and
// lets the bridge thread know; safe in the process callback.
void CountDrop(DropCounts* port, DropKind kind);

// Messages on their way to one JACK output port. The services' handlers
// (any thread but the process callback) push; the process callback writes
// them out in time order.
struct OutgoingSink
{
    JackOutboundQueue queue{kOutboundRingBytes};
    std::mutex producerMutex; // orders producers among themselves; never taken by the process callback
    UmpEncoder encoder;
    // The drops of the port the sink feeds (shared with its device or loopback pair).
    std::shared_ptr<DropCounts> drops = std::make_shared<DropCounts>();
    // The slot of the JACK port it leaves through; -1 while there is none.
    std::atomic<int> slot{-1};
    // Set by the first message when there is no port yet: the bridge thread
    // opens one and connects it.
    std::atomic<bool> portWanted{false};

    // Turns an event list into byte messages on the ring (host time stamps).
    void Push(const MidiServices::EventList& list);
};

enum SlotState : int
{
    kSlotFree = 0,
    kSlotActive = 1,
    kSlotRetiring = 2,
};

// One JACK port of the bridge. The bridge thread fills the fields of a free
// slot, then publishes it by storing kSlotActive; it retires it by storing
// kSlotRetiring and waiting until no cycle can still see it active.
struct PortSlot
{
    std::atomic<int> state{kSlotFree};
    jack_port_t* port = nullptr;
    bool output = false;
    JackOutboundQueue* queue = nullptr; // output slots: the sink's queue
    DropCounts* drops = nullptr;        // where the port's drops count
    std::uint32_t generation = 0;  // tags inbound events, so a reused slot drops a former port's events
    bool named = false;            // bridge thread: the port has a pretty name to remove with it
    // Connections of the port as the server announced them (the port-connect
    // callback counts them; the process callback only reads the count, since
    // asking the server takes a lock and walks the graph on some servers).
    std::atomic<int> connections{0};
    // Ports of ours for a device: the device's port (its uuid; 0 for other
    // ports), and what the server announced of our connection with it, in
    // the order it announced it (the port-connect callback): bit 0 set while
    // connected, the bits above count the times it went. The bridge thread
    // acts on every loss it counts, however the graph looks by the time it
    // gets to it (jackd announces a disconnection before its cycles stop
    // using the old graph, so a query in that gap still shows it).
    std::atomic<std::uint64_t> peer{0};
    std::atomic<std::uint64_t> peerLink{0};
    // The host time the callback first saw the connection with the peer go
    // since the bridge thread last took it (0: not).
    std::atomic<std::uint64_t> peerLostAt{0};
    // Output ports for a device, on jackd: armed once the server confirmed the
    // connection to the graph the cycles run, after which the first cycle
    // whose graph no longer connects the port stamps its host time
    // (graphLostAt, 0: not), the earliest sign that the device stopped
    // hearing us.
    std::atomic<bool> watchGraph{false};
    std::atomic<std::uint64_t> graphLostAt{0};
    // Output slots: keep the queued messages until the port is connected. A
    // connection is announced before the cycles carry it: a loaded jackd
    // switches to the graph that holds it only once the clients caught up,
    // and PipeWire reports a link before it passes data. So the bridge thread
    // confirms the connection with the server first (connectionConfirmed),
    // and the held messages leave one cycle after the first cycle that saw
    // it confirmed; what is written before then reaches nobody.
    std::atomic<bool> holdUntilConnected{false};
    std::atomic<bool> connectionConfirmed{false};
    // Process callback only: cycles run since the confirmed connection was first seen.
    std::atomic<int> connectedCycles{0};
};

struct Shared
{
    std::array<PortSlot, kMaxPortSlots> slots;
    std::atomic<int> slotCount{0}; // slots [0, slotCount) may be in use
    // Incremented at the start and at the end of every cycle: odd while a
    // cycle runs.
    std::atomic<std::uint64_t> cycleSequence{0};
    // Process callback only: the earliest stamp the next cycle's incoming
    // messages may take (FollowOn).
    std::uint64_t inboundFloorTicks = 0;
    // Process callback -> the services thread (InboundDrain); tag = slot |
    // generation << 16. Its consumer side is used only under
    // InboundTable::mutex.
    JackEventRing inbound{kInboundRingBytes};

    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> receivedEvents{0};
    std::atomic<std::uint64_t> sentEvents{0};
    std::atomic<std::uint64_t> droppedEvents{0};
    std::array<std::atomic<std::uint64_t>, kDropKindCount> droppedByKind{};
    // Set with every drop: the bridge thread has news to tell.
    std::atomic<bool> dropsChanged{false};
    // The process callback may ask the server whether a port is connected:
    // jackd's library reads the graph the cycle runs, taking no lock (not
    // so PipeWire's).
    std::atomic<bool> cyclesReadGraph{false};
};

Shared& GetShared();

// Where the events of one of our JACK input ports go.
struct InboundRoute
{
    MidiServices::EndpointRef target = 0; // 0 = nowhere
    bool device = true;                   // a device source (inject) or a virtual destination (send)
    std::uint32_t generation = 0;         // the slot's generation the route is for
    // Events the port took in before this ring position (before the route
    // got its target) reach nobody.
    std::uint64_t firstPosition = 0;
    Midi1Parser parser;
};

// What the services thread needs to hand the inbound ring's events on: the
// route of every input slot. The bridge thread changes a route and the drain
// reads it under the mutex, which the process callback never takes; so once
// the bridge thread has cleared a route, nothing of that port is handed on
// any more.
struct InboundTable
{
    std::mutex mutex;
    std::array<InboundRoute, kMaxPortSlots> routes;
    // The bridge's services output port, for sends to virtual destinations.
    MidiServices::PortRef output = 0;
    // Drain only: the list being filled.
    MidiServices::EventListBuffer list{32768};
};

InboundTable& GetInboundTable();

// The services thread's feed: hands what the process callback queued to the
// services, one list per port and cycle, while the program's command queue
// has room for what it takes. True when events were left in the ring for
// want of room.
bool DrainInbound();

// Wakes the bridge thread; safe in the process callback.
void WakeBridgeThread();
// Bridge thread: waits for a wake-up or the time-out; true when woken.
bool WaitForWake(int timeoutMs);

// The JACK process callback.
int Process(jack_nframes_t frameCount, void* client);
// libjack's thread-start callback: marks the process thread before its first cycle.
void OnProcessThreadStart(void* arg);
// True on the thread libjack runs the process callback on (from its start,
// or its first cycle, to its end).
bool OnProcessThread();

// What libjack reports on the process thread waits for the bridge thread
// (JackBridgeMessages.h); its own messages are no longer than 256 bytes.
using JackMessages = HeldMessages<16, 256>;
inline constexpr std::size_t kHeldMessageBytes = JackMessages::kMessageBytes;
// On the process thread: false when every slot is taken (it is only counted).
bool HoldMessage(const char* message);
// The bridge thread: hands every held message to `handle` in the order they
// were held, then returns how many could not be held since the last call.
std::uint64_t TakeHeldMessages(const std::function<void(const char*)>& handle);

// Closes a client without freezing its server. jackd tells every client of
// each property of a port that goes, the closing one too; once closing has
// stopped the client's notification thread nobody reads those notices, and
// with enough ports that carry properties the server blocks writing them,
// and the close waits for the server for ever. So the client is deactivated,
// and each of `ports` loses its properties and is unregistered while the
// notification thread still reads, and only then is the client closed.
void CloseClientCleanly(jack_client_t* client, std::span<jack_port_t* const> ports);

// Bridge thread: a free slot (growing slotCount), or -1 when all are used.
int AcquireSlot();
// Bridge thread: publishes a filled slot.
void ActivateSlot(int slot);
// Bridge thread: stops the process callback from using the slot and waits
// until a cycle under way has finished with it. The port stays
// registered; the caller unregisters it.
void RetireSlot(int slot);
// Frees a retired slot for reuse.
void FreeSlot(int slot);

std::uint32_t MakeInboundTag(int slot, std::uint32_t generation);

} // namespace Midi::Jack::Detail
