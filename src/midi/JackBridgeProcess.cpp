// The real-time half of the JACK bridge: the process callback, the port slots
// it walks, the sinks that feed its output ports, and where libjack's reports
// on the process thread wait. Nothing the process callback calls takes a lock
// or allocates, and it never asks the server about the graph: what it needs
// to know of connections are atomics.

#include "midi/JackBridgeState.h"
#include "midi/MidiPathThreads.h"
#include "midi/MidiServicesDevices.h"

#include <jack/midiport.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>

namespace Midi::Jack::Detail
{

namespace
{
// Set on libjack's process thread for its life (plain storage: reading and
// writing it neither locks nor allocates).
thread_local bool t_processThread = false;

JackMessages g_heldMessages;

sem_t& WakeSemaphore()
{
    static sem_t* semaphore = [] {
        static sem_t instance;
        sem_init(&instance, 0, 0);
        return &instance;
    }();
    return *semaphore;
}

// Reads of the two clocks further apart than this were held up between them.
constexpr std::int64_t kClockReadSpreadNs = 50'000;
constexpr int kClockReadAttempts = 3;

CycleClock ReadCycleClock(jack_client_t* client, jack_nframes_t frameCount)
{
    jack_nframes_t cycleFrames = 0;
    jack_time_t cycleUs = 0;
    jack_time_t nextUs = 0;
    float periodUs = 0;
    const jack_time_t jackNowUs = jack_get_time();
    if (jack_get_cycle_times(client, &cycleFrames, &cycleUs, &nextUs, &periodUs) != 0 || nextUs <= cycleUs)
    {
        const jack_nframes_t rate = jack_get_sample_rate(client);
        cycleUs = jackNowUs;
        nextUs = cycleUs + (rate > 0 ? static_cast<jack_time_t>(frameCount) * 1000000u / rate : 1000u);
    }
    CycleClock clock;
    // Both clocks are read back to back: their difference maps one onto the
    // other. A loaded machine may hold the thread up between the reads, so
    // the JACK clock is read between two reads of the host clock, and again
    // (a few times at most) while those lie far apart.
    const auto hostNs = [] {
        return static_cast<std::int64_t>(MidiServices::HostTicksToNanoseconds(MidiServices::GetHostTime()));
    };
    std::int64_t offsetNs = 0;
    std::int64_t spreadNs = std::numeric_limits<std::int64_t>::max();
    for (int attempt = 0; attempt < kClockReadAttempts && spreadNs > kClockReadSpreadNs; ++attempt)
    {
        const std::int64_t before = hostNs();
        const jack_time_t jackUs = jack_get_time();
        const std::int64_t after = hostNs();
        if (after - before >= spreadNs)
            continue;
        spreadNs = after - before;
        offsetNs = before + (after - before) / 2 - static_cast<std::int64_t>(jackUs) * 1000;
        clock.hostNowNs = after;
    }
    clock.cycleStartNs = static_cast<std::int64_t>(cycleUs) * 1000 + offsetNs;
    clock.spanNs = std::max<std::int64_t>(1, static_cast<std::int64_t>(nextUs - cycleUs) * 1000);
    clock.frames = frameCount > 0 ? frameCount : 1;
    return clock;
}

void WriteOutput(PortSlot& slot, void* buffer, const CycleClock& clock)
{
    jack_midi_clear_buffer(buffer);
    if (slot.queue == nullptr)
        return;
    const std::size_t written = slot.queue->WriteDue(
        clock,
        [buffer](jack_nframes_t frame, std::span<const std::uint8_t> bytes) {
            // What does not fit is refused here: libjack would report it
            // first, and its report is no business of this thread.
            return bytes.size() <= jack_midi_max_event_size(buffer) &&
                   jack_midi_event_write(buffer, frame, bytes.data(), bytes.size()) == 0;
        },
        [&slot](std::span<const std::uint8_t>) { CountDrop(slot.drops, DropKind::TooLong); });
    if (written > 0)
        GetShared().sentEvents.fetch_add(written, std::memory_order_relaxed);
}

bool ReadInput(Shared& shared, int index, PortSlot& slot, void* buffer, const CycleClock& clock)
{
    bool pushed = false;
    const std::uint32_t count = jack_midi_get_event_count(buffer);
    const std::uint32_t tag = MakeInboundTag(index, slot.generation);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0)
            continue;
        if (shared.inbound.Push(clock.InboundTicks(event.time), tag,
                                std::span<const std::uint8_t>(event.buffer, event.size)))
            pushed = true;
        else
            CountDrop(slot.drops, DropKind::QueueFull);
    }
    return pushed;
}
} // namespace

Shared& GetShared()
{
    static Shared shared;
    return shared;
}

void WakeBridgeThread()
{
    sem_post(&WakeSemaphore());
}

bool WaitForWake(int timeoutMs)
{
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    deadline.tv_sec += timeoutMs / 1000 + deadline.tv_nsec / 1000000000L;
    deadline.tv_nsec %= 1000000000L;
    for (;;)
    {
        if (sem_timedwait(&WakeSemaphore(), &deadline) == 0)
        {
            // One pass serves every wake-up that is already pending.
            while (sem_trywait(&WakeSemaphore()) == 0)
            {
            }
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

void OnProcessThreadStart(void*)
{
    t_processThread = true;
}

bool OnProcessThread()
{
    return t_processThread;
}

bool HoldMessage(const char* message)
{
    // Once a slot is taken the message is made ready, whatever cancels the thread.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    const bool held = g_heldMessages.Hold(message);
    pthread_setcancelstate(cancelState, nullptr);
    return held;
}

std::uint64_t TakeHeldMessages(const std::function<void(const char*)>& handle)
{
    return g_heldMessages.Take(handle);
}

std::uint32_t MakeInboundTag(int slot, std::uint32_t generation)
{
    return static_cast<std::uint32_t>(slot) | (generation << 16);
}

int Process(jack_nframes_t frameCount, void* client)
{
    // libjack stops its process thread with asynchronous cancellation. A
    // cycle cut off midway would leave the cycle count odd for good, and
    // RetireSlot would wait for a cycle that never ends (or, once the next
    // session's cycles count on, take the moments between cycles for cycles).
    // So a cycle always runs to its end; a cancellation that came meanwhile
    // takes effect once it is over. Neither call locks or enters the kernel.
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    t_processThread = true;
    Shared& shared = GetShared();
    shared.cycleSequence.fetch_add(1, std::memory_order_seq_cst);
    PathThreads::NoteProcessCycle();
    const CycleClock clock =
        FollowOn(ReadCycleClock(static_cast<jack_client_t*>(client), frameCount), shared.inboundFloorTicks);
    bool pushed = false;
    const bool watchGraph = shared.cyclesReadGraph.load(std::memory_order_relaxed);
    const int count = shared.slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        PortSlot& slot = shared.slots[static_cast<std::size_t>(i)];
        if (slot.state.load(std::memory_order_seq_cst) != kSlotActive)
            continue;
        void* buffer = jack_port_get_buffer(slot.port, frameCount);
        if (buffer == nullptr)
            continue;
        if (slot.output)
        {
            if (slot.holdUntilConnected.load(std::memory_order_relaxed))
            {
                const bool connected = slot.connections.load(std::memory_order_acquire) > 0 &&
                                       slot.connectionConfirmed.load(std::memory_order_acquire);
                // Not yet, or the first connected cycle: the link may not
                // carry data yet, so the held messages wait one more cycle.
                if (!connected || slot.connectedCycles.fetch_add(1, std::memory_order_relaxed) == 0)
                {
                    if (!connected)
                        slot.connectedCycles.store(0, std::memory_order_relaxed);
                    jack_midi_clear_buffer(buffer);
                    continue;
                }
                slot.holdUntilConnected.store(false, std::memory_order_relaxed);
            }
            if (watchGraph && slot.watchGraph.load(std::memory_order_acquire) &&
                slot.graphLostAt.load(std::memory_order_relaxed) == 0 && jack_port_connected(slot.port) == 0)
                slot.graphLostAt.store(std::max<std::uint64_t>(MidiServices::GetHostTime(), 1),
                                       std::memory_order_release);
            WriteOutput(slot, buffer, clock);
        }
        else
            pushed = ReadInput(shared, i, slot, buffer, clock) || pushed;
    }
    shared.cycles.fetch_add(1, std::memory_order_relaxed);
    shared.cycleSequence.fetch_add(1, std::memory_order_seq_cst);
    // The services thread drains the ring and hands the events on.
    if (pushed)
        MidiServices::WakeServiceThread();
    pthread_setcancelstate(cancelState, nullptr);
    return 0;
}

int AcquireSlot()
{
    Shared& shared = GetShared();
    for (int i = 0; i < kMaxPortSlots; ++i)
    {
        PortSlot& slot = shared.slots[static_cast<std::size_t>(i)];
        if (slot.state.load(std::memory_order_acquire) != kSlotFree || slot.port != nullptr)
            continue;
        ++slot.generation;
        slot.generation &= 0xFFFF;
        if (i >= shared.slotCount.load(std::memory_order_relaxed))
            shared.slotCount.store(i + 1, std::memory_order_release);
        return i;
    }
    return -1;
}

void ActivateSlot(int slot)
{
    GetShared().slots[static_cast<std::size_t>(slot)].state.store(kSlotActive, std::memory_order_seq_cst);
}

void RetireSlot(int index)
{
    Shared& shared = GetShared();
    shared.slots[static_cast<std::size_t>(index)].state.store(kSlotRetiring, std::memory_order_seq_cst);
    const std::uint64_t sequence = shared.cycleSequence.load(std::memory_order_seq_cst);
    if ((sequence & 1u) == 0)
        return; // no cycle under way: the next one sees the slot retired
    // A cycle that may have seen the slot active is running: wait for its
    // end, however long a loaded machine keeps the process thread from
    // finishing it. Giving up early would free the port and its queue under
    // the cycle. It does end: the callback never blocks, asks the server
    // nothing and cannot be cancelled midway.
    for (int spins = 0; shared.cycleSequence.load(std::memory_order_seq_cst) == sequence; ++spins)
    {
        if (spins < 1000)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void FreeSlot(int index)
{
    PortSlot& slot = GetShared().slots[static_cast<std::size_t>(index)];
    slot.port = nullptr;
    slot.queue = nullptr;
    slot.drops = nullptr;
    slot.output = false;
    slot.named = false;
    slot.connections.store(0, std::memory_order_relaxed);
    slot.peer.store(0, std::memory_order_relaxed);
    slot.peerLink.store(0, std::memory_order_relaxed);
    slot.peerLostAt.store(0, std::memory_order_relaxed);
    slot.watchGraph.store(false, std::memory_order_relaxed);
    slot.graphLostAt.store(0, std::memory_order_relaxed);
    slot.holdUntilConnected.store(false, std::memory_order_relaxed);
    slot.connectionConfirmed.store(false, std::memory_order_relaxed);
    slot.connectedCycles.store(0, std::memory_order_relaxed);
    slot.state.store(kSlotFree, std::memory_order_release);
}

void CountDrop(DropCounts* port, DropKind kind)
{
    Shared& shared = GetShared();
    const auto index = static_cast<std::size_t>(kind);
    if (port != nullptr)
        port->counts[index].fetch_add(1, std::memory_order_relaxed);
    shared.droppedByKind[index].fetch_add(1, std::memory_order_relaxed);
    shared.droppedEvents.fetch_add(1, std::memory_order_relaxed);
    shared.dropsChanged.store(true, std::memory_order_release);
}

void OutgoingSink::Push(const MidiServices::EventList& list)
{
    {
        std::lock_guard lock(producerMutex);
        // The encoder's callbacks are built once a list and each captures a
        // single pointer, so they live inside the function objects: a
        // message costs no allocation.
        // A message for as soon as possible keeps the time it came: the port
        // may write nothing for a while yet (it waits to be opened, or for its
        // connection), and what comes after it stamped earlier than the cycle
        // that writes it must not overtake it.
        struct Target
        {
            JackOutboundQueue* queue;
            DropCounts* counts;
            std::uint64_t time;
            std::uint64_t cameAt;
        } target{&queue, drops.get(), 0, MidiServices::GetHostTime()};
        const UmpEncoder::Emit emit = [t = &target](std::span<const std::uint8_t> message) {
            if (!t->queue->Push(t->time, message, t->cameAt))
                CountDrop(t->counts, DropKind::QueueFull);
        };
        const UmpEncoder::Dropped dropped = [counts = target.counts](DropKind kind) { CountDrop(counts, kind); };
        const MidiServices::EventPacket* packet = &list.packet[0];
        for (std::uint32_t i = 0; i < list.numPackets; ++i, packet = MidiServices::EventPacketNext(packet))
        {
            target.time = packet->timeStamp;
            encoder.Encode(std::span<const std::uint32_t>(packet->words, packet->wordCount), emit, dropped);
        }
    }
    if (slot.load(std::memory_order_acquire) < 0 && !portWanted.exchange(true))
        WakeBridgeThread();
}

} // namespace Midi::Jack::Detail
