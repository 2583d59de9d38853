// The ring between the JACK process callback and the bridge's threads.

#include "midi/JackEventRing.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Midi::Jack::JackEventRing;

std::vector<std::uint8_t> Take(JackEventRing& ring, std::uint64_t* time = nullptr)
{
    JackEventRing::Event event;
    if (!ring.Peek(event))
        return {};
    std::vector<std::uint8_t> bytes(event.bytes.begin(), event.bytes.end());
    if (time != nullptr)
        *time = event.time;
    ring.Pop();
    return bytes;
}

TEST(JackEventRing, RefusesWhatDoesNotFitAndWrapsAroundTheEnd)
{
    JackEventRing ring(64); // two 3-byte messages (24 bytes each with their header) fit
    const std::vector<std::uint8_t> note{0x90, 60, 100};
    EXPECT_TRUE(ring.Push(1, 0, note));  // 24 bytes
    EXPECT_TRUE(ring.Push(2, 0, note));  // 48
    EXPECT_FALSE(ring.Push(3, 0, note)); // would be 72: refused, nothing changes
    EXPECT_FALSE(ring.Push(4, 0, std::vector<std::uint8_t>(40))); // more than half the ring, ever

    std::uint64_t time = 0;
    EXPECT_EQ(Take(ring, &time), note);
    EXPECT_EQ(time, 1u);
    // 16 bytes are left before the end: a 24-byte record skips them and
    // starts over at the beginning, behind the one still queued.
    EXPECT_TRUE(ring.Push(5, 0, note));
    EXPECT_EQ(Take(ring, &time), note);
    EXPECT_EQ(time, 2u);
    EXPECT_EQ(Take(ring, &time), note);
    EXPECT_EQ(time, 5u);
    EXPECT_TRUE(Take(ring).empty());

    // Pop without a Peek does nothing; Clear drops everything.
    ring.Pop();
    EXPECT_TRUE(ring.Push(6, 0, note));
    ring.Clear();
    EXPECT_TRUE(Take(ring).empty());
}

} // namespace
