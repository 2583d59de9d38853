/*
 * Exercises a process-wide MIDI hub through its calls: clients, ports, virtual and device
 * endpoints, connections, event lists, planned failures and reset. The fixture clears the hub
 * around each test. Handlers write what they hear into a Recorder or into locals of the test, by
 * default on the hub's service thread, so tests call WaitUntilIdle() or wait on a promise or
 * counter before reading it, and then read under the same mutex. Tests that need a certain
 * interleaving hold a handler inside its call with a promise and let it go later. Two tests also
 * drive the feed that the service thread runs, one of them together with the backend worker's
 * signal.
 */
#include "engine/BackendWorker.h"
#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "support/ThreadSleep.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace MidiServices;

namespace
{
// What one handler saw, filled on the service thread.
struct Received
{
    // Copies taken during the call. The list a handler gets lives in a buffer the hub may reuse,
    // so a kept reference would not do.
    std::vector<CapturedPacket> packets;
    void* connectionRef = nullptr;
    // Compared with the test's own thread to tell queued delivery from delivery on the sender's
    // thread.
    std::thread::id thread;
};

// Collects what handlers hear, for the test thread to check. Both sides take the mutex, since
// handlers usually run on the service thread. The handlers it gives out capture `this`, so a
// Recorder must stay in place and outlive each client, port or endpoint that holds one of them.
struct Recorder
{
    std::mutex mutex;
    std::vector<Received> lists;
    std::vector<Notification> notifications;
    std::vector<std::size_t> sourcesSeen; // read back inside the handler

    // The handler copies packets, reference value and thread id in one step under the mutex, so
    // the test never sees a half-filled entry.
    ReceiveHandler Receiver()
    {
        return [this](const EventList& list, void* ref) {
            std::lock_guard lock(mutex);
            lists.push_back({EventListPackets(&list), ref, std::this_thread::get_id()});
        };
    }

    // Each call appends to both vectors under one lock, so sourcesSeen[i] belongs to
    // notifications[i] and the two sizes stay equal.
    NotificationHandler Notifier()
    {
        return [this](const Notification& note) {
            // Calling back into the hub from a handler must not deadlock.
            const std::size_t sources = GetNumberOfSources();
            // Taken only after the hub has been read, so no hub call is made while this mutex is
            // held.
            std::lock_guard lock(mutex);
            notifications.push_back(note);
            sourcesSeen.push_back(sources);
        };
    }
};

// Builds a list holding one message, which may span several words. The caller must keep the
// returned buffer alive while it uses List().
EventListBuffer OneMessage(std::uint64_t time, std::vector<std::uint32_t> words)
{
    EventListBuffer buffer;
    // EXPECT, not ASSERT, in this and the other helpers that return a value: a failing ASSERT does
    // a plain return, which compiles only in void functions.
    EXPECT_TRUE(buffer.Add(time, words));
    return buffer;
}

class MidiServicesTest : public ::testing::Test
{
protected:
    // The hub's state is shared by the whole process, so it is cleared on both sides: leftovers of
    // an earlier test cannot change the counts here, and nothing made here reaches the next one.
    void SetUp() override { ResetForTesting(); }
    void TearDown() override { ResetForTesting(); }

    // Members, so that they outlive every delivery: the reset in TearDown
    // drops what is still queued before they are destroyed.
    Recorder recorder;
    // A second recorder for tests that must tell two clients or two ports apart.
    Recorder other;

    // Makes a client whose notifications go to the target. It hears only changes made after this
    // call, so tests that count notifications create their clients first.
    ClientRef MakeClient(Recorder& target)
    {
        ClientRef client = 0;
        EXPECT_EQ(CreateClient("Test", target.Notifier(), &client), kNoError);
        EXPECT_NE(client, 0u);
        return client;
    }

    // Adds a source as if a device were plugged in, with the name also as display name. An id of 0
    // asks for no particular one: two live devices may both be added with 0, while a live non-zero
    // id is refused.
    EndpointRef MakeDeviceSource(const std::string& name, std::int32_t id = 0)
    {
        EndpointRef ref = 0;
        EXPECT_EQ(AddDeviceSource({name, name, id}, &ref), kNoError);
        return ref;
    }

    // The destination twin of MakeDeviceSource(). The empty handler means nobody is called for
    // what is sent here; tests read it back with TakeCapturedPackets().
    EndpointRef MakeDeviceDestination(const std::string& name, std::int32_t id = 0)
    {
        EndpointRef ref = 0;
        EXPECT_EQ(AddDeviceDestination({name, name, id}, {}, &ref), kNoError);
        return ref;
    }

    // Starts from 0, which no live endpoint has as its id, so a failed read cannot pass for a real
    // id.
    static std::int32_t UniqueIdOf(ObjectRef ref)
    {
        std::int32_t id = 0;
        EXPECT_EQ(GetIntegerProperty(ref, Property::UniqueId, &id), kNoError);
        return id;
    }
};
} // namespace

TEST_F(MidiServicesTest, NotifiesEveryEndpointChangeOnTheServiceThread)
{
    // Made before the first change; otherwise the device's ObjectAdded would be missed and every
    // index below would shift.
    const ClientRef client = MakeClient(recorder);

    const EndpointRef device = MakeDeviceSource("Keys");
    // Changes both the name and the display name, which are two properties and so give two
    // PropertyChanged notifications.
    ASSERT_EQ(RenameDevice(device, "Keys 2", "Keys 2 Port"), kNoError);
    EndpointRef own = 0;
    ASSERT_EQ(CreateVirtualDestination(client, "Mine", Protocol::Midi2, {}, &own), kNoError);
    ASSERT_EQ(RemoveDevice(device), kNoError);
    ASSERT_TRUE(WaitUntilIdle());

    using K = NotificationKind;
    // Five changes, each followed by its own SetupChanged with object 0, make ten entries: device
    // added, name changed, display name changed, own destination added, device removed. Order
    // matters, as the checks below go by index.
    const std::vector<std::pair<K, ObjectRef>> expected = {
        {K::ObjectAdded, device},   {K::SetupChanged, 0},    {K::PropertyChanged, device}, {K::SetupChanged, 0},
        {K::PropertyChanged, device}, {K::SetupChanged, 0},  {K::ObjectAdded, own},        {K::SetupChanged, 0},
        {K::ObjectRemoved, device}, {K::SetupChanged, 0},
    };
    std::lock_guard lock(recorder.mutex);
    // ASSERT, because the loop and the fixed indexes below would read past the end of a shorter
    // vector.
    ASSERT_EQ(recorder.notifications.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(recorder.notifications[i].kind, expected[i].first) << i;
        EXPECT_EQ(recorder.notifications[i].object, expected[i].second) << i;
    }
    // Even indexes hold the changes themselves: 0 is the device's arrival, 2 and 4 the two halves
    // of the rename, 6 the virtual destination.
    EXPECT_EQ(recorder.notifications[0].objectType, ObjectType::Source);
    EXPECT_EQ(recorder.notifications[2].property, Property::Name);
    EXPECT_EQ(recorder.notifications[4].property, Property::DisplayName);
    EXPECT_EQ(recorder.notifications[6].objectType, ObjectType::Destination);
    // The handler could read the hub while it ran, so no lock was held.
    EXPECT_EQ(recorder.sourcesSeen.size(), expected.size());
}

TEST_F(MidiServicesTest, DisposedClientHearsNothingMore)
{
    Recorder& first = recorder;
    Recorder& second = other;
    // The first client will own the virtual source and be disposed; the second lives on to hear
    // what that does.
    const ClientRef a = MakeClient(first);
    MakeClient(second);
    EndpointRef source = 0;
    ASSERT_EQ(CreateVirtualSource(a, "A out", Protocol::Midi2, &source), kNoError);
    // Lets both clients hear of the new source before the disposal. Otherwise the first client's
    // two notifications could still be queued and be dropped with it.
    ASSERT_TRUE(WaitUntilIdle());
    ASSERT_EQ(DisposeClient(a), kNoError);
    MakeDeviceSource("Later");
    ASSERT_TRUE(WaitUntilIdle());

    // The client's virtual source went with it; the other client heard so.
    EXPECT_EQ(GetNumberOfSources(), 1u);
    std::lock_guard lockFirst(first.mutex);
    std::lock_guard lockSecond(second.mutex);
    // Only the source's ObjectAdded and its SetupChanged: neither its own disposal nor the later
    // device reaches the first client.
    EXPECT_EQ(first.notifications.size(), 2u);
    // Three pairs: the virtual source added, the same source removed with its client, the device
    // added. The removal is therefore at index 2.
    ASSERT_EQ(second.notifications.size(), 6u);
    EXPECT_EQ(second.notifications[2].kind, NotificationKind::ObjectRemoved);
    EXPECT_EQ(second.notifications[2].object, source);
    // The reference died with the client, so a second disposal is refused.
    EXPECT_EQ(DisposeClient(a), kInvalidObject);
}

// Checks ids the hub chooses, ids a caller asks for, and ids that come with a device. Sources and
// destinations share one set of ids, so a clash is refused across the two kinds as well.
TEST_F(MidiServicesTest, UniqueIdsAreNonZeroAndUniqueAmongLiveEndpoints)
{
    const ClientRef client = MakeClient(recorder);
    std::vector<EndpointRef> endpoints;
    for (int i = 0; i < 8; ++i)
    {
        EndpointRef ref = 0;
        ASSERT_EQ(CreateVirtualSource(client, "S", Protocol::Midi2, &ref), kNoError);
        // Sources land at even indexes and destinations at odd ones, 16 in all. Below,
        // endpoints[0] is a source and endpoints[1] a destination.
        endpoints.push_back(ref);
        ASSERT_EQ(CreateVirtualDestination(client, "D", Protocol::Midi2, {}, &ref), kNoError);
        endpoints.push_back(ref);
    }
    std::vector<std::int32_t> ids;
    for (EndpointRef ref : endpoints)
        ids.push_back(UniqueIdOf(ref));
    // Compares each pair once: k starts after i, so no id is compared with itself.
    for (std::size_t i = 0; i < ids.size(); ++i)
    {
        EXPECT_NE(ids[i], 0);
        for (std::size_t k = i + 1; k < ids.size(); ++k)
            EXPECT_NE(ids[i], ids[k]);
    }

    // A preferred id is taken when free, refused when another endpoint has it.
    const EndpointRef device = MakeDeviceDestination("Synth", 0x54520001);
    EXPECT_EQ(SetIntegerProperty(endpoints[0], Property::UniqueId, 0x54520000), kNoError);
    EXPECT_EQ(UniqueIdOf(endpoints[0]), 0x54520000);
    EXPECT_EQ(SetIntegerProperty(endpoints[1], Property::UniqueId, 0x54520001), kIdNotUnique);
    // The holder of this id is a source and the one asking is a destination; the id is taken all
    // the same.
    EXPECT_EQ(SetIntegerProperty(endpoints[1], Property::UniqueId, 0x54520000), kIdNotUnique);
    EXPECT_EQ(SetIntegerProperty(endpoints[0], Property::UniqueId, 0x54520000), kNoError); // its own id again
    // Zero is refused as an id, and the next check shows that the three refused calls left the old
    // id in place.
    EXPECT_EQ(SetIntegerProperty(endpoints[1], Property::UniqueId, 0), kInvalidParameter);
    EXPECT_EQ(UniqueIdOf(endpoints[1]), ids[1]);
    // Device endpoints keep the id their device has.
    EXPECT_EQ(SetIntegerProperty(device, Property::UniqueId, 77), kNotPermitted);

    // A device whose id is live cannot be added twice; once it is gone the
    // same id comes back (re-plugging) under a new reference.
    EndpointRef again = 0;
    // Refused because a live destination has the id. The next line is refused for a virtual
    // endpoint's id, so devices and virtual endpoints are checked against each other too.
    EXPECT_EQ(AddDeviceDestination({"Synth", "", 0x54520001}, {}, &again), kIdNotUnique);
    EXPECT_EQ(AddDeviceSource({"Other", "", 0x54520000}, &again), kIdNotUnique);
    ASSERT_EQ(RemoveDevice(device), kNoError);
    ASSERT_EQ(AddDeviceDestination({"Synth", "", 0x54520001}, {}, &again), kNoError);
    // Code that kept the old reference does not reach the re-plugged device by accident; it has to
    // look the device up again by its id.
    EXPECT_NE(again, device);
    EXPECT_EQ(UniqueIdOf(again), 0x54520001);
}

TEST_F(MidiServicesTest, ListsEndpointsAndTheirProperties)
{
    const ClientRef client = MakeClient(recorder);
    const EndpointRef keys = MakeDeviceSource("Keys");
    EndpointRef virtualSource = 0;
    ASSERT_EQ(CreateVirtualSource(client, "Loop 1", Protocol::Midi2, &virtualSource), kNoError);
    EndpointRef bare = 0;
    // An empty display name is accepted and, as read back below, stays empty: the hub does not put
    // the name in its place.
    ASSERT_EQ(AddDeviceDestination({"Bare", "", 0}, {}, &bare), kNoError);

    ASSERT_EQ(GetNumberOfSources(), 2u);
    // Sources are indexed in the order they were added, device and virtual ones together. An index
    // past the end gives 0, the value for no object, and not an error status.
    EXPECT_EQ(GetSource(0), keys);
    EXPECT_EQ(GetSource(1), virtualSource);
    EXPECT_EQ(GetSource(2), 0u);
    ASSERT_EQ(GetNumberOfDestinations(), 1u);
    EXPECT_EQ(GetDestination(0), bare);

    std::string text;
    ASSERT_EQ(GetStringProperty(virtualSource, Property::DisplayName, &text), kNoError);
    EXPECT_EQ(text, "Loop 1");
    ASSERT_EQ(GetStringProperty(bare, Property::DisplayName, &text), kNoError);
    EXPECT_EQ(text, "");
    ASSERT_EQ(GetStringProperty(bare, Property::Name, &text), kNoError);
    EXPECT_EQ(text, "Bare");

    std::int32_t value = 0;
    EXPECT_EQ(GetStringProperty(0, Property::Name, &text), kInvalidObject);
    // A client is a live object but has no unique id, so the answer is kUnknownProperty; reference
    // 0 above names no object and gives kInvalidObject. Asking for an integer property as text is
    // also an unknown property.
    EXPECT_EQ(GetIntegerProperty(client, Property::UniqueId, &value), kUnknownProperty);
    EXPECT_EQ(GetStringProperty(keys, Property::UniqueId, &text), kUnknownProperty);

    // Names must be text the system can hold.
    EndpointRef refused = 0;
    // The byte C3 opens a two-byte UTF-8 sequence whose second byte is absent. The accepted name
    // below ends in a complete three-byte sequence.
    EXPECT_FALSE(IsValidName("bad \xC3"));
    // The length of 10 is given because the constructor taking only a pointer would stop at the
    // zero byte and test just "nul".
    EXPECT_FALSE(IsValidName(std::string("nul\0inside", 10)));
    EXPECT_TRUE(IsValidName("Tavrin Pro 1 \xE2\x99\xAA"));
    EXPECT_EQ(CreateVirtualSource(client, "bad \xC3", Protocol::Midi2, &refused), kInvalidParameter);
    EXPECT_EQ(GetNumberOfSources(), 2u);

    ASSERT_EQ(DisposeEndpoint(virtualSource), kNoError);
    EXPECT_EQ(GetNumberOfSources(), 1u);
    // Only virtual endpoints are disposed this way; a device endpoint goes with RemoveDevice().
    EXPECT_EQ(DisposeEndpoint(keys), kNotPermitted);
}

TEST_F(MidiServicesTest, DeliversToConnectedPortsWithTheirReferenceValues)
{
    const ClientRef client = MakeClient(recorder);
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2, recorder.Receiver(), &input), kNoError);
    const EndpointRef a = MakeDeviceSource("A");
    const EndpointRef b = MakeDeviceSource("B");
    int refA = 0;
    int refB = 0;
    // Connected with the wrong reference on purpose. The second call must replace it without
    // adding a second connection: otherwise the list from A would arrive twice, or with refB.
    ASSERT_EQ(ConnectSource(input, a, &refB), kNoError);
    ASSERT_EQ(ConnectSource(input, a, &refA), kNoError); // again: only the reference changes
    ASSERT_EQ(ConnectSource(input, b, &refB), kNoError);

    const auto fromA = OneMessage(1000, {0x40903C00, 0xFFFF0000});
    const auto fromB = OneMessage(2000, {0x10F80000});
    ASSERT_EQ(InjectEventList(a, fromA.List()), kNoError);
    ASSERT_EQ(InjectEventList(b, fromB.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());

    std::lock_guard lock(recorder.mutex);
    // Two lists for two injections, so connecting A twice did not double its delivery. They arrive
    // in the order they were injected.
    ASSERT_EQ(recorder.lists.size(), 2u);
    EXPECT_EQ(recorder.lists[0].connectionRef, &refA);
    EXPECT_EQ(recorder.lists[0].packets, (std::vector<CapturedPacket>{{1000, {0x40903C00, 0xFFFF0000}}}));
    EXPECT_EQ(recorder.lists[1].connectionRef, &refB);
    EXPECT_EQ(recorder.lists[1].packets, (std::vector<CapturedPacket>{{2000, {0x10F80000}}}));
    // Injected from this thread, yet heard on another one.
    EXPECT_NE(recorder.lists[0].thread, std::this_thread::get_id());
}

// A queued delivery holds its own copy of the list: it stays intact while
// later sends reuse the buffers of copies let go (each send to a destination
// that hears on the sender's thread lets its copy go before it returns), and
// while more lists wait than the hub keeps buffers for.
TEST_F(MidiServicesTest, AQueuedListStaysIntactWhileLaterSendsReuseBuffers)
{
    const ClientRef client = MakeClient(recorder);
    // `entered` tells the test that the handler is running; `release` lets the handler go on.
    // Between the two, the service thread is stuck and everything sent to the queued destination
    // piles up.
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::mutex seenMutex;
    std::vector<std::vector<CapturedPacket>> queuedSeen;
    std::vector<std::vector<CapturedPacket>> directSeen;
    EndpointRef queued = 0;
    ASSERT_EQ(CreateVirtualDestination(client, "Queued", Protocol::Midi2,
                                       [&](const EventList& list, void*) {
                                           // Decided under the lock but acted on after it. Waiting
                                           // with seenMutex held would block the direct handler,
                                           // which needs it on the test thread, so the test would
                                           // never reach release.set_value().
                                           bool first = false;
                                           {
                                               std::lock_guard lock(seenMutex);
                                               queuedSeen.push_back(EventListPackets(&list));
                                               first = queuedSeen.size() == 1;
                                           }
                                           if (first)
                                           {
                                               entered.set_value();
                                               released.wait();
                                           }
                                       },
                                       &queued),
              kNoError);
    EndpointRef direct = 0;
    ASSERT_EQ(CreateVirtualDestination(client, "Direct", Protocol::Midi2,
                                       [&](const EventList& list, void*) {
                                           std::lock_guard lock(seenMutex);
                                           directSeen.push_back(EventListPackets(&list));
                                       },
                                       &direct),
              kNoError);
    // From here on, sends to this destination call its handler before they return, even while the
    // service thread is held.
    ASSERT_EQ(DeliverOnSendersThread(direct), kNoError);
    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(client, "Out", &output), kNoError);

    // List n: 1 to 5 packets (so reused buffers differ in length), each word
    // telling n and the packet apart.
    const auto listOf = [](std::uint32_t n) {
        // List 7, for example, has 7 % 5 + 1 = 3 packets, stamped 70, 71 and 72, with the words
        // 0x20900700 to 0x20900702. The stamps must differ, or the messages would be joined in one
        // packet.
        std::vector<CapturedPacket> packets;
        for (std::uint32_t i = 0; i <= n % 5; ++i)
            packets.push_back({n * 10 + i, {0x20900000u + (n << 8) + i}});
        return packets;
    };
    // The buffer dies when this returns, while a queued list may still wait for delivery, so the
    // delivery cannot lean on the sender's memory.
    const auto send = [&](EndpointRef destination, std::uint32_t n) {
        EventListBuffer buffer;
        for (const CapturedPacket& packet : listOf(n))
            EXPECT_TRUE(buffer.Add(packet.timeStamp, packet.words));
        EXPECT_EQ(SendEventList(output, destination, buffer.List()), kNoError);
    };

    constexpr std::uint32_t kLists = 150;
    send(queued, 0);
    // Without this wait the service thread could deliver some of the later lists straight away,
    // and fewer would be waiting at once.
    entered.get_future().wait();
    for (std::uint32_t n = 1; n < kLists; ++n)
    {
        send(queued, n);
        // Numbered from 1001, so a queued copy overwritten by a direct one shows up as a wrong
        // word and a wrong stamp.
        send(direct, 1000 + n);
    }
    release.set_value();
    // Also needed before leaving: the handlers refer to locals of this test, so no delivery may
    // still be running or queued when those go.
    ASSERT_TRUE(WaitUntilIdle());

    std::lock_guard lock(seenMutex);
    ASSERT_EQ(queuedSeen.size(), kLists);
    // One fewer than the queued lists, as list 0 went only to the queued destination. Hence the n
    // - 1 in the index below.
    ASSERT_EQ(directSeen.size(), kLists - 1);
    for (std::uint32_t n = 0; n < kLists; ++n)
        EXPECT_EQ(queuedSeen[n], listOf(n)) << n;
    for (std::uint32_t n = 1; n < kLists; ++n)
        EXPECT_EQ(directSeen[n - 1], listOf(1000 + n)) << n;
}

// Every list a pass of the service thread delivers may hand the program's
// worker commands: the worker, asleep, is woken once, after the pass's last
// list, not by the first one in the middle of the pass.
TEST_F(MidiServicesTest, APassWakesTheSleepingWorkerOnceAfterItsLastList)
{
    BackendWorker::ResetForTesting();
    // Resets the worker's state on every way out, including the return of a failed ASSERT, as that
    // state is shared with other tests.
    struct ResetWorker
    {
        ~ResetWorker() { BackendWorker::ResetForTesting(); }
    } resetWorker;

    const ClientRef client = MakeClient(recorder);
    std::mutex seenMutex;
    std::vector<std::uint64_t> wakeUpsSeen; // by each list's handler, after its commands
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2,
                              [&](const EventList& list, void*) {
                                  {
                                      // The batch covers only the commands of this list, and its
                                      // scope ends before the counter is read. A wake-up made at
                                      // the end of the handler's own batch would therefore show in
                                      // wakeUpsSeen.
                                      const BackendCommandBatch batch;
                                      for (std::uint32_t i = 0; i < list.numPackets; ++i)
                                          EnqueueBackendCommand(BackendCommand{});
                                  }
                                  std::lock_guard lock(seenMutex);
                                  wakeUpsSeen.push_back(g_backendCommandSignal.WakeUpsForTesting());
                              },
                              &input),
              kNoError);
    const EndpointRef device = MakeDeviceSource("Feed");
    ASSERT_EQ(ConnectSource(input, device, nullptr), kNoError);

    std::atomic<bool> woken{false};
    std::atomic<pid_t> workerTid{0};
    std::thread worker([&] {
        // Published for the test thread, which uses it to ask whether this very thread sleeps in
        // the kernel. It stays 0 until the thread runs.
        workerTid = gettid();
        g_backendCommandSignal.Wait();
        woken = true;
    });
    // Gives the thread at least 30 seconds to start, one millisecond at a time, instead of waiting
    // forever.
    for (int i = 0; i < 30000 && workerTid == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Announced and in its futex wait: one still on its way there returns at
    // once when the first command comes, with no wake-up needed.
    TavrinTest::WaitUntilAsleep(workerTid, [] { return g_backendCommandSignal.SleepersForTesting() == 1; });
    ASSERT_EQ(g_backendCommandSignal.SleepersForTesting(), 1);
    ASSERT_TRUE(TavrinTest::SleepsInKernel(workerTid));
    // Read only once the worker is known to sleep, so the difference checked at the end covers the
    // feed's commands alone.
    const std::uint64_t before = g_backendCommandSignal.WakeUpsForTesting();

    std::atomic<bool> fed{false};
    // Injects all three lists in a single run, so that one pass of the service thread has them to
    // deliver. Later runs find `fed` set and add nothing, which keeps the command count exact.
    SetServiceFeed([&] {
        if (fed.exchange(true))
            return false;
        for (std::uint32_t list = 0; list < 3; ++list)
        {
            EventListBuffer buffer;
            EXPECT_TRUE(buffer.Add(0, std::vector<std::uint32_t>{0x20903C00 + list}));
            // The second message has another time stamp and so gets its own packet. Each list has
            // two packets, and the handler enqueues one command per packet: 3 x 2 = 6.
            EXPECT_TRUE(buffer.Add(1, std::vector<std::uint32_t>{0x20803C00 + list}));
            EXPECT_EQ(InjectEventList(device, buffer.List()), kNoError);
        }
        return false;
    });
    // The feed refers to locals of this test. Declared after them, this object is destroyed first
    // and takes the feed out before they go, also when an ASSERT returns early.
    struct RemoveFeed
    {
        ~RemoveFeed() { SetServiceFeed(nullptr); }
    } removeFeed;
    for (int i = 0; i < 30000 && !woken; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.join();
    ASSERT_TRUE(WaitUntilIdle());

    EXPECT_EQ(g_backendCommandSignal.WakeUpsForTesting(), before + 1);
    // All six commands were there for the one wake-up (it took one of them).
    EXPECT_EQ(g_backendCommandSignal.Count(), 5);
    std::lock_guard lock(seenMutex);
    // All three handlers still saw the old count, so the single wake-up came after the last of
    // them.
    EXPECT_EQ(wakeUpsSeen, std::vector<std::uint64_t>(3, before));
}

// A feed from a real-time side: woken without any lock, run on the service
// thread, its lists delivered there, and run again soon while it reports work
// left behind (no further wake-up needed).
TEST_F(MidiServicesTest, AFeedRunsOnTheServiceThreadAndAgainWhileItLeavesWorkBehind)
{
    const ClientRef client = MakeClient(recorder);
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2, recorder.Receiver(), &input), kNoError);
    const EndpointRef device = MakeDeviceSource("Feed");
    ASSERT_EQ(ConnectSource(input, device, nullptr), kNoError);

    // Work left for the feed, set by the test and counted down by the service thread, hence
    // atomic.
    std::atomic<int> pending{3};
    std::atomic<std::uint32_t> next{0};
    std::mutex threadsMutex;
    std::vector<std::thread::id> feedThreads;
    // Takes one message per run.
    SetServiceFeed([&] {
        {
            std::lock_guard lock(threadsMutex);
            feedThreads.push_back(std::this_thread::get_id());
        }
        // A run may find nothing to do; it then sends no list and asks for no further run.
        if (pending.load() == 0)
            return false;
        const auto list = OneMessage(0, {0x20903C00 + next++});
        EXPECT_EQ(InjectEventList(device, list.List()), kNoError);
        // Returns true while work is left. Starting from 3, the runs leave 2, 1 and 0 and return
        // true, true and false, so the third one ends the series.
        return --pending > 0;
    });
    struct RemoveFeed
    {
        ~RemoveFeed() { SetServiceFeed(nullptr); }
    } removeFeed;
    // Polls for at least 30 seconds. The lock is let go before each sleep, as the receiver needs
    // it to add the lists being waited for.
    const auto waitForLists = [&](std::size_t count) {
        for (int i = 0; i < 30000; ++i)
        {
            {
                std::lock_guard lock(recorder.mutex);
                if (recorder.lists.size() >= count)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    // Setting the feed woke the thread once: the three runs follow from it.
    ASSERT_TRUE(waitForLists(3));
    // Set before the wake-up, so the run it causes finds the work. Two more runs follow and bring
    // the total to 3 + 2 = 5.
    pending = 2;
    WakeServiceThread();
    ASSERT_TRUE(waitForLists(5));
    SetServiceFeed(nullptr);
    ASSERT_TRUE(WaitUntilIdle());

    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.lists.size(), 5u);
    for (std::uint32_t i = 0; i < 5; ++i)
    {
        // `next` is not reset between the two rounds, so the last word of the messages runs from
        // 0x20903C00 to 0x20903C04 without a gap or repeat.
        EXPECT_EQ(recorder.lists[i].packets, (std::vector<CapturedPacket>{{0, {0x20903C00 + i}}})) << i;
        EXPECT_EQ(recorder.lists[i].thread, recorder.lists[0].thread);
    }
    EXPECT_NE(recorder.lists[0].thread, std::this_thread::get_id());
    std::lock_guard threadsLock(threadsMutex);
    // Covers runs that sent nothing as well: the feed is never called on the thread that set it or
    // woke it.
    for (const auto& thread : feedThreads)
        EXPECT_EQ(thread, recorder.lists[0].thread);
}

TEST_F(MidiServicesTest, DisconnectAndRemovalStopDelivery)
{
    const ClientRef client = MakeClient(recorder);
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2, recorder.Receiver(), &input), kNoError);
    const EndpointRef keys = MakeDeviceSource("Keys", 1234);
    ASSERT_EQ(ConnectSource(input, keys, nullptr), kNoError);
    const auto list = OneMessage(0, {0x20903C64});

    ASSERT_EQ(DisconnectSource(input, keys), kNoError);
    EXPECT_EQ(DisconnectSource(input, keys), kNotConnected);
    // Injecting into a source nobody listens to succeeds; the list just reaches no port.
    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);

    // Unplugging drops the connection: the re-plugged device is a new
    // endpoint that nobody listens to until it is connected.
    ASSERT_EQ(ConnectSource(input, keys, nullptr), kNoError);
    ASSERT_EQ(RemoveDevice(keys), kNoError);
    EXPECT_EQ(InjectEventList(keys, list.List()), kInvalidObject);
    // The same name and id as before, so a connection remembered by id would show up here as a
    // delivered list.
    const EndpointRef replugged = MakeDeviceSource("Keys", 1234);
    ASSERT_EQ(InjectEventList(replugged, list.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());
    {
        // Scoped so that the mutex is free again before the next delivery, whose handler needs it.
        std::lock_guard lock(recorder.mutex);
        EXPECT_TRUE(recorder.lists.empty());
    }

    ASSERT_EQ(ConnectSource(input, replugged, nullptr), kNoError);
    ASSERT_EQ(InjectEventList(replugged, list.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());
    std::lock_guard lock(recorder.mutex);
    // Exactly the one list sent after connecting the new endpoint; the two earlier ones were not
    // kept for later.
    EXPECT_EQ(recorder.lists.size(), 1u);
}

TEST_F(MidiServicesTest, SendsThroughOutputPortsAndVirtualEndpoints)
{
    Recorder& app = recorder;
    const ClientRef appClient = MakeClient(app);
    const ClientRef otherClient = MakeClient(other);
    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(appClient, "Out", &output), kNoError);
    const EndpointRef synth = MakeDeviceDestination("Synth");

    // To a device destination: captured with the sender's time stamp.
    const auto note = OneMessage(0, {0x20903C64});
    ASSERT_EQ(SendEventList(output, synth, note.List()), kNoError);
    const auto timed = OneMessage(123456, {0x40903C00, 0x80000000});
    ASSERT_EQ(SendEventList(output, synth, timed.List()), kNoError);
    // Read without waiting for idle: what goes to a device destination is captured before the send
    // returns. Taking the packets also empties the store, as the next line shows.
    EXPECT_EQ(TakeCapturedPackets(synth),
              (std::vector<CapturedPacket>{{0, {0x20903C64}}, {123456, {0x40903C00, 0x80000000}}}));
    EXPECT_TRUE(TakeCapturedPackets(synth).empty());

    // To another client's virtual destination: its handler, without a reference.
    EndpointRef otherIn = 0;
    ASSERT_EQ(CreateVirtualDestination(otherClient, "Other In", Protocol::Midi2, other.Receiver(), &otherIn),
              kNoError);
    ASSERT_EQ(SendEventList(output, otherIn, note.List()), kNoError);

    // From the app's virtual source to the other client's input port.
    EndpointRef loopOut = 0;
    ASSERT_EQ(CreateVirtualSource(appClient, "Loop", Protocol::Midi2, &loopOut), kNoError);
    PortRef otherPort = 0;
    ASSERT_EQ(CreateInputPort(otherClient, "In", Protocol::Midi2, other.Receiver(), &otherPort), kNoError);
    int ref = 0;
    ASSERT_EQ(ConnectSource(otherPort, loopOut, &ref), kNoError);
    // A virtual source speaks through ReceivedEventList(), with no port on the sending side; the
    // list goes to the ports connected to that source.
    ASSERT_EQ(ReceivedEventList(loopOut, timed.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());
    {
        std::lock_guard lock(other.mutex);
        ASSERT_EQ(other.lists.size(), 2u);
        // A virtual destination is sent to directly, with no connection that could carry a
        // reference value, so its handler gets null.
        EXPECT_EQ(other.lists[0].connectionRef, nullptr);
        EXPECT_EQ(other.lists[0].packets, note.List() ? EventListPackets(note.List()) : std::vector<CapturedPacket>{});
        EXPECT_EQ(other.lists[1].connectionRef, &ref);
        EXPECT_EQ(other.lists[1].packets, EventListPackets(timed.List()));
    }

    // Wrong kinds of objects are refused.
    EXPECT_EQ(SendEventList(output, loopOut, note.List()), kInvalidObject);
    EXPECT_EQ(SendEventList(otherPort, synth, note.List()), kInvalidObject);
    EXPECT_EQ(ReceivedEventList(MakeDeviceSource("Dev"), note.List()), kNotPermitted);
    EXPECT_EQ(ConnectSource(otherPort, synth, nullptr), kInvalidObject);
}

// Holds the first of two lists inside its handler, starts disposal on another thread, then lets
// the handler go. Disposal must not return before the handler has, and the second list must never
// arrive.
TEST_F(MidiServicesTest, DisposeWaitsForTheDeliveryUnderWayAndDropsTheRest)
{
    const ClientRef client = MakeClient(recorder);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    std::atomic<bool> disposeReturned{false};
    std::atomic<bool> disposeReturnedDuringHandler{false};
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2,
                              [&](const EventList&, void*) {
                                  // Only the first call may set the promise, as setting it twice
                                  // throws. The shared future stays ready, so a second call would
                                  // not hang but would show up in `calls`.
                                  if (calls++ == 0)
                                      entered.set_value();
                                  released.wait();
                                  disposeReturnedDuringHandler = disposeReturned.load();
                              },
                              &input),
              kNoError);
    const EndpointRef keys = MakeDeviceSource("Keys");
    ASSERT_EQ(ConnectSource(input, keys, nullptr), kNoError);
    const auto list = OneMessage(0, {0x20903C64});
    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);
    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);
    // Makes sure the first delivery is under way, so that disposal meets a running handler and not
    // two queued lists.
    entered.get_future().wait();

    // Needs its own thread, since the call blocks until the handler returns and the handler waits
    // for this test.
    auto disposer = std::async(std::launch::async, [&] {
        const Status status = DisposePort(input);
        disposeReturned = true;
        return status;
    });
    // The port is gone from the hub as soon as disposal starts; only then is
    // the handler let go.
    std::string name;
    // Watches for the port's reference to become invalid, the visible sign that disposal has
    // begun.
    while (GetStringProperty(input, Property::Name, &name) != kInvalidObject)
        std::this_thread::yield();
    // A wait of zero only asks for the state: the port can no longer be looked up, yet the call
    // has not returned, because the handler is still inside.
    EXPECT_EQ(disposer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(disposer.get(), kNoError);
    ASSERT_TRUE(WaitUntilIdle());

    EXPECT_FALSE(disposeReturnedDuringHandler.load());
    EXPECT_EQ(calls.load(), 1); // the queued second list was dropped
}

// A port or destination marked direct hears lists on the sender's thread,
// before the send returns and with the hub unlocked; disposal still waits
// for such a delivery under way, and nothing reaches it afterwards.
TEST_F(MidiServicesTest, DirectSinksHearTheSenderAtOnceAndDisposalWaitsForThem)
{
    const ClientRef client = MakeClient(recorder);
    std::atomic<bool> block{false};
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<std::size_t> sourcesSeen{0};
    // One receiver used twice, within the port's handler and as the device destination's handler,
    // so both write to the same list in the order heard.
    const ReceiveHandler record = recorder.Receiver();
    PortRef direct = 0;
    ASSERT_EQ(CreateInputPort(client, "Direct", Protocol::Midi2,
                              [&](const EventList& list, void* ref) {
                                  sourcesSeen = GetNumberOfSources(); // the hub is not locked
                                  record(list, ref);
                                  // exchange() lets exactly one delivery block after the flag is
                                  // set, and so sets the promise only once. The list is recorded
                                  // before the wait and counts even though the port is being
                                  // disposed.
                                  if (block.exchange(false)) {
                                      entered.set_value();
                                      released.wait();
                                  }
                              },
                              &direct),
              kNoError);
    PortRef queued = 0;
    ASSERT_EQ(CreateInputPort(client, "Queued", Protocol::Midi2, other.Receiver(), &queued), kNoError);
    const EndpointRef keys = MakeDeviceSource("Keys");
    int ref = 0;
    ASSERT_EQ(ConnectSource(direct, keys, &ref), kNoError);
    ASSERT_EQ(ConnectSource(queued, keys, nullptr), kNoError);
    // Marks the input port only. The other port on the same source stays queued, so a single
    // injection takes both ways.
    EXPECT_EQ(DeliverOnSendersThread(direct), kNoError);
    EXPECT_EQ(DeliverOnSendersThread(keys), kInvalidObject) << "a source hears nothing";
    EXPECT_EQ(DeliverOnSendersThread(0x7FFFFFFF), kInvalidObject);

    EndpointRef synth = 0;
    ASSERT_EQ(AddDeviceDestination({"Synth", "", 0}, record, &synth), kNoError);
    EXPECT_EQ(DeliverOnSendersThread(synth), kNoError);
    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(client, "Out", &output), kNoError);

    const auto list = OneMessage(7, {0x20903C64});
    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);
    ASSERT_EQ(SendEventList(output, synth, list.List()), kNoError);
    {
        std::lock_guard lock(recorder.mutex);
        // No WaitUntilIdle() before this: the count alone proves that both handlers ran within the
        // two calls above.
        ASSERT_EQ(recorder.lists.size(), 2u) << "heard before the sends returned";
        EXPECT_EQ(recorder.lists[0].connectionRef, &ref);
        EXPECT_EQ(recorder.lists[0].thread, std::this_thread::get_id());
        EXPECT_EQ(recorder.lists[1].connectionRef, nullptr);
        EXPECT_EQ(recorder.lists[1].packets, (std::vector<CapturedPacket>{{7, {0x20903C64}}}));
        EXPECT_EQ(recorder.lists[1].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(sourcesSeen.load(), 1u);
    ASSERT_TRUE(WaitUntilIdle());
    {
        std::lock_guard lock(other.mutex);
        ASSERT_EQ(other.lists.size(), 1u);
        EXPECT_NE(other.lists[0].thread, std::this_thread::get_id()) << "other ports keep the service thread";
    }

    // A delivery under way on another thread holds the disposal back.
    block = true;
    // On another thread, because the handler runs inside this call and keeps it from returning
    // until the release.
    auto sender = std::async(std::launch::async, [&] { return InjectEventList(keys, list.List()); });
    entered.get_future().wait();
    std::atomic<bool> disposed{false};
    auto disposer = std::async(std::launch::async, [&] {
        const Status status = DisposePort(direct);
        disposed = true;
        return status;
    });
    std::string name;
    // Ends once disposal has taken the port out of the hub. Since the handler is still held,
    // `disposed` must be false at that point.
    while (GetStringProperty(direct, Property::Name, &name) != kInvalidObject)
        std::this_thread::yield();
    EXPECT_FALSE(disposed.load());
    release.set_value();
    EXPECT_EQ(disposer.get(), kNoError);
    EXPECT_EQ(sender.get(), kNoError);

    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());
    std::lock_guard lock(recorder.mutex);
    // Two from the first sends and one from the blocked delivery. The list injected after the
    // disposal added none.
    EXPECT_EQ(recorder.lists.size(), 3u) << "nothing reaches a disposed port";
}

// From inside a handler, waiting for the delivery under way would mean waiting for itself. So
// WaitUntilIdle() returns false there at once, and DisposePort() goes ahead without waiting for
// the running call.
TEST_F(MidiServicesTest, HandlerMayDisposeItsOwnPort)
{
    const ClientRef client = MakeClient(recorder);
    std::atomic<Status> status{1};
    // Starts as true, the opposite of what is expected, so the check fails if the handler never
    // ran.
    std::atomic<bool> idleFromHandler{true};
    PortRef input = 0;
    ASSERT_EQ(CreateInputPort(client, "In", Protocol::Midi2,
                              [&](const EventList&, void* ref) {
                                  idleFromHandler = WaitUntilIdle();
                                  status = DisposePort(*static_cast<PortRef*>(ref));
                              },
                              &input),
              kNoError);
    const EndpointRef keys = MakeDeviceSource("Keys");
    // Passes the address of the port's own reference as the connection value; the handler reads
    // from it which port to dispose.
    ASSERT_EQ(ConnectSource(input, keys, &input), kNoError);
    const auto list = OneMessage(0, {0x20903C64});
    ASSERT_EQ(InjectEventList(keys, list.List()), kNoError);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(status.load(), kNoError);
    EXPECT_FALSE(idleFromHandler.load());
}

TEST_F(MidiServicesTest, EventListsAreLaidOutBackToBackWithinTheirSize)
{
    // Aligned to 8 because time stamps are 64-bit. The size of 288 bytes is what the counts
    // further down are worked out from.
    alignas(8) std::uint8_t buffer[288] = {};
    auto* list = reinterpret_cast<EventList*>(buffer);
    EventPacket* packet = EventListInit(list, Protocol::Midi2);
    ASSERT_NE(packet, nullptr);
    const std::uint32_t note[] = {0x40903C00, 0xFFFF0000};
    const std::uint32_t clock[] = {0x10F80000};
    const std::uint32_t cc[] = {0x20B00740};
    // Each call returns the packet to go on from, which must be handed to the next call.
    packet = EventListAdd(list, sizeof buffer, packet, 500, 2, note);
    packet = EventListAdd(list, sizeof buffer, packet, 500, 1, clock); // same time: same packet
    packet = EventListAdd(list, sizeof buffer, packet, 700, 1, cc);
    ASSERT_NE(packet, nullptr);
    // The result is not stored, so `packet` stays usable. The refused message leaves no trace: the
    // count and byte size checked below are those of the two accepted packets.
    EXPECT_EQ(EventListAdd(list, sizeof buffer, packet, 600, 1, cc), nullptr); // back in time

    // protocol, count | stamp, count, words | stamp, count, words
    const auto u32 = [&](std::size_t offset) {
        // Copied out byte by byte, so the raw layout is checked without going through the struct's
        // members and at any alignment.
        std::uint32_t v;
        std::memcpy(&v, buffer + offset, 4);
        return v;
    };
    const auto u64 = [&](std::size_t offset) {
        std::uint64_t v;
        std::memcpy(&v, buffer + offset, 8);
        return v;
    };
    // The header takes 8 bytes. The first packet takes 8 for the stamp, 4 for the count and 3 x 4
    // for the words, so it ends at 8 + 24 = 32, where the second starts. That one takes 16 bytes,
    // which gives 48 in all.
    EXPECT_EQ(u32(0), 2u);
    EXPECT_EQ(u32(4), 2u);
    EXPECT_EQ(u64(8), 500u);
    EXPECT_EQ(u32(16), 3u);
    EXPECT_EQ(u32(20), 0x40903C00u);
    EXPECT_EQ(u32(28), 0x10F80000u);
    EXPECT_EQ(u64(32), 700u);
    EXPECT_EQ(u32(40), 1u);
    EXPECT_EQ(u32(44), 0x20B00740u);
    EXPECT_EQ(EventListByteSize(list), 48u);
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(EventPacketNext(&list->packet[0])), buffer + 32);

    // One-word packets at distinct times take 16 bytes each: 17 fit in 288.
    packet = EventListInit(list, Protocol::Midi2);
    int added = 0;
    // The header and 17 packets take 8 + 17 x 16 = 280 bytes; the 18th would need 296, so the loop
    // breaks at t = 18 with 17 added.
    for (std::uint64_t t = 1; t <= 20; ++t)
    {
        EventPacket* next = EventListAdd(list, sizeof buffer, packet, t, 1, clock);
        if (next == nullptr)
            break;
        packet = next;
        ++added;
    }
    EXPECT_EQ(added, 17);
    EXPECT_EQ(list->numPackets, 17u);

    // One packet holds at most 64 words; the 65th would need a new packet
    // that no longer fits.
    std::uint32_t words[65] = {};
    packet = EventListInit(list, Protocol::Midi2);
    // A single call with more than 64 words is refused outright and not split over two packets. A
    // call with no words is refused too.
    EXPECT_EQ(EventListAdd(list, sizeof buffer, packet, 0, 65, words), nullptr);
    EXPECT_EQ(EventListAdd(list, sizeof buffer, packet, 0, 0, words), nullptr);
    packet = EventListAdd(list, sizeof buffer, packet, 0, 64, words);
    ASSERT_NE(packet, nullptr);
    // The full packet ends at 8 + 12 + 256 = 276 bytes. Another one-word packet needs 16 and would
    // end at 292, past the 288 of the buffer.
    EXPECT_EQ(EventListAdd(list, sizeof buffer, packet, 0, 1, words), nullptr);
    EXPECT_EQ(list->packet[0].wordCount, 64u);
    // With room to spare, the 65th word at the same time opens a second packet.
    EventListBuffer large(600);
    ASSERT_TRUE(large.Add(0, std::span<const std::uint32_t>(words, 64)));
    ASSERT_TRUE(large.Add(0, std::span<const std::uint32_t>(words, 1)));
    EXPECT_EQ(large.List()->numPackets, 2u);
    // A list too small for even one packet.
    packet = EventListInit(list, Protocol::Midi2);
    // The size passed in is what counts, not that of the real buffer: a two-word packet would end
    // at 8 + 20 = 28, beyond 16. The list stays empty.
    EXPECT_EQ(EventListAdd(list, 16, packet, 0, 2, note), nullptr);
    EXPECT_EQ(list->numPackets, 0u);
}

TEST_F(MidiServicesTest, MalformedListsAreRefused)
{
    const ClientRef client = MakeClient(recorder);
    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(client, "Out", &output), kNoError);
    const EndpointRef synth = MakeDeviceDestination("Synth");
    EventListBuffer buffer;
    ASSERT_TRUE(buffer.Add(0, std::vector<std::uint32_t>{0x20903C64}));
    // One more than a packet may hold, written past Add(), which would have refused it. The byte
    // size of such a list is given as 0, and a send returns an error without capturing anything.
    buffer.List()->packet[0].wordCount = 65;
    EXPECT_EQ(EventListByteSize(buffer.List()), 0u);
    EXPECT_EQ(SendEventList(output, synth, buffer.List()), kInvalidParameter);
    EXPECT_EQ(SendEventList(output, synth, nullptr), kInvalidParameter);
    EXPECT_TRUE(TakeCapturedPackets(synth).empty());
}

// FailNextCall() plans a status for coming calls of one kind, once unless a count is given. The
// planned call has no other effect, calls of other kinds do not use the plan up, and a reset
// clears it.
TEST_F(MidiServicesTest, PlannedFailuresHitTheNextCallsOfTheirKind)
{
    ClientRef client = 0;
    FailNextCall(Call::CreateClient, -7);
    EXPECT_EQ(CreateClient("Test", recorder.Notifier(), &client), -7);
    // A failed creation leaves the caller's reference as it was.
    EXPECT_EQ(client, 0u);
    client = MakeClient(recorder);

    PortRef output = 0;
    ASSERT_EQ(CreateOutputPort(client, "Out", &output), kNoError);
    const EndpointRef synth = MakeDeviceDestination("Synth");
    const auto list = OneMessage(0, {0x20903C64});
    // Planned for two calls: both return -10, the third goes through, and it alone is captured.
    FailNextCall(Call::SendEventList, -10, 2);
    EXPECT_EQ(SendEventList(output, synth, list.List()), -10);
    EXPECT_EQ(SendEventList(output, synth, list.List()), -10);
    EXPECT_EQ(SendEventList(output, synth, list.List()), kNoError);
    EXPECT_EQ(TakeCapturedPackets(synth).size(), 1u);

    alignas(8) std::uint8_t bytes[288];
    auto* raw = reinterpret_cast<EventList*>(bytes);
    FailNextCall(Call::EventListAdd, -1);
    // Another kind of call, so it succeeds and leaves the plan for EventListAdd() in place.
    EventPacket* packet = EventListInit(raw, Protocol::Midi2);
    ASSERT_NE(packet, nullptr);
    const std::uint32_t word = 0x20903C64;
    // This call returns a pointer, so the planned failure shows as null whatever its status.
    // `packet` is unchanged, and the same add works on the next line.
    EXPECT_EQ(EventListAdd(raw, sizeof bytes, packet, 0, 1, &word), nullptr);
    EXPECT_NE(EventListAdd(raw, sizeof bytes, packet, 0, 1, &word), nullptr);
    FailNextCall(Call::EventListInit, -1);
    EXPECT_EQ(EventListInit(raw, Protocol::Midi2), nullptr);

    EndpointRef source = 0;
    FailNextCall(Call::CreateVirtualSource, -3);
    // Two plans of different kinds wait side by side. The first is used up by the failed creation;
    // this one lasts through the creation that succeeds, until the property is set.
    FailNextCall(Call::SetIntegerProperty, -4);
    EXPECT_EQ(CreateVirtualSource(client, "S", Protocol::Midi2, &source), -3);
    EXPECT_EQ(GetNumberOfSources(), 0u);
    ASSERT_EQ(CreateVirtualSource(client, "S", Protocol::Midi2, &source), kNoError);
    EXPECT_EQ(SetIntegerProperty(source, Property::UniqueId, 99), -4);
    EXPECT_EQ(SetIntegerProperty(source, Property::UniqueId, 99), kNoError);

    // A reset forgets plans and objects alike.
    FailNextCall(Call::CreateOutputPort, -5);
    ResetForTesting();
    // The error is that of an unknown client, not the planned -5: the reset removed the client and
    // the plan together.
    EXPECT_EQ(CreateOutputPort(client, "Out", &output), kInvalidObject);
    EXPECT_EQ(GetNumberOfSources(), 0u);
}
