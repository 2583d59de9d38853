#include "midi/MidiPathThreads.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace Midi::PathThreads;

constexpr std::int64_t kSecond = 1'000'000'000;

// Three made-up threads on a made-up four-processor machine.
class PathThreadsTest : public ::testing::Test
{
protected:
    std::vector<std::pair<pid_t, int>> placed;
    std::map<pid_t, ThreadLoad> loads;
    std::map<int, std::uint64_t> busy; // by processor
    std::map<pid_t, int> priorities;   // real-time ones
    int allowedCount = 4;

    void SetUp() override
    {
        ResetForTesting();
        SetHooksForTesting(Hooks{
            [this](pid_t tid, int cpu) {
                placed.emplace_back(tid, cpu);
                return true;
            },
            [this](pid_t tid) -> std::optional<ThreadLoad> {
                const auto found = loads.find(tid);
                if (found == loads.end())
                    return std::nullopt;
                return found->second;
            },
            [](int cpu) { return cpu >= 0 && cpu < 4; },
            [this] { return allowedCount; },
            [this](int cpu) -> std::optional<std::uint64_t> { return busy[cpu]; },
            [this](pid_t tid) { return priorities[tid]; },
        });
        for (pid_t tid : {101, 102, 103})
            loads[tid] = ThreadLoad{};
    }

    void TearDown() override
    {
        ResetForTesting();
    }

    void AnnounceAll(int processCpu)
    {
        NoteThreadForTesting(Role::Process, 101, processCpu);
        NoteThreadForTesting(Role::Services, 102);
        NoteThreadForTesting(Role::Worker, 103);
    }

    // A thread ran `run` and waited `wait` over `runs` wake-ups more since
    // the last look, on processor `cpu`.
    void Add(pid_t tid, std::uint64_t wait, std::uint64_t runs, std::uint64_t run = 0, int cpu = -1)
    {
        loads[tid].waitNs += wait;
        loads[tid].runs += runs;
        loads[tid].runNs += run;
        if (cpu >= 0)
            busy[cpu] += run;
    }

    std::vector<std::pair<pid_t, int>> Take()
    {
        return std::exchange(placed, {});
    }
};

using Placements = std::vector<std::pair<pid_t, int>>;

TEST_F(PathThreadsTest, ThePathGathersOnTheProcessThreadsProcessorOnceAllThreeAreKnown)
{
    NoteThreadForTesting(Role::Process, 101, 2);
    NoteThreadForTesting(Role::Services, 102);
    Supervise(0);
    EXPECT_TRUE(Take().empty()) << "the worker is not there yet";
    EXPECT_EQ(KeptOn(), -1);

    NoteThreadForTesting(Role::Worker, 103);
    Supervise(kSecond / 2);
    EXPECT_TRUE(Take().empty()) << "looked at most once a second";
    Supervise(kSecond);
    EXPECT_EQ(Take(), (Placements{{101, 2}, {102, 2}, {103, 2}}));
    EXPECT_EQ(KeptOn(), 2);

    // Calm seconds change nothing: the threads wait for each other a little,
    // and other programs use the processor now and then.
    for (int second = 2; second < 6; ++second)
    {
        for (pid_t tid : {101, 102, 103})
            Add(tid, 375 * 20'000, 375, 30'000'000, 2);
        busy[2] += 100'000'000;
        Supervise(second * kSecond);
    }
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(KeptOn(), 2);
}

TEST_F(PathThreadsTest, ABusyProcessorLetsThePathLooseForAWhileThatGrowsWhenItHappensAgain)
{
    struct Case
    {
        const char* name;
        pid_t who;
        std::uint64_t wait;
        std::uint64_t runs;
        std::uint64_t foreign; // what other programs ran on the processor
    };
    const Case cases[] = {
        // One thread waits 300 µs a wake-up on average.
        {"long waits of one thread", 103, 10 * 300'000, 10, 0},
        // The process thread waits 150 µs a cycle (for the worker, say).
        {"the process thread waits", 101, 375 * 150'000, 375, 0},
        // Short waits, but another program had 40 % of the processor.
        {"another program on the processor", 102, 375 * 20'000, 375, 400'000'000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        AnnounceAll(1);
        Supervise(0);
        ASSERT_EQ(KeptOn(), 1);
        Take();
        const auto busySecond = [&](int cpu, std::int64_t at) {
            Add(c.who, c.wait, c.runs, 50'000'000, cpu);
            busy[cpu] += c.foreign;
            Supervise(at);
        };
        const auto calmSecond = [&](int cpu, std::int64_t at) {
            Add(c.who, 0, c.runs, 50'000'000, cpu);
            Supervise(at);
        };

        // One busy second alone (a burst of work at start-up) changes nothing.
        busySecond(1, kSecond);
        calmSecond(1, 2 * kSecond);
        EXPECT_TRUE(Take().empty());
        ASSERT_EQ(KeptOn(), 1);

        // Two in a row let the threads loose.
        busySecond(1, 3 * kSecond);
        EXPECT_TRUE(Take().empty());
        busySecond(1, 4 * kSecond);
        EXPECT_EQ(Take(), (Placements{{101, -1}, {102, -1}, {103, -1}}));
        EXPECT_EQ(KeptOn(), -1);

        // Loose for the first back-off; then gathered where the process
        // thread runs by then.
        NoteThreadForTesting(Role::Process, 101, 3);
        const std::int64_t loose = 4 * kSecond;
        Supervise(loose + kFirstBackOffNs - kSecond);
        EXPECT_TRUE(Take().empty());
        Supervise(loose + kFirstBackOffNs);
        EXPECT_EQ(Take(), (Placements{{101, 3}, {102, 3}, {103, 3}}));
        ASSERT_EQ(KeptOn(), 3);

        // Busy again soon after: twice as long loose.
        const std::int64_t again = loose + kFirstBackOffNs + 2 * kSecond;
        busySecond(3, again - kSecond);
        busySecond(3, again);
        EXPECT_EQ(KeptOn(), -1);
        Take();
        Supervise(again + 2 * kFirstBackOffNs - kSecond);
        EXPECT_TRUE(Take().empty());
        Supervise(again + 2 * kFirstBackOffNs);
        EXPECT_EQ(KeptOn(), 3);
    }
}

TEST_F(PathThreadsTest, ThreadsThatAreReplacedOrGoneAreNeverPlacedByAnOldId)
{
    AnnounceAll(0);
    Supervise(0);
    Take();

    // The worker restarted: the new one joins the others.
    loads[203] = ThreadLoad{};
    NoteThreadForTesting(Role::Worker, 203);
    Supervise(kSecond);
    EXPECT_EQ(Take(), (Placements{{101, 0}, {102, 0}, {203, 0}}));
    EXPECT_EQ(KeptOn(), 0);

    // The JACK client closed: the others go loose, its old id is left alone.
    ForgetProcessThread();
    Supervise(2 * kSecond);
    EXPECT_EQ(Take(), (Placements{{102, -1}, {203, -1}}));
    EXPECT_EQ(KeptOn(), -1);

    // Back with a new process thread, which then vanishes without a word:
    // the rest are let loose, and its id (another program's thread by now,
    // perhaps) is left alone.
    loads[301] = ThreadLoad{};
    NoteThreadForTesting(Role::Process, 301, 2);
    Supervise(3 * kSecond);
    EXPECT_EQ(KeptOn(), 2);
    Take();
    loads.erase(301);
    Supervise(4 * kSecond);
    EXPECT_EQ(KeptOn(), -1);
    EXPECT_EQ(Take(), (Placements{{102, -1}, {203, -1}}));
}

TEST_F(PathThreadsTest, NothingIsPlacedWhereItCannotHelpOrIsNotWanted)
{
    struct Case
    {
        const char* name;
        int allowed;
        int processCpu;
        bool enabled;
        int processPriority; // real-time priorities (the worker's is 10)
        bool placed;
    };
    const Case cases[] = {
        {"turned off", 4, 1, false, 0, false},
        {"one processor", 1, 0, true, 0, false},
        {"process thread outside the program's processors", 4, 6, true, 0, false},
        {"process thread's processor not known", 4, -1, true, 0, false},
        {"real-time process thread below the worker", 4, 1, true, 5, false},
        {"real-time process thread as high as the worker", 4, 1, true, 10, false},
        {"real-time process thread above the worker", 4, 1, true, 70, true},
        {"process thread not real-time", 4, 1, true, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        Take(); // what the reset let loose
        allowedCount = c.allowed;
        priorities = {{101, c.processPriority}, {103, 10}};
        SetEnabled(c.enabled);
        AnnounceAll(c.processCpu);
        Supervise(0);
        EXPECT_EQ(Take().size(), c.placed ? 3u : 0u);
        EXPECT_EQ(KeptOn(), c.placed ? c.processCpu : -1);
    }

    // A kept process thread that loses its lead lets the others loose.
    SetUp();
    Take();
    priorities = {{101, 70}, {102, 10}, {103, 10}};
    AnnounceAll(1);
    Supervise(0);
    ASSERT_EQ(KeptOn(), 1);
    Take();
    priorities[101] = 10;
    Supervise(kSecond);
    EXPECT_EQ(Take(), (Placements{{101, -1}, {102, -1}, {103, -1}}));
    EXPECT_EQ(KeptOn(), -1);
    priorities.clear();

    // Turning it off lets kept threads loose at once.
    SetUp();
    AnnounceAll(1);
    Supervise(0);
    Take();
    SetEnabled(false);
    EXPECT_EQ(Take(), (Placements{{101, -1}, {102, -1}, {103, -1}}));
}

// With the kernel: three real threads go onto one processor and back.
TEST(PathThreadsKernelTest, RealThreadsAreKeptOnOneProcessorAndLetLooseAgain)
{
    ResetForTesting();
    cpu_set_t everywhere;
    ASSERT_EQ(sched_getaffinity(0, sizeof(everywhere), &everywhere), 0);
    if (CPU_COUNT(&everywhere) < 2)
        GTEST_SKIP() << "one processor";
    int cpu = -1;
    for (int i = CPU_SETSIZE - 1; i >= 0 && cpu < 0; --i)
        if (CPU_ISSET(i, &everywhere))
            cpu = i;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<pid_t> tids;
    bool end = false;
    std::vector<std::thread> threads;
    for (Role role : {Role::Process, Role::Services, Role::Worker})
        threads.emplace_back([&, role] {
            if (role == Role::Process)
                NoteThreadForTesting(role, gettid(), cpu);
            else
                Join(role);
            std::unique_lock lock(mutex);
            tids.push_back(gettid());
            changed.notify_all();
            changed.wait(lock, [&] { return end; });
            if (role != Role::Process)
                Leave(role);
        });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return tids.size() == 3; });
    }
    const auto maskOf = [](pid_t tid) {
        cpu_set_t set;
        CPU_ZERO(&set);
        EXPECT_EQ(sched_getaffinity(tid, sizeof(set), &set), 0);
        return set;
    };

    Supervise(0);
    EXPECT_EQ(KeptOn(), cpu);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    for (pid_t tid : tids)
    {
        const cpu_set_t mask = maskOf(tid);
        EXPECT_TRUE(CPU_EQUAL(&one, &mask)) << tid;
    }
    const auto load = ReadThreadLoad(tids.front());
    ASSERT_TRUE(load.has_value());
    EXPECT_GT(load->runs, 0u);
    EXPECT_FALSE(ReadThreadLoad(-1).has_value()) << "not a thread of this program";
    EXPECT_TRUE(ReadProcessorBusy(cpu).has_value());
    EXPECT_EQ(ReadRealTimePriority(tids.front()), 0) << "an ordinary thread";
    EXPECT_FALSE(ReadProcessorBusy(CPU_SETSIZE).has_value());

    SetEnabled(false);
    EXPECT_EQ(KeptOn(), -1);
    for (pid_t tid : tids)
    {
        const cpu_set_t mask = maskOf(tid);
        EXPECT_TRUE(CPU_EQUAL(&everywhere, &mask)) << tid;
    }

    {
        std::lock_guard lock(mutex);
        end = true;
    }
    changed.notify_all();
    for (auto& thread : threads)
        thread.join();
    ResetForTesting();
}

} // namespace
