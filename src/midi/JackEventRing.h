// A single-producer, single-consumer ring of timed byte messages: how MIDI
// crosses between the JACK process callback and the bridge's other threads.
// Neither side blocks, locks or allocates once the ring exists; a full ring
// refuses the message. Each record is a 16-byte header (time, tag, size) and
// its bytes, padded to 8; a record that would wrap is written at the start
// and the space before the end is skipped.
//
// The consumer takes messages either in order (Peek and Pop) or, on a ring
// used only that way, in any order (Scan, At and Release): scanned messages
// stay where they are until released, and the space of released ones at the
// oldest end goes back to the producer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

namespace Midi::Jack
{

class JackEventRing
{
public:
    struct Event
    {
        std::uint64_t time = 0;
        std::uint32_t tag = 0;
        std::span<const std::uint8_t> bytes;
    };

    // `capacityBytes` is rounded up to a power of two of at least 64.
    explicit JackEventRing(std::size_t capacityBytes)
    {
        std::size_t capacity = 64;
        while (capacity < capacityBytes)
            capacity *= 2;
        m_capacity = capacity;
        // Left uninitialised (every byte read was written first), so the
        // pages of a large ring cost memory only once messages use them.
        m_words.reset(new std::uint64_t[capacity / 8]);
    }

    JackEventRing(const JackEventRing&) = delete;
    JackEventRing& operator=(const JackEventRing&) = delete;

    std::size_t Capacity() const { return m_capacity; }

    // Producer side. False when the message does not fit now.
    bool Push(std::uint64_t time, std::uint32_t tag, std::span<const std::uint8_t> bytes)
    {
        if (bytes.size() > m_capacity / 2)
            return false;
        const std::size_t need = kHeaderBytes + Padded(bytes.size());
        std::uint64_t head = m_head.load(std::memory_order_relaxed);
        const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t offset = static_cast<std::size_t>(head % m_capacity);
        const std::size_t toEnd = m_capacity - offset;
        const std::size_t skip = need > toEnd ? toEnd : 0;
        if ((head - tail) + skip + need > m_capacity)
            return false;
        if (skip != 0)
        {
            if (toEnd >= kHeaderBytes)
                WriteHeader(offset, 0, 0, kSkipMarker);
            head += skip;
        }
        const std::size_t at = static_cast<std::size_t>(head % m_capacity);
        WriteHeader(at, time, tag, static_cast<std::uint32_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(Bytes() + at + kHeaderBytes, bytes.data(), bytes.size());
        m_head.store(head + need, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest message, left in the ring until Pop.
    bool Peek(Event& out)
    {
        std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        for (;;)
        {
            if (tail == head)
                return false;
            const std::size_t offset = static_cast<std::size_t>(tail % m_capacity);
            const std::size_t toEnd = m_capacity - offset;
            std::uint32_t size = kSkipMarker;
            if (toEnd >= kHeaderBytes)
                std::memcpy(&size, Bytes() + offset + 12, sizeof size);
            if (size == kSkipMarker)
            {
                tail += toEnd;
                m_tail.store(tail, std::memory_order_release);
                continue;
            }
            std::memcpy(&out.time, Bytes() + offset, sizeof out.time);
            std::memcpy(&out.tag, Bytes() + offset + 8, sizeof out.tag);
            out.bytes = std::span<const std::uint8_t>(Bytes() + offset + kHeaderBytes, size);
            m_peekedBytes = kHeaderBytes + Padded(size);
            return true;
        }
    }

    // Consumer side: where the message Peek returned starts. Positions count
    // every byte ever written and never wrap, so they order the messages.
    std::uint64_t ReadPosition() const { return m_tail.load(std::memory_order_relaxed); }

    // Any thread: where the next message will be written; every message
    // written so far lies before it.
    std::uint64_t WritePosition() const { return m_head.load(std::memory_order_acquire); }

    // Any thread: every message written before this position has been taken
    // out (popped, or released with every message before it).
    std::uint64_t TakenPosition() const { return m_tail.load(std::memory_order_acquire); }

    // Consumer side: drops the message Peek returned.
    void Pop()
    {
        if (m_peekedBytes == 0)
            return;
        m_tail.store(m_tail.load(std::memory_order_relaxed) + m_peekedBytes, std::memory_order_release);
        m_peekedBytes = 0;
    }

    // Consumer side: drops everything queued.
    void Clear()
    {
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        m_scan = head;
        m_tail.store(head, std::memory_order_release);
        m_peekedBytes = 0;
    }

    // Consumer side, in any order: the next message not scanned yet, and its
    // position; it stays in the ring until Release.
    bool Scan(Event& out, std::uint64_t& position)
    {
        const std::uint64_t head = m_head.load(std::memory_order_acquire);
        for (;;)
        {
            if (m_scan == head)
                return false;
            const std::size_t offset = static_cast<std::size_t>(m_scan % m_capacity);
            const std::uint32_t size = SizeAt(offset);
            if (size == kSkipMarker)
            {
                m_scan += m_capacity - offset;
                continue;
            }
            position = m_scan;
            out = At(position);
            m_scan += kHeaderBytes + Padded(size);
            return true;
        }
    }

    // Consumer side: the message at a position Scan gave and not released.
    Event At(std::uint64_t position) const
    {
        const std::size_t offset = static_cast<std::size_t>(position % m_capacity);
        Event event;
        std::memcpy(&event.time, Bytes() + offset, sizeof event.time);
        std::memcpy(&event.tag, Bytes() + offset + 8, sizeof event.tag);
        event.bytes = std::span<const std::uint8_t>(Bytes() + offset + kHeaderBytes, SizeAt(offset) & ~kReleased);
        return event;
    }

    // Consumer side: done with the scanned message at `position`. The space
    // of the oldest messages, once all of them are released, is free again.
    void Release(std::uint64_t position)
    {
        const std::size_t at = static_cast<std::size_t>(position % m_capacity);
        const std::uint32_t released = SizeAt(at) | kReleased;
        std::memcpy(Bytes() + at + 12, &released, sizeof released);
        std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
        while (tail != m_scan)
        {
            const std::size_t offset = static_cast<std::size_t>(tail % m_capacity);
            const std::uint32_t size = SizeAt(offset);
            if (size == kSkipMarker)
                tail += m_capacity - offset;
            else if ((size & kReleased) != 0)
                tail += kHeaderBytes + Padded(size & ~kReleased);
            else
                break;
        }
        m_tail.store(tail, std::memory_order_release);
    }

private:
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::uint32_t kSkipMarker = 0xFFFFFFFFu;
    // Set in the size of a released record (sizes stay below half the ring).
    static constexpr std::uint32_t kReleased = 0x80000000u;

    // The size field of the record at `offset`; a skip marker where no header
    // fits before the end.
    std::uint32_t SizeAt(std::size_t offset) const
    {
        std::uint32_t size = kSkipMarker;
        if (m_capacity - offset >= kHeaderBytes)
            std::memcpy(&size, Bytes() + offset + 12, sizeof size);
        return size;
    }

    static std::size_t Padded(std::size_t size) { return (size + 7) & ~std::size_t{7}; }

    std::uint8_t* Bytes() { return reinterpret_cast<std::uint8_t*>(m_words.get()); }
    const std::uint8_t* Bytes() const { return reinterpret_cast<const std::uint8_t*>(m_words.get()); }

    void WriteHeader(std::size_t at, std::uint64_t time, std::uint32_t tag, std::uint32_t size)
    {
        std::memcpy(Bytes() + at, &time, sizeof time);
        std::memcpy(Bytes() + at + 8, &tag, sizeof tag);
        std::memcpy(Bytes() + at + 12, &size, sizeof size);
    }

    std::size_t m_capacity = 0;
    std::unique_ptr<std::uint64_t[]> m_words;
    alignas(64) std::atomic<std::uint64_t> m_head{0};
    alignas(64) std::atomic<std::uint64_t> m_tail{0};
    std::size_t m_peekedBytes = 0; // consumer only
    std::uint64_t m_scan = 0;      // consumer only: where Scan goes on
};

} // namespace Midi::Jack
