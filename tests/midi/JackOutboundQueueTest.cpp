// The time-ordered queue of one JACK output port, driven cycle by cycle with a
// made-up cycle clock (256 frames at 48 kHz) and a buffer that records what
// is written.

#include "midi/JackOutboundQueue.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using Midi::Jack::CycleClock;
using Midi::Jack::JackOutboundQueue;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kSpanNs = 256 * 1'000'000'000LL / 48000; // one cycle
constexpr std::int64_t kStartNs = 1'000 * kMs;                 // cycle 0 begins here

// Cycle n; its callback runs a tenth of a millisecond after it begins.
CycleClock Cycle(int n)
{
    CycleClock clock;
    clock.cycleStartNs = kStartNs + n * kSpanNs;
    clock.spanNs = kSpanNs;
    clock.hostNowNs = clock.cycleStartNs + kMs / 10;
    clock.frames = 256;
    return clock;
}

struct Written
{
    jack_nframes_t frame = 0;
    Bytes bytes;
    bool operator==(const Written&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Written& written)
{
    out << "frame " << written.frame << ":";
    for (const std::uint8_t byte : written.bytes)
        out << " " << static_cast<int>(byte);
    return out;
}

// One cycle's buffer: takes messages while their bytes fit.
struct Buffer
{
    std::size_t room = 1000;
    std::vector<Written> written;
    std::vector<Bytes> tooLarge;

    std::vector<Written> Run(JackOutboundQueue& queue, int cycle)
    {
        written.clear();
        std::size_t left = room;
        queue.WriteDue(
            Cycle(cycle),
            [&](jack_nframes_t frame, std::span<const std::uint8_t> bytes) {
                if (bytes.size() > left)
                    return false;
                left -= bytes.size();
                written.push_back({frame, Bytes(bytes.begin(), bytes.end())});
                return true;
            },
            [&](std::span<const std::uint8_t> bytes) { tooLarge.emplace_back(bytes.begin(), bytes.end()); });
        return written;
    }
};

std::uint64_t At(std::int64_t ns)
{
    return static_cast<std::uint64_t>(ns);
}

// A message leaves one period after its time: the frame a time falls on in
// its own cycle.
jack_nframes_t FrameOf(std::int64_t ns, int cycle)
{
    return static_cast<jack_nframes_t>((ns - Cycle(cycle - 1).cycleStartNs) * 256 / kSpanNs);
}

TEST(JackOutboundQueue, ALiveMessageDoesNotWaitBehindOneTimedAhead)
{
    JackOutboundQueue queue(1 << 12);
    Buffer buffer;
    const std::int64_t now = Cycle(0).hostNowNs;
    const Bytes step{0x90, 64, 90}; // an arpeggiator's next step, 8 ms ahead
    const Bytes live{0x90, 60, 100};
    ASSERT_TRUE(queue.Push(At(now + 8 * kMs), step));
    ASSERT_TRUE(queue.Push(At(now), live));

    EXPECT_TRUE(buffer.Run(queue, 0).empty()); // both are timed after this cycle
    EXPECT_EQ(buffer.Run(queue, 1), (std::vector<Written>{{FrameOf(now, 1), live}}));
    EXPECT_EQ(buffer.Run(queue, 2), (std::vector<Written>{{FrameOf(now + 8 * kMs, 2), step}}));
    EXPECT_TRUE(buffer.Run(queue, 3).empty());
}

TEST(JackOutboundQueue, EqualTimesKeepTheirOrderAndAnUntimedMessageFollowsWhatWasDueBeforeIt)
{
    JackOutboundQueue queue(1 << 12);
    Buffer buffer;
    const std::int64_t now = Cycle(4).hostNowNs;
    const Bytes a{0xB0, 1, 1};
    const Bytes b{0xB0, 1, 2};
    const Bytes c{0xB0, 1, 3};
    const Bytes offLate{0x80, 60, 0};
    const Bytes onAsap{0x90, 60, 100};
    const Bytes farAhead{0xF8};
    ASSERT_TRUE(queue.Push(At(now + 3 * kMs), c));
    ASSERT_TRUE(queue.Push(At(now - 2 * kMs), a));
    ASSERT_TRUE(queue.Push(At(now - 2 * kMs), b));
    // A note-off that is late already, then a note-on for as soon as
    // possible: the note-off still goes first.
    ASSERT_TRUE(queue.Push(At(now - 20 * kMs), offLate));
    ASSERT_TRUE(queue.Push(0, onAsap));
    // Timed beyond any clock the bridge maps: leaves at once.
    ASSERT_TRUE(queue.Push(At(now + 60'000 * kMs), farAhead));

    const auto first = buffer.Run(queue, 4);
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(first[0], (Written{0, offLate}));
    EXPECT_EQ(first[1], (Written{FrameOf(now - 2 * kMs, 4), a}));
    EXPECT_EQ(first[2], (Written{FrameOf(now - 2 * kMs, 4), b}));
    // Untimed messages count as due when the cycle took them in.
    EXPECT_EQ(first[3].bytes, onAsap);
    EXPECT_EQ(first[4].bytes, farAhead);
    EXPECT_EQ(first[4].frame, first[2].frame); // never before what was written already
    EXPECT_EQ(buffer.Run(queue, 5), (std::vector<Written>{{FrameOf(now + 3 * kMs, 5), c}}));
}

// Many keys struck at one frame: each note-off is stamped a tick after its
// note-on, so the next key's note-on is due a tick before the note-off queued
// ahead of it; other stamps may land a hair before the one queued ahead of
// them. Neither may change the port's order; a message timed a frame or more
// ahead is still passed.
TEST(JackOutboundQueue, MessagesLessThanAFrameApartLeaveInTheOrderTheyCame)
{
    JackOutboundQueue queue(1 << 12);
    Buffer buffer;
    const std::int64_t t = Cycle(2).hostNowNs - kMs;
    const std::int64_t frameNs = kSpanNs / 256;
    const std::vector<std::pair<std::int64_t, Bytes>> sent = {
        {t, {0x90, 60, 100}},
        {t + 1, {0x80, 60, 0}},
        {t, {0x91, 61, 100}},
        {t + 1, {0x81, 61, 0}},
        {t, {0x92, 62, 100}},
        {t + 1, {0x82, 62, 0}},
        {t + 2 * frameNs, {0x93, 63, 100}},
        {t + 2 * frameNs - frameNs / 2, {0x83, 63, 0}}, // half a frame behind the one ahead of it
        {t + 2 * frameNs - frameNs / 3, {0x94, 64, 100}},
    };
    for (const auto& [ns, bytes] : sent)
        ASSERT_TRUE(queue.Push(At(ns), bytes));
    const Bytes passed{0x95, 65, 100}; // due two frames before what came ahead of it
    ASSERT_TRUE(queue.Push(At(t + 2 * frameNs - frameNs / 3 - 2 * frameNs), passed));

    const auto written = buffer.Run(queue, 2);
    ASSERT_EQ(written.size(), sent.size() + 1);
    EXPECT_EQ(written[0].bytes, passed);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(written[i + 1].bytes, sent[i].second) << "message " << i;
}

// A port writes nothing for some cycles after a device comes back (it waits
// to be opened, then for its connection to carry data). A release queued for
// as soon as possible meanwhile (what the returning device is owed) keeps the
// time it came: it stays ahead of a press of the same key queued after it,
// though that press is stamped earlier than the cycle that lets both go.
TEST(JackOutboundQueue, AnUntimedMessageKeepsItsPlaceWhileThePortWritesNothing)
{
    const Bytes owedRelease{0x80, 60, 0};
    const Bytes pressAgain{0x90, 60, 100};
    const std::int64_t came = Cycle(0).hostNowNs;
    const std::int64_t pressed = Cycle(1).hostNowNs + kMs;

    JackOutboundQueue queue(1 << 12);
    Buffer buffer;
    ASSERT_TRUE(queue.Push(0, owedRelease, At(came)));
    ASSERT_TRUE(queue.Push(At(pressed), pressAgain));
    const auto written = buffer.Run(queue, 6);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], (Written{0, owedRelease}));
    EXPECT_EQ(written[1].bytes, pressAgain);
}

TEST(JackOutboundQueue, AFullBufferKeepsTheRestForTheNextCycleAndAMessageNoBufferTakesIsDropped)
{
    JackOutboundQueue queue(1 << 16);
    Buffer buffer;
    buffer.room = 8;
    const Bytes huge(9, 0x01);
    const Bytes note{0x90, 60, 100};
    ASSERT_TRUE(queue.Push(At(Cycle(0).hostNowNs), note));
    ASSERT_TRUE(queue.Push(At(Cycle(0).hostNowNs), note));
    ASSERT_TRUE(queue.Push(At(Cycle(0).hostNowNs), huge));
    ASSERT_TRUE(queue.Push(At(Cycle(0).hostNowNs), note));

    EXPECT_EQ(buffer.Run(queue, 1).size(), 2u); // 6 of 8 bytes used; the third does not fit
    EXPECT_TRUE(buffer.tooLarge.empty());
    // The next cycle begins with the one too large for any buffer: it goes,
    // and what follows it leaves at the start of the cycle, being late.
    EXPECT_EQ(buffer.Run(queue, 2), (std::vector<Written>{{0, note}}));
    EXPECT_EQ(buffer.tooLarge, std::vector<Bytes>{huge});

    // More messages than the heap holds at once: none is lost, and the ones
    // that waited in the ring keep their order.
    buffer.room = 100'000;
    const std::size_t count = JackOutboundQueue::kMaxPending + 10;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(queue.Push(At(Cycle(2).hostNowNs), Bytes{0xB0, 7, static_cast<std::uint8_t>(i % 128)}));
    const auto all = buffer.Run(queue, 3);
    ASSERT_EQ(all.size(), count);
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(all[i].bytes[2], i % 128) << i;
}

} // namespace

// A cycle estimate read far ahead (the callback's thread held up between its
// reads of the two clocks) stamps nothing it takes in for later than a cycle
// past the moment the callback ran: what is stamped ahead is held back on its
// way out, behind what follows it.
TEST(JackOutboundQueue, AClockReadFarAheadStampsNothingForLaterThanACycleAhead)
{
    std::uint64_t floor = 0;
    CycleClock ahead = Cycle(0);
    ahead.cycleStartNs += 300 * kMs;
    const CycleClock read = Midi::Jack::FollowOn(ahead, floor);
    const auto latest = static_cast<std::uint64_t>(read.hostNowNs + kSpanNs);
    EXPECT_LE(read.InboundTicks(0), latest);
    EXPECT_LE(read.InboundTicks(255), latest);
    EXPECT_LE(read.InboundTicks(0), read.InboundTicks(255));
    // The next cycle, read right, is not held back by it either.
    const CycleClock next = Midi::Jack::FollowOn(Cycle(1), floor);
    EXPECT_LE(next.InboundTicks(0), static_cast<std::uint64_t>(next.hostNowNs + kSpanNs));
    // A cycle read right keeps its frames' spacing.
    const CycleClock right = Cycle(2);
    EXPECT_EQ(right.InboundTicks(255) - right.InboundTicks(0),
              static_cast<std::uint64_t>(255 * kSpanNs / 256));
}

// JACK's cycle estimate and the host clock read beside it wobble: a cycle put
// early must not stamp its first message before the last one of the cycle
// before (time order on the way out would swap a note-on and its note-off),
// and a badly read cycle is not carried into the cycles after it.
TEST(JackOutboundQueue, IncomingStampsNeverGoBackAcrossAWobblingCycleClock)
{
    constexpr std::int64_t kUs = 1'000;
    std::uint64_t floor = 0;
    auto wobbled = [](int n, std::int64_t errorNs) {
        CycleClock clock = Cycle(n);
        clock.cycleStartNs += errorNs;
        return clock;
    };
    const CycleClock first = Midi::Jack::FollowOn(wobbled(0, 0), floor);
    const CycleClock early = Midi::Jack::FollowOn(wobbled(1, -100 * kUs), floor);
    const std::uint64_t on = first.InboundTicks(255);
    const std::uint64_t off = early.InboundTicks(0);
    EXPECT_GE(off, on);

    // A cycle read a millisecond late holds back the stamps of the next only
    // up to its own last frame; the one after stands on its own estimate.
    const CycleClock late = Midi::Jack::FollowOn(wobbled(2, 1000 * kUs), floor);
    const CycleClock next = Midi::Jack::FollowOn(wobbled(3, 0), floor);
    const CycleClock after = Midi::Jack::FollowOn(wobbled(4, 0), floor);
    EXPECT_EQ(next.InboundTicks(0), late.InboundTicks(255));
    EXPECT_EQ(next.InboundTicks(255), Cycle(3).InboundTicks(255));
    EXPECT_EQ(after.InboundTicks(0), Cycle(4).InboundTicks(0));

    // Through the queue the note-on still leaves first.
    JackOutboundQueue queue(1 << 12);
    Buffer buffer;
    const Bytes noteOn{0x90, 60, 100};
    const Bytes noteOff{0x80, 60, 0};
    ASSERT_TRUE(queue.Push(on, noteOn));
    ASSERT_TRUE(queue.Push(off, noteOff));
    std::vector<Bytes> order;
    for (int cycle = 0; cycle < 4; ++cycle)
        for (const Written& written : buffer.Run(queue, cycle))
            order.push_back(written.bytes);
    EXPECT_EQ(order, (std::vector<Bytes>{noteOn, noteOff}));
}
