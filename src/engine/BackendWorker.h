// The backend worker: the one thread ("TRN MIDI") on which all MIDI
// processing runs, its command queue, the snapshots through which it sees the
// route set and the port list, and the runtime state it keeps per route.
//
// Other threads reach the worker by enqueueing a `BackendCommand`
// (`EnqueueBackendCommand`, any thread, never blocks, takes no lock), by
// publishing a snapshot (`UpdateBackendRouteSnapshot`,
// `UpdateBackendPortSnapshot`, main thread), or by flipping one atomic value.
// The worker owns `g_routeEntries` alone and publishes the parts the interface
// shows as `g_routeEntryUiSnapshot`.
//
// The loop body is split so that tests drive it without the thread:
// `Midi::TakeBackendCommandBurst` takes the commands of one pass and
// `Midi::RunBackendPeriodicWork` does the rest of the pass at a given time
// and says how long the worker would wait.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/LockFreeMpmcQueue.h"
#include "app/SnapshotCell.h"
#include "engine/Arpeggiator.h"
#include "engine/BackendSend.h"
#include "engine/MidiStateTracker.h"
#include "engine/VoiceSplitter.h"
#include "midi/TavrinMidi.h"
#include "model/Route.h"

inline constexpr std::uint64_t kBackendNoId = ~std::uint64_t{0}; // -1: every route / no port / none
inline constexpr std::size_t kBackendCommandQueueSize = 4096;
inline constexpr int kBackendCommandBurst = 256;

// Command kinds.
inline constexpr std::uint8_t kBackendCommandProcessPacket = 0;
inline constexpr std::uint8_t kBackendCommandSendTrigger = 1;
inline constexpr std::uint8_t kBackendCommandStopProcessor = 2;
inline constexpr std::uint8_t kBackendCommandWake = 3;

// The route a command carries when it acts on none: built without drawing an
// id. A command is built on the system MIDI receive threads for every
// incoming message, and `GenerateUniqueId` serialises its callers with a
// mutex; a receive thread must never wait for a lock, so the placeholder route
// keeps the id 0 instead. Kinds 1 and 2 replace it by a copy of a real route.
// (Aggregate initialisation that names only the base and the id; every other
// member takes its default, which is what the warning would complain about.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline Route MakeBackendPlaceholderRoute()
{
    return Route{Tavrin::OutputRouting{}, 0};
}
#pragma GCC diagnostic pop

// One unit of work for the worker.
//
// A command is built, queued and taken for every received message, and most
// carry the placeholder route: moving one moves the route only when its kind
// uses it, so a message's command touches none of the route's tables or
// lists on its way through the queue.
struct BackendCommand
{
    BackendCommand() = default;
    BackendCommand(const BackendCommand&) = default;
    BackendCommand& operator=(const BackendCommand&) = default;
    BackendCommand(BackendCommand&& other) noexcept
        : kind(other.kind), inputId(other.inputId), packet(other.packet), wordCount(other.wordCount),
          sysEx(std::move(other.sysEx)), timestamp(other.timestamp), steadyMs(other.steadyMs),
          routeId(other.routeId), fromDevice(other.fromDevice), send(other.send), outputPortId(other.outputPortId),
          processorId(other.processorId), incarnation(other.incarnation)
    {
        if (CarriesRoute(kind))
            route = std::move(other.route);
    }
    BackendCommand& operator=(BackendCommand&& other) noexcept
    {
        if (CarriesRoute(kind) || CarriesRoute(other.kind))
            route = std::move(other.route);
        kind = other.kind;
        inputId = other.inputId;
        packet = other.packet;
        wordCount = other.wordCount;
        sysEx = std::move(other.sysEx);
        timestamp = other.timestamp;
        steadyMs = other.steadyMs;
        routeId = other.routeId;
        fromDevice = other.fromDevice;
        send = other.send;
        outputPortId = other.outputPortId;
        processorId = other.processorId;
        incarnation = other.incarnation;
        return *this;
    }

    // Kinds 1 and 2 act on the route they carry.
    static bool CarriesRoute(std::uint8_t commandKind)
    {
        return commandKind == kBackendCommandSendTrigger || commandKind == kBackendCommandStopProcessor;
    }

    std::uint8_t kind = kBackendCommandProcessPacket;
    std::uint64_t inputId = 0; // source id (endpointHash) of the sending endpoint
    Midi::MIDIPacket packet;
    std::uint64_t wordCount = 0;
    // A system exclusive message of more than one packet, whole: the words
    // of its packets (two each, in order); `packet` is its first. A message
    // travels as one command, so it is routed whole or not at all, and never
    // meets the pieces of another on its way out.
    std::shared_ptr<const std::vector<std::uint32_t>> sysEx;
    std::uint64_t timestamp = 0; // MIDI host time stamp, 0 = now
    double steadyMs = 0.0;
    std::uint64_t routeId = kBackendNoId; // -1 = every route
    bool fromDevice = true;
    BackendSendCallback send = nullptr;
    Route route = MakeBackendPlaceholderRoute();
    std::uint64_t outputPortId = kBackendNoId;
    std::uint64_t processorId = kBackendNoId;
    // The incarnation of the source's port (Port::incarnation) a received
    // message came from; 0 when it came from none (the on-screen keyboard, a
    // loopback). A message of an earlier incarnation than the port list
    // shows is from an endpoint that has gone since, whose notes the worker
    // already released: it is dropped.
    std::uint64_t incarnation = 0;
};

// The worker's runtime state of one route (worker thread only).
struct RouteEntry
{
    std::uint64_t lastActivityMs = 0;
    std::uint64_t beatStartMs = 0;
    std::uint64_t beatLengthMs = 500;
    double pulseIntervalMs = 500.0 / 24.0;
    double lastPulseMs = 0.0;
    std::int64_t pulseCount = -1;
    std::uint8_t pulsesInBeat = 0;
    bool tempoMeasured = false;
    bool transportStopped = false;
    std::unordered_map<std::uint64_t, std::uint64_t> inputActivityMs;
    std::unordered_map<std::uint64_t, std::uint64_t> outputActivityMs;
    std::uint64_t noteSequence = 1;
    std::uint64_t clockInputId = kBackendNoId;
    Tavrin::MidiStateTracker tracker;
    // A linked list: runtimes are erased while the list is walked, and the
    // others must keep their addresses.
    std::list<ArpeggiatorRuntime> arpeggiators;
    Tavrin::VoiceSplitterState voiceSplitter;
    // The route's voice splitting when the splitter last worked for it: a
    // change ends the splitting of the old mode (with its note-offs).
    std::uint8_t voiceSplittingMode = 0;
};

// What the routing windows show of one route entry.
struct RouteEntryUiState
{
    std::uint64_t lastActivityMs = 0;
    std::uint64_t beatStartMs = 0;
    std::uint64_t beatLengthMs = 500;
    bool tempoMeasured = false;
    std::unordered_map<std::uint64_t, std::uint64_t> inputActivityMs;
    std::unordered_map<std::uint64_t, std::uint64_t> outputActivityMs;
};

using BackendRouteSnapshot = std::shared_ptr<const std::vector<Route>>;
using BackendPortSnapshot = std::shared_ptr<const std::vector<Port>>;
using RouteEntryUiSnapshot = std::shared_ptr<const std::unordered_map<std::uint64_t, RouteEntryUiState>>;

// The worker's counting semaphore: one unit per enqueued command plus one for
// the stop. Releasing is lock-free (an atomic count, and a futex wake only
// while the worker sleeps), so a receive thread never waits on it.
class BackendCommandSignal
{
public:
    // Adds `units` units and wakes the worker once.
    void Release(std::int64_t units = 1);
    // Adds `units` units without the wake-up: a worker that is awake, or on
    // its way to sleep, takes them; one already asleep sleeps on until
    // WakeSleeper.
    void Add(std::int64_t units);
    // Wakes the worker if it sleeps (the system call only then).
    void WakeSleeper();
    // Takes one unit when there is one (compare-and-swap on the count).
    bool TryTake();
    // Blocks until a unit is available and takes it.
    void Wait();
    // Waits at most `timeoutNs` for a unit; false when none came.
    bool WaitFor(std::int64_t timeoutNs);
    std::int64_t Count() const { return m_count.load(std::memory_order_seq_cst); }
    // Threads asleep in Wait/WaitFor right now, and the wake-ups made so far.
    std::int32_t SleepersForTesting() const { return m_sleepers.load(std::memory_order_seq_cst); }
    std::uint64_t WakeUpsForTesting() const { return m_wakeUps.load(std::memory_order_relaxed); }
    void ResetForTesting();

private:
    bool WaitInternal(bool timed, std::int64_t timeoutNs);

    std::atomic<std::int64_t> m_count{0};
    std::atomic<std::uint32_t> m_generation{0};
    std::atomic<std::int32_t> m_sleepers{0};
    std::atomic<std::uint64_t> m_wakeUps{0};
};

// Its cells keep their commands built: a message's command then builds and
// destroys one placeholder route on its way through (the argument's), not two.
extern LockFreeMpmcQueue<BackendCommand, kBackendCommandQueueSize, true> g_backendCommands;
extern BackendCommandSignal g_backendCommandSignal;
extern std::atomic<bool> g_backendCommandsAccepting;
extern std::atomic<std::int32_t> g_backendEnqueuesInFlight;
extern std::atomic<bool> g_backendQueueOverflowReported;

// Route id -> runtime state; worker thread only. Entries are created on first
// look-up and never removed while the program runs.
extern std::unordered_map<std::uint64_t, RouteEntry> g_routeEntries;
// Find-or-insert.
RouteEntry& GetRouteEntry(std::uint64_t routeId);

extern SnapshotCell<std::vector<Route>> g_backendRouteSnapshot;
extern std::uint64_t g_backendRouteSnapshotHash; // main thread
extern SnapshotCell<std::vector<Port>> g_backendPortSnapshot;
extern SnapshotCell<std::unordered_map<std::uint64_t, RouteEntryUiState>> g_routeEntryUiSnapshot;
// True while the window is visible: the worker publishes activity snapshots.
extern std::atomic<bool> g_uiSnapshotsWanted;

BackendRouteSnapshot LoadBackendRouteSnapshot();
BackendPortSnapshot LoadBackendPortSnapshot();
RouteEntryUiSnapshot LoadRouteEntryUiSnapshot();

// Held by the worker around one command: every look of the command at the
// route and port lists sees the lists it began with, even when the main
// thread publishes new ones meanwhile. Worker thread; pins nest.
class BackendSnapshotPin
{
public:
    BackendSnapshotPin();
    ~BackendSnapshotPin();
    BackendSnapshotPin(const BackendSnapshotPin&) = delete;
    BackendSnapshotPin& operator=(const BackendSnapshotPin&) = delete;
};

// Any thread. Drops the command silently while the worker is stopped or
// stopping; a full queue drops it and warns once per stretch of overflow.
// True when the command was queued.
bool EnqueueBackendCommand(BackendCommand command);

// The commands a thread enqueues while it holds this (one received event
// list, say) wake the worker once, when the last holder on the thread lets
// go, instead of once each: the worker then takes them in one pass.
class BackendCommandBatch
{
public:
    BackendCommandBatch();
    ~BackendCommandBatch();
    BackendCommandBatch(const BackendCommandBatch&) = delete;
    BackendCommandBatch& operator=(const BackendCommandBatch&) = delete;
};

// Held by a thread around one pass of its own in which it may hand the worker
// commands several times (the MIDI services thread holds one around each
// pass: every received list of the pass enqueues its messages). The commands
// are counted as they come, so a worker that is awake takes them at once, but
// a sleeping worker is woken only when the outermost pass of the thread ends,
// once: woken earlier, it would take the processor from this thread in the
// middle of its pass, and this thread would need it back only to finish the
// pass and sleep. The wake-up owed is made however the pass ends (an
// exception included). Other threads' commands still wake the worker at once.
class BackendWakePass
{
public:
    BackendWakePass();
    ~BackendWakePass();
    BackendWakePass(const BackendWakePass&) = delete;
    BackendWakePass& operator=(const BackendWakePass&) = delete;
};

// Main thread: publish a copy of g_routes when the hash differs from the last
// one published (and wake the worker), or of g_ports (always).
void UpdateBackendRouteSnapshot(std::uint64_t routesHash);
void UpdateBackendPortSnapshot();

// Worker thread: copies the interface parts of every route entry.
void PublishRouteEntryUiSnapshot();

// What one pass of the worker loop remembers for the next.
struct BackendWorkerLoopState
{
    bool snapshotPending = true;
    std::int64_t lastUiSnapshotNs = 0;
    // The route snapshot the worker's script states were last matched with.
    BackendRouteSnapshot scriptStateRoutes;
};

inline constexpr double kBackendWaitForever = std::numeric_limits<double>::infinity();

namespace Midi
{

extern std::atomic<bool> g_backendWorkerRunning;
extern std::thread g_backendWorkerThread;

void StartBackendWorker();
void StopBackendWorker();
// Any thread: enqueues a wake-up so the worker runs a pass at once.
void WakeBackendWorker();

// Executes at most one command; true when one was taken from the queue.
// Unless `signalTaken`, first takes a unit of the worker's signal.
bool ProcessNextBackendCommand(bool signalTaken);

// Before each command: when the route or port list (as the command will see
// it) is not the one the orphan release last ran against, the release runs
// now. A pass takes up to 256 commands, and edits published between them
// would otherwise meet a key's release before the release of what the edit
// cut off: a key let go while its route was off would leave its note on
// record, and the key's next release would end that old note instead of the
// one it struck after the route came back. A source whose port the new list
// shows under a new incarnation (Port::incarnation) has what its former
// incarnation started released first, as if it had been seen away.
void CatchUpOrphanRelease();

// Step 1 of a pass: up to 256 commands. True when any was taken.
bool TakeBackendCommandBurst();
// The rest of a pass at steady time `nowNs` (orphan release, arpeggiators,
// interface snapshot). Returns how long the worker waits for its semaphore in
// ms: 0 = start the next pass at once, kBackendWaitForever = block until a
// command comes.
double RunBackendPeriodicWork(BackendWorkerLoopState& state, bool tookCommands, std::int64_t nowNs);

} // namespace Midi

namespace BackendWorker
{
// Empties the queue, the signal and the route entries, and puts the snapshots
// (the port snapshot holds the on-screen keyboard's port alone) and every flag
// back to their start values. The worker must not be running.
void ResetForTesting();
} // namespace BackendWorker
