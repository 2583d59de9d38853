/*
 * Builds, measures and unpacks event lists, which hold packets of varying length one after another
 * behind a header. A list is started with EventListInit, and the packet each EventListAdd returns
 * is the `current` of the next call. EventListBuffer wraps the same steps around its own storage
 * and remembers the last packet as an offset. Both routes append through one helper, but only the
 * free functions consult the planned failures first.
 */
#include "midi/MidiServicesEventList.h"

#include "midi/MidiServicesState.h"

#include <algorithm>
#include <cstring>

namespace MidiServices
{

namespace
{
EventPacket* Append(EventList* list, std::size_t listSize, EventPacket* current, std::uint64_t timeStamp,
                    std::size_t wordCount, const std::uint32_t* words)
{
    // Refusing a null `current` lets a failed add carry through a chain of calls. Otherwise
    // `current` must be the list's last packet, as words are written right behind it.
    if (list == nullptr || current == nullptr || words == nullptr || wordCount == 0 || wordCount > kMaxWordsPerPacket)
        return nullptr;

    auto* const begin = reinterpret_cast<std::byte*>(list);
    auto* const end = begin + listSize;
    const auto fits = [begin, end](const void* from, std::size_t bytes) {
        const auto* p = static_cast<const std::byte*>(from);
        // Compares with the space left instead of computing p + bytes, which could run past the
        // end of the buffer.
        return p >= begin && p <= end && bytes <= static_cast<std::size_t>(end - p);
    };

    if (list->numPackets > 0)
    {
        if (timeStamp < current->timeStamp)
            return nullptr;
        // Words with the same time join the last packet if it stays within the word limit and the
        // buffer. Otherwise a new packet with an equal time is tried.
        if (timeStamp == current->timeStamp && current->wordCount + wordCount <= kMaxWordsPerPacket &&
            fits(&current->words[current->wordCount], wordCount * sizeof(std::uint32_t)))
        {
            std::memcpy(&current->words[current->wordCount], words, wordCount * sizeof(std::uint32_t));
            current->wordCount += static_cast<std::uint32_t>(wordCount);
            return current;
        }
    }

    // In an empty list `current` is the unwritten first slot, whose wordCount means nothing yet,
    // so it is filled and not stepped over.
    EventPacket* const target = list->numPackets == 0 ? current : EventPacketNext(current);
    if (!fits(target, kEventPacketHeaderBytes + wordCount * sizeof(std::uint32_t)))
        return nullptr;
    target->timeStamp = timeStamp;
    target->wordCount = static_cast<std::uint32_t>(wordCount);
    std::memcpy(&target->words[0], words, wordCount * sizeof(std::uint32_t));
    ++list->numPackets;
    return target;
}
} // namespace

EventPacket* EventListInit(EventList* list, Protocol protocol)
{
    // A null list returns before the plan is consulted and so uses up no planned failure.
    if (list == nullptr || Detail::TakeFailureUnlocked(Call::EventListInit))
        return nullptr;
    list->protocol = protocol;
    list->numPackets = 0;
    return &list->packet[0];
}

EventPacket* EventListAdd(EventList* list, std::size_t listSize, EventPacket* current, std::uint64_t timeStamp,
                          std::size_t wordCount, const std::uint32_t* words)
{
    if (Detail::TakeFailureUnlocked(Call::EventListAdd))
        return nullptr;
    return Append(list, listSize, current, timeStamp, wordCount, words);
}

// Zero means null or malformed; a valid empty list still has its header's size. Packets of 2 and 1
// words add two packet headers and 12 bytes.
std::size_t EventListByteSize(const EventList* list)
{
    if (list == nullptr)
        return 0;
    std::size_t size = kEventListHeaderBytes;
    const EventPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i)
    {
        // Checked before the count is used to find the next packet, so a corrupt count cannot send
        // the walk astray.
        if (packet->wordCount > kMaxWordsPerPacket)
            return 0;
        size += kEventPacketHeaderBytes + packet->wordCount * sizeof(std::uint32_t);
        if (size > kMaxEventListBytes)
            return 0;
        packet = EventPacketNext(packet);
    }
    return size;
}

std::vector<CapturedPacket> EventListPackets(const EventList* list)
{
    std::vector<CapturedPacket> packets;
    if (EventListByteSize(list) == 0)
        return packets;
    const EventPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i)
    {
        packets.push_back({packet->timeStamp, std::vector<std::uint32_t>(packet->words, packet->words + packet->wordCount)});
        packet = EventPacketNext(packet);
    }
    return packets;
}

// At least the header is reserved, because Clear writes it. Storage is rounded up to units of
// eight, so 100 bytes take 13, yet capacity_ stays 100 and remains the limit for Add.
EventListBuffer::EventListBuffer(std::size_t capacityBytes, Protocol protocol)
    : storage_((std::max(capacityBytes, kEventListHeaderBytes) + 7) / 8, 0),
      capacity_(std::max(capacityBytes, kEventListHeaderBytes)), protocol_(protocol)
{
    Clear();
}

void EventListBuffer::Clear()
{
    List()->protocol = protocol_;
    List()->numPackets = 0;
    currentOffset_ = kEventListHeaderBytes;
}

bool EventListBuffer::Add(std::uint64_t timeStamp, std::span<const std::uint32_t> words)
{
    auto* const bytes = reinterpret_cast<std::byte*>(storage_.data());
    auto* const current = reinterpret_cast<EventPacket*>(bytes + currentOffset_);
    // A failure planned for EventListAdd is meant for senders, not for this
    // helper, so it appends directly.
    EventPacket* const added = Append(List(), capacity_, current, timeStamp, words.size(), words.data());
    if (added == nullptr)
        return false;
    // Unchanged when the words joined the current packet. A failed add returns earlier and keeps
    // the old offset, so a smaller one may still succeed.
    currentOffset_ = static_cast<std::size_t>(reinterpret_cast<std::byte*>(added) - bytes);
    return true;
}

} // namespace MidiServices
