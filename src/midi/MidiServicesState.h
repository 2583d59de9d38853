#pragma once

// Internal to the MIDI services units: the hub's objects, its delivery queue
// and its service thread. Everything here is guarded by Hub::mutex.

#include "midi/MidiServicesDevices.h"
#include "midi/MidiServicesInspect.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <semaphore.h>

namespace MidiServices::Detail
{

// The receiving end of deliveries: a client's notification handler, an input
// port's or a virtual destination's receive handler. Handlers never change
// after creation; `alive` (under the hub lock) turns false on disposal.
struct Sink
{
    ReceiveHandler receive;
    NotificationHandler notify;
    bool alive = true;
    // Lists go to `receive` on the sender's thread (see DeliverOnSendersThread).
    bool direct = false;
    // Such deliveries under way; disposal waits for them as for the service
    // thread's.
    int directCalls = 0;
};

struct Object
{
    ObjectType type = ObjectType::Client;
    ClientRef owner = 0; // 0 for device endpoints and clients
    bool device = false;
    std::string name;
    std::string displayName;
    std::int32_t uniqueId = 0; // endpoints only
    Protocol protocol = Protocol::Midi2;
    std::shared_ptr<Sink> sink;
    std::vector<std::pair<EndpointRef, void*>> connections; // input ports: source and its reference value
    bool declaresDestinations = false;                       // output ports: DeclareDestinationsInUse was called
    std::vector<std::int32_t> destinationsInUse;             // output ports: their unique ids
    std::vector<CapturedPacket> captured;                   // capturing device destinations
};

// A copy of a sent event list, shared by the deliveries of that send: it
// stays intact for as long as one of them holds it. Its buffer comes from a
// pool and goes back when the last holder lets go, so a send and the
// deliveries it queues allocate nothing once the pool's buffers have grown to
// the lists sent (more lists under way at once than the pool holds take
// buffers from the heap).
class ListCopy
{
public:
    struct Buffer;

    ListCopy() = default;
    ListCopy(const ListCopy& other) noexcept;
    ListCopy(ListCopy&& other) noexcept : m_buffer(std::exchange(other.m_buffer, nullptr)) {}
    ListCopy& operator=(ListCopy other) noexcept
    {
        std::swap(m_buffer, other.m_buffer);
        return *this;
    }
    ~ListCopy();

    explicit operator bool() const { return m_buffer != nullptr; }
    const EventList* List() const;

private:
    explicit ListCopy(Buffer* buffer) : m_buffer(buffer) {}
    friend ListCopy CopyList(const EventList* list);

    Buffer* m_buffer = nullptr;
};

struct Delivery
{
    std::shared_ptr<Sink> sink;
    ListCopy list; // empty for notifications
    void* connectionRef = nullptr;
    Notification notification;
};

// The deliveries waiting for the service thread, first in first out: a ring
// over one buffer that only grows, so queueing and taking allocate nothing
// once it has room for the longest queue seen.
class DeliveryQueue
{
public:
    bool empty() const { return m_size == 0; }
    Delivery& front() { return m_slots[m_head]; }
    void pop_front()
    {
        m_slots[m_head] = Delivery{};
        m_head = (m_head + 1) % m_slots.size();
        --m_size;
    }
    void push_back(Delivery delivery);
    void swap(DeliveryQueue& other) noexcept
    {
        m_slots.swap(other.m_slots);
        std::swap(m_head, other.m_head);
        std::swap(m_size, other.m_size);
    }

private:
    std::vector<Delivery> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

struct FailurePlan
{
    Status status = kNoError;
    int remaining = 0;
};

// An object the hub removed, and when.
struct Removal
{
    ObjectRef object = 0;
    std::uint64_t hostTime = 0;
};

struct Hub
{
    std::mutex mutex;
    std::map<ObjectRef, Object> objects; // by reference, so in creation order
    // The last objects removed (a ring; `removalsMade` counts them all).
    std::array<Removal, kRememberedRemovals> removals{};
    std::size_t removalsMade = 0;
    ObjectRef nextRef = 0x1000;
    std::uint32_t idSequence = 0;

    std::array<FailurePlan, static_cast<std::size_t>(Call::Count)> failures;
    // Lets the event-list calls skip the lock while no failure is planned.
    std::atomic<bool> failuresArmed{false};

    DeliveryQueue queue;
    // The service thread waits for work on a semaphore, not a condition
    // variable: a post takes no lock (so a real-time thread may make it), and
    // one made after the poster let go of the hub never wakes the thread only
    // to have it wait for the lock. Posts are counted: none is lost, and one
    // pass serves all that are pending.
    sem_t wakeSemaphore;
    std::condition_variable progress; // disposers and idle waiters wait for deliveries to end
    const Sink* inFlight = nullptr;
    bool busy = false;
    std::atomic<bool> stopping{false};
    std::thread thread;

    // The outside feed the service thread runs at each wake-up (see
    // SetServiceFeed); `feedMutex` is held while it runs or changes.
    std::mutex feedMutex;
    std::function<bool()> feed;

    Hub();
    ~Hub();
};

Hub& GetHub();

// With the hub locked:
Object* Find(Hub& hub, ObjectRef ref);
Object* FindOfType(Hub& hub, ObjectRef ref, ObjectType type);
bool TakeFailure(Hub& hub, Call call, Status* outStatus);
// Locks the hub itself, and only while a failure is planned.
bool TakeFailureUnlocked(Call call);
bool IsUniqueIdTaken(const Hub& hub, std::int32_t id, ObjectRef except);
std::int32_t NextFreeUniqueId(Hub& hub);
ObjectRef AddObject(Hub& hub, Object object);
// Queues the delivery for the service thread, or, for a direct sink, keeps
// it for RunDirectDeliveries on this thread. Inside a WakeAfterUnlock scope
// the service thread is woken when the scope ends, else at once.
void Enqueue(Hub& hub, Delivery delivery);
// Starts the service thread if it is not running yet.
void EnsureServiceThread(Hub& hub);

// Declared before the hub's lock is taken (so it ends after the lock is
// released): the service thread is woken once, when the outermost such scope
// of this thread ends, if something was queued for it meanwhile. A thread
// woken while its waker still holds the hub would at once wait for it.
class WakeAfterUnlock
{
public:
    explicit WakeAfterUnlock(Hub& hub);
    ~WakeAfterUnlock();
    WakeAfterUnlock(const WakeAfterUnlock&) = delete;
    WakeAfterUnlock& operator=(const WakeAfterUnlock&) = delete;

private:
    Hub& m_hub;
};
// Without the hub lock, after a send: hands this thread's kept deliveries to
// their direct sinks.
void RunDirectDeliveries(Hub& hub);
void NotifyClients(Hub& hub, NotificationKind kind, ObjectRef object, ObjectType type, Property property);
void DropConnectionsTo(Hub& hub, EndpointRef source);
// Delivers a copy of the list to every input port connected to `source`.
void DeliverFromSource(Hub& hub, EndpointRef source, const ListCopy& list);
// Hands the list to a destination: its handler, or its capture.
void DeliverToDestination(Hub& hub, Object& destination, const EventList* list, const ListCopy& copy);
// Marks the sinks dead and waits for a delivery to one of them under way,
// unless the caller is that delivery.
void RetireSinks(Hub& hub, std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Sink>>& sinks);
bool OnServiceThread(const Hub& hub);

ListCopy CopyList(const EventList* list); // empty when malformed

void ResetHostClock();

} // namespace MidiServices::Detail
