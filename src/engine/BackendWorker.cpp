#include "engine/BackendWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

#include "app/Log.h"
#include "app/Platform.h"
#include "app/ProgramState.h"
#include "engine/MidiStateTracker.h"
#include "engine/TavrinLua.h"
#include "midi/MidiPathThreads.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"

LockFreeMpmcQueue<BackendCommand, kBackendCommandQueueSize, true> g_backendCommands;
BackendCommandSignal g_backendCommandSignal;
std::atomic<bool> g_backendCommandsAccepting{true};
std::atomic<std::int32_t> g_backendEnqueuesInFlight{0};
std::atomic<bool> g_backendQueueOverflowReported{false};

std::unordered_map<std::uint64_t, RouteEntry> g_routeEntries;

SnapshotCell<std::vector<Route>> g_backendRouteSnapshot{std::make_shared<const std::vector<Route>>()};
std::uint64_t g_backendRouteSnapshotHash = ~std::uint64_t{0};
namespace
{
// The port list the program starts with: the on-screen keyboard's input alone,
// like g_ports, so the worker knows the keyboard before start-up publishes the
// list read from "config.json". (Safe at static initialisation: building the
// port only uses function-local statics.)
BackendPortSnapshot MakeInitialBackendPortSnapshot()
{
    return std::make_shared<const std::vector<Port>>(1, MakeVirtualKeyboardInputPort());
}
} // namespace

SnapshotCell<std::vector<Port>> g_backendPortSnapshot{MakeInitialBackendPortSnapshot()};
SnapshotCell<std::unordered_map<std::uint64_t, RouteEntryUiState>> g_routeEntryUiSnapshot{
    std::make_shared<const std::unordered_map<std::uint64_t, RouteEntryUiState>>()};
std::atomic<bool> g_uiSnapshotsWanted{true};

namespace Midi
{
std::atomic<bool> g_backendWorkerRunning{false};
std::thread g_backendWorkerThread;
} // namespace Midi

// ---- The signal --------------------------------------------------------------

namespace
{

std::uint32_t* FutexWord(std::atomic<std::uint32_t>& word)
{
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while the word still holds `expected`, at most `timeout` when given.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout)
{
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

} // namespace

void BackendCommandSignal::Release(std::int64_t units)
{
    if (units <= 0)
        return;
    Add(units);
    WakeSleeper();
}

void BackendCommandSignal::Add(std::int64_t units)
{
    if (units <= 0)
        return;
    m_count.fetch_add(units, std::memory_order_seq_cst);
    // A waiter that read the old generation and has not slept yet finds it
    // changed and looks at the count again.
    m_generation.fetch_add(1, std::memory_order_seq_cst);
}

void BackendCommandSignal::WakeSleeper()
{
    // Only a sleeping worker needs the system call.
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
        m_wakeUps.fetch_add(1, std::memory_order_relaxed);
        FutexWakeOne(m_generation);
    }
}

bool BackendCommandSignal::TryTake()
{
    std::int64_t count = m_count.load(std::memory_order_seq_cst);
    while (count > 0) {
        if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_seq_cst))
            return true;
    }
    return false;
}

void BackendCommandSignal::Wait()
{
    WaitInternal(false, 0);
}

bool BackendCommandSignal::WaitFor(std::int64_t timeoutNs)
{
    return WaitInternal(true, timeoutNs);
}

bool BackendCommandSignal::WaitInternal(bool timed, std::int64_t timeoutNs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(timed ? std::max<std::int64_t>(timeoutNs, 0) : 0);
    for (;;) {
        if (TryTake())
            return true;
        // Announce the sleeper before the last look at the count: a release
        // that this look misses then sees the sleeper and wakes it, and one
        // that comes before the wait changes the generation so the wait
        // returns at once.
        const std::uint32_t generation = m_generation.load(std::memory_order_seq_cst);
        m_sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (TryTake()) {
            m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
            return true;
        }
        if (timed) {
            const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
            if (remaining <= 0) {
                m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
                return false;
            }
            timespec timeout{};
            timeout.tv_sec = static_cast<time_t>(remaining / 1000000000);
            timeout.tv_nsec = static_cast<long>(remaining % 1000000000);
            FutexWait(m_generation, generation, &timeout);
        } else {
            FutexWait(m_generation, generation, nullptr);
        }
        m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
}

void BackendCommandSignal::ResetForTesting()
{
    m_count.store(0);
    m_sleepers.store(0);
    m_wakeUps.store(0);
}

// ---- Route entries and snapshots ----------------------------------------------

RouteEntry& GetRouteEntry(std::uint64_t routeId)
{
    return g_routeEntries[routeId];
}

namespace
{
// The worker looks at the route and port lists for every message. Each
// thread keeps the lists it loaded last and takes the cells' lock again only
// once a new list was published.
template <typename T>
struct ThreadSnapshot
{
    std::uint64_t version = 0;
    std::shared_ptr<const T> value;
};

// Pins open on this thread: while one is, the copies stay as they are.
thread_local int t_snapshotPinDepth = 0;

template <typename T>
std::shared_ptr<const T> LoadThroughThreadCopy(const SnapshotCell<T>& cell, ThreadSnapshot<T>& copy)
{
    if (t_snapshotPinDepth > 0 && copy.value)
        return copy.value;
    const std::uint64_t version = cell.Version(); // before the load: a newer list is loaded again next time
    if (!copy.value || copy.version != version) {
        copy.value = cell.Load();
        copy.version = version;
    }
    return copy.value;
}

thread_local ThreadSnapshot<std::vector<Route>> t_routeSnapshot;
thread_local ThreadSnapshot<std::vector<Port>> t_portSnapshot;
} // namespace

BackendRouteSnapshot LoadBackendRouteSnapshot()
{
    return LoadThroughThreadCopy(g_backendRouteSnapshot, t_routeSnapshot);
}

BackendPortSnapshot LoadBackendPortSnapshot()
{
    return LoadThroughThreadCopy(g_backendPortSnapshot, t_portSnapshot);
}

RouteEntryUiSnapshot LoadRouteEntryUiSnapshot()
{
    return g_routeEntryUiSnapshot.Load();
}

BackendSnapshotPin::BackendSnapshotPin()
{
    if (t_snapshotPinDepth == 0) {
        // The lists the pin holds: the newest ones.
        LoadBackendRouteSnapshot();
        LoadBackendPortSnapshot();
    }
    ++t_snapshotPinDepth;
}

BackendSnapshotPin::~BackendSnapshotPin()
{
    --t_snapshotPinDepth;
}

void UpdateBackendRouteSnapshot(std::uint64_t routesHash)
{
    if (routesHash == g_backendRouteSnapshotHash)
        return;
    g_backendRouteSnapshot.Store(std::make_shared<const std::vector<Route>>(g_routes));
    g_backendRouteSnapshotHash = routesHash;
    Midi::WakeBackendWorker();
    // The editors' previews compile scripts on this thread too.
    Tavrin::ReleaseUnusedLuaScriptStates(g_routes);
}

void UpdateBackendPortSnapshot()
{
    g_backendPortSnapshot.Store(std::make_shared<const std::vector<Port>>(g_ports));
    Midi::WakeBackendWorker();
}

void PublishRouteEntryUiSnapshot()
{
    auto states = std::make_shared<std::unordered_map<std::uint64_t, RouteEntryUiState>>();
    states->reserve(g_routeEntries.size());
    for (const auto& [routeId, entry] : g_routeEntries) {
        RouteEntryUiState state;
        state.lastActivityMs = entry.lastActivityMs;
        state.beatStartMs = entry.beatStartMs;
        state.beatLengthMs = entry.beatLengthMs;
        state.tempoMeasured = entry.tempoMeasured;
        state.inputActivityMs = entry.inputActivityMs;
        state.outputActivityMs = entry.outputActivityMs;
        states->emplace(routeId, std::move(state));
    }
    g_routeEntryUiSnapshot.Store(std::move(states));
}

// ---- Producer side ------------------------------------------------------------

namespace
{
// The open batches of this thread, and the commands they enqueued whose
// units are not released yet. The batch counts as one enqueue in flight
// from its first command until those units are released, so a stop waits
// for them as for a single enqueue.
thread_local int t_batchDepth = 0;
thread_local std::int64_t t_batchHeldUnits = 0;
thread_local bool t_batchInFlight = false;

// The open wake passes of this thread, and whether one of its commands still
// owes the sleeping worker its wake-up.
thread_local int t_wakePassDepth = 0;
thread_local bool t_wakeOwed = false;

// Makes `units` commands' units available to the worker: with the wake-up,
// or, inside a wake pass, with the wake-up left to the pass's end.
void ReleaseUnits(std::int64_t units)
{
    if (t_wakePassDepth == 0) {
        g_backendCommandSignal.Release(units);
        return;
    }
    g_backendCommandSignal.Add(units);
    t_wakeOwed = true;
}
} // namespace

BackendWakePass::BackendWakePass()
{
    ++t_wakePassDepth;
}

BackendWakePass::~BackendWakePass()
{
    if (--t_wakePassDepth == 0 && std::exchange(t_wakeOwed, false))
        g_backendCommandSignal.WakeSleeper();
}

BackendCommandBatch::BackendCommandBatch()
{
    ++t_batchDepth;
}

BackendCommandBatch::~BackendCommandBatch()
{
    if (--t_batchDepth != 0)
        return;
    // The units first: a stopping worker that sees nothing in flight any
    // more must find every command's unit.
    if (const std::int64_t units = std::exchange(t_batchHeldUnits, 0); units != 0)
        ReleaseUnits(units);
    if (std::exchange(t_batchInFlight, false))
        g_backendEnqueuesInFlight.fetch_sub(1, std::memory_order_seq_cst);
}

bool EnqueueBackendCommand(BackendCommand command)
{
    if (!g_backendCommandsAccepting.load(std::memory_order_seq_cst))
        return false;
    const bool inBatch = t_batchDepth > 0;
    if (!inBatch || !t_batchInFlight) {
        g_backendEnqueuesInFlight.fetch_add(1, std::memory_order_seq_cst);
        // Checked again after announcing the enqueue: a stop that closed the
        // queue in between either sees this enqueue in flight (and the worker
        // waits for it) or is seen here.
        if (!g_backendCommandsAccepting.load(std::memory_order_seq_cst)) {
            g_backendEnqueuesInFlight.fetch_sub(1, std::memory_order_seq_cst);
            return false;
        }
        t_batchInFlight = inBatch; // a batch stays announced until it ends
    }
    if (g_backendCommands.TryEnqueue(std::move(command))) {
        if (inBatch) {
            ++t_batchHeldUnits; // released with the batch
            return true;
        }
        ReleaseUnits(1);
        g_backendEnqueuesInFlight.fetch_sub(1, std::memory_order_seq_cst);
        return true;
    }
    if (!inBatch)
        g_backendEnqueuesInFlight.fetch_sub(1, std::memory_order_seq_cst);
    if (!g_backendQueueOverflowReported.exchange(true, std::memory_order_acq_rel))
        LogWarning("MIDI processing queue is full; MIDI events may be dropped.");
    return false;
}

// ---- Device send -------------------------------------------------------------

namespace
{
std::atomic<Midi::ProcessedPacketSink> g_processedPacketSink{nullptr};
std::atomic<Midi::ProcessedPacketFlush> g_processedPacketFlush{nullptr};
std::atomic<Midi::ProcessedPacketStopRelease> g_processedPacketStopRelease{nullptr};
thread_local int t_sendPassDepth = 0;
// An interface snapshot fell due inside this thread's pass: it is taken once
// the pass has handed on what it sent, so it shows the activity that sending
// stamped (the sends of a pass leave, and stamp their routes, at its end).
thread_local bool t_snapshotAfterPass = false;
} // namespace

namespace Midi
{

void SetProcessedPacketSink(ProcessedPacketSink sink)
{
    g_processedPacketSink.store(sink, std::memory_order_release);
}

ProcessedPacketSink GetProcessedPacketSink()
{
    return g_processedPacketSink.load(std::memory_order_acquire);
}

void SetProcessedPacketFlush(ProcessedPacketFlush flush)
{
    g_processedPacketFlush.store(flush, std::memory_order_release);
}

void SetProcessedPacketStopRelease(ProcessedPacketStopRelease release)
{
    g_processedPacketStopRelease.store(release, std::memory_order_release);
}

SendPass::SendPass()
{
    ++t_sendPassDepth;
}

SendPass::~SendPass()
{
    if (--t_sendPassDepth != 0)
        return;
    if (const ProcessedPacketFlush flush = g_processedPacketFlush.load(std::memory_order_acquire))
        flush();
    if (t_snapshotAfterPass) {
        t_snapshotAfterPass = false;
        PublishRouteEntryUiSnapshot();
    }
}

bool InSendPass()
{
    return t_sendPassDepth > 0;
}

void DeliverProcessedPacket(const Port& output, RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId,
                            MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp)
{
    if (const ProcessedPacketSink sink = g_processedPacketSink.load(std::memory_order_acquire))
        sink(output, entry, inputId, outputId, packet, wordCount, timestamp);
}

void SendBackendProcessedPacket(const Port& output, const Route&, RouteEntry& entry, std::uint64_t inputId,
                                std::uint64_t outputId, MIDIPacket packet, unsigned long wordCount,
                                std::uint64_t timestamp)
{
    DeliverProcessedPacket(output, entry, inputId, outputId, packet, wordCount, timestamp);
}

// ---- The worker ----------------------------------------------------------------

void WakeBackendWorker()
{
    BackendCommand command;
    command.kind = kBackendCommandWake;
    EnqueueBackendCommand(std::move(command));
}

namespace
{
// The lists the orphan release last checked against (kept alive, so a new
// list never takes the address of an old one) and their check generation.
// Worker thread.
struct OrphanCheck
{
    BackendRouteSnapshot routes;
    BackendPortSnapshot ports;
    std::uint64_t generation = 0;
};
OrphanCheck g_orphanCheck;

const Port* FindPortNear(const std::vector<Port>& ports, std::size_t hint, std::uint64_t id)
{
    // Lists that follow each other mostly keep their order.
    if (hint < ports.size() && ports[hint].uniqueId == id)
        return &ports[hint];
    for (const Port& port : ports)
        if (port.uniqueId == id)
            return &port;
    return nullptr;
}

// A source whose port the new list shows under another incarnation than
// the lists last checked went (however briefly) and came back: its keys'
// note-offs went nowhere while it was away. What it started ends now, as
// for an input seen away: the orphan release runs once with its port taken
// as unavailable, before the new lists (and so before any message of the
// new incarnation) are taken up. The releases are stamped no later than the
// new incarnation was found, which is before anything it sends: a device
// that plays by the time stamps must not play a key struck again on the
// returning source before the release of its former press.
void ReleaseFormerIncarnations(const std::vector<Route>& routes, const std::vector<Port>& before,
                               const std::vector<Port>& ports, std::uint64_t nowTimestamp, BackendSendCallback send)
{
    std::vector<Port> gone;
    std::uint64_t stamp = nowTimestamp;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const Port& port = ports[i];
        if (!Tavrin::IsInputDirection(port.direction))
            continue;
        const Port* earlier = FindPortNear(before, i, port.uniqueId);
        if (earlier == nullptr || earlier->incarnation == port.incarnation)
            continue;
        if (gone.empty())
            gone = ports;
        gone[i].available = false;
        if (port.incarnation != 0)
            stamp = std::min(stamp, port.incarnation);
    }
    if (!gone.empty())
        ReleaseOrphanedNotes(routes, gone, stamp, send, NewOrphanCheckGeneration());
}

// The orphan release against the lists; when they are the ones it last
// checked, only if `evenUnchanged` (the generation then spares it the work).
void RunOrphanRelease(const BackendRouteSnapshot& routes, const BackendPortSnapshot& ports,
                      std::uint64_t nowTimestamp, BackendSendCallback send, bool evenUnchanged)
{
    if (routes != g_orphanCheck.routes || ports != g_orphanCheck.ports) {
        if (g_orphanCheck.ports && ports != g_orphanCheck.ports)
            ReleaseFormerIncarnations(*routes, *g_orphanCheck.ports, *ports, nowTimestamp, send);
        g_orphanCheck.routes = routes;
        g_orphanCheck.ports = ports;
        g_orphanCheck.generation = NewOrphanCheckGeneration();
    } else if (!evenUnchanged) {
        return;
    }
    ReleaseOrphanedNotes(*routes, *ports, nowTimestamp, send, g_orphanCheck.generation);
}
} // namespace

void CatchUpOrphanRelease()
{
    const BackendRouteSnapshot routes = LoadBackendRouteSnapshot();
    const BackendPortSnapshot ports = LoadBackendPortSnapshot();
    if (routes == g_orphanCheck.routes && ports == g_orphanCheck.ports)
        return;
    RunOrphanRelease(routes, ports, GetMidiTimestampForSteadyTimeMs(SteadyNowMs()), &SendBackendProcessedPacket,
                     false);
}

bool TakeBackendCommandBurst()
{
    if (!ProcessNextBackendCommand(false))
        return false;
    for (int i = 1; i < kBackendCommandBurst; ++i) {
        if (!ProcessNextBackendCommand(false))
            break;
    }
    return true;
}

namespace
{

// The periodic work of a pass. `idleWaitMs` gets what a pass without
// commands would answer right after this one, so a worker that finds no
// further command can sleep at once.
double RunPeriodicWork(BackendWorkerLoopState& state, bool tookCommands, std::int64_t nowNs, double& idleWaitMs)
{
    const double nowMs = static_cast<double>(nowNs) / 1000000.0;

    BackendRouteSnapshot routes = LoadBackendRouteSnapshot();
    BackendPortSnapshot ports = LoadBackendPortSnapshot();
    const BackendSendCallback send = &SendBackendProcessedPacket;
    const std::uint64_t nowTimestamp = GetMidiTimestampForSteadyTimeMs(nowMs);

    RunOrphanRelease(routes, ports, nowTimestamp, send, true);
    ports.reset();

    // A new route set may have dropped Lua modifiers: their states go now,
    // between messages, not while one is being played.
    if (routes != state.scriptStateRoutes) {
        Tavrin::ReleaseUnusedLuaScriptStates(*routes);
        state.scriptStateRoutes = routes;
    }

    double wakeMs = kBackendWaitForever;
    if (!routes->empty())
        wakeMs = ServiceArpeggiators(*routes, nowMs, send);
    routes.reset();

    double scheduleWait = kBackendWaitForever;
    if (std::isfinite(wakeMs))
        scheduleWait = std::max(wakeMs - nowMs, 1.0);

    constexpr std::int64_t kUiSnapshotIntervalNs = 16000000;
    const bool uiWanted = g_uiSnapshotsWanted.load(std::memory_order_relaxed);
    const auto untilNextUiSnapshot = [&] {
        const std::int64_t elapsed = nowNs - state.lastUiSnapshotNs;
        return std::max(static_cast<double>(kUiSnapshotIntervalNs - elapsed) / 1000000.0, 1.0);
    };
    double uiWait = kBackendWaitForever;
    if (std::isfinite(scheduleWait) || tookCommands || state.snapshotPending) {
        state.snapshotPending = true;
        if (uiWanted) {
            if (nowNs - state.lastUiSnapshotNs >= kUiSnapshotIntervalNs) {
                if (InSendPass())
                    t_snapshotAfterPass = true;
                else
                    PublishRouteEntryUiSnapshot();
                state.snapshotPending = false;
                state.lastUiSnapshotNs = nowNs;
            } else {
                uiWait = untilNextUiSnapshot();
            }
        }
        if (tookCommands) {
            // A pass right after this one would find its schedule unchanged
            // and mark a snapshot due again while arpeggiators run.
            if (std::isfinite(scheduleWait))
                state.snapshotPending = true;
            idleWaitMs = std::min(scheduleWait, state.snapshotPending && uiWanted ? untilNextUiSnapshot()
                                                                                  : kBackendWaitForever);
            return 0.0;
        }
    } else {
        state.snapshotPending = false;
    }
    idleWaitMs = std::min(scheduleWait, uiWait);
    return idleWaitMs;
}

} // namespace

double RunBackendPeriodicWork(BackendWorkerLoopState& state, bool tookCommands, std::int64_t nowNs)
{
    double idleWaitMs = 0.0;
    return RunPeriodicWork(state, tookCommands, nowNs, idleWaitMs);
}

namespace
{

void RunBackendWorker()
{
    Tavrin::Platform::SetCurrentThreadName("TRN MIDI");
    Tavrin::Platform::SetCurrentThreadHighPriority();
    PathThreads::Join(PathThreads::Role::Worker);

    BackendWorkerLoopState state;
    state.snapshotPending = true;
    state.lastUiSnapshotNs = SteadyNowNs();

    bool unitTaken = false;
    while (g_backendWorkerRunning.load(std::memory_order_seq_cst) ||
           g_backendEnqueuesInFlight.load(std::memory_order_seq_cst) != 0) {
        double waitMs = 0.0;
        {
            // What the pass sends leaves together at its end, before the
            // worker sleeps.
            SendPass pass;
            bool took = false;
            {
                // The pass's commands share one reading of the clocks, and
                // so does the periodic work after them.
                const ClockReading reading;
                if (unitTaken && ProcessNextBackendCommand(true))
                    state.snapshotPending = true;
                unitTaken = false;
                took = TakeBackendCommandBurst();
            }
            const ClockReading reading;
            double idleWaitMs = 0.0;
            waitMs = RunPeriodicWork(state, took, SteadyNowNs(), idleWaitMs);
            // After commands the answer is "again at once", in case more
            // came; when none did, the pass that would follow only learns
            // how long to sleep, which this one already knows.
            if (waitMs <= 0.0 && took && g_backendCommandSignal.Count() == 0)
                waitMs = idleWaitMs;
        }
        // While stopping, the loop only waits for enqueues still in flight. Such
        // an enqueue releases the signal before it leaves the in-flight count,
        // so a worker that took that unit and then blocked without a time-out
        // could wait for a unit that never comes: look again every 1 ms.
        if (!g_backendWorkerRunning.load(std::memory_order_seq_cst))
            waitMs = std::min(waitMs, 1.0);
        if (waitMs <= 0.0)
            continue;
        if (std::isinf(waitMs)) {
            g_backendCommandSignal.Wait();
            unitTaken = true;
        } else {
            unitTaken = g_backendCommandSignal.WaitFor(static_cast<std::int64_t>(waitMs * 1000000.0));
        }
    }

    {
        SendPass pass;
        if (unitTaken)
            ProcessNextBackendCommand(true);
        while (ProcessNextBackendCommand(false)) {
        }
        // The queue takes no command any more and no arpeggiator steps on:
        // nothing the outputs are sent from here on can start a note, so
        // what they still sound ends now, before the device layer closes
        // them (a synthesiser left connected would sound it until someone
        // played it again).
        if (const ProcessedPacketStopRelease release = g_processedPacketStopRelease.load(std::memory_order_acquire))
            release();
    }
    PublishRouteEntryUiSnapshot();
    PathThreads::Leave(PathThreads::Role::Worker);
}

} // namespace

void StartBackendWorker()
{
    if (g_backendWorkerRunning.exchange(true, std::memory_order_seq_cst))
        return;
    g_backendCommandsAccepting.store(true, std::memory_order_seq_cst);
    g_backendWorkerThread = std::thread(RunBackendWorker);
}

void StopBackendWorker()
{
    g_backendCommandsAccepting.store(false, std::memory_order_seq_cst);
    if (!g_backendWorkerRunning.exchange(false, std::memory_order_seq_cst))
        return;
    g_backendCommandSignal.Release();
    if (g_backendWorkerThread.joinable())
        g_backendWorkerThread.join();
}

} // namespace Midi

namespace BackendWorker
{

void ResetForTesting()
{
    BackendCommand discarded;
    while (g_backendCommands.TryDequeue(discarded)) {
    }
    g_backendCommandSignal.ResetForTesting();
    g_backendCommandsAccepting.store(true);
    g_backendEnqueuesInFlight.store(0);
    g_backendQueueOverflowReported.store(false);
    g_routeEntries.clear();
    g_backendRouteSnapshot.Store(std::make_shared<const std::vector<Route>>());
    g_backendRouteSnapshotHash = ~std::uint64_t{0};
    g_backendPortSnapshot.Store(MakeInitialBackendPortSnapshot());
    g_routeEntryUiSnapshot.Store(std::make_shared<const std::unordered_map<std::uint64_t, RouteEntryUiState>>());
    g_uiSnapshotsWanted.store(true);
    Midi::g_orphanCheck = {};
    Midi::g_backendWorkerRunning.store(false);
    Midi::SetProcessedPacketSink(nullptr);
    Midi::SetProcessedPacketStopRelease(nullptr);
}

} // namespace BackendWorker
