// The buffers of list copies: a fixed pool the hub hands out and takes back,
// so sending a list and queueing its deliveries allocate nothing once the
// pool's buffers have grown to the lists sent.

#include "midi/MidiServicesState.h"

#include <array>
#include <atomic>
#include <cstring>

namespace MidiServices::Detail
{

struct ListCopy::Buffer
{
    std::atomic<std::uint32_t> holders{0};
    std::vector<std::uint64_t> words;
    // The buffer's place in the pool, or -1 for one made because the pool
    // was empty (deleted when let go).
    std::int32_t slot = -1;
    // While the buffer is free: the free buffer below it, or -1.
    std::atomic<std::int32_t> nextFree{-1};
};

namespace
{
// More lists than this under way at once (queued deliveries hold theirs)
// take buffers from the heap.
constexpr std::int32_t kPooledLists = 64;

// The free buffers form a stack linked through their slots. Its top is one
// word: the top slot plus one (0 when empty) and a tag that changes with
// every push and pop, so a pop that read a top which was taken and put back
// meanwhile fails its exchange instead of linking a stale successor.
struct ListPool
{
    std::array<ListCopy::Buffer, kPooledLists> buffers;
    std::atomic<std::uint64_t> top{0};

    ListPool()
    {
        for (std::int32_t i = 0; i < kPooledLists; ++i)
        {
            buffers[static_cast<std::size_t>(i)].slot = i;
            buffers[static_cast<std::size_t>(i)].nextFree.store(i - 1, std::memory_order_relaxed);
        }
        top.store(Top(0, kPooledLists - 1), std::memory_order_release);
    }

    static std::uint64_t Top(std::uint64_t tag, std::int32_t slot)
    {
        return (tag << 32) | static_cast<std::uint32_t>(slot + 1);
    }
    static std::int32_t SlotOf(std::uint64_t word) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(word)) - 1; }
    static std::uint64_t NextTag(std::uint64_t word) { return (word >> 32) + 1; }

    ListCopy::Buffer* Take()
    {
        std::uint64_t word = top.load(std::memory_order_acquire);
        for (;;)
        {
            const std::int32_t slot = SlotOf(word);
            if (slot < 0)
                return nullptr;
            ListCopy::Buffer& buffer = buffers[static_cast<std::size_t>(slot)];
            const std::int32_t below = buffer.nextFree.load(std::memory_order_relaxed);
            if (top.compare_exchange_weak(word, Top(NextTag(word), below), std::memory_order_acquire,
                                          std::memory_order_acquire))
                return &buffer;
        }
    }

    void Give(ListCopy::Buffer& buffer)
    {
        std::uint64_t word = top.load(std::memory_order_relaxed);
        for (;;)
        {
            buffer.nextFree.store(SlotOf(word), std::memory_order_relaxed);
            if (top.compare_exchange_weak(word, Top(NextTag(word), buffer.slot), std::memory_order_release,
                                          std::memory_order_relaxed))
                return;
        }
    }
};

ListPool& Pool()
{
    // Never destroyed: copies may be let go while the program exits.
    static ListPool* pool = new ListPool;
    return *pool;
}
} // namespace

ListCopy::ListCopy(const ListCopy& other) noexcept : m_buffer(other.m_buffer)
{
    if (m_buffer != nullptr)
        m_buffer->holders.fetch_add(1, std::memory_order_relaxed);
}

ListCopy::~ListCopy()
{
    // The last holder's reads of the list end before the buffer is handed
    // out again: the count is let go with release order and the last one
    // acquires it.
    if (m_buffer == nullptr || m_buffer->holders.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (m_buffer->slot < 0)
        delete m_buffer;
    else
        Pool().Give(*m_buffer);
}

const EventList* ListCopy::List() const
{
    return m_buffer != nullptr ? reinterpret_cast<const EventList*>(m_buffer->words.data()) : nullptr;
}

ListCopy CopyList(const EventList* list)
{
    const std::size_t size = EventListByteSize(list);
    if (size == 0)
        return {};
    ListCopy::Buffer* buffer = Pool().Take();
    if (buffer == nullptr)
        buffer = new ListCopy::Buffer;
    // A buffer keeps what it grew to: it never shrinks, and only its words
    // past the list are left as they were.
    const std::size_t words = (size + 7) / 8;
    if (buffer->words.size() < words)
        buffer->words.resize(words);
    buffer->words[words - 1] = 0;
    std::memcpy(buffer->words.data(), list, size);
    buffer->holders.store(1, std::memory_order_relaxed);
    return ListCopy(buffer);
}

} // namespace MidiServices::Detail
