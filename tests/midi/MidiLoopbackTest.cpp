/*
 * Exercises the loopback slots, each a virtual source and a virtual destination that other
 * programs can open. Synchronising compares Midi::g_loopbacks with g_settings.numEndpoints and the
 * custom names in g_ports, then creates, replaces or drops pairs; refreshing afterwards brings
 * g_ports in line with the endpoints that exist. The tests therefore change a setting or a port
 * first, synchronise, and refresh where they look at ports. A pair is shared with the published
 * output snapshot, and its endpoints last until the last holder lets go.
 */
#include "DeviceLayerTestSupport.h"

using namespace DeviceTest;
using Level = LogEntry::Level;

namespace
{

class MidiLoopbackTest : public DeviceLayerTest
{
protected:
    void SetUp() override
    {
        DeviceLayerTest::SetUp();
        // Set before Init, so that both slots are filled by the end of SetUp and tests can use
        // them without synchronising first.
        g_settings.numEndpoints = 2;
        ASSERT_EQ(Midi::Init(), 0);
        Midi::RefreshPorts();
        // Drops the start-up messages; several tests expect an empty log or exact counts.
        TakeLogs();
    }

    // A failed read marks the test as failed but does not stop it; the id returned is then 0.
    static std::int32_t UniqueIdOf(MidiServices::EndpointRef endpoint)
    {
        std::int32_t id = 0;
        EXPECT_EQ(MidiServices::GetIntegerProperty(endpoint, MidiServices::Property::UniqueId, &id),
                  MidiServices::kNoError);
        return id;
    }

    static int OccupiedSlots()
    {
        int count = 0;
        // Walks the whole slot array, not just the configured count, so a pair left behind in a
        // higher slot is counted too.
        for (const auto& loopback : Midi::g_loopbacks)
            count += loopback ? 1 : 0;
        return count;
    }
};

TEST_F(MidiLoopbackTest, SlotsAreNamedAndNumberedForOtherPrograms)
{
    ASSERT_EQ(OccupiedSlots(), 2);
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        const auto& loopback = Midi::g_loopbacks[static_cast<std::size_t>(slot)];
        const std::string name = "Tavrin Pro " + std::to_string(slot + 1);
        EXPECT_EQ(loopback->name, name);
        EXPECT_EQ(loopback->id, "coremidi:loopback:" + std::to_string(slot + 1));
        EXPECT_EQ(loopback->source, FindEndpointNamed(name, true));
        EXPECT_EQ(loopback->destination, FindEndpointNamed(name, false));
        // Each slot takes two consecutive ids, source first: slot 0 has 0x54520000 and 0x54520001,
        // slot 1 has 0x54520002 and 0x54520003.
        EXPECT_EQ(UniqueIdOf(loopback->source), 0x54520000 + 2 * slot);
        EXPECT_EQ(UniqueIdOf(loopback->destination), 0x54520000 + 2 * slot + 1);
        // Compares pointers: the snapshot must hold the very same pair, not an equal one.
        EXPECT_EQ(Midi::LoadMacMidiOutputSnapshot()->loopbacks[static_cast<std::size_t>(slot)], loopback);
    }
    // Slot indices count from 0 but the numbers in ids and names from 1, so index 1 is
    // "coremidi:loopback:2".
    const auto& loopIn = *FindPort(LoopbackPortId(1, 1));
    EXPECT_EQ(loopIn.endpointHash, StringHash64("coremidi:loopback:2"));
    EXPECT_EQ(loopIn.loopbackIndex, 1);

    // Synchronising again without changes touches nothing and says nothing.
    const auto first = Midi::g_loopbacks[0];
    const auto second = Midi::g_loopbacks[1];
    const auto sources = MidiServices::GetNumberOfSources();
    Midi::SynchronizeLoopbackEndpoints();
    EXPECT_EQ(Midi::g_loopbacks[0], first);
    EXPECT_EQ(Midi::g_loopbacks[1], second);
    EXPECT_EQ(MidiServices::GetNumberOfSources(), sources);
    EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(MidiLoopbackTest, ARefusedPreferredIdIsOnlyNoted)
{
    // Frees the slot's ids; otherwise the squatter could not take the source's one, and
    // synchronising would find the slot filled and create nothing.
    Midi::RemoveLoopbackEndpoint(0);
    // Another program holds the id already.
    MidiServices::EndpointRef squatter = 0;
    ASSERT_EQ(MidiServices::AddDeviceSource({"Squatter", {}, 0x54520000}, &squatter), MidiServices::kNoError);
    Midi::SynchronizeLoopbackEndpoints();
    ASSERT_TRUE(Midi::g_loopbacks[0]);
    EXPECT_NE(UniqueIdOf(Midi::g_loopbacks[0]->source), 0x54520000);
    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Debug, "CoreMIDI could not assign the preferred identifier for Tavrin Pro 1."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug, "Loopback endpoint Tavrin Pro 1 created successfully."), 1u);
}

TEST_F(MidiLoopbackTest, ACustomNameRecreatesOnlyItsSlot)
{
    const auto untouched = Midi::g_loopbacks[1];
    // Copies the reference, not the shared pair: holding the pair would keep its endpoints alive,
    // so the old name would still be found and the preferred ids would still be taken.
    const auto oldSource = Midi::g_loopbacks[0]->source;
    FindPort(LoopbackPortId(0, 1))->customName = "Into Routes";
    Midi::SynchronizeLoopbackEndpoints();

    ASSERT_TRUE(Midi::g_loopbacks[0]);
    EXPECT_EQ(Midi::g_loopbacks[0]->name, "Into Routes");
    EXPECT_EQ(Midi::g_loopbacks[0]->id, "coremidi:loopback:1");
    EXPECT_NE(Midi::g_loopbacks[0]->source, oldSource);
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", true), 0u);
    EXPECT_EQ(FindEndpointNamed("Into Routes", true), Midi::g_loopbacks[0]->source);
    EXPECT_EQ(Midi::g_loopbacks[1], untouched);
    // The new pair gets the preferred ids again, since the old pair is gone.
    EXPECT_EQ(UniqueIdOf(Midi::g_loopbacks[0]->source), 0x54520000);

    // Its ports keep their ids; both sides now carry the new endpoint name.
    const std::size_t known = g_ports.size();
    Midi::RefreshPorts();
    EXPECT_EQ(g_ports.size(), known);
    const Port& in = *FindPort(LoopbackPortId(0, 1));
    const Port& out = *FindPort(LoopbackPortId(0, 2));
    EXPECT_EQ(in.customName, "Into Routes");
    EXPECT_EQ(out.customName, "");
    EXPECT_EQ(out.name, "Into Routes");
    EXPECT_TRUE(in.available && out.available);
}

TEST_F(MidiLoopbackTest, TheFirstPortWithACustomNameNamesTheSlot)
{
    Port a;
    a.loopbackIndex = 1;
    a.customName = "";
    Port b;
    b.loopbackIndex = 1;
    b.customName = "First";
    Port c;
    c.loopbackIndex = 1;
    c.customName = "Second";
    // Slot 0 has no port in this list and falls back to its default name. For slot 1 the empty
    // name of the first port is passed over, and the earlier of the two custom names wins.
    g_ports = {a, b, c};
    Midi::SynchronizeLoopbackEndpoints();
    EXPECT_EQ(Midi::g_loopbacks[0]->name, "Tavrin Pro 1");
    EXPECT_EQ(Midi::g_loopbacks[1]->name, "First");
}

TEST_F(MidiLoopbackTest, TheCountAddsAndRemovesSlots)
{
    g_settings.numEndpoints = 3;
    Midi::SynchronizeLoopbackEndpoints();
    ASSERT_EQ(OccupiedSlots(), 3);
    Midi::RefreshPorts();
    const auto kept = Midi::g_loopbacks[0];
    TakeLogs();

    // Cleared here so that the check below proves the removal itself set it.
    g_portsInvalidated = false;
    g_settings.numEndpoints = 1;
    Midi::SynchronizeLoopbackEndpoints();
    EXPECT_EQ(OccupiedSlots(), 1);
    EXPECT_EQ(Midi::g_loopbacks[0], kept);
    EXPECT_TRUE(g_portsInvalidated.load());
    EXPECT_TRUE(TakeLogs().empty());
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 2", true), 0u);
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 3", false), 0u);

    // The ports of removed slots stay listed, unavailable (and, being
    // loopbacks, enabled: warned once).
    Midi::RefreshPorts();
    EXPECT_FALSE(FindPort(LoopbackPortId(2, 2))->available);
    EXPECT_TRUE(FindPort(LoopbackPortId(0, 2))->available);
    // Two warnings, because the slot's input and output ports share the endpoint name and each is
    // reported.
    EXPECT_EQ(CountLogs(TakeLogs(), Level::Warning, "Enabled MIDI port Tavrin Pro 3 is unavailable."), 2u);

    struct Case
    {
        std::int32_t count;
        int slots;
    };
    // The count is held within 0 to 32. The cases build on each other: 33 fills all 32 slots, 32
    // changes nothing, 0 empties them and -4 leaves them empty.
    for (const Case c : {Case{33, 32}, Case{32, 32}, Case{0, 0}, Case{-4, 0}}) {
        SCOPED_TRACE(c.count);
        g_settings.numEndpoints = c.count;
        Midi::SynchronizeLoopbackEndpoints();
        EXPECT_EQ(OccupiedSlots(), c.slots);
    }
}

TEST_F(MidiLoopbackTest, AFailedCreationLeavesTheSlotFreeUntilTheNextSynchronisation)
{
    Midi::RemoveLoopbackEndpoint(0);
    Midi::RemoveLoopbackEndpoint(1);
    MidiServices::FailNextCall(MidiServices::Call::CreateVirtualSource, -7);
    // Each failure is used up by one call. Slot 0 loses its source and never tries a destination,
    // so this one is left for slot 1, whose source has succeeded by then.
    MidiServices::FailNextCall(MidiServices::Call::CreateVirtualDestination, -8);
    Midi::SynchronizeLoopbackEndpoints();
    EXPECT_FALSE(Midi::g_loopbacks[0]); // its source failed
    EXPECT_FALSE(Midi::g_loopbacks[1]); // its destination failed: the source goes again
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 2", true), 0u);
    const auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Warning, "Failed to create loopback endpoint Tavrin Pro 1."), 1u);
    // With no destination attempted, the source's status is reported for both.
    EXPECT_EQ(CountLogs(logs, Level::Debug,
                        "Loopback endpoint Tavrin Pro 1 creation failed: source status -7, destination status -7."),
              1u);
    EXPECT_EQ(CountLogs(logs, Level::Warning, "Failed to create loopback endpoint Tavrin Pro 2."), 1u);
    EXPECT_EQ(CountLogs(logs, Level::Debug,
                        "Loopback endpoint Tavrin Pro 2 creation failed: source status 0, destination status -8."),
              1u);

    Midi::SynchronizeLoopbackEndpoints();
    EXPECT_EQ(OccupiedSlots(), 2);
}

TEST_F(MidiLoopbackTest, ANameTheSystemCannotTakeLeavesTheSlotFreeSilently)
{
    // The byte 0xFF never occurs in valid UTF-8, so no system string can be made from this name.
    FindPort(LoopbackPortId(0, 1))->customName = std::string("Bad \xFF name");
    Midi::SynchronizeLoopbackEndpoints();
    // The slot was filled before: the old pair is given up even though its replacement cannot be
    // made.
    EXPECT_FALSE(Midi::g_loopbacks[0]);
    EXPECT_TRUE(Midi::g_loopbacks[1]);
    EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(MidiLoopbackTest, APeerSendingIntoALoopbackReachesTheRoutes)
{
    MidiServices::ClientRef peer = 0;
    MidiServices::PortRef peerOut = 0;
    ASSERT_EQ(MidiServices::CreateClient("Peer", {}, &peer), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateOutputPort(peer, "Peer Out", &peerOut), MidiServices::kNoError);
    auto list = OneList(0, {0x20903C64});
    ASSERT_EQ(MidiServices::SendEventList(peerOut, Midi::g_loopbacks[0]->destination, list.List()),
              MidiServices::kNoError);
    // Delivery is asynchronous; without the wait the queue could still be empty when it is read.
    ASSERT_TRUE(MidiServices::WaitUntilIdle());
    const auto commands = TakeCommands();
    ASSERT_EQ(commands.size(), 1u);
    // The literal pins the hash itself: comparing the command with the port alone would still pass
    // if both were computed differently.
    EXPECT_EQ(commands[0].inputId, 0x48EE85EB4164F9C4ull);
    EXPECT_EQ(commands[0].inputId, FindPort(LoopbackPortId(0, 1))->endpointHash);
    EXPECT_TRUE(commands[0].fromDevice);
    EXPECT_EQ(commands[0].packet.words[0], 0x20903C64u);
}

} // namespace

namespace
{

// A pair taken out of its slot while the worker's older snapshot still
// holds it is ours, not a new device: a scan must not add it to the ports.
TEST_F(MidiLoopbackTest, ARemovedPairStillHeldByASnapshotIsNoNewPort)
{
    // Must be taken before synchronising, which publishes a new snapshot without the second pair.
    const Midi::MacMidiOutputSnapshotPtr held = Midi::LoadMacMidiOutputSnapshot();
    const std::size_t portsBefore = g_ports.size();
    g_settings.numEndpoints = 1;
    Midi::SynchronizeLoopbackEndpoints();
    ASSERT_NE(FindEndpointNamed("Tavrin Pro 2", true), 0u) << "test premise: the snapshot keeps the pair alive";

    Midi::RefreshPorts();
    // Looks for a port with the pair's name and a system endpoint id but no slot, which is how the
    // pair would appear if taken for a foreign device. The slot's own ports have an index of 0 or
    // more and are passed over.
    for (const Port& port : g_ports)
        EXPECT_FALSE(port.endpointId.rfind("coremidi:", 0) == 0 && port.loopbackIndex < 0 &&
                     port.name == "Tavrin Pro 2")
            << port.endpointId;
    EXPECT_EQ(g_ports.size(), portsBefore) << "the slot's ports stay, nothing is added";
    for (const PendingLogEntry& entry : TakeLogs())
        EXPECT_EQ(entry.message.find("New MIDI port"), std::string::npos) << entry.message;
}

} // namespace
