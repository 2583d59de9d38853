// Built in the ThreadSanitizer configuration: copies of sent lists share
// pooled buffers across threads. Several threads send at once, half of their
// lists to a destination delivered on the services thread (copies held until
// then, more of them than the pool keeps) and half to one delivered on the
// sender's thread (copies let go at once and reused by the next sends).
// Every handler checks every word of what it got.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiServicesEventList.h"

namespace
{

using namespace MidiServices;

// List `sequence` of sender `sender`: 1 to 4 packets, each telling where it
// belongs in its time stamp and carrying a word made from it.
std::uint32_t PacketCount(std::uint64_t sender, std::uint64_t sequence)
{
    return static_cast<std::uint32_t>(1 + (sender + sequence) % 4);
}

std::uint64_t StampOf(std::uint64_t sender, std::uint64_t sequence, std::uint64_t packet)
{
    return (sender << 40) | (sequence << 8) | packet;
}

std::uint32_t WordOf(std::uint64_t stamp)
{
    return 0x20900000u | static_cast<std::uint32_t>((stamp * 2654435761u) >> 16 & 0xFFFFu);
}

bool Intact(const EventList& list)
{
    if (list.numPackets == 0)
        return false;
    const EventPacket* packet = &list.packet[0];
    const std::uint64_t first = packet->timeStamp;
    const std::uint64_t sender = first >> 40;
    const std::uint64_t sequence = (first >> 8) & 0xFFFFFFFFu;
    if (list.numPackets != PacketCount(sender, sequence))
        return false;
    for (std::uint32_t i = 0; i < list.numPackets; ++i, packet = EventPacketNext(packet))
    {
        const std::uint64_t stamp = StampOf(sender, sequence, i);
        if (packet->timeStamp != stamp || packet->wordCount != 1 || packet->words[0] != WordOf(stamp))
            return false;
    }
    return true;
}

TEST(MidiServicesListCopyTsan, ConcurrentSendsShareAndReuseListBuffersIntact)
{
    ResetForTesting();
    std::atomic<int> queuedIntact{0};
    std::atomic<int> directIntact{0};
    std::atomic<int> damaged{0};

    ClientRef client = 0;
    ASSERT_EQ(CreateClient("Senders", {}, &client), kNoError);
    EndpointRef queued = 0;
    ASSERT_EQ(CreateVirtualDestination(client, "Queued", Protocol::Midi2,
                                       [&](const EventList& list, void*) {
                                           ++(Intact(list) ? queuedIntact : damaged);
                                       },
                                       &queued),
              kNoError);
    EndpointRef direct = 0;
    ASSERT_EQ(CreateVirtualDestination(client, "Direct", Protocol::Midi2,
                                       [&](const EventList& list, void*) {
                                           ++(Intact(list) ? directIntact : damaged);
                                       },
                                       &direct),
              kNoError);
    ASSERT_EQ(DeliverOnSendersThread(direct), kNoError);
    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(client, "Out", &output), kNoError);

    constexpr std::uint64_t kSenders = 4;
    constexpr std::uint64_t kLists = 1500;
    std::vector<std::thread> senders;
    for (std::uint64_t sender = 0; sender < kSenders; ++sender)
        senders.emplace_back([&, sender] {
            for (std::uint64_t sequence = 0; sequence < kLists; ++sequence)
            {
                EventListBuffer buffer;
                for (std::uint64_t i = 0; i < PacketCount(sender, sequence); ++i)
                {
                    const std::uint32_t word = WordOf(StampOf(sender, sequence, i));
                    buffer.Add(StampOf(sender, sequence, i), std::span<const std::uint32_t>(&word, 1));
                }
                SendEventList(output, sequence % 2 == 0 ? queued : direct, buffer.List());
            }
        });
    for (std::thread& thread : senders)
        thread.join();
    ASSERT_TRUE(WaitUntilIdle());

    EXPECT_EQ(damaged.load(), 0);
    EXPECT_EQ(queuedIntact.load(), static_cast<int>(kSenders * kLists / 2));
    EXPECT_EQ(directIntact.load(), static_cast<int>(kSenders * kLists / 2));
    ResetForTesting();
}

} // namespace
