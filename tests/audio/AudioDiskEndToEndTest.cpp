// End to end through SDL's disk driver: the device writes what the render
// callback produces to a file, so the test hears the piano without a sound
// card.

#include "AudioTestSupport.h"

#include "support/TempAppData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

using namespace Tavrin::AudioPlayback;
using TavrinAudioTest::WaitFor;

constexpr std::size_t kBytesPerFrame = 2 * sizeof(float);

class DiskEndToEndTest : public TavrinAudioTest::PlaybackFixture {
protected:
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        m_file = m_dir.path / "playback.raw";
        setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
    }
    void TearDown() override
    {
        PlaybackFixture::TearDown();
        unsetenv("SDL_DISKAUDIOFILE");
    }

    std::size_t FramesWritten() const
    {
        std::error_code error;
        const auto size = std::filesystem::file_size(m_file, error);
        return error ? 0 : static_cast<std::size_t>(size) / kBytesPerFrame;
    }

    // The loudest sample among frames [first, last).
    float Peak(std::size_t first, std::size_t last) const
    {
        std::ifstream in(m_file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(first * kBytesPerFrame));
        std::vector<float> samples((last - first) * 2);
        in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
        samples.resize(static_cast<std::size_t>(in.gcount()) / sizeof(float));
        float peak = 0.0f;
        for (float v : samples)
            peak = std::max(peak, std::fabs(v));
        return peak;
    }

    static double SteadyNowMs()
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    TavrinTest::TempDir m_dir;
    std::filesystem::path m_file;
};

TEST_F(DiskEndToEndTest, ANoteSoundsAndReleaseAllBringsSilence)
{
    RequestStart("disk", "", 512, false);
    ASSERT_TRUE(WaitFor([] { return GetState() == kStateRunning; }));
    EXPECT_EQ(Testing::GetOpenedDevice().driver, "disk");
    constexpr std::size_t kWindow = 4410; // 100 ms

    ASSERT_TRUE(WaitFor([&] { return FramesWritten() >= kWindow; }));
    EXPECT_EQ(Peak(0, FramesWritten()), 0.0f) << "nothing plays before a note";

    const std::size_t noteAt = FramesWritten();
    ASSERT_TRUE(QueueNote(SteadyNowMs(), 60, 110, 0));
    ASSERT_TRUE(WaitFor([&] { return FramesWritten() > noteAt + kWindow && Peak(noteAt, FramesWritten()) > 0.01f; }))
        << "peak after the note: " << Peak(noteAt, FramesWritten());

    ASSERT_TRUE(QueueReleaseAllNotes(SteadyNowMs()));
    const std::size_t releaseAt = FramesWritten();
    ASSERT_TRUE(WaitFor([&] {
        const std::size_t written = FramesWritten();
        return written > releaseAt + kWindow && Peak(written - kWindow, written) < 1e-4f;
    })) << "the release never faded out";
    EXPECT_EQ(GetState(), kStateRunning);
}

// A device that opens but whose stream fails at once (here a full disk) is a
// failed start, not a running device that went away: no start is counted and
// it is not retried while the request stays the same.
TEST_F(DiskEndToEndTest, AStreamThatFailsAsItStartsIsAFailedStart)
{
    setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
    Testing::SetWatchIntervals(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
    RequestStart("disk", "", 512, false);
    ASSERT_TRUE(WaitFor([] { return GetState() == kStateFailed; }));
    EXPECT_EQ(GetStartCount(), 0u);
    const std::uint64_t passes = Testing::GetPassCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Testing::GetPassCount(), passes);
    EXPECT_EQ(GetState(), kStateFailed);

    // A file that takes the sound: the next request plays.
    setenv("SDL_DISKAUDIOFILE", m_file.c_str(), 1);
    RequestStart("disk", "", 256, false);
    ASSERT_TRUE(WaitFor([] { return GetState() == kStateRunning; }));
    EXPECT_EQ(GetStartCount(), 1u);
}

} // namespace
