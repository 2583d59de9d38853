// The list of output drivers and devices, and that listing never disturbs a
// running device.

#include "AudioTestSupport.h"

#include <algorithm>
#include <atomic>

namespace {

using namespace Tavrin::AudioPlayback;
using TavrinAudioTest::WaitFor;

// Checks the driver listing on the dummy driver, both idle and while a device plays, then two
// helpers on fixed input: the default-first sort and the shortening of device ids. The listing
// tests share one shape check. The playing test also counts synthesiser render calls through a
// sink, which shows whether audio still flows after each listing.
class DevicesTest : public TavrinAudioTest::PlaybackFixture {};

// A failed ASSERT leaves only this helper, before an empty vector can be indexed; the calling test
// goes on.
void ExpectWellFormed(const std::vector<OutputDriver>& drivers)
{
    ASSERT_FALSE(drivers.empty());
    EXPECT_EQ(drivers[0].id, "");
    EXPECT_EQ(drivers[0].name, "System Default");
    for (const OutputDriver& driver : drivers) {
        SCOPED_TRACE(driver.name);
        EXPECT_NE(driver.id, "dummy");
        EXPECT_NE(driver.id, "disk");
        ASSERT_FALSE(driver.devices.empty());
        EXPECT_EQ(driver.devices[0].id, "");
        EXPECT_TRUE(driver.devices[0].isDefault);
        for (const OutputDevice& device : driver.devices)
            EXPECT_FALSE(device.supportsExclusive);
        // Entry 0 is the default device with its empty id, so only later entries must have a
        // non-empty one.
        for (std::size_t i = 1; i < driver.devices.size(); ++i)
            EXPECT_FALSE(driver.devices[i].id.empty());
    }
}

TEST_F(DevicesTest, SystemDefaultComesFirstAndTheTestDriversAreNotListed)
{
    const std::vector<OutputDriver> drivers = EnumerateOutputDrivers();
    ExpectWellFormed(drivers);
    // Here the system default is the dummy driver, which has one device.
    EXPECT_EQ(drivers[0].devices.size(), 2u);
}

std::atomic<int> g_renders{0};

void CountRenders(const Testing::SynthCall& call)
{
    if (call.kind == Testing::SynthCallKind::Render)
        g_renders.fetch_add(1);
}

TEST_F(DevicesTest, ListingWhilePlayingLeavesTheDeviceRunning)
{
    // Taken before playback starts, as the baseline for the counts listed while busy.
    const std::vector<OutputDriver> idle = EnumerateOutputDrivers();
    Testing::SetSynthCallSink(&CountRenders);
    RequestStart("", "", 256, false);
    ASSERT_TRUE(WaitFor([] { return GetState() == kStateRunning; }));

    for (int round = 0; round < 3; ++round) {
        const std::vector<OutputDriver> busy = EnumerateOutputDrivers();
        ExpectWellFormed(busy);
        ASSERT_EQ(busy.size(), idle.size());
        EXPECT_EQ(busy[0].devices.size(), idle[0].devices.size());
        // The device keeps calling back after the listing.
        const int before = g_renders.load();
        // Needs three more render calls: from 10, the count must reach 13.
        ASSERT_TRUE(WaitFor([&] { return g_renders.load() > before + 2; }));
    }
    EXPECT_EQ(GetState(), kStateRunning);
    // A listing that made playback restart would have raised this count.
    EXPECT_EQ(GetStartCount(), 1u);
    EXPECT_TRUE(QueueNote(0.0, 60, 100, 0));
}

TEST_F(DevicesTest, DefaultDevicesMoveUpAndTheRestKeepsItsOrder)
{
    auto make = [](const char* id, bool isDefault) { return OutputDevice{id, id, isDefault, false}; };
    // Defaults and others are interleaved, so the result also shows that each group keeps its
    // input order.
    std::vector<OutputDevice> devices{make("", true), make("first", false), make("second", true),
                                      make("third", false), make("fourth", true)};
    SortDevicesDefaultFirst(devices);
    std::vector<std::string> order;
    for (const OutputDevice& device : devices)
        order.push_back(device.id);
    EXPECT_EQ(order, (std::vector<std::string>{"", "second", "fourth", "first", "third"}));
}

TEST_F(DevicesTest, DeviceIdsAreTheNamesCutTo256Bytes)
{
    EXPECT_EQ(GetDeviceId("Built-in Audio Analog Stereo"), "Built-in Audio Analog Stereo");
    // 300 bytes go in and the last 44 are dropped.
    EXPECT_EQ(GetDeviceId(std::string(300, 'x')), std::string(256, 'x'));
}

} // namespace
