// What this machine charges for handing a burst of MIDI messages from thread
// to thread once a JACK period, with nothing else in the way: the floor under
// the real program's per-cycle cost (the end-to-end benchmark), measured with
// the primitives the program's path uses.
//
// A poster thread wakes every 128 frames at 48 kHz (an absolute
// clock_nanosleep, like the dummy driver's process thread) and hands a burst
// of 20 messages on along `hops` threads:
//   poster -> lock-free ring + sem_post -> thread 1 (as the JACK bridge's
//   inbound side), thread 1 -> queue under a mutex + condition variable ->
//   thread 2 (as the services layer's hub), thread 2 -> lock-free ring + a
//   futex word with a sleeper count -> thread 3 (as the command queue's worker).
// hops 0 is the poster alone: its sleep and wake-up, the part of the figures
// every cycle costs anyway. notify_locked 1 notifies the condition variable
// while still holding the mutex (the waiter then wakes into a held lock).
//
// Counters, per 2.67 ms cycle: us_cycle_<thread> CPU time of each thread and
// us_cycle_total of all; us_msg_total the same per message; wakes_<thread>
// how often each was put on a CPU; p50_us / p99_us from the post to the last
// thread having the burst; stalls, bursts that found a ring full (a machine
// too loaded to measure). Medians of three runs. Compare us_cycle_total (less hops 0's) with the
// end-to-end benchmark's us_total x 20 at 20 messages a cycle.

#include <benchmark/benchmark.h>

#include <linux/futex.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

constexpr std::int64_t kPeriodNs = 1000000000LL * 128 / 48000;
constexpr int kBurst = 20;
constexpr int kCycles = 750; // two seconds

std::int64_t NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::int64_t ThreadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// Times the calling thread has been put on a CPU.
std::uint64_t ThreadRuns()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    std::uint64_t runNs = 0;
    std::uint64_t waitNs = 0;
    std::uint64_t runs = 0;
    schedstat >> runNs >> waitNs >> runs;
    return runs;
}

struct Burst
{
    std::int64_t postedNs = 0;
    std::array<std::uint32_t, kBurst> messages{};
};

// One producer, one consumer, no lock (as the JACK bridge's event rings).
class BurstRing
{
public:
    bool Push(const Burst& burst)
    {
        const std::uint32_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_tail.load(std::memory_order_acquire) == m_slots.size())
            return false;
        m_slots[head % m_slots.size()] = burst;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }
    bool Pop(Burst& burst)
    {
        const std::uint32_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_head.load(std::memory_order_acquire))
            return false;
        burst = m_slots[tail % m_slots.size()];
        m_tail.store(tail + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<Burst, 64> m_slots{};
    std::atomic<std::uint32_t> m_head{0};
    std::atomic<std::uint32_t> m_tail{0};
};

// A wake-up word with a sleeper count: the system call only when someone sleeps.
class FutexSignal
{
public:
    void Post()
    {
        m_generation.fetch_add(1, std::memory_order_seq_cst);
        if (m_sleepers.load(std::memory_order_seq_cst) != 0)
            syscall(SYS_futex, Word(), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
    std::uint32_t Generation() const { return m_generation.load(std::memory_order_seq_cst); }
    // Sleeps unless the generation moved on from `seen`.
    void Wait(std::uint32_t seen)
    {
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (m_generation.load(std::memory_order_seq_cst) == seen)
            syscall(SYS_futex, Word(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }

private:
    std::uint32_t* Word() { return reinterpret_cast<std::uint32_t*>(&m_generation); }
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<int> m_sleepers{0};
};

struct Chain
{
    int hops = 3;
    bool notifyLocked = false;

    BurstRing inbound;
    sem_t semaphore{};
    std::mutex mutex;
    std::condition_variable condition;
    std::vector<Burst> hub;
    BurstRing outbound;
    FutexSignal signal;

    // Results, by thread: 0 poster, 1 to 3 the hops.
    std::array<std::int64_t, 4> cpuNs{};
    std::array<std::uint64_t, 4> runs{};
    std::vector<std::int64_t> latencyNs;
    std::uint64_t checksum = 0;
    std::atomic<int> stalls{0}; // pushes that found a ring full and waited

    void Push(BurstRing& ring, const Burst& burst)
    {
        if (ring.Push(burst))
            return;
        ++stalls;
        while (!ring.Push(burst))
            std::this_thread::yield();
    }

    Chain() { sem_init(&semaphore, 0, 0); }
    ~Chain() { sem_destroy(&semaphore); }

    // Called by the thread that has the burst last.
    void Arrived(const Burst& burst)
    {
        latencyNs.push_back(NowNs() - burst.postedNs);
        for (const std::uint32_t message : burst.messages)
            checksum += message;
    }

    void Poster()
    {
        const std::int64_t cpu = ThreadCpuNs();
        const std::uint64_t runs0 = ThreadRuns();
        std::int64_t next = NowNs();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            next += kPeriodNs;
            const timespec at{static_cast<time_t>(next / 1000000000LL), static_cast<long>(next % 1000000000LL)};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
            }
            if (hops == 0)
                continue;
            Burst burst;
            burst.postedNs = NowNs();
            for (int i = 0; i < kBurst; ++i)
                burst.messages[i] = static_cast<std::uint32_t>(cycle * kBurst + i);
            Push(inbound, burst);
            sem_post(&semaphore);
        }
        cpuNs[0] = ThreadCpuNs() - cpu;
        runs[0] = ThreadRuns() - runs0;
    }

    void Bridge()
    {
        const std::int64_t cpu = ThreadCpuNs();
        const std::uint64_t runs0 = ThreadRuns();
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            while (sem_wait(&semaphore) != 0) {
            }
            Burst burst;
            while (inbound.Pop(burst)) {
                if (hops == 1) {
                    Arrived(burst);
                    continue;
                }
                std::unique_lock lock(mutex);
                hub.push_back(burst);
                if (notifyLocked) {
                    condition.notify_one();
                } else {
                    lock.unlock();
                    condition.notify_one();
                }
            }
        }
        cpuNs[1] = ThreadCpuNs() - cpu;
        runs[1] = ThreadRuns() - runs0;
    }

    void Services()
    {
        const std::int64_t cpu = ThreadCpuNs();
        const std::uint64_t runs0 = ThreadRuns();
        std::vector<Burst> taken;
        taken.reserve(kCycles);
        int received = 0;
        while (received < kCycles) {
            {
                std::unique_lock lock(mutex);
                condition.wait(lock, [&] { return !hub.empty(); });
                taken.swap(hub);
            }
            for (const Burst& burst : taken) {
                ++received;
                if (hops == 2) {
                    Arrived(burst);
                } else {
                    Push(outbound, burst);
                    signal.Post();
                }
            }
            taken.clear();
        }
        cpuNs[2] = ThreadCpuNs() - cpu;
        runs[2] = ThreadRuns() - runs0;
    }

    void Worker()
    {
        const std::int64_t cpu = ThreadCpuNs();
        const std::uint64_t runs0 = ThreadRuns();
        int received = 0;
        while (received < kCycles) {
            const std::uint32_t seen = signal.Generation();
            Burst burst;
            if (!outbound.Pop(burst)) {
                signal.Wait(seen);
                continue;
            }
            ++received;
            Arrived(burst);
        }
        cpuNs[3] = ThreadCpuNs() - cpu;
        runs[3] = ThreadRuns() - runs0;
    }

    void Run()
    {
        hub.reserve(kCycles);
        latencyNs.reserve(kCycles);
        std::vector<std::thread> threads;
        if (hops >= 1)
            threads.emplace_back([this] { Bridge(); });
        if (hops >= 2)
            threads.emplace_back([this] { Services(); });
        if (hops >= 3)
            threads.emplace_back([this] { Worker(); });
        Poster();
        for (std::thread& thread : threads)
            thread.join();
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Three chains of two seconds each, one after the other; the counters are
// the medians over the three.
void BM_HandOffFloor(benchmark::State& state)
{
    const int hops = static_cast<int>(state.range(0));
    constexpr int kRuns = 3;
    const char* names[] = {"poster", "t1", "t2", "t3"};
    std::vector<std::vector<double>> us(hops + 1);
    std::vector<std::vector<double>> wakes(hops + 1);
    std::vector<double> totals;
    std::vector<double> p50;
    std::vector<double> p99;
    int stalls = 0;
    bool whole = true;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            Chain chain;
            chain.hops = hops;
            chain.notifyLocked = state.range(1) != 0;
            chain.Run();
            double total = 0.0;
            for (int i = 0; i <= hops; ++i) {
                us[i].push_back(static_cast<double>(chain.cpuNs[i]) / 1000.0 / kCycles);
                wakes[i].push_back(static_cast<double>(chain.runs[i]) / kCycles);
                total += us[i].back();
            }
            totals.push_back(total);
            stalls += chain.stalls.load();
            std::vector<std::int64_t>& latency = chain.latencyNs;
            if (!latency.empty()) {
                std::sort(latency.begin(), latency.end());
                p50.push_back(static_cast<double>(latency[latency.size() / 2]) / 1000.0);
                p99.push_back(static_cast<double>(latency[latency.size() * 99 / 100]) / 1000.0);
            }
            // Every message reached the end of the chain exactly once.
            const std::uint64_t messages = static_cast<std::uint64_t>(kCycles) * kBurst;
            whole = whole && (hops == 0 || chain.checksum == messages * (messages - 1) / 2);
        }
    }
    if (!whole) {
        state.SkipWithError("the chain lost or repeated messages");
        return;
    }
    for (int i = 0; i <= hops; ++i) {
        state.counters[std::string("us_cycle_") + names[i]] = Median(us[i]);
        state.counters[std::string("wakes_") + names[i]] = Median(wakes[i]);
    }
    state.counters["us_cycle_total"] = Median(totals);
    state.counters["us_msg_total"] = Median(totals) / kBurst;
    state.counters["stalls"] = stalls;
    if (hops > 0) {
        state.counters["p50_us"] = Median(p50);
        state.counters["p99_us"] = Median(p99);
    }
}
BENCHMARK(BM_HandOffFloor)
    ->ArgNames({"hops", "notify_locked"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
