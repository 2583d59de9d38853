// Built in the ThreadSanitizer configuration: one producer and one consumer on
// the ring that carries MIDI between the JACK process callback and the
// bridge's threads. Messages of varying sizes (so records wrap around the
// end) arrive complete, unchanged and in order.
#include "midi/JackEventRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

std::vector<std::uint8_t> MessageFor(std::uint32_t index)
{
    std::vector<std::uint8_t> bytes(1 + index % 53);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(index * 7 + i);
    return bytes;
}

TEST(JackEventRingTsan, OneProducerOneConsumerKeepEveryMessageInOrder)
{
    constexpr std::uint32_t kCount = 100000;
    Midi::Jack::JackEventRing ring(1024);

    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const auto bytes = MessageFor(i);
            while (!ring.Push(i * 3ull, i, bytes))
                std::this_thread::yield();
        }
    });

    std::uint32_t next = 0;
    bool intact = true;
    while (next < kCount) {
        Midi::Jack::JackEventRing::Event event;
        if (!ring.Peek(event)) {
            std::this_thread::yield();
            continue;
        }
        const auto expected = MessageFor(next);
        intact = intact && event.tag == next && event.time == next * 3ull &&
                 std::vector<std::uint8_t>(event.bytes.begin(), event.bytes.end()) == expected;
        ring.Pop();
        ++next;
    }
    producer.join();
    EXPECT_TRUE(intact);
    Midi::Jack::JackEventRing::Event event;
    EXPECT_FALSE(ring.Peek(event));
}

// The out-of-order side, as an output port uses it: the consumer holds up to
// eight scanned messages and releases them newest first, so the producer
// writes into space freed by releases that did not come in order.
TEST(JackEventRingTsan, MessagesReleasedOutOfOrderFreeTheirSpaceSafely)
{
    constexpr std::uint32_t kCount = 100000;
    Midi::Jack::JackEventRing ring(1024);

    std::thread producer([&] {
        for (std::uint32_t i = 0; i < kCount; ++i) {
            const auto bytes = MessageFor(i);
            while (!ring.Push(i * 3ull, i, bytes))
                std::this_thread::yield();
        }
    });

    std::uint32_t next = 0;
    bool intact = true;
    std::vector<std::uint64_t> held;
    while (next < kCount) {
        Midi::Jack::JackEventRing::Event event;
        std::uint64_t position = 0;
        const bool scanned = ring.Scan(event, position);
        if (scanned) {
            const auto expected = MessageFor(next);
            intact = intact && event.tag == next && event.time == next * 3ull &&
                     std::vector<std::uint8_t>(event.bytes.begin(), event.bytes.end()) == expected;
            held.push_back(position);
            ++next;
        }
        if (held.size() == 8 || (!scanned && !held.empty())) {
            for (auto it = held.rbegin(); it != held.rend(); ++it) {
                const auto again = ring.At(*it);
                intact = intact && again.time % 3 == 0;
                ring.Release(*it);
            }
            held.clear();
        }
        if (!scanned)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(intact);
}

} // namespace
