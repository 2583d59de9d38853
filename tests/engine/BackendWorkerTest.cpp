/*
 * Tests the queue, signal, snapshots and thread of the backend worker. Most tests call the
 * worker's steps by hand on the test thread under a fake clock: a command is enqueued, the signal
 * gains one unit for it, and a processing step takes it and sends to the recorder. Wake-up rules
 * are checked through the signal's unit count and, with a real sleeping thread, its wake-up count.
 * The last tests start the real worker, so they use the real clock and a counting sink guarded by
 * a mutex.
 */
#include "EngineTestSupport.h"

#include "midi/MidiSession.h"
#include "support/ThreadSleep.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <unistd.h>

using namespace EngineTest;

namespace
{

// The clock counts nanoseconds, so this is one millisecond of it.
constexpr std::int64_t kMs = 1000000;

// Each test leaves with the worker stopped. Tests that start no thread can read the recorder and
// the global counters without locking.
class BackendWorkerTest : public EngineFixture
{
protected:
    void TearDown() override
    {
        // Stopped first, because a running worker could still call the sinks cleared below and
        // touch the state that the base class resets.
        Midi::StopBackendWorker();
        Midi::SetProcessedPacketSink(nullptr);
        Midi::SetProcessedPacketFlush(nullptr);
        EngineFixture::TearDown();
    }

    // Builds a kind-0 command from source A. Its send function leads to the processed packet sink,
    // so what it sends shows up in SentPackets, or in the count of the threaded tests.
    static BackendCommand PacketCommand(const Midi::MIDIPacket& packet)
    {
        BackendCommand command;
        command.inputId = kSourceA;
        command.packet = packet;
        command.wordCount = 1;
        command.send = &Midi::SendBackendProcessedPacket;
        return command;
    }

    // Empties the log queue while reading it, so each call returns only what was logged since the
    // call before.
    static std::vector<std::string> LoggedMessages()
    {
        std::vector<std::string> messages;
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry))
            messages.push_back(entry.message);
        return messages;
    }
};

TEST_F(BackendWorkerTest, CommandIsBuiltWithoutDrawingARouteId)
{
    Tavrin::SeedUniqueIdGeneratorForTesting(42);
    // The first draw after the seed is the reference. The same seed is set again below, so a draw
    // made while the command is constructed would shift the sequence and the next id would differ.
    const std::uint64_t next = GenerateUniqueId();
    Tavrin::SeedUniqueIdGeneratorForTesting(42);
    const BackendCommand command;
    EXPECT_EQ(GenerateUniqueId(), next);
    EXPECT_EQ(command.route.uniqueId, 0u);
    EXPECT_EQ(command.route.name, Route{}.name) << "every other member keeps the route defaults";
    // Ends the fixed seed, so later tests do not draw the same ids again.
    Tavrin::ResetUniqueIdGeneratorForTesting();
}

TEST_F(BackendWorkerTest, EnqueuedCommandIsTakenOnceAndReachesTheDeviceSend)
{
    PublishPorts({InputPort(kInA, kSourceA), OutputPort(kOut1)});
    PublishRoutes({MakeRoute(1, {kInA}, {kOut1})});
    EnqueueBackendCommand(PacketCommand(Note(true, 60, 100)));
    EXPECT_EQ(g_backendCommandSignal.Count(), 1);

    // The first call takes the only command and the second finds the queue empty, which shows that
    // a command is not processed twice.
    EXPECT_TRUE(Midi::ProcessNextBackendCommand(false));
    EXPECT_FALSE(Midi::ProcessNextBackendCommand(false));
    ASSERT_EQ(SentPackets().size(), 1u);
    EXPECT_EQ(SentPackets()[0].outputId, kOut1);

    // A kind-0 command without a send callback is taken but does nothing.
    BackendCommand silent = PacketCommand(Note(true, 61, 100));
    silent.send = nullptr;
    EnqueueBackendCommand(std::move(silent));
    EXPECT_TRUE(Midi::ProcessNextBackendCommand(false));
    EXPECT_EQ(SentPackets().size(), 1u);
}

TEST_F(BackendWorkerTest, ClosedQueueDropsCommandsSilently)
{
    // With the accepting flag off the wake command is refused before it raises the signal. The
    // refusal is not reported as an overflow either, so the log stays empty.
    g_backendCommandsAccepting.store(false);
    Midi::WakeBackendWorker();
    EXPECT_EQ(g_backendCommandSignal.Count(), 0);
    EXPECT_FALSE(Midi::ProcessNextBackendCommand(true));
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(BackendWorkerTest, FullQueueWarnsOncePerStretchOfOverflow)
{
    // Fills the queue to exactly its capacity; the next command is the first that does not fit.
    for (std::size_t i = 0; i < kBackendCommandQueueSize; ++i)
        Midi::WakeBackendWorker();
    // Called only to empty the log, so that the next read holds nothing but the overflow warning.
    LoggedMessages();

    // Two commands are dropped but only one warning is logged.
    Midi::WakeBackendWorker();
    Midi::WakeBackendWorker();
    const std::vector<std::string> first = LoggedMessages();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], "MIDI processing queue is full; MIDI events may be dropped.");
    // A dropped command adds no unit to the signal, so the count stays equal to the number of
    // commands in the queue.
    EXPECT_EQ(g_backendCommandSignal.Count(), static_cast<std::int64_t>(kBackendCommandQueueSize));

    // Frees one slot. The next command fills it and the one after overflows again, which gives
    // exactly one new warning.
    ASSERT_TRUE(Midi::ProcessNextBackendCommand(false));
    Midi::WakeBackendWorker(); // fits again
    Midi::WakeBackendWorker();
    EXPECT_EQ(LoggedMessages().size(), 1u) << "taking a command re-arms the warning";
}

TEST_F(BackendWorkerTest, PassTakesAtMost256CommandsThenRunsAgainAtOnce)
{
    // More than one burst can take: 300 - 256 leaves 44 units after the first burst and none after
    // the second.
    for (int i = 0; i < 300; ++i)
        Midi::WakeBackendWorker();
    BackendWorkerLoopState state;
    // Marks a snapshot as just taken and then moves the clock 20 ms on, past the 16 ms spacing, so
    // the first periodic work is due to publish.
    state.lastUiSnapshotNs = FakeNowNs();
    FakeNowNs() += 20 * kMs;
    const RouteEntryUiSnapshot before = LoadRouteEntryUiSnapshot();

    EXPECT_TRUE(Midi::TakeBackendCommandBurst());
    EXPECT_EQ(g_backendCommandSignal.Count(), 44);
    // A wait of 0 tells the loop to run another pass without sleeping, since the last one took
    // commands.
    EXPECT_EQ(Midi::RunBackendPeriodicWork(state, true, FakeNowNs()), 0.0);
    const RouteEntryUiSnapshot afterFirst = LoadRouteEntryUiSnapshot();
    // Snapshots are compared as handles, so a newly published one differs even if its contents are
    // the same.
    EXPECT_NE(afterFirst, before);

    EXPECT_TRUE(Midi::TakeBackendCommandBurst());
    EXPECT_EQ(g_backendCommandSignal.Count(), 0);
    EXPECT_EQ(Midi::RunBackendPeriodicWork(state, true, FakeNowNs()), 0.0);
    // The clock has not moved since the first pass, so 0 of the 16 ms have gone by and the earlier
    // snapshot stays.
    EXPECT_EQ(LoadRouteEntryUiSnapshot(), afterFirst) << "at most one interface snapshot per 16 ms";
    EXPECT_FALSE(Midi::TakeBackendCommandBurst());
}

TEST_F(BackendWorkerTest, IdleWorkerWaitsForTheInterfaceSnapshotThenBlocks)
{
    // A fresh loop state already has a snapshot pending, which is why the first call returns a
    // time to wait although no command has run.
    BackendWorkerLoopState state;
    state.lastUiSnapshotNs = FakeNowNs();

    FakeNowNs() += 10 * kMs;
    // 10 of the 16 ms have passed, so 6 remain.
    EXPECT_DOUBLE_EQ(Midi::RunBackendPeriodicWork(state, false, FakeNowNs()), 6.0);
    FakeNowNs() += 5 * kMs + kMs / 2;
    // At 15.5 ms only 0.5 ms remains, which is raised to 1.
    EXPECT_DOUBLE_EQ(Midi::RunBackendPeriodicWork(state, false, FakeNowNs()), 1.0) << "never less than 1 ms";
    FakeNowNs() += kMs;
    // At 16.5 ms the snapshot is published and nothing else is due. Infinity means the worker
    // sleeps until the signal wakes it.
    EXPECT_TRUE(std::isinf(Midi::RunBackendPeriodicWork(state, false, FakeNowNs())));
    EXPECT_FALSE(state.snapshotPending);
    EXPECT_TRUE(std::isinf(Midi::RunBackendPeriodicWork(state, false, FakeNowNs()))) << "no periodic wake-ups";

    // With the window hidden a command leaves the snapshot pending, unpublished.
    g_uiSnapshotsWanted.store(false);
    const RouteEntryUiSnapshot before = LoadRouteEntryUiSnapshot();
    FakeNowNs() += 100 * kMs;
    EXPECT_TRUE(std::isinf(Midi::RunBackendPeriodicWork(state, false, FakeNowNs())));
    // The command still asks for another pass and marks a snapshot as pending, but the handle
    // stays the same while snapshots are not wanted.
    EXPECT_EQ(Midi::RunBackendPeriodicWork(state, true, FakeNowNs()), 0.0);
    EXPECT_TRUE(state.snapshotPending);
    EXPECT_EQ(LoadRouteEntryUiSnapshot(), before);
}

TEST_F(BackendWorkerTest, InterfaceSnapshotCopiesTheShownPartsOfEveryEntry)
{
    // The test publishes no route 9, so the entry alone brings this key into the snapshot. Each
    // kind of field gets its own value, so a mix-up between them would show.
    RouteEntry& entry = GetRouteEntry(9);
    entry.lastActivityMs = 1234;
    entry.beatStartMs = 55;
    entry.beatLengthMs = 480;
    entry.tempoMeasured = true;
    entry.inputActivityMs[kInA] = 1200;
    entry.outputActivityMs[kOut1] = 1234;
    PublishRouteEntryUiSnapshot();
    const RouteEntryUiSnapshot snapshot = LoadRouteEntryUiSnapshot();
    ASSERT_EQ(snapshot->count(9), 1u);
    const RouteEntryUiState& state = snapshot->at(9);
    EXPECT_EQ(state.lastActivityMs, 1234u);
    EXPECT_EQ(state.beatStartMs, 55u);
    EXPECT_EQ(state.beatLengthMs, 480u);
    EXPECT_TRUE(state.tempoMeasured);
    EXPECT_EQ(state.inputActivityMs.at(kInA), 1200u);
    EXPECT_EQ(state.outputActivityMs.at(kOut1), 1234u);
}

TEST_F(BackendWorkerTest, RouteSnapshotIsPublishedOnlyForANewHash)
{
    g_routes = {MakeRoute(1, {kInA}, {kOut1})};
    // The hash alone decides whether the list is published. A caller that changes the routes must
    // therefore pass a different hash.
    UpdateBackendRouteSnapshot(77);
    ASSERT_EQ(LoadBackendRouteSnapshot()->size(), 1u);
    EXPECT_EQ(g_backendRouteSnapshotHash, 77u);
    EXPECT_EQ(g_backendCommandSignal.Count(), 1) << "publishing wakes the worker";

    g_routes.clear();
    // The list is now empty but the hash is the same, so the worker keeps seeing the one old route
    // and is not woken.
    UpdateBackendRouteSnapshot(77);
    EXPECT_EQ(LoadBackendRouteSnapshot()->size(), 1u);
    EXPECT_EQ(g_backendCommandSignal.Count(), 1);

    g_ports = {OutputPort(kOut1)};
    // Ports have no hash argument here; the call publishes the list and wakes the worker, which
    // raises the count from 1 to 2.
    UpdateBackendPortSnapshot();
    EXPECT_EQ(*LoadBackendPortSnapshot(), g_ports);
    EXPECT_EQ(g_backendCommandSignal.Count(), 2);
}

TEST_F(BackendWorkerTest, PortSnapshotStartsWithTheOnScreenKeyboardInput)
{
    // The start value (restored by the reset) is what the worker sees before
    // start-up publishes the port list: the on-screen keyboard's input alone,
    // so its notes pass the routes from the first pass on.
    const BackendPortSnapshot ports = LoadBackendPortSnapshot();
    // Asserted together with the size, so that the test ends before front() is called on a missing
    // or empty list.
    ASSERT_NE(ports, nullptr);
    ASSERT_EQ(ports->size(), 1u);
    EXPECT_EQ(ports->front(), MakeVirtualKeyboardInputPort());
    EXPECT_EQ(ports->front().uniqueId, Midi::kVirtualKeyboardPortId);
}

TEST_F(BackendWorkerTest, CommandsOfABatchWakeTheWorkerOnceWhenTheLastBatchEnds)
{
    {
        // Batches nest per thread. The end of the inner one releases nothing; only the end of the
        // outer one raises the signal for all commands held so far.
        const BackendCommandBatch outer;
        {
            const BackendCommandBatch inner;
            for (int note = 60; note < 63; ++note)
                EnqueueBackendCommand(PacketCommand(Note(true, static_cast<std::uint8_t>(note), 100)));
        }
        EXPECT_EQ(g_backendCommandSignal.Count(), 0) << "held while a batch of the thread is open";
        // The batch counts as one enqueue in flight, however many it holds.
        EXPECT_EQ(g_backendEnqueuesInFlight.load(), 1) << "a stop waits for them meanwhile";
        Midi::WakeBackendWorker();
    }
    // Three notes and one wake command make four units.
    EXPECT_EQ(g_backendCommandSignal.Count(), 4);
    EXPECT_EQ(g_backendEnqueuesInFlight.load(), 0);

    // Another thread's batch holds nothing of this one's.
    const BackendCommandBatch open;
    // The batch still open on the test thread does not hold this command back, so the count goes
    // from 4 to 5 at once.
    std::thread([] { EnqueueBackendCommand(BackendCommand{}); }).join();
    EXPECT_EQ(g_backendCommandSignal.Count(), 5);
}

// A thread asleep on the worker's signal until one wake-up lets it take a unit.
class SleepingWaiter
{
public:
    SleepingWaiter()
        : m_thread([this] {
              // Publishes the kernel thread id, which the constructor needs to find out whether
              // this thread really sleeps.
              m_tid = gettid();
              // Takes one unit when it returns, so the signal's count is then one lower than the
              // number of commands enqueued.
              g_backendCommandSignal.Wait();
              m_woken = true;
          })
    {
        // Announced as a sleeper and in its futex wait: one that announced
        // itself but has not slept yet returns at once when a command comes,
        // with no wake-up needed.
        TavrinTest::WaitUntilAsleep(Tid(), [] { return g_backendCommandSignal.SleepersForTesting() == 1; });
    }
    // A std::thread must not be destroyed while joinable. The join blocks until a unit arrives, so
    // a test has to enqueue something before its waiter goes out of scope.
    ~SleepingWaiter() { Join(); }
    bool Asleep() const
    {
        return !m_woken && g_backendCommandSignal.SleepersForTesting() == 1 && TavrinTest::SleepsInKernel(m_tid);
    }
    // May be called more than once: after an explicit join the destructor finds nothing left to
    // join.
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    pid_t Tid() const
    {
        // The new thread may not have run yet; the id stays 0 until it has stored its own.
        while (m_tid == 0)
            std::this_thread::yield();
        return m_tid;
    }

    std::atomic<pid_t> m_tid{0};
    std::atomic<bool> m_woken{false};
    // Declared last, so that the two atomics exist before the thread starts and writes to them.
    std::thread m_thread;
};

TEST_F(BackendWorkerTest, AWakePassWakesTheSleepingWorkerOnceWhenItEndsEvenByAnException)
{
    {
        SleepingWaiter waiter;
        ASSERT_TRUE(waiter.Asleep());
        const std::uint64_t before = g_backendCommandSignal.WakeUpsForTesting();
        try {
            const BackendWakePass pass;
            for (int list = 0; list < 3; ++list) {
                const BackendWakePass nested; // a pass inside the pass changes nothing
                const BackendCommandBatch batch;
                EnqueueBackendCommand(PacketCommand(Note(true, 60, 100)));
                EnqueueBackendCommand(PacketCommand(Note(false, 60, 0)));
            }
            // Three rounds of two notes plus this command make the seven units counted below.
            Midi::WakeBackendWorker(); // a command outside a batch waits for the pass too
            // Counted at once for a worker that is awake...
            EXPECT_EQ(g_backendCommandSignal.Count(), 7);
            // Unlike an open batch, an open pass does not count as an enqueue in flight.
            EXPECT_EQ(g_backendEnqueuesInFlight.load(), 0);
            // ...but no wake-up yet for one asleep.
            EXPECT_EQ(g_backendCommandSignal.WakeUpsForTesting(), before);
            EXPECT_TRUE(waiter.Asleep());
            // Leaves the scope by unwinding, so the wake-up has to come from the destructor of the
            // pass.
            throw std::runtime_error("a handler failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(g_backendCommandSignal.WakeUpsForTesting(), before + 1);
        waiter.Join();
        // One wake-up served all seven units, and the waiter took one of them.
        EXPECT_EQ(g_backendCommandSignal.Count(), 6);
    }

    // Another thread's command wakes the worker at once, pass or no pass here.
    BackendWorker::ResetForTesting();
    // Needs the reset above: with six units left over, the new waiter would take one and never
    // sleep.
    SleepingWaiter waiter;
    ASSERT_TRUE(waiter.Asleep());
    const BackendWakePass pass;
    std::thread([] { EnqueueBackendCommand(BackendCommand{}); }).join();
    // This thread's pass is still open here, so the join would hang if the other thread's command
    // waited for that pass to end.
    waiter.Join();
    EXPECT_EQ(g_backendCommandSignal.WakeUpsForTesting(), 1u);
    EXPECT_EQ(g_backendCommandSignal.Count(), 0);
}

TEST_F(BackendWorkerTest, SignalWaitTimesOutAndWakesOnRelease)
{
    BackendCommandSignal signal;
    EXPECT_FALSE(signal.WaitFor(2 * kMs));
    // The release may come before or after the wait starts; either way the wait takes the one unit
    // and leaves the count at 0.
    std::thread releaser([&] { signal.Release(); });
    signal.Wait();
    releaser.join();
    EXPECT_EQ(signal.Count(), 0);
    EXPECT_FALSE(signal.TryTake());
}

// The threaded tests below wait with time-outs for what the worker does.
class ThreadedBackendWorkerTest : public BackendWorkerTest
{
protected:
    void SetUp() override
    {
        BackendWorkerTest::SetUp();
        Midi::ResetTimeForTesting(); // the running worker sleeps on the real clock
        // Replaces the recorder, whose list has no lock, because sends now come from the worker
        // thread.
        Midi::SetProcessedPacketSink(&CountingSink);
        std::lock_guard lock(Mutex());
        // The counter is static and outlives a fixture, so it starts again from 0 for each test.
        Count() = 0;
        PublishPorts({InputPort(kInA, kSourceA), OutputPort(kOut1)});
        PublishRoutes({MakeRoute(1, {kInA}, {kOut1})});
    }

    // The mutex, condition variable and count are static because the sink is a static function
    // with no fixture object to reach them through.
    static std::mutex& Mutex()
    {
        static std::mutex mutex;
        return mutex;
    }
    static std::condition_variable& Changed()
    {
        static std::condition_variable changed;
        return changed;
    }
    static int& Count()
    {
        static int count = 0;
        return count;
    }

    static void CountingSink(const Port&, RouteEntry&, std::uint64_t, std::uint64_t, Midi::MIDIPacket,
                             unsigned long, std::uint64_t)
    {
        {
            std::lock_guard lock(Mutex());
            ++Count();
        }
        // Notified after the lock is released, so that a woken waiter does not run straight into a
        // held mutex.
        Changed().notify_all();
    }

    static bool WaitForCount(int expected)
    {
        std::unique_lock lock(Mutex());
        // The predicate is also checked before waiting, so sends that came earlier are not missed.
        // The time limit turns a stuck worker into a failed test.
        return Changed().wait_for(lock, std::chrono::seconds(30), [&] { return Count() >= expected; });
    }
};

TEST_F(ThreadedBackendWorkerTest, StartedWorkerProcessesCommandsAndStopEndsIt)
{
    Midi::StartBackendWorker();
    Midi::StartBackendWorker();
    const std::thread::id first = Midi::g_backendWorkerThread.get_id();
    EnqueueBackendCommand(PacketCommand(Note(true, 60, 100)));
    EXPECT_TRUE(WaitForCount(1));
    EXPECT_EQ(Midi::g_backendWorkerThread.get_id(), first) << "a second start starts no second thread";

    Midi::StopBackendWorker();
    // The stop has joined the thread by the time it returns, and it leaves the queue closed, so
    // the next command is refused.
    EXPECT_FALSE(Midi::g_backendWorkerThread.joinable());
    EnqueueBackendCommand(PacketCommand(Note(true, 62, 100)));
    EXPECT_EQ(g_backendCommandSignal.Count(), 0) << "a stopped worker takes no commands";
}

// The worker's sends happen inside a pass, and the pass ends (the device
// layer hands on what it held) before the worker sleeps.
TEST_F(ThreadedBackendWorkerTest, SendsOfAPassAreFlushedBeforeTheWorkerSleeps)
{
    // Static, so that the lambdas below can reach them without a capture. They keep their values
    // if the test is repeated in one process, hence the resets.
    static std::atomic<int> sendsOutsideAPass{0};
    static std::atomic<int> sendsSinceFlush{0};
    static std::atomic<int> flushes{0};
    sendsOutsideAPass = 0;
    sendsSinceFlush = 0;
    flushes = 0;
    Midi::SetProcessedPacketSink([](const Port& port, RouteEntry& entry, std::uint64_t in, std::uint64_t out,
                                    Midi::MIDIPacket packet, unsigned long words, std::uint64_t time) {
        if (!Midi::InSendPass())
            ++sendsOutsideAPass;
        ++sendsSinceFlush;
        CountingSink(port, entry, in, out, packet, words, time);
    });
    Midi::SetProcessedPacketFlush([] {
        sendsSinceFlush = 0;
        ++flushes;
    });
    Midi::StartBackendWorker();
    {
        // The inner scope matters: the batch holds the ten commands until it ends, so waiting for
        // them inside it would run into the time limit.
        const BackendCommandBatch batch;
        for (int note = 60; note < 70; ++note)
            EnqueueBackendCommand(PacketCommand(Note(true, static_cast<std::uint8_t>(note), 100)));
    }
    EXPECT_TRUE(WaitForCount(10));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The tenth send is counted before the pass that made it ends, so the flush may come a moment
    // later and is polled for.
    while (sendsSinceFlush.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sendsSinceFlush.load(), 0) << "the last sends were never flushed";
    EXPECT_EQ(sendsOutsideAPass.load(), 0);
    EXPECT_GE(flushes.load(), 1);
    EXPECT_FALSE(Midi::InSendPass()) << "a pass belongs to its thread";
    // The worker is stopped before the flush callback is removed, so it does not lose the callback
    // in the middle of a pass.
    Midi::StopBackendWorker();
    Midi::SetProcessedPacketFlush(nullptr);
}

TEST_F(ThreadedBackendWorkerTest, StopWaitsForAnEnqueueAlreadyPastItsCheck)
{
    Midi::StartBackendWorker();
    // A receive thread that passed its second check of the accepting flag.
    g_backendEnqueuesInFlight.fetch_add(1);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        Midi::StopBackendWorker();
        stopped.store(true);
    });
    // Once the flag is off the stop has begun, and the raised in-flight counter is what keeps it
    // from finishing.
    while (g_backendCommandsAccepting.load())
        std::this_thread::yield();
    EXPECT_FALSE(stopped.load());

    // The receive thread completes its enqueue.
    ASSERT_TRUE(g_backendCommands.TryEnqueue(PacketCommand(Note(true, 60, 100))));
    // The command is queued and signalled before the in-flight count drops. In the reverse order
    // the worker could end with the command unprocessed.
    g_backendCommandSignal.Release();
    g_backendEnqueuesInFlight.fetch_sub(1);

    stopper.join();
    EXPECT_TRUE(stopped.load());
    std::lock_guard lock(Mutex());
    // Needs no timed wait, since the stop returns only after the worker has ended.
    EXPECT_EQ(Count(), 1) << "the accepted command was processed before the worker ended";
}

} // namespace
