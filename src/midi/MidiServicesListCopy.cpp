// The buffers of list copies: a fixed pool the hub hands out and takes back,
// so sending a list and queueing its deliveries allocate nothing once the
// pool's buffers have grown to the lists sent.

#include "midi/MidiServicesState.h"

#include "app/LockFreeMpmcQueue.h"

#include <array>
#include <atomic>
#include <cstring>

namespace MidiServices::Detail
{

struct ListCopy::Buffer
{
    std::atomic<std::uint32_t> holders{0};
    std::vector<std::uint64_t> words;
    // False for one made because the pool was empty (deleted when let go).
    bool pooled = false;
};

namespace
{
// More lists than this under way at once (queued deliveries hold theirs)
// take buffers from the heap.
constexpr std::size_t kPooledLists = 64;

// The free buffers wait in a queue with a cell for every one of them, so
// giving one back always finds room.
struct ListPool
{
    std::array<ListCopy::Buffer, kPooledLists> buffers;
    LockFreeMpmcQueue<ListCopy::Buffer*, kPooledLists> free;

    ListPool()
    {
        for (ListCopy::Buffer& buffer : buffers)
        {
            buffer.pooled = true;
            free.TryEnqueue(&buffer);
        }
    }

    ListCopy::Buffer* Take()
    {
        ListCopy::Buffer* buffer = nullptr;
        free.TryDequeue(buffer);
        return buffer;
    }

    void Give(ListCopy::Buffer& buffer) { free.TryEnqueue(&buffer); }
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
    if (!m_buffer->pooled)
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
