#pragma once

// The outside world of the MIDI services: "device" sources and destinations
// that belong to no client, the way tests and a bridge to real MIDI feed the
// hub and see what leaves it. Also the controls tests need: failing the next
// call of a kind, waiting for deliveries, and a fake host clock.

#include "midi/MidiServices.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MidiServices
{

struct DeviceEndpointInfo
{
    std::string name;
    std::string displayName; // may stay empty
    std::int32_t uniqueId = 0; // 0 = let the hub choose; a re-plugged device passes its old id
};

// Adding, removing and renaming notify every client. A unique id that is
// taken by a live endpoint is refused with kIdNotUnique.
Status AddDeviceSource(const DeviceEndpointInfo& info, EndpointRef* outSource);
// Without a handler, lists that reach the destination are captured for
// TakeCapturedPackets at the moment they are sent; with one, they are handed
// to it on the service thread (connectionRef null).
Status AddDeviceDestination(const DeviceEndpointInfo& info, ReceiveHandler handler, EndpointRef* outDestination);
// `departedAt`: the host time of the earliest sign that the device went, when
// its remover noticed that only later (0: it goes now); GetRemovalTime tells
// it, so a sender knows from when on what it sent may not have arrived.
Status RemoveDevice(EndpointRef device, std::uint64_t departedAt = 0);
Status RenameDevice(EndpointRef device, std::string_view name, std::string_view displayName);

// From now on, lists for this input port or destination reach its handler
// at once on the thread that sends them - never under the hub's lock, and
// possibly on several threads at the same time - instead of on the service
// thread; its disposal still waits for deliveries under way. For a bridge
// whose handler only queues the lists for its own real-time side, so that a
// message leaves without one more thread switch. Not for handlers that may
// block or that need the service thread's order among other ports.
Status DeliverOnSendersThread(ObjectRef inputPortOrDestination);

// Delivers the list to every input port connected to the device source, each
// with its own connection reference.
Status InjectEventList(EndpointRef deviceSource, const EventList* list);

// A feed from outside the program's threads that the service thread drains
// itself, so that what a real-time thread receives reaches the handlers with
// one thread switch: the real-time side queues what it receives and calls
// WakeServiceThread; at each wake-up the service thread runs the feed (with
// the hub unlocked, before the deliveries queued so far), which hands the
// lists on with InjectEventList or SendEventList; their deliveries follow at
// once on the same thread. The feed returns true when it left work behind
// (say, because the receiver had no room for it): it then runs again within
// about a millisecond without a wake-up. One feed at a time; null removes it.
// Setting waits for a run under way to end, so it must not be called from the
// feed itself.
void SetServiceFeed(std::function<bool()> feed);
// Lock-free and without allocation: safe in a real-time callback.
void WakeServiceThread();

// What was sent to a capturing device destination since the last call.
std::vector<CapturedPacket> TakeCapturedPackets(EndpointRef deviceDestination);

// The calls that can be made to fail.
enum class Call
{
    CreateClient,
    CreateInputPort,
    CreateOutputPort,
    ConnectSource,
    CreateVirtualSource,
    CreateVirtualDestination,
    GetIntegerProperty,
    GetStringProperty,
    SetIntegerProperty,
    EventListInit, // fails by returning no packet
    EventListAdd,  // fails by returning no packet
    SendEventList,
    ReceivedEventList,
    Count,
};

// The next `times` calls of the kind fail with `status` (non-zero) and do
// nothing else. Replaces an earlier plan for the same kind.
void FailNextCall(Call call, Status status, int times = 1);

// Blocks until no delivery is queued or under way. Returns false at once when
// called from a handler (which would wait for itself).
bool WaitUntilIdle();

// A fake host clock for tests; a null clock returns to the real one (which
// still honours the time base).
void SetHostClockForTesting(std::uint64_t (*clock)());
void SetHostTimeBaseForTesting(HostTimeBase timeBase);

// Disposes every object, drops queued deliveries (waiting for one under way),
// clears failure plans and the unique-id sequence, and restores the real host
// clock. Object references are never reused, so stale ones stay invalid.
void ResetForTesting();

} // namespace MidiServices
