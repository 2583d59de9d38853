// Where libjack's reports made on the JACK process thread wait for the bridge
// thread: a few messages of fixed size. Holding one neither locks nor
// allocates (a slot is claimed with one atomic exchange and the text copied
// into it); any number of threads may hold, one thread takes. A message that
// finds every slot taken is only counted. Messages are handed on in the order
// they were held: one still being written holds back those after it until
// the next take.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Midi::Jack
{

template <std::size_t SlotCount, std::size_t MessageBytes>
class HeldMessages
{
public:
    static constexpr std::size_t kMessageBytes = MessageBytes;

    // Keeps the first MessageBytes - 1 bytes of `message` (null: empty);
    // false when every slot is taken.
    bool Hold(const char* message)
    {
        for (Slot& slot : m_slots)
        {
            int expected = kFree;
            if (!slot.state.compare_exchange_strong(expected, kWriting, std::memory_order_acquire))
                continue;
            const std::size_t length = message != nullptr ? strnlen(message, MessageBytes - 1) : 0;
            if (length > 0)
                std::memcpy(slot.text, message, length);
            slot.text[length] = 0;
            slot.order = m_nextOrder.fetch_add(1, std::memory_order_relaxed);
            slot.state.store(kReady, std::memory_order_release);
            return true;
        }
        m_lost.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // The taking thread: hands each message that is ready to `handle`
    // (called with the text), in the order held, and returns how many could
    // not be held since the last call.
    template <typename Handle>
    std::uint64_t Take(Handle&& handle)
    {
        for (Slot* next = Next(); next != nullptr; next = Next())
        {
            handle(static_cast<const char*>(next->text));
            next->state.store(kFree, std::memory_order_release);
            ++m_nextTaken;
        }
        return m_lost.exchange(0, std::memory_order_relaxed);
    }

private:
    enum : int
    {
        kFree = 0,
        kWriting = 1,
        kReady = 2,
    };

    struct Slot
    {
        std::atomic<int> state{kFree};
        std::uint64_t order = 0;
        char text[MessageBytes] = {};
    };

    // The slot of the next message in order, once it is ready.
    Slot* Next()
    {
        for (Slot& slot : m_slots)
            if (slot.state.load(std::memory_order_acquire) == kReady && slot.order == m_nextTaken)
                return &slot;
        return nullptr;
    }

    std::array<Slot, SlotCount> m_slots;
    std::atomic<std::uint64_t> m_nextOrder{0};
    std::atomic<std::uint64_t> m_lost{0};
    std::uint64_t m_nextTaken = 0; // the taker's
};

} // namespace Midi::Jack
