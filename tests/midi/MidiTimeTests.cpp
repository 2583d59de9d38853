#include "midi/MidiTime.h"

#include "midi/MidiServicesDevices.h"

#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
std::atomic<std::int64_t> g_fakeSteadyNs{0};
std::atomic<std::uint64_t> g_fakeHostTicks{0};

std::int64_t FakeSteady()
{
    return g_fakeSteadyNs.load();
}

std::uint64_t FakeHost()
{
    return g_fakeHostTicks.load();
}

// A 24 MHz host clock: nanoseconds = ticks x 125 / 3, 24000 ticks per ms.
class MidiTimeTest : public ::testing::Test
{
protected:
    static constexpr std::int64_t kSteadyStartNs = 5'000'000'000;   // 5000 ms
    static constexpr std::uint64_t kHostStart = 900'000'000'000ull;
    static constexpr double kTicksPerMs = 24000.0;

    void SetUp() override
    {
        g_fakeSteadyNs = kSteadyStartNs;
        g_fakeHostTicks = kHostStart;
        Midi::ResetTimeForTesting();
        Midi::SetSteadyClockForTesting(&FakeSteady);
        MidiServices::SetHostClockForTesting(&FakeHost);
        MidiServices::SetHostTimeBaseForTesting({125, 3});
    }

    void TearDown() override
    {
        Midi::ResetTimeForTesting();
        MidiServices::ResetForTesting();
    }

    static double NowMs() { return static_cast<double>(g_fakeSteadyNs.load()) / 1e6; }
};
} // namespace

TEST_F(MidiTimeTest, SteadyTimeToHostTime)
{
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(NowMs() + 10.0), kHostStart + 240000);
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(NowMs() + 0.5), kHostStart + 12000);
    // The past, and a time that is no number, mean now.
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(NowMs() - 250.0), kHostStart);
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(0.0), kHostStart);
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(std::nan("")), kHostStart);
    // Absurdly far ahead saturates instead of wrapping around.
    EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(1e300), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(MidiTimeTest, HostTimeToSteadyTime)
{
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(0), NowMs());
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(std::numeric_limits<std::uint64_t>::max()), NowMs());
    EXPECT_NEAR(GetSteadyTimeMsForMidiTimestamp(kHostStart + 240000), NowMs() + 10.0, 1e-6);
    EXPECT_NEAR(GetSteadyTimeMsForMidiTimestamp(kHostStart + 480000), NowMs() + 20.0, 1e-6);
    // A time stamp in the past maps to now.
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(kHostStart - 2400000), NowMs());
    // Both spellings reach the same conversion.
    EXPECT_EQ(&Midi::GetSteadyTimeMsForMidiTimestamp, &::GetSteadyTimeMsForMidiTimestamp);
}

TEST_F(MidiTimeTest, LaterTimeStampsNeverMapEarlierOnOneThread)
{
    const double first = GetSteadyTimeMsForMidiTimestamp(kHostStart + 240000);
    EXPECT_NEAR(first, NowMs() + 10.0, 1e-6);

    // The host clock runs ahead of the steady clock (drift): a later time
    // stamp would now map before the first result, and is held at it.
    g_fakeHostTicks = kHostStart + 1'000'000;
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(kHostStart + 240001), first);

    // The same time stamp again gives the same result even though the clocks
    // moved on.
    g_fakeSteadyNs = kSteadyStartNs + 3'000'000;
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(kHostStart + 240001), first);

    // An earlier time stamp is not held: it maps to its own (here: now).
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(kHostStart + 100), NowMs());

    // Each thread keeps its own memory.
    double otherThread = 0;
    std::thread([&] { otherThread = GetSteadyTimeMsForMidiTimestamp(kHostStart + 240001); }).join();
    EXPECT_DOUBLE_EQ(otherThread, NowMs());
}

TEST_F(MidiTimeTest, TooCoarseTimeBaseGivesNow)
{
    // Fewer than one tick per second ahead: no usable rate.
    MidiServices::SetHostTimeBaseForTesting({4000000000u, 1});
    EXPECT_DOUBLE_EQ(GetSteadyTimeMsForMidiTimestamp(kHostStart + 5), NowMs());
}

TEST(MidiHostClock, IsMonotonicNanosecondsWithUnitTimeBase)
{
    MidiServices::ResetForTesting();
    const MidiServices::HostTimeBase base = MidiServices::GetHostTimeBase();
    EXPECT_EQ(base.numerator, 1u);
    EXPECT_EQ(base.denominator, 1u);

    const auto monotonicNs = [] {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
    };
    const std::uint64_t before = monotonicNs();
    const std::uint64_t host = MidiServices::GetHostTime();
    const std::uint64_t after = monotonicNs();
    EXPECT_LE(before, host);
    EXPECT_LE(host, after);

    // With real clocks one second ahead is about 1e9 ticks ahead.
    const std::uint64_t start = MidiServices::GetHostTime();
    const std::uint64_t ahead = Midi::GetMidiTimestampForSteadyTimeMs(Midi::SteadyNowMs() + 1000.0);
    EXPECT_NEAR(static_cast<double>(ahead - start), 1e9, 5e7);
}

TEST_F(MidiTimeTest, ReadingHoldsTheClocksOfItsStartUntilTheOutermostCloses)
{
    const std::int64_t startNs = g_fakeSteadyNs.load();
    {
        const Midi::ClockReading outer;
        g_fakeSteadyNs += 3'000'000;
        g_fakeHostTicks += 72000;
        EXPECT_EQ(Midi::SteadyNowNs(), startNs);
        EXPECT_EQ(Midi::HostNow(), kHostStart);
        {
            // A nested reading reads nothing anew.
            const Midi::ClockReading inner;
            EXPECT_EQ(Midi::SteadyNowNs(), startNs);
        }
        EXPECT_EQ(Midi::SteadyNowNs(), startNs);
        // Conversions inside agree with the held times: 10 ms after the
        // reading's start is 240000 ticks after its host time.
        EXPECT_EQ(Midi::GetMidiTimestampForSteadyTimeMs(static_cast<double>(startNs) / 1e6 + 10.0), kHostStart + 240000);
        EXPECT_NEAR(GetSteadyTimeMsForMidiTimestamp(kHostStart + 240000), static_cast<double>(startNs) / 1e6 + 10.0, 1e-6);
    }
    EXPECT_EQ(Midi::SteadyNowNs(), startNs + 3'000'000);
    EXPECT_EQ(Midi::HostNow(), kHostStart + 72000);

    // Another thread never sees this thread's reading.
    const Midi::ClockReading reading;
    g_fakeSteadyNs += 1'000'000;
    std::int64_t otherThreadNs = 0;
    std::thread([&] { otherThreadNs = Midi::SteadyNowNs(); }).join();
    EXPECT_EQ(otherThreadNs, startNs + 4'000'000);
    EXPECT_EQ(Midi::SteadyNowNs(), startNs + 3'000'000);
}
