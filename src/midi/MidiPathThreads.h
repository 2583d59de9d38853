#pragma once

// The threads a received message passes through on its way out: the JACK
// process thread, the services thread and the worker. Each hands a cycle's
// burst to the next and sleeps, so they never run at once for long; on one
// processor a hand-off is a switch on that processor, while waking a thread
// on another processor costs an interrupt there (on a virtual machine, a
// trip through the host), which made up most of the path's cost for small
// bursts. So while the JACK process thread runs, the three are kept on the
// processor it runs on, and let loose again for a while whenever they have to
// wait for that processor (other programs keeping it busy). A real-time JACK
// process thread that does not outrank the services thread and the worker is
// never joined by them: on its processor they would hold up its cycle, and
// with it every JACK client's.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace Midi::PathThreads
{

enum class Role : int
{
    Process = 0,
    Services = 1,
    Worker = 2,
};
inline constexpr int kRoleCount = 3;

// How often the supervisor looks at the threads.
inline constexpr std::int64_t kCheckIntervalNs = 1'000'000'000;
// The threads are let loose when they wait for their processor longer than
// kMaxMeanWaitNs on average per wake-up, or when other programs keep it busy
// more than kMaxForeignShare of the time. (Some waiting is their own: a
// thread woken by another waits for the waker to finish its pass, tens of
// microseconds a cycle.)
inline constexpr std::uint64_t kMaxMeanWaitNs = 250'000;
// The JACK process thread is held to less: the whole JACK graph waits for
// its cycle, and on a shared processor it may wait for the worker.
inline constexpr std::uint64_t kMaxProcessMeanWaitNs = 100'000;
inline constexpr double kMaxForeignShare = 0.30;
// Only when that is so at kBusyChecksToRelease looks in a row (a burst of
// work, at start-up say, is no reason).
inline constexpr int kBusyChecksToRelease = 2;
// How long they stay loose after that (doubling each time it happens again,
// up to kLongestBackOffNs; back to the first after a calm kCalmResetNs).
inline constexpr std::int64_t kFirstBackOffNs = 10'000'000'000;
inline constexpr std::int64_t kLongestBackOffNs = 120'000'000'000;
inline constexpr std::int64_t kCalmResetNs = 600'000'000'000;

// A thread of the path announces itself as it starts and leaves before it
// ends (the kernel may give its id to another thread afterwards).
void Join(Role role);
void Leave(Role role);

// The JACK process callback, every cycle: which thread it is and where it
// runs. Lock-free; only its first call on a thread enters the kernel.
void NoteProcessCycle();
// The bridge, once its client (and with it the process thread) is gone.
void ForgetProcessThread();

// The bridge thread, on every pass: acts at most once per kCheckIntervalNs.
void Supervise(std::int64_t steadyNowNs);

// The processor the threads are kept on, or -1.
int KeptOn();

// On by default; the TAVRIN_MIDI_THREADS_TOGETHER=0 environment variable
// turns it off for a run (to compare).
void SetEnabled(bool enabled);

// What the kernel says of a thread: nanoseconds spent running and waiting
// for a processor, and times put on one (/proc/self/task/TID/schedstat).
struct ThreadLoad
{
    std::uint64_t runNs = 0;
    std::uint64_t waitNs = 0;
    std::uint64_t runs = 0;
};

struct Hooks
{
    // Keeps a thread on one processor, or (cpu -1) lets it run on every
    // processor the program may use. False when the kernel refused.
    std::function<bool(pid_t tid, int cpu)> place;
    // Nothing when the thread is gone.
    std::function<std::optional<ThreadLoad>(pid_t tid)> readLoad;
    // How many processors the program may use, and whether it may use one.
    std::function<bool(int cpu)> allowed;
    std::function<int()> allowedCount;
    // Nanoseconds a processor was busy since the machine started (/proc/stat).
    std::function<std::optional<std::uint64_t>(int cpu)> readBusy;
    // A thread's real-time priority; 0 when it is not a real-time thread.
    std::function<int(pid_t tid)> realTimePriority;
};

// Tests: other hooks (empty members keep the real ones), and a clean slate
// (threads kept together are let loose first).
void SetHooksForTesting(Hooks hooks);
void NoteThreadForTesting(Role role, pid_t tid, int cpu = -1);
void ResetForTesting();

// The real readings, for tests that check them.
std::optional<ThreadLoad> ReadThreadLoad(pid_t tid);
std::optional<std::uint64_t> ReadProcessorBusy(int cpu);
int ReadRealTimePriority(pid_t tid);

} // namespace Midi::PathThreads
