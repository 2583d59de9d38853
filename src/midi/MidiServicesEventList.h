#pragma once

// Event lists of the in-process MIDI services: a protocol tag and a packet
// count, followed by packets back to back. Each packet is a host time stamp,
// a word count and that many 32-bit words of universal MIDI packets; the next
// packet starts right after the last word, so packets are walked with
// `EventPacketNext`, never indexed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace MidiServices
{

enum class Protocol : std::int32_t
{
    Midi1 = 1,
    Midi2 = 2,
};

inline constexpr std::uint32_t kMaxWordsPerPacket = 64;
// Longest list the services accept from a sender. Senders build their lists
// in buffers of their own size; this only guards against a corrupt count.
inline constexpr std::size_t kMaxEventListBytes = 65536;

#pragma pack(push, 4)
struct EventPacket
{
    std::uint64_t timeStamp; // host time; 0 = now
    std::uint32_t wordCount;
    std::uint32_t words[kMaxWordsPerPacket]; // only wordCount of them are part of the list
};

struct EventList
{
    Protocol protocol;
    std::uint32_t numPackets;
    EventPacket packet[1]; // the first packet; further ones follow its words
};
#pragma pack(pop)

inline constexpr std::size_t kEventPacketHeaderBytes = offsetof(EventPacket, words);
inline constexpr std::size_t kEventListHeaderBytes = offsetof(EventList, packet);

// The packet that follows `packet` in memory.
inline const EventPacket* EventPacketNext(const EventPacket* packet)
{
    return reinterpret_cast<const EventPacket*>(&packet->words[packet->wordCount]);
}

inline EventPacket* EventPacketNext(EventPacket* packet)
{
    return reinterpret_cast<EventPacket*>(&packet->words[packet->wordCount]);
}

// Starts an empty list for `protocol` and returns where its first packet goes
// (none for a null list, or when a test made this call fail).
EventPacket* EventListInit(EventList* list, Protocol protocol);

// Adds one message (or several, whole) at `timeStamp`. Words with the same
// time stamp as the current packet join it while it has room; otherwise a new
// packet starts after it. Returns the packet that now holds the words, or none
// when they do not fit in the `listSize` bytes of the list, the word count is
// 0 or above 64, or the time stamp lies before the current packet's.
EventPacket* EventListAdd(EventList* list, std::size_t listSize, EventPacket* current, std::uint64_t timeStamp,
                          std::size_t wordCount, const std::uint32_t* words);

// Bytes a well-formed list occupies, or 0 when it is malformed (a packet with
// more than 64 words, or more than kMaxEventListBytes in all).
std::size_t EventListByteSize(const EventList* list);

// One packet of a list, copied out.
struct CapturedPacket
{
    std::uint64_t timeStamp = 0;
    std::vector<std::uint32_t> words;

    friend bool operator==(const CapturedPacket&, const CapturedPacket&) = default;
};

// Every packet of a well-formed list, in order (empty for a malformed one).
std::vector<CapturedPacket> EventListPackets(const EventList* list);

// An event list in a buffer of its own, for code that builds lists to inject
// or send without managing the raw bytes.
class EventListBuffer
{
public:
    explicit EventListBuffer(std::size_t capacityBytes = 288, Protocol protocol = Protocol::Midi2);

    // Adds the words at the time stamp; false when they do not fit.
    bool Add(std::uint64_t timeStamp, std::span<const std::uint32_t> words);
    void Clear();

    EventList* List() { return reinterpret_cast<EventList*>(storage_.data()); }
    const EventList* List() const { return reinterpret_cast<const EventList*>(storage_.data()); }
    std::size_t Capacity() const { return capacity_; }

private:
    std::vector<std::uint64_t> storage_;
    std::size_t capacity_;
    Protocol protocol_;
    std::size_t currentOffset_ = kEventListHeaderBytes; // byte offset of the current packet
};

} // namespace MidiServices
