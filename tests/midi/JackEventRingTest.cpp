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

// Out-of-order use: scanned messages stay put until released, and their
// space returns to the producer only once every older one is released too.
TEST(JackEventRing, ScannedMessagesAreReleasedInAnyOrder)
{
    JackEventRing ring(128); // five 3-byte messages (24 bytes each) fit
    const std::vector<std::uint8_t> note{0x90, 60, 100};
    for (std::uint64_t time = 1; time <= 5; ++time)
        ASSERT_TRUE(ring.Push(time, 0, note));
    EXPECT_FALSE(ring.Push(6, 0, note));

    std::uint64_t positions[5] = {};
    JackEventRing::Event event;
    for (std::uint64_t i = 0; i < 5; ++i)
    {
        ASSERT_TRUE(ring.Scan(event, positions[i]));
        EXPECT_EQ(event.time, i + 1);
        EXPECT_EQ(std::vector<std::uint8_t>(event.bytes.begin(), event.bytes.end()), note);
    }
    EXPECT_FALSE(ring.Scan(event, positions[0]));

    // The newest and a middle one go first: nothing is free yet, and the
    // others still read as they were.
    ring.Release(positions[4]);
    ring.Release(positions[2]);
    EXPECT_FALSE(ring.Push(6, 0, note));
    EXPECT_EQ(ring.At(positions[3]).time, 4u);
    // The oldest frees its own space and that of the released one after it.
    ring.Release(positions[0]);
    EXPECT_TRUE(ring.Push(6, 0, note));
    EXPECT_FALSE(ring.Push(7, 0, note));
    ring.Release(positions[1]);
    EXPECT_TRUE(ring.Push(7, 0, note));
    EXPECT_TRUE(ring.Push(8, 0, note));
    EXPECT_FALSE(ring.Push(9, 0, note)); // message 4 still holds its place

    // The new ones, written around the end, scan in the order they came.
    for (std::uint64_t time = 6; time <= 8; ++time)
    {
        std::uint64_t position = 0;
        ASSERT_TRUE(ring.Scan(event, position));
        EXPECT_EQ(event.time, time);
        ring.Release(position);
    }
    ring.Release(positions[3]);
    for (std::uint64_t time = 9; time <= 13; ++time)
        EXPECT_TRUE(ring.Push(time, 0, note)) << time;
}

} // namespace
