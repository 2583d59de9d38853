// The hub's service thread: it hands event lists and notifications to their
// handlers one at a time, always with the hub unlocked.

#include "midi/MidiServicesState.h"

#include "app/Platform.h"
#include "engine/BackendWorker.h"
#include "midi/MidiPathThreads.h"

#include <pthread.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace MidiServices::Detail
{

namespace
{
// How soon a feed that left work behind is run again without a wake-up.
constexpr long kFeedRetryNs = 1'000'000;

// Waits for a post (at most until the retry is due when one is wanted) and
// takes every other post already made: one pass serves them all.
void WaitForWork(Hub& hub, bool retrySoon)
{
    if (retrySoon)
    {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += kFeedRetryNs;
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000L;
        deadline.tv_nsec %= 1'000'000'000L;
        while (sem_clockwait(&hub.wakeSemaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }
    }
    else
    {
        while (sem_wait(&hub.wakeSemaphore) != 0 && errno == EINTR)
        {
        }
    }
    while (sem_trywait(&hub.wakeSemaphore) == 0)
    {
    }
}

// Runs the outside feed, with the hub unlocked; true when it wants to run
// again soon. The pass counts as busy for WaitUntilIdle from here until
// DeliverQueued has handed on what the feed queued.
bool RunFeed(Hub& hub)
{
    std::lock_guard feedLock(hub.feedMutex);
    if (!hub.feed)
        return false;
    {
        std::lock_guard lock(hub.mutex);
        hub.busy = true;
    }
    bool retry = false;
    try
    {
        retry = hub.feed();
    }
    catch (...)
    {
        // A throwing feed must not take the hub down with it.
    }
    return retry;
}

// Hands the queued deliveries to their handlers one at a time, with the hub
// unlocked, until the queue is empty.
void DeliverQueued(Hub& hub)
{
    std::unique_lock lock(hub.mutex);
    while (!hub.queue.empty() && !hub.stopping.load(std::memory_order_relaxed))
    {
        Delivery delivery = std::move(hub.queue.front());
        hub.queue.pop_front();
        const bool deliver = delivery.sink->alive;
        if (deliver)
            hub.inFlight = delivery.sink.get();
        hub.busy = true;
        lock.unlock();

        if (deliver)
        {
            try
            {
                if (delivery.list)
                    delivery.sink->receive(*delivery.list.List(), delivery.connectionRef);
                else
                    delivery.sink->notify(delivery.notification);
            }
            catch (...)
            {
                // A throwing handler must not take the hub down with it.
            }
        }
        // Handlers and their captures are released with the hub unlocked.
        delivery = Delivery{};

        lock.lock();
        hub.inFlight = nullptr;
        hub.busy = false;
        hub.progress.notify_all();
    }
    // Idle waiters learn that the queue is empty (a feed's run ends here too).
    hub.busy = false;
    hub.progress.notify_all();
}

void ServiceLoop(Hub* hub)
{
    pthread_setname_np(pthread_self(), "MIDI Services");
    // The worker's priority (where the system grants it): the worker woken
    // at the end of a pass then waits for this thread to sleep instead of
    // taking the processor from it for the last steps of the pass.
    Tavrin::Platform::SetCurrentThreadHighPriority();
    Midi::PathThreads::Join(Midi::PathThreads::Role::Services);
    bool retrySoon = false;
    for (;;)
    {
        WaitForWork(*hub, retrySoon);
        if (hub->stopping.load())
        {
            Midi::PathThreads::Leave(Midi::PathThreads::Role::Services);
            return;
        }
        // What the pass hands the program's worker wakes it once, at the
        // pass's end, when this thread is about to wait again.
        const BackendWakePass pass;
        retrySoon = RunFeed(*hub);
        DeliverQueued(*hub);
    }
}

thread_local int t_wakeDeferrals = 0;
thread_local bool t_wakeOwed = false;
} // namespace

Hub::Hub()
{
    sem_init(&wakeSemaphore, 0, 0);
}

Hub::~Hub()
{
    stopping = true;
    sem_post(&wakeSemaphore);
    if (thread.joinable())
        thread.join();
    sem_destroy(&wakeSemaphore);
}

Hub& GetHub()
{
    static Hub hub;
    return hub;
}

void EnsureServiceThread(Hub& hub)
{
    if (!hub.thread.joinable())
        hub.thread = std::thread(ServiceLoop, &hub);
}

WakeAfterUnlock::WakeAfterUnlock(Hub& hub) : m_hub(hub)
{
    ++t_wakeDeferrals;
}

WakeAfterUnlock::~WakeAfterUnlock()
{
    if (--t_wakeDeferrals == 0 && t_wakeOwed)
    {
        t_wakeOwed = false;
        sem_post(&m_hub.wakeSemaphore);
    }
}

bool OnServiceThread(const Hub& hub)
{
    return hub.thread.get_id() == std::this_thread::get_id();
}

namespace
{
// The direct deliveries a send of this thread made, run once the hub is
// unlocked, and the sinks this thread is delivering to right now.
thread_local std::vector<Delivery> t_direct;
thread_local std::vector<const Sink*> t_delivering;
} // namespace

void Enqueue(Hub& hub, Delivery delivery)
{
    if (!delivery.sink || !delivery.sink->alive)
        return;
    if (delivery.list ? !delivery.sink->receive : !delivery.sink->notify)
        return;
    if (delivery.list && delivery.sink->direct)
    {
        ++delivery.sink->directCalls;
        t_direct.push_back(std::move(delivery));
        return;
    }
    hub.queue.push_back(std::move(delivery));
    EnsureServiceThread(hub);
    // The service thread itself looks at the queue again before it waits.
    if (OnServiceThread(hub))
        return;
    if (t_wakeDeferrals > 0)
        t_wakeOwed = true;
    else
        sem_post(&hub.wakeSemaphore);
}

void RunDirectDeliveries(Hub& hub)
{
    while (!t_direct.empty())
    {
        // A handler may send in turn: its deliveries collect anew meanwhile.
        std::vector<Delivery> running;
        running.swap(t_direct);
        const std::size_t delivering = t_delivering.size();
        for (const Delivery& delivery : running)
            t_delivering.push_back(delivery.sink.get());
        for (const Delivery& delivery : running)
        {
            {
                // A sink retired since the send hears nothing more.
                std::lock_guard lock(hub.mutex);
                if (!delivery.sink->alive)
                    continue;
            }
            try
            {
                delivery.sink->receive(*delivery.list.List(), delivery.connectionRef);
            }
            catch (...)
            {
                // A throwing handler must not take the sender with it.
            }
        }
        {
            std::lock_guard lock(hub.mutex);
            for (const Delivery& delivery : running)
                --delivery.sink->directCalls;
            t_delivering.resize(delivering);
        }
        hub.progress.notify_all();
        // Handlers and their captures are released with the hub unlocked;
        // the buffer serves the next send unless one made meanwhile took
        // another.
        running.clear();
        if (t_direct.empty())
            t_direct.swap(running);
    }
}

void RetireSinks(Hub& hub, std::unique_lock<std::mutex>& lock, const std::vector<std::shared_ptr<Sink>>& sinks)
{
    for (const auto& sink : sinks)
        if (sink)
            sink->alive = false;
    // Direct deliveries under way on other threads end first (one on this
    // thread is the caller itself, and is not waited for).
    const auto directElsewhere = [&] {
        return std::any_of(sinks.begin(), sinks.end(), [&](const std::shared_ptr<Sink>& sink) {
            if (!sink)
                return false;
            // This thread's own: those of the round it is in, and those it
            // will run after (they find the sink retired).
            const auto mine = std::count(t_delivering.begin(), t_delivering.end(), sink.get()) +
                              std::count_if(t_direct.begin(), t_direct.end(),
                                            [&](const Delivery& delivery) { return delivery.sink == sink; });
            return sink->directCalls > mine;
        });
    };
    hub.progress.wait(lock, [&] { return !directElsewhere(); });
    if (OnServiceThread(hub))
        return; // the delivery under way is the caller itself
    hub.progress.wait(lock, [&] {
        return std::none_of(sinks.begin(), sinks.end(),
                            [&](const std::shared_ptr<Sink>& sink) { return sink && sink.get() == hub.inFlight; });
    });
}

void DeliveryQueue::push_back(Delivery delivery)
{
    if (m_size == m_slots.size())
    {
        std::vector<Delivery> grown(std::max<std::size_t>(16, m_slots.size() * 2));
        for (std::size_t i = 0; i < m_size; ++i)
            grown[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots.swap(grown);
        m_head = 0;
    }
    m_slots[(m_head + m_size) % m_slots.size()] = std::move(delivery);
    ++m_size;
}

void DeliverFromSource(Hub& hub, EndpointRef source, const ListCopy& list)
{
    for (auto& [ref, object] : hub.objects)
    {
        if (object.type != ObjectType::InputPort)
            continue;
        for (const auto& [connected, connectionRef] : object.connections)
            if (connected == source)
                Enqueue(hub, Delivery{object.sink, list, connectionRef, {}});
    }
}

void DeliverToDestination(Hub& hub, Object& destination, const EventList* list, const ListCopy& copy)
{
    if (destination.sink)
    {
        Enqueue(hub, Delivery{destination.sink, copy, nullptr, {}});
        return;
    }
    if (destination.device)
    {
        auto packets = EventListPackets(list);
        destination.captured.insert(destination.captured.end(), std::make_move_iterator(packets.begin()),
                                    std::make_move_iterator(packets.end()));
    }
}

void NotifyClients(Hub& hub, NotificationKind kind, ObjectRef object, ObjectType type, Property property)
{
    if (kind == NotificationKind::ObjectRemoved)
        hub.removals[hub.removalsMade++ % hub.removals.size()] = Removal{object, GetHostTime()};
    const Notification specific{kind, object, type, property};
    const Notification setupChanged{NotificationKind::SetupChanged, 0, ObjectType::Source, Property::Name};
    for (auto& [ref, client] : hub.objects)
    {
        if (client.type != ObjectType::Client)
            continue;
        Enqueue(hub, Delivery{client.sink, {}, nullptr, specific});
        Enqueue(hub, Delivery{client.sink, {}, nullptr, setupChanged});
    }
}

} // namespace MidiServices::Detail

namespace MidiServices
{

bool WaitUntilIdle()
{
    auto& hub = Detail::GetHub();
    std::unique_lock lock(hub.mutex);
    if (Detail::OnServiceThread(hub))
        return false;
    hub.progress.wait(lock, [&] { return hub.queue.empty() && !hub.busy; });
    return true;
}

void SetServiceFeed(std::function<bool()> feed)
{
    auto& hub = Detail::GetHub();
    std::function<bool()> old;
    {
        std::lock_guard feedLock(hub.feedMutex);
        old = std::exchange(hub.feed, std::move(feed));
        std::lock_guard lock(hub.mutex);
        Detail::EnsureServiceThread(hub);
    }
    // What was posted before the feed existed is looked at now.
    WakeServiceThread();
}

void WakeServiceThread()
{
    sem_post(&Detail::GetHub().wakeSemaphore);
}

} // namespace MidiServices
