// Messages on their way out of one JACK output port, and the clock of the
// cycle that writes them.
//
// Producers queue messages in the order they send them, each with the host
// time it is due (0: as soon as possible, with the time it came where the
// producer knows it). Once per cycle the process
// callback takes in what was queued and writes every message whose time
// falls in the cycle, earliest first (equal times, and times less than a
// frame apart, in the order they came), so a live message queued behind one
// timed ahead (an arpeggiator's next step, say) leaves in its own cycle
// instead of waiting for the other. The messages stay in the ring where they
// were written; the callback keeps a fixed heap of their positions, so it
// never copies, locks or allocates.
#pragma once

#include "midi/JackEventRing.h"
#include "midi/MidiServices.h"

#include <jack/types.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Midi::Jack
{

// Messages timed further ahead than this are taken to come from a clock the
// bridge cannot map (a test's fake host clock, say) and leave at once rather
// than block their port.
inline constexpr std::int64_t kLongestHoldNs = 2'000'000'000;

// One JACK cycle in host nanoseconds.
struct CycleClock
{
    std::int64_t cycleStartNs = 0; // host nanoseconds of the first frame of this cycle
    std::int64_t spanNs = 1;       // host nanoseconds the cycle covers
    std::int64_t hostNowNs = 0;
    jack_nframes_t frames = 1;
    // No message that comes in is stamped earlier than this (see FollowOn).
    std::uint64_t inboundFloorTicks = 0;

    // The host time (in ticks) of a frame of this cycle, for what comes in.
    // Never more than a cycle past the moment the callback runs: a cycle
    // estimate read far ahead (the thread held up between the clocks' reads)
    // would stamp messages for a time still to come, and their way out would
    // hold them back until then, behind what follows them.
    std::uint64_t InboundTicks(jack_nframes_t frame) const
    {
        const std::int64_t ns =
            std::min(cycleStartNs + static_cast<std::int64_t>(frame) * spanNs / frames, hostNowNs + spanNs);
        return std::max(MidiServices::NanosecondsToHostTicks(static_cast<std::uint64_t>(ns > 0 ? ns : 0)), inboundFloorTicks);
    }

    // The frame of this cycle for a message due at host nanoseconds `ns`: one
    // period after its time, so a message that came in at frame f leaves at
    // frame f of the next cycle; 0 for one that is late. -1: not yet.
    std::int64_t OutboundFrame(std::int64_t ns) const
    {
        const std::int64_t frame = (ns - (cycleStartNs - spanNs)) * static_cast<std::int64_t>(frames) / spanNs;
        if (frame < 0)
            return 0;
        return frame < static_cast<std::int64_t>(frames) ? frame : -1;
    }
};

// The clock of a cycle whose incoming messages are stamped no earlier than
// the last frame of the cycle before (`floorTicks`, updated; 0 before the
// first cycle). The cycle times JACK estimates and the reading of the host
// clock beside them wobble from cycle to cycle, and a cycle put a little
// early would stamp its first messages before the last ones of the cycle
// before; outgoing messages leave in time order, so the two would swap places
// on their way out (a note-off overtaking its note-on). Only the stamps are
// held back, never the cycle itself, so one badly read clock costs at most
// its own error and is not carried on.
inline CycleClock FollowOn(CycleClock clock, std::uint64_t& floorTicks)
{
    clock.inboundFloorTicks = floorTicks;
    floorTicks = clock.InboundTicks(clock.frames - 1);
    return clock;
}

class JackOutboundQueue
{
public:
    // Messages taken in and waiting for their cycle; what is queued beyond
    // them waits in the ring, in the order it came.
    static constexpr std::size_t kMaxPending = 1024;

    explicit JackOutboundQueue(std::size_t ringBytes) : m_ring(ringBytes) {}

    JackOutboundQueue(const JackOutboundQueue&) = delete;
    JackOutboundQueue& operator=(const JackOutboundQueue&) = delete;

    // Producer side (one producer at a time). `hostTicks` 0: as soon as
    // possible; `cameAtTicks` then says when it came (host ticks; 0: when the
    // cycle takes it in). False when the ring is full.
    bool Push(std::uint64_t hostTicks, std::span<const std::uint8_t> bytes, std::uint64_t cameAtTicks = 0)
    {
        if (hostTicks == 0 && cameAtTicks != 0)
            return m_ring.Push(cameAtTicks, kCameAt, bytes);
        return m_ring.Push(hostTicks, 0, bytes);
    }

    // Any thread: a mark after every message queued so far, and whether every
    // message queued before a mark has left (written, or dropped as too long).
    std::uint64_t QueuedMark() const { return m_ring.WritePosition(); }
    bool LeftUpTo(std::uint64_t mark) const { return m_ring.TakenPosition() >= mark; }

    // Consumer side, once per cycle: writes the messages due in this cycle,
    // earliest first, with `write(frame, bytes)`, which answers whether the
    // buffer took the message. One that an empty buffer refuses is too large
    // ever to leave: it is dropped and handed to `tooLarge(bytes)`. When a
    // buffer fills up, the rest waits for the next cycle. Returns the number
    // of messages written.
    template <typename Write, typename TooLarge>
    std::size_t WriteDue(const CycleClock& clock, Write&& write, TooLarge&& tooLarge)
    {
        std::size_t written = 0;
        jack_nframes_t last = 0;
        for (;;)
        {
            // Room in the heap takes in more of what waits in the ring.
            TakeIn(clock);
            if (m_count == 0)
                break;
            const Pending& next = m_heap[0];
            const std::int64_t frame = next.asap ? 0 : clock.OutboundFrame(next.dueNs);
            if (frame < 0)
                break; // the earliest is not due yet, so none is
            // JACK wants the events of a buffer in time order.
            const jack_nframes_t at = std::max(last, static_cast<jack_nframes_t>(frame));
            const JackEventRing::Event event = m_ring.At(next.position);
            if (!write(at, event.bytes))
            {
                if (written > 0)
                    break; // the buffer is full: the rest waits for the next cycle
                tooLarge(event.bytes);
            }
            else
            {
                ++written;
                last = at;
            }
            m_ring.Release(next.position);
            PopEarliest();
        }
        return written;
    }

private:
    // The tag of a message for as soon as possible whose ring time is when
    // it came.
    static constexpr std::uint32_t kCameAt = 1;

    struct Pending
    {
        std::int64_t dueNs = 0;
        std::uint64_t order = 0; // queue order, for equal times
        std::uint64_t position = 0;
        bool asap = false;
    };

    static bool Before(const Pending& a, const Pending& b)
    {
        return a.dueNs != b.dueNs ? a.dueNs < b.dueNs : a.order < b.order;
    }

    // Moves what was queued since the last cycle into the heap. A message
    // for as soon as possible counts as due when it came (or now, where that
    // is not known): it goes after what was due before it came (a note-off
    // timed a moment ago still precedes a live note-on of the same key) and
    // before anything timed later, however long the port held its messages
    // or waited to be opened.
    void TakeIn(const CycleClock& clock)
    {
        JackEventRing::Event event;
        std::uint64_t position = 0;
        while (m_count < kMaxPending && m_ring.Scan(event, position))
        {
            Pending pending;
            pending.position = position;
            pending.order = m_nextOrder++;
            const auto ns = event.time != 0 ? static_cast<std::int64_t>(MidiServices::HostTicksToNanoseconds(event.time)) : 0;
            const bool cameAt = event.tag == kCameAt;
            pending.asap = cameAt || event.time == 0 || ns - clock.hostNowNs > kLongestHoldNs;
            pending.dueNs = cameAt ? std::min(ns, clock.hostNowNs) : pending.asap ? clock.hostNowNs : ns;
            // One due less than a frame before the message queued ahead of it
            // keeps its place behind that one: a note-off stamped a tick after
            // its note-on must not go out after the next key's note-on of the
            // same frame. Only a message timed clearly ahead (an arpeggiator's
            // step) is passed.
            const std::int64_t frameNs = std::max<std::int64_t>(1, clock.spanNs / clock.frames);
            if (m_takenAny && pending.dueNs < m_lastDueNs && m_lastDueNs - pending.dueNs < frameNs)
                pending.dueNs = m_lastDueNs;
            m_lastDueNs = pending.dueNs;
            m_takenAny = true;
            std::size_t at = m_count++;
            while (at > 0 && Before(pending, m_heap[(at - 1) / 2]))
            {
                m_heap[at] = m_heap[(at - 1) / 2];
                at = (at - 1) / 2;
            }
            m_heap[at] = pending;
        }
    }

    void PopEarliest()
    {
        const Pending last = m_heap[--m_count];
        std::size_t at = 0;
        for (;;)
        {
            std::size_t child = at * 2 + 1;
            if (child >= m_count)
                break;
            if (child + 1 < m_count && Before(m_heap[child + 1], m_heap[child]))
                ++child;
            if (!Before(m_heap[child], last))
                break;
            m_heap[at] = m_heap[child];
            at = child;
        }
        m_heap[at] = last;
    }

    JackEventRing m_ring;
    std::array<Pending, kMaxPending> m_heap{};
    std::size_t m_count = 0;
    std::uint64_t m_nextOrder = 0;
    std::int64_t m_lastDueNs = 0; // the due time of the message taken in last
    bool m_takenAny = false;
};

} // namespace Midi::Jack
