// Held notes that must be found by key and kept in the order they came:
// values live in slots that never move (freed slots are reused), and each
// slot sits on a few doubly linked chains at once - all values in order, the
// values of its key, and whatever other grouping its owner needs. Adding,
// finding the oldest of a key and removing any value cost the same however
// many values are held. Worker thread only, like its owners.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin
{

template <typename T, std::size_t ChainKinds>
class SlotChains
{
public:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    // One chain: its ends and length. Owners keep chains in maps by key
    // (or as single members); a slot is on at most one chain of each kind.
    struct Chain
    {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        std::uint32_t count = 0;
    };

    // A slot holding `value`, on no chain yet. Its sequence number tells the
    // order values were added in.
    std::uint32_t Add(const T& value)
    {
        std::uint32_t slot;
        if (!m_free.empty()) {
            slot = m_free.back();
            m_free.pop_back();
        } else {
            slot = static_cast<std::uint32_t>(m_slots.size());
            m_slots.emplace_back();
        }
        Slot& entry = m_slots[slot];
        entry.value = value;
        entry.sequence = ++m_sequence;
        entry.links.fill(Link{});
        ++m_count;
        return slot;
    }

    // Frees a slot that is on no chain any more.
    void Free(std::uint32_t slot)
    {
        m_free.push_back(slot);
        if (--m_count == 0) {
            // Nothing held: start over, so slots of a past crowd go.
            m_slots.clear();
            m_free.clear();
        }
    }

    T& operator[](std::uint32_t slot) { return m_slots[slot].value; }
    const T& operator[](std::uint32_t slot) const { return m_slots[slot].value; }
    std::uint64_t Sequence(std::uint32_t slot) const { return m_slots[slot].sequence; }
    std::size_t Count() const { return m_count; }

    std::uint32_t Next(std::size_t kind, std::uint32_t slot) const { return m_slots[slot].links[kind].next; }

    void Append(Chain& chain, std::size_t kind, std::uint32_t slot)
    {
        Link& own = m_slots[slot].links[kind];
        own.previous = chain.tail;
        own.next = kNone;
        if (chain.tail != kNone)
            m_slots[chain.tail].links[kind].next = slot;
        else
            chain.head = slot;
        chain.tail = slot;
        ++chain.count;
    }

    // Puts the slot where its sequence number belongs (a value replaced in
    // place keeps its age).
    void InsertInOrder(Chain& chain, std::size_t kind, std::uint32_t slot)
    {
        std::uint32_t after = chain.tail;
        while (after != kNone && m_slots[after].sequence > m_slots[slot].sequence)
            after = m_slots[after].links[kind].previous;
        Link& own = m_slots[slot].links[kind];
        own.previous = after;
        own.next = after == kNone ? chain.head : m_slots[after].links[kind].next;
        if (own.next != kNone)
            m_slots[own.next].links[kind].previous = slot;
        else
            chain.tail = slot;
        if (after != kNone)
            m_slots[after].links[kind].next = slot;
        else
            chain.head = slot;
        ++chain.count;
    }

    void Unlink(Chain& chain, std::size_t kind, std::uint32_t slot)
    {
        Link& own = m_slots[slot].links[kind];
        if (own.previous != kNone)
            m_slots[own.previous].links[kind].next = own.next;
        else
            chain.head = own.next;
        if (own.next != kNone)
            m_slots[own.next].links[kind].previous = own.previous;
        else
            chain.tail = own.previous;
        own = Link{};
        --chain.count;
    }

private:
    struct Link
    {
        std::uint32_t previous = kNone;
        std::uint32_t next = kNone;
    };
    struct Slot
    {
        T value{};
        std::uint64_t sequence = 0;
        std::array<Link, ChainKinds> links{};
    };

    std::vector<Slot> m_slots;
    std::vector<std::uint32_t> m_free;
    std::size_t m_count = 0;
    std::uint64_t m_sequence = 0;
};

} // namespace Tavrin
