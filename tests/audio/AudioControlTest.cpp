// The control thread and its request rules, on SDL's dummy driver with the
// real synthesiser and the bundled piano sound font.

#include "AudioTestSupport.h"

#include "app/Log.h"

#include <SDL.h>

#include <atomic>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using namespace Tavrin::AudioPlayback;
using TavrinAudioTest::WaitFor;

class ControlTest : public TavrinAudioTest::PlaybackFixture {
protected:
    static bool WaitForState(int state) { return WaitFor([&] { return GetState() == state; }); }
    static bool WaitForStarts(std::uint64_t count)
    {
        return WaitFor([&] { return GetStartCount() == count && GetState() == kStateRunning; });
    }
};

TEST_F(ControlTest, AnEqualRequestDoesNothingAndAChangedOneRestarts)
{
    for (int tick = 0; tick < 5; ++tick)
        RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Testing::GetPassCount(), 1u);
    EXPECT_EQ(Testing::GetOpenedDevice().periodFrames, 512u);
    EXPECT_TRUE(QueueNote(0.0, 60, 100, 0));

    for (int tick = 0; tick < 5; ++tick)
        RequestStart("", "", 512, false);
    EXPECT_EQ(GetState(), kStateRunning);

    // Only the buffer size changes: a restart. Whenever the state shows
    // "running" again, the start count already tells of the new device, so
    // the tick that sees the state replays the held notes.
    RequestStart("", "", 256, false);
    EXPECT_TRUE(WaitFor([] {
        if (GetState() != kStateRunning)
            return false;
        EXPECT_EQ(GetStartCount(), 2u);
        return true;
    }));
    EXPECT_EQ(Testing::GetPassCount(), 2u);
    EXPECT_EQ(Testing::GetOpenedDevice().periodFrames, 256u);
}

TEST_F(ControlTest, BufferSizesOutsideTheSupportedOnesOpenWith512Frames)
{
    struct Case {
        std::uint32_t requested;
        std::uint32_t opened;
    };
    const Case cases[] = {{500, 512}, {64, 64}, {2048, 2048}, {0, 512}, {4096, 512}, {1024, 1024}};
    std::uint64_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        RequestStart("", "", c.requested, false);
        ASSERT_TRUE(WaitForStarts(++starts));
        EXPECT_EQ(Testing::GetOpenedDevice().periodFrames, c.opened);
    }
}

TEST_F(ControlTest, DriversAndDevicesAreChosenByNameWithFallbacks)
{
    struct Case {
        const char* driver;
        const char* device;
        const char* openedDriver;
        bool expectNamedDevice;
    };
    std::string dummyDevice;
    for (const OutputDriver& driver : EnumerateOutputDrivers())
        if (driver.id.empty() && driver.devices.size() > 1)
            dummyDevice = driver.devices[1].id;
    ASSERT_FALSE(dummyDevice.empty()) << "the dummy driver lists one output device";

    const Case cases[] = {
        {"dummy", "", "dummy", false},
        {"DUMMY", "", "dummy", false}, // SDL's names are matched without case
        {"no-such-driver", "", "dummy", false}, // falls back to the default order
        {"dummy", dummyDevice.c_str(), "dummy", true}, // the listed id is found again
        {"dummy", "no-such-device", "dummy", false}, // falls back to the default device
        {"", "", "dummy", false},
    };
    std::uint64_t starts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.driver << " / " << c.device);
        RequestStart(c.driver, c.device, 512, true); // exclusive is unsupported: shared
        ASSERT_TRUE(WaitForStarts(++starts));
        const Testing::OpenedDevice opened = Testing::GetOpenedDevice();
        EXPECT_EQ(opened.driver, c.openedDriver);
        EXPECT_EQ(opened.deviceName, c.expectNamedDevice ? dummyDevice : std::string());
    }
}

// A gate the control thread waits at while it is opening a device.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int arrivals = 0;
    std::vector<int> statesSeen;
};
Gate g_gate;

void WaitAtGate()
{
    std::unique_lock lock(g_gate.mutex);
    g_gate.statesSeen.push_back(GetState());
    ++g_gate.arrivals;
    g_gate.changed.notify_all();
    g_gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_gate.open; });
}

TEST_F(ControlTest, ARequestChangedWhileOpeningKeepsStartingUntilItIsApplied)
{
    {
        std::lock_guard lock(g_gate.mutex);
        g_gate.open = false;
        g_gate.arrivals = 0;
        g_gate.statesSeen.clear();
    }
    Testing::SetPassHook(&WaitAtGate);
    RequestStart("", "", 512, false);
    {
        std::unique_lock lock(g_gate.mutex);
        ASSERT_TRUE(g_gate.changed.wait_for(lock, std::chrono::seconds(20), [] { return g_gate.arrivals == 1; }));
    }
    RequestStart("", "", 1024, false);
    EXPECT_EQ(GetState(), kStateStarting);
    {
        std::lock_guard lock(g_gate.mutex);
        g_gate.open = true;
    }
    g_gate.changed.notify_all();

    ASSERT_TRUE(WaitForStarts(2));
    std::lock_guard lock(g_gate.mutex);
    // When the second pass began, the first had finished with a running
    // device, yet the state still said "starting".
    ASSERT_EQ(g_gate.statesSeen.size(), 2u);
    EXPECT_EQ(g_gate.statesSeen[1], kStateStarting);
    EXPECT_EQ(Testing::GetOpenedDevice().periodFrames, 1024u);
}

TEST_F(ControlTest, StopWithoutARequestChangesNothingAndShutdownWithoutAStartReturns)
{
    RequestStop();
    EXPECT_EQ(GetState(), kStateStopped);
    EXPECT_EQ(Testing::GetControlThreadId(), std::thread::id());
    Shutdown();
    EXPECT_EQ(GetState(), kStateStopped);
    EXPECT_EQ(Testing::GetPassCount(), 0u);
}

TEST_F(ControlTest, StopClosesTheDeviceAndRefusesQueueing)
{
    RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(1));
    RequestStop();
    EXPECT_EQ(GetState(), kStateStopped);
    ASSERT_TRUE(WaitFor([] { return Testing::GetPassCount() == 2; }));
    EXPECT_FALSE(QueueNote(0.0, 60, 100, 0));
    EXPECT_EQ(GetState(), kStateStopped);
    EXPECT_EQ(GetStartCount(), 1u);
}

std::span<const std::uint8_t> NoSoundFont()
{
    return {};
}

std::span<const std::uint8_t> NotASoundFont()
{
    static const std::uint8_t bytes[] = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    return bytes;
}

TEST_F(ControlTest, AFailedStartWaitsForAChangedRequest)
{
    for (Testing::SoundFontSource source : {&NoSoundFont, &NotASoundFont}) {
        Testing::SetSoundFontSource(source);
        RequestStart("", "", source == &NoSoundFont ? 256 : 128, false);
        ASSERT_TRUE(WaitForState(kStateFailed));
        EXPECT_FALSE(QueueNote(0.0, 60, 100, 0));
    }
    const std::uint64_t passes = Testing::GetPassCount();
    for (int tick = 0; tick < 5; ++tick)
        RequestStart("", "", 128, false);
    EXPECT_EQ(GetState(), kStateFailed);
    EXPECT_EQ(Testing::GetPassCount(), passes) << "an unchanged request is not retried";

    Testing::SetSoundFontSource(nullptr);
    RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(1));
}

TEST_F(ControlTest, AStopAndStartWithinOneWakeUpNeverLeavesTheStateStarting)
{
    RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(1));
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        if (round % 2 == 0)
            RequestStop();
        else
            RequestStart("", "", 256, false);
        RequestStart("", "", 512, false);
        ASSERT_TRUE(WaitFor([] { return GetState() != kStateStarting; }));
        EXPECT_EQ(GetState(), kStateRunning);
        EXPECT_TRUE(QueueNote(0.0, 60, 100, 0));
    }
}

TEST_F(ControlTest, AFailedStartRequestedAgainAfterAStopIsRetried)
{
    const std::uint32_t sizes[] = {64, 128, 256, 512, 1024, 2048};
    std::uint64_t starts = 0;
    for (std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        Testing::SetSoundFontSource(&NoSoundFont);
        RequestStart("", "", size, false);
        ASSERT_TRUE(WaitForState(kStateFailed));
        Testing::SetSoundFontSource(nullptr);
        RequestStop();
        RequestStart("", "", size, false);
        ASSERT_TRUE(WaitForStarts(++starts));
    }
}

// What the playback logged since the last call: warnings and infos.
std::vector<std::string> TakeLoggedLines()
{
    std::vector<std::string> lines;
    PendingLogEntry entry;
    while (g_pendingLogEntries.TryDequeue(entry))
        if (entry.level == LogEntry::Level::Warning || entry.level == LogEntry::Level::Info)
            lines.push_back(std::string(LogLevelName(entry.level)) + " " + entry.message);
    return lines;
}

const std::string kLostWarning =
    "WARNING Piano playback lost its audio output device; it starts again when a device is back.";

// SDL stops a device whose hardware went away and stops calling its
// callback. The control thread notices, says so once, and starts the same
// settings again every retry interval; until one start works the state says
// "starting" (never "failed", which would make the tick give playback up).
// The start count rises, so the tick replays the held notes.
TEST_F(ControlTest, ADeviceStoppedUnderneathIsStartedAgainUntilItRuns)
{
    Testing::SetWatchIntervals(std::chrono::milliseconds(10), std::chrono::milliseconds(20));
    RequestStart("", "", 256, false);
    ASSERT_TRUE(WaitForStarts(1));
    TakeLoggedLines();

    // The next starts fail, as they would while no device is there.
    Testing::SetSoundFontSource(&NoSoundFont);
    const std::uint64_t passes = Testing::GetPassCount();
    {
        std::lock_guard sdl(SdlAudioMutex());
        SDL_PauseAudioDevice(g_playbackState.device, 1);
    }
    bool failedSeen = false;
    ASSERT_TRUE(WaitFor([&] {
        failedSeen = failedSeen || GetState() == kStateFailed;
        return Testing::GetPassCount() >= passes + 3;
    }));
    EXPECT_FALSE(failedSeen);
    EXPECT_EQ(GetState(), kStateStarting);
    EXPECT_EQ(GetStartCount(), 1u);
    EXPECT_FALSE(QueueNote(0.0, 60, 100, 0));

    Testing::SetSoundFontSource(nullptr);
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_TRUE(QueueNote(0.0, 60, 100, 0));
    EXPECT_EQ(Testing::GetOpenedDevice().periodFrames, 256u) << "the same settings";
    EXPECT_EQ(TakeLoggedLines(), (std::vector<std::string>{kLostWarning, "INFO Piano playback resumed."}));

    // A changed request while recovering is a start like any other.
    Testing::SetSoundFontSource(&NoSoundFont);
    {
        std::lock_guard sdl(SdlAudioMutex());
        SDL_PauseAudioDevice(g_playbackState.device, 1);
    }
    ASSERT_TRUE(WaitFor([] { return GetState() == kStateStarting; }));
    RequestStop();
    ASSERT_TRUE(WaitFor([] { return g_playbackState.synth == nullptr && GetState() == kStateStopped; }));
    Testing::SetSoundFontSource(nullptr);
    RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(3));
}

// A chosen device that is unplugged hands playback to the driver's default
// device; plugged in again, it gets playback back.
std::atomic<bool> g_chosenPluggedIn{true};
std::string g_chosenDevice;

bool ChosenDevicePresence(std::string_view name)
{
    return g_chosenPluggedIn.load() || name != g_chosenDevice;
}

TEST_F(ControlTest, AnUnpluggedChosenDeviceIsTakenAgainWhenItIsBack)
{
    for (const OutputDriver& driver : EnumerateOutputDrivers())
        if (driver.id.empty() && driver.devices.size() > 1)
            g_chosenDevice = driver.devices[1].id;
    ASSERT_FALSE(g_chosenDevice.empty()) << "the dummy driver lists one output device";
    g_chosenPluggedIn = true;
    Testing::SetDevicePresence(&ChosenDevicePresence);
    Testing::SetWatchIntervals(std::chrono::milliseconds(10), std::chrono::milliseconds(20));
    RequestStart("dummy", g_chosenDevice, 512, false);
    ASSERT_TRUE(WaitForStarts(1));
    EXPECT_EQ(Testing::GetOpenedDevice().deviceName, g_chosenDevice);
    TakeLoggedLines();

    g_chosenPluggedIn = false;
    ASSERT_TRUE(WaitForStarts(2));
    EXPECT_EQ(Testing::GetOpenedDevice().deviceName, "") << "the default device plays meanwhile";
    EXPECT_EQ(TakeLoggedLines(), (std::vector<std::string>{kLostWarning, "INFO Piano playback resumed."}));
    // The driver in use lists afresh (others come from their last probe).
    for (const OutputDriver& driver : EnumerateOutputDrivers()) {
        if (driver.id.empty()) {
            for (const OutputDevice& device : driver.devices)
                EXPECT_NE(device.id, g_chosenDevice) << "an unplugged device is not offered";
        }
    }

    g_chosenPluggedIn = true;
    ASSERT_TRUE(WaitForStarts(3));
    EXPECT_EQ(Testing::GetOpenedDevice().deviceName, g_chosenDevice);
    EXPECT_EQ(TakeLoggedLines(), (std::vector<std::string>{"INFO Piano playback is back on the chosen audio device."}));
}

TEST_F(ControlTest, ShutdownStopsEverythingAndALaterStartRunsANewControlThread)
{
    RequestStart("", "", 512, false);
    ASSERT_TRUE(WaitForStarts(1));
    Shutdown();
    EXPECT_EQ(GetState(), kStateStopped);
    EXPECT_EQ(Testing::GetControlThreadId(), std::thread::id());
    EXPECT_FALSE(QueueNote(0.0, 60, 100, 0));
    EXPECT_EQ(g_playbackState.synth, nullptr);

    for (int round = 2; round <= 3; ++round) {
        SCOPED_TRACE(round);
        RequestStart("", "", 512, false); // the same settings as before
        EXPECT_NE(Testing::GetControlThreadId(), std::thread::id());
        ASSERT_TRUE(WaitForStarts(static_cast<std::uint64_t>(round)));
        Shutdown();
    }
}

} // namespace
