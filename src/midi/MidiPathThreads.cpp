// Keeps the received-MIDI path's threads on one processor while it has room.

#include "midi/MidiPathThreads.h"

#include "app/Log.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace Midi::PathThreads
{

namespace
{
// Written by the threads themselves (and the process callback), read by the
// supervisor: no lock on their side.
std::array<std::atomic<pid_t>, kRoleCount> g_threads{};
std::atomic<int> g_processCpu{-1};

struct Supervisor
{
    bool initialised = false;
    bool enabled = true;
    cpu_set_t everywhere{};
    // Kept together: on which processor, which threads, and how long they
    // had waited by the last look.
    int keptOn = -1;
    std::array<pid_t, kRoleCount> kept{};
    std::array<ThreadLoad, kRoleCount> baseline{};
    std::uint64_t busyBaseline = 0;
    std::int64_t keptSinceNs = 0;
    std::int64_t lastCheckNs = 0;
    std::int64_t nextCheckNs = 0;
    std::int64_t looseUntilNs = 0;
    std::int64_t backOffNs = kFirstBackOffNs;
    int busyChecks = 0;
    Hooks hooks;
};

std::mutex g_mutex;
Supervisor g_supervisor;

bool RealPlace(const Supervisor& supervisor, pid_t tid, int cpu)
{
    cpu_set_t set;
    if (cpu < 0)
        set = supervisor.everywhere;
    else
    {
        CPU_ZERO(&set);
        CPU_SET(static_cast<unsigned>(cpu), &set);
    }
    return sched_setaffinity(tid, sizeof(set), &set) == 0;
}

// A real-time JACK process thread must keep the processor to itself while its
// cycle runs; our threads of its priority or above would take it away.
bool ProcessThreadOutranked(const Supervisor& supervisor, const std::array<pid_t, kRoleCount>& threads)
{
    const int process = supervisor.hooks.realTimePriority(threads[static_cast<std::size_t>(Role::Process)]);
    if (process <= 0)
        return false;
    return supervisor.hooks.realTimePriority(threads[static_cast<std::size_t>(Role::Services)]) >= process ||
           supervisor.hooks.realTimePriority(threads[static_cast<std::size_t>(Role::Worker)]) >= process;
}


// The real readings and placement wherever a test gave none.
void FillRealHooks(Hooks& hooks)
{
    if (!hooks.place)
        hooks.place = [](pid_t tid, int cpu) { return RealPlace(g_supervisor, tid, cpu); };
    if (!hooks.readLoad)
        hooks.readLoad = ReadThreadLoad;
    if (!hooks.allowed)
        hooks.allowed = [](int cpu) {
            return cpu >= 0 && cpu < CPU_SETSIZE && CPU_ISSET(static_cast<unsigned>(cpu), &g_supervisor.everywhere);
        };
    if (!hooks.allowedCount)
        hooks.allowedCount = [] { return CPU_COUNT(&g_supervisor.everywhere); };
    if (!hooks.readBusy)
        hooks.readBusy = ReadProcessorBusy;
    if (!hooks.realTimePriority)
        hooks.realTimePriority = ReadRealTimePriority;
}

void Initialise(Supervisor& supervisor)
{
    if (supervisor.initialised)
        return;
    supervisor.initialised = true;
    FillRealHooks(supervisor.hooks);
    // Every processor the program was started with: the threads go back to
    // those when let loose (a program started on a subset stays on it).
    CPU_ZERO(&supervisor.everywhere);
    if (sched_getaffinity(0, sizeof(supervisor.everywhere), &supervisor.everywhere) != 0)
        CPU_ZERO(&supervisor.everywhere);
    const char* setting = std::getenv("TAVRIN_MIDI_THREADS_TOGETHER");
    if (setting != nullptr && std::strcmp(setting, "0") == 0)
        supervisor.enabled = false;
}

// Lets the kept threads run anywhere again. Only threads still announced and
// still ours are touched: the id of one that ended may belong to another
// thread, or another program's, by now.
void Release(Supervisor& supervisor)
{
    if (supervisor.keptOn < 0)
        return;
    for (int role = 0; role < kRoleCount; ++role)
    {
        const pid_t tid = supervisor.kept[static_cast<std::size_t>(role)];
        if (tid != 0 && g_threads[static_cast<std::size_t>(role)].load(std::memory_order_acquire) == tid &&
            supervisor.hooks.readLoad(tid))
            supervisor.hooks.place(tid, -1);
    }
    supervisor.keptOn = -1;
    supervisor.kept = {};
}

// The path's threads as the kernel reports them, read once per look: all
// three, or nothing when one is not (or no longer) a thread of ours.
using Loads = std::array<ThreadLoad, kRoleCount>;

std::optional<Loads> ReadLoads(const Supervisor& supervisor, const std::array<pid_t, kRoleCount>& threads)
{
    Loads loads;
    for (std::size_t index = 0; index < loads.size(); ++index)
    {
        const auto load = supervisor.hooks.readLoad(threads[index]);
        if (!load)
            return std::nullopt;
        loads[index] = *load;
    }
    return loads;
}

void TakeBaseline(Supervisor& supervisor, const Loads& loads, std::int64_t nowNs)
{
    supervisor.baseline = loads;
    supervisor.busyBaseline = supervisor.hooks.readBusy(supervisor.keptOn).value_or(0);
    supervisor.lastCheckNs = nowNs;
}

// Puts every thread on the processor; false (and nothing kept) when the
// kernel refused one.
bool Gather(Supervisor& supervisor, const std::array<pid_t, kRoleCount>& threads, const Loads& loads, int cpu,
            std::int64_t nowNs)
{
    for (int role = 0; role < kRoleCount; ++role)
    {
        if (!supervisor.hooks.place(threads[static_cast<std::size_t>(role)], cpu))
        {
            for (int placed = 0; placed < role; ++placed)
                supervisor.hooks.place(threads[static_cast<std::size_t>(placed)], -1);
            return false;
        }
    }
    if (supervisor.keptOn != cpu)
        LogDebug("MIDI threads kept on processor " + std::to_string(cpu));
    if (supervisor.keptOn < 0)
        supervisor.keptSinceNs = nowNs;
    supervisor.keptOn = cpu;
    supervisor.kept = threads;
    supervisor.busyChecks = 0;
    TakeBaseline(supervisor, loads, nowNs);
    return true;
}

// Whether the kept threads had to wait too long for their processor since
// the last look, or other programs kept it busy.
bool TooBusy(Supervisor& supervisor, const Loads& loads, std::int64_t nowNs)
{
    std::uint64_t ownRun = 0;
    bool tooLong = false;
    for (int role = 0; role < kRoleCount; ++role)
    {
        const std::size_t index = static_cast<std::size_t>(role);
        const ThreadLoad& load = loads[index];
        const ThreadLoad& before = supervisor.baseline[index];
        const std::uint64_t wait = load.waitNs >= before.waitNs ? load.waitNs - before.waitNs : 0;
        const std::uint64_t runs = load.runs > before.runs ? load.runs - before.runs : 0;
        ownRun += load.runNs >= before.runNs ? load.runNs - before.runNs : 0;
        const std::uint64_t limit = role == static_cast<int>(Role::Process) ? kMaxProcessMeanWaitNs : kMaxMeanWaitNs;
        if (runs > 0 && wait / runs > limit)
            tooLong = true;
    }
    supervisor.baseline = loads;
    const std::int64_t span = std::max<std::int64_t>(nowNs - supervisor.lastCheckNs, 1);
    supervisor.lastCheckNs = nowNs;
    bool foreign = false;
    if (const auto busy = supervisor.hooks.readBusy(supervisor.keptOn))
    {
        const std::uint64_t spent = *busy >= supervisor.busyBaseline ? *busy - supervisor.busyBaseline : 0;
        supervisor.busyBaseline = *busy;
        const std::uint64_t others = spent > ownRun ? spent - ownRun : 0;
        foreign = static_cast<double>(others) > kMaxForeignShare * static_cast<double>(span);
    }
    return tooLong || foreign;
}
} // namespace

void Join(Role role)
{
    g_threads[static_cast<std::size_t>(role)].store(gettid(), std::memory_order_release);
}

void Leave(Role role)
{
    g_threads[static_cast<std::size_t>(role)].store(0, std::memory_order_release);
}

void NoteProcessCycle()
{
    thread_local pid_t t_tid = 0;
    if (t_tid == 0)
        t_tid = gettid();
    g_threads[static_cast<std::size_t>(Role::Process)].store(t_tid, std::memory_order_relaxed);
    g_processCpu.store(sched_getcpu(), std::memory_order_relaxed);
}

void ForgetProcessThread()
{
    g_threads[static_cast<std::size_t>(Role::Process)].store(0, std::memory_order_release);
    g_processCpu.store(-1, std::memory_order_relaxed);
}

void Supervise(std::int64_t steadyNowNs)
{
    std::lock_guard lock(g_mutex);
    Supervisor& supervisor = g_supervisor;
    Initialise(supervisor);
    if (steadyNowNs < supervisor.nextCheckNs)
        return;
    supervisor.nextCheckNs = steadyNowNs + kCheckIntervalNs;

    std::array<pid_t, kRoleCount> threads{};
    bool complete = true;
    for (int role = 0; role < kRoleCount; ++role)
    {
        threads[static_cast<std::size_t>(role)] = g_threads[static_cast<std::size_t>(role)].load(std::memory_order_acquire);
        complete = complete && threads[static_cast<std::size_t>(role)] != 0;
    }
    const int cpu = g_processCpu.load(std::memory_order_relaxed);
    if (!supervisor.enabled || !complete || supervisor.hooks.allowedCount() < 2 || !supervisor.hooks.allowed(cpu) ||
        ProcessThreadOutranked(supervisor, threads))
    {
        Release(supervisor);
        return;
    }

    if (supervisor.keptOn >= 0)
    {
        // Every thread still one of ours (one may just be ending)?
        const std::optional<Loads> loads = ReadLoads(supervisor, threads);
        if (threads != supervisor.kept)
        {
            // A thread was replaced (the server came back, the worker
            // restarted): the new one joins the others.
            if (loads && !Gather(supervisor, threads, *loads, supervisor.keptOn, steadyNowNs))
                Release(supervisor);
            return;
        }
        // A thread that ended without a word: the rest go loose at once.
        if (!loads)
        {
            Release(supervisor);
            return;
        }
        const bool busy = TooBusy(supervisor, *loads, steadyNowNs);
        supervisor.busyChecks = busy ? supervisor.busyChecks + 1 : 0;
        if (supervisor.busyChecks >= kBusyChecksToRelease)
        {
            supervisor.busyChecks = 0;
            LogDebug("MIDI threads spread out: processor " + std::to_string(supervisor.keptOn) + " is busy");
            Release(supervisor);
            supervisor.looseUntilNs = steadyNowNs + supervisor.backOffNs;
            supervisor.backOffNs = std::min(supervisor.backOffNs * 2, kLongestBackOffNs);
        }
        else if (steadyNowNs - supervisor.keptSinceNs >= kCalmResetNs)
            supervisor.backOffNs = kFirstBackOffNs;
        return;
    }

    if (steadyNowNs < supervisor.looseUntilNs)
        return;
    const std::optional<Loads> loads = ReadLoads(supervisor, threads);
    if (!loads)
        return;
    if (!Gather(supervisor, threads, *loads, cpu, steadyNowNs))
    {
        // Not allowed here (a confined container): try again much later.
        supervisor.looseUntilNs = steadyNowNs + kLongestBackOffNs;
    }
}

int KeptOn()
{
    std::lock_guard lock(g_mutex);
    return g_supervisor.keptOn;
}

void SetEnabled(bool enabled)
{
    std::lock_guard lock(g_mutex);
    Initialise(g_supervisor);
    g_supervisor.enabled = enabled;
    if (!enabled)
        Release(g_supervisor);
}

void SetHooksForTesting(Hooks hooks)
{
    std::lock_guard lock(g_mutex);
    g_supervisor.hooks = std::move(hooks);
    if (g_supervisor.initialised)
        FillRealHooks(g_supervisor.hooks);
}

void NoteThreadForTesting(Role role, pid_t tid, int cpu)
{
    g_threads[static_cast<std::size_t>(role)].store(tid, std::memory_order_release);
    if (role == Role::Process)
        g_processCpu.store(cpu, std::memory_order_relaxed);
}

void ResetForTesting()
{
    std::lock_guard lock(g_mutex);
    Release(g_supervisor);
    g_supervisor = Supervisor{};
    for (auto& thread : g_threads)
        thread.store(0);
    g_processCpu.store(-1);
}

std::optional<ThreadLoad> ReadThreadLoad(pid_t tid)
{
    // Run time, wait time and times run, in that order.
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    ThreadLoad load;
    if (!(file >> load.runNs >> load.waitNs >> load.runs))
        return std::nullopt;
    return load;
}

int ReadRealTimePriority(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    if (policy != SCHED_FIFO && policy != SCHED_RR)
        return 0;
    sched_param parameters{};
    if (sched_getparam(tid, &parameters) != 0)
        return 0;
    return parameters.sched_priority;
}

std::optional<std::uint64_t> ReadProcessorBusy(int cpu)
{
    // "cpuN user nice system idle iowait irq softirq steal ...", in clock
    // ticks; busy is everything but idle and iowait.
    std::ifstream file("/proc/stat");
    const std::string wanted = "cpu" + std::to_string(cpu);
    std::string line;
    while (std::getline(file, line))
    {
        if (line.compare(0, wanted.size() + 1, wanted + " ") != 0)
            continue;
        std::istringstream fields(line.substr(wanted.size()));
        std::uint64_t value = 0;
        std::uint64_t busy = 0;
        for (int field = 0; field < 8 && fields >> value; ++field)
            if (field != 3 && field != 4)
                busy += value;
        const long ticks = sysconf(_SC_CLK_TCK);
        return busy * (1'000'000'000ULL / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100));
    }
    return std::nullopt;
}

} // namespace Midi::PathThreads
