// The JACK bridge's client, its thread and how it keeps the MIDI services and
// the JACK graph in step, and how it finds a server that starts late or comes
// back. The real-time half is in JackBridgeProcess.cpp.

#include "midi/JackBridge.h"

#include "app/Log.h"
#include "app/Utf8Text.h"
#include "midi/JackBridgeState.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiPathThreads.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiServicesInspect.h"
#include "midi/StringHash.h"

#include <jack/metadata.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace Midi::Jack
{

namespace
{
using namespace Detail;
using MidiServices::EndpointRef;

// How often the bridge thread looks for new connections of device sources
// when nothing else wakes it (the services do not announce connections).
constexpr int kPollIntervalMs = 20;
// How often it looks for a server while it has none.
constexpr auto kSearchInterval = std::chrono::seconds(2);
// How long a new connection of ours may take to reach the cycles.
constexpr auto kConnectionTimeout = std::chrono::seconds(5);
// Only bounds a bridge that hangs: a loaded machine may take seconds per pass.
constexpr auto kSynchronizeTimeout = std::chrono::seconds(30);
// How long the client of a stopped server waits for libjack's notification
// thread to end by itself before it is closed all the same (see
// WaitForNotifierToEnd). It ends as the server's process does, which a loaded
// machine can keep going for seconds; one still there after this long waits
// on a server that no longer stops.
constexpr auto kNotifierEndWait = std::chrono::seconds(30);
// How long a port that goes waits for the notification thread to finish the
// notice in its hands (see WaitForNoticeInHand).
constexpr auto kNoticeInHandWait = std::chrono::milliseconds(500);
// How long a listing of ports waits for PipeWire's library to finish taking
// away a port whose notice came (see ListOutsidePorts) before it is left to
// the next pass; a moment, unless the machine holds that library's thread.
constexpr auto kGoingPortsWait = std::chrono::seconds(2);
// Room for our own port names inside JACK's limit on full port names.
constexpr std::size_t kLongestPortBaseName = 180;
// A connection to a device's port that the server refuses is tried again,
// first after this long, then ever less often down to once a
// kLongestConnectRetry; the user hears of it once it has failed for
// kConnectFailureWarning.
constexpr std::int64_t kFirstConnectRetryNs = std::int64_t{kPollIntervalMs} * 1'000'000;
constexpr std::int64_t kLongestConnectRetryNs = 1'000'000'000;
constexpr std::int64_t kConnectFailureWarningNs = 10'000'000'000;
// Someone (a patchbay) may cut our connection to a device again and again. A
// connection cut within kCutRunNs of being made continues a run of cuts; each
// cut of a run doubles the wait before it is made again, up to
// kLongestCutRetryNs, so a patchbay that cuts at once costs the program (and
// its log) a reconnection every few seconds. The user hears of a run once.
constexpr std::int64_t kCutRunNs = 10'000'000'000;
constexpr std::int64_t kLongestCutRetryNs = 5'000'000'000;
constexpr int kCutsTold = 2;

// The attempts to connect our port to a device's port. JACK lists a
// program's ports as soon as they are registered, before the program is
// active, and refuses to connect them until it is; a busy server may refuse
// too. So a connection that fails is tried again until it holds or the
// device leaves.
struct ConnectAttempts
{
    std::int64_t nextNs = 0;         // steady nanoseconds of the next attempt (0: at once)
    std::int64_t failingSinceNs = 0; // the first failure since the last success (0: none)
    int failures = 0;
    bool warned = false;
};

// The cuts of our connection to a device in a row, each soon after it was
// made (see kCutRunNs).
struct CutRun
{
    int cuts = 0;
    std::int64_t connectedNs = 0; // steady nanoseconds our connection was last made
    std::int64_t retryNs = 0;     // steady nanoseconds before which it is not made again
};

struct OutsideDevice
{
    std::string fullName;
    std::string prettyName;
    bool source = false;
    EndpointRef ref = 0;
    std::int32_t uniqueId = 0;             // its endpoint's (kept while it has none)
    int slot = -1;                         // our JACK port for it, -1 = none yet
    bool jackConnected = false;            // our port is connected to it
    // The losses of our port's connection to it that the bridge has taken in
    // (PortSlot::peerLink): those it acted on and those of its own
    // disconnections. One counted beyond them went while it was connected.
    std::uint64_t lossesKnown = 0;
    ConnectAttempts attempts;
    CutRun cutRun;
    // Destinations: the program sends to it (it declared it in use, or while
    // it declares none, it sent it a message). Kept while it has no endpoint.
    bool wanted = true;
    // Our connection to it was lost while its port stayed (its program
    // deactivated, or left and came back under the same port id between two
    // looks, or someone took the connection away). It is away (no endpoint)
    // until a destination is reached by our port again, or a source is
    // taken in anew (see CheckDroppedConnections).
    bool rejoining = false;
    std::shared_ptr<OutgoingSink> sink;    // destinations
    std::shared_ptr<DropCounts> drops = std::make_shared<DropCounts>();
    std::array<std::uint64_t, kDropKindCount> dropsTaken{}; // bridge thread: drops already added up
};

struct MirroredEndpoint
{
    std::string name;
    MidiServices::ObjectType type = MidiServices::ObjectType::Source;
    int slot = -1;
    std::uintptr_t connectionId = 0;       // sources: the reference value of our connection to it
    std::shared_ptr<DropCounts> drops = std::make_shared<DropCounts>();
    std::array<std::uint64_t, kDropKindCount> dropsTaken{}; // bridge thread: drops already added up
};

// One membership in a JACK server: from joining it until leaving it (or its
// end).
struct Bridge
{
    jack_client_t* client = nullptr;
    std::string clientName;
    bool serverGone = false; // bridge thread: the client is a zombie
    MidiServices::ClientRef layerClient = 0;
    MidiServices::PortRef layerInput = 0;
    MidiServices::PortRef layerOutput = 0;

    std::map<jack_uuid_t, OutsideDevice> devices;           // by JACK port uuid
    std::map<EndpointRef, MirroredEndpoint> mirrors;        // by virtual endpoint

    // The sinks of mirrored virtual sources by connection reference value;
    // read by the services' thread, changed by the bridge thread.
    std::mutex sinksMutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OutgoingSink>> sourceSinks;
    std::uintptr_t nextConnectionId = 1;

    std::atomic<bool> jackChanged{true};
    std::atomic<bool> layerChanged{true};
    std::atomic<bool> serverShutDown{false};
    // A connection of one of our ports to its device went (see PortSlot::peerLink).
    std::atomic<bool> connectionsDropped{false};
    // The host time of the first port or client unregistration the server
    // announced since a rescan took it (0: none): the earliest a device found
    // gone may have gone. Bridge thread: what the last rescan took, kept for
    // the follow-up scan (jack_get_ports may list a port that went a moment
    // longer).
    std::atomic<std::uint64_t> unregisteredAt{0};
    std::uint64_t unregisteredTaken = 0;
    // The kernel thread id of libjack's notification thread, which runs our
    // callbacks other than the process callback (0 until one ran).
    std::atomic<pid_t> notifier{0};
    // Steady nanoseconds of a follow-up scan after ports or clients went
    // away (0: none due): jackd sends the removal notices while
    // jack_get_ports may still list the ports.
    std::atomic<std::int64_t> rescanDueNs{0};
    // Bridge thread: when the services' connections were last looked at
    // (polled every kPollIntervalMs; other wake-ups do not hurry it).
    std::int64_t sourcesSyncedNs = 0;

    // Our ports by JACK port, for the port-connect callback (JACK's
    // notification thread) to find their slots.
    std::mutex portsMutex;
    std::unordered_map<jack_port_t*, int> slotsByPort;

    // PipeWire's library (see ListOutsidePorts): the records of ports whose
    // notice of going came, until the library has marked them removed. The
    // bridge thread holds the mutex while it lists the server's ports.
    struct GoingPort
    {
        jack_port_t* record = nullptr;
        jack_uuid_t uuid = 0;
        std::string name;
    };
    std::mutex portListMutex;
    std::vector<GoingPort> goingPorts;
};

// The bridge's life from Start to Stop: its thread, which serves the joined
// server or, while there is none, looks for one every two seconds.
struct Supervisor
{
    StartOptions options;
    std::thread thread;
    std::atomic<bool> stopping{false};

    std::mutex syncMutex;
    std::condition_variable syncDone;
    std::uint64_t syncRequested = 0;
    std::uint64_t syncCompleted = 0;

    // Written by the bridge thread (and by Start before it runs) under the
    // mutex; read by other threads under it.
    std::mutex sessionMutex;
    std::unique_ptr<Bridge> session;
    std::chrono::steady_clock::time_point nextSearch{};

    // Set by the bridge thread as it ends, so Stop can wait a bounded time.
    std::mutex exitMutex;
    std::condition_variable exitDone;
    bool exited = false;
    // Set by the bridge thread before `exited`: it left a server as it ended.
    bool wasJoined = false;

    // Stop joins the thread; this only keeps a forgotten Stop from ending
    // the process.
    ~Supervisor()
    {
        stopping = true;
        WakeBridgeThread();
        if (thread.joinable())
            thread.join();
    }
};

std::mutex g_lifecycleMutex;

// How long Stop waits for the bridge thread to leave the server and end.
// Should libjack hang in jack_client_close all the same, the program must
// still stop rather than hang at exit (and, as the process ends, the server
// lets the client go).
constexpr std::chrono::milliseconds kStopWait{5000};
std::chrono::milliseconds g_stopWait = kStopWait;
// How long a reset for the next test waits for a bridge thread that Stop left
// behind: a loaded machine can keep a close past the stop's wait, but not
// this long.
constexpr std::chrono::seconds kLeftBehindResetWait{60};
// Set while Stop waits: waits of the bridge thread's pass give up at once.
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_holdPasses{false};
std::mutex g_passMutex; // held by the bridge thread through a pass, for HoldPassesForTesting
std::function<void()> g_beforeCloseForTesting;
// A bridge thread Stop had to leave behind, with its supervisor (freed only
// by a reset for the next test, once the thread has ended).
struct Supervisor* g_leftBehind = nullptr;
std::unique_ptr<Supervisor> g_supervisor;
std::atomic<bool> g_running{false};
std::atomic<bool> g_noServerLogged{false};
std::atomic<bool> g_setupFailureLogged{false};

// Dropped messages by port (our JACK port's peer, or our own port for a
// loopback pair) for the life of the process, and the kinds already warned
// of. The bridge thread adds; GetPortDrops reads.
std::mutex g_portDropsMutex;
std::map<std::string, PortDrops> g_portDrops;
std::set<std::pair<std::string, DropKind>> g_dropWarnings; // bridge thread (and reset)

// The pretty names the bridge gave its own ports (bridge thread, or Start
// before that thread runs). jackd keeps port metadata in one store per user, shared by all of that
// user's servers and keyed by port uuids that repeat from server to server: a
// name of ours left behind by a server that stopped under us (or set by
// another copy of the program on another server) sits on whatever port the
// next server gives that uuid. So another client's port is never shown under
// a name we give our own ports, and the names a stopped server kept are taken
// back when a server is joined again.
std::set<std::string> g_namesGiven;
// The uuids of our named ports on the joined server, with the name set.
std::map<jack_uuid_t, std::string> g_namedPorts;
// What a server that stopped under us kept of those names.
std::map<jack_uuid_t, std::string> g_leftNames;

// What libjack has to say is detail for the log file: the bridge reports
// what matters to the user in its own words. A server that stops makes it
// complain about broken sockets at length, and a client that opens without a
// server explains why; while the bridge looks for a server every two seconds
// it would do so again each time, so then its messages are dropped.
std::atomic<bool> g_dropJackMessages{false};
std::mutex g_jackMessageHookMutex;
std::shared_ptr<const std::function<void(const char*)>> g_jackMessageHookForTesting;

// Whether jack_client_close cancels the client's notification thread where
// it stands (jackd's library does; PipeWire's stops its threads in order).
bool g_closeCancelsNotifier = true;
// Whether the JACK library is PipeWire's, whose shutdown notice does not
// always mean the server's end (see ServerHasStopped).
bool g_pipeWiresJack = false;

// libjack (jackd's) stops its threads with asynchronous cancellation, also
// while one of them runs a callback of ours: a thread cancelled inside
// malloc or while holding a mutex leaves the lock taken for good, and the
// next jack_client_close (or any allocation) hangs. A callback that
// allocates or locks does so with cancellation off. A cancellation that came
// meanwhile takes effect when it is back on, once `work` has returned and
// nothing of ours is held (not in a destructor, which must not unwind).
template <typename Work>
void WithoutCancellation(Work&& work)
{
    int previous = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    work();
    pthread_setcancelstate(previous, nullptr);
}

void HandOnJackMessage(const char* message)
{
    std::shared_ptr<const std::function<void(const char*)>> hook;
    {
        std::lock_guard lock(g_jackMessageHookMutex);
        hook = g_jackMessageHookForTesting;
    }
    if (hook)
        (*hook)(message != nullptr ? message : "");
    if (!g_dropJackMessages.load())
        LogDebug(std::string("JACK: ") + (message != nullptr ? message : ""));
}

// libjack reports on whichever thread the matter arose, its process thread
// too (a refused message, a cycle that failed). That thread must neither
// lock nor allocate: there the report is only held, and the bridge thread
// hands it on (TakeJackMessages).
void OnJackMessage(const char* message)
{
    if (OnProcessThread())
    {
        HoldMessage(message);
        WakeBridgeThread();
        return;
    }
    WithoutCancellation([message] { HandOnJackMessage(message); });
}

// Bridge thread: hands on what libjack reported on its process thread.
void TakeJackMessages()
{
    const std::uint64_t lost = TakeHeldMessages(&HandOnJackMessage);
    if (lost > 0)
        LogDebug("JACK: " + std::to_string(lost) + " more messages of its process thread were not kept.");
}

std::int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Notification callbacks: remember the thread libjack runs them on.
void NoteNotifier(Bridge& bridge)
{
    bridge.notifier.store(gettid(), std::memory_order_relaxed);
}

// The earliest of two host times, 0 standing for none.
std::uint64_t Earliest(std::uint64_t a, std::uint64_t b)
{
    return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// Notification callbacks: remembers when something was first seen to go
// (the first time since `since` was last taken).
void NoteFirstSign(std::atomic<std::uint64_t>& since)
{
    std::uint64_t none = 0;
    since.compare_exchange_strong(none, std::max<std::uint64_t>(MidiServices::GetHostTime(), 1),
                                  std::memory_order_acq_rel);
}

// Something went away: scan now, and once more a poll interval later.
void NoteRemoval(Bridge& bridge)
{
    const std::int64_t due = SteadyNowNs() + std::int64_t{kPollIntervalMs} * 1'000'000;
    bridge.rescanDueNs.store(due != 0 ? due : 1);
}

// PipeWire's library marks the record of a port that goes removed (and may
// clear it) once its notice returns: the next listing waits for that, and
// this one is not returned from while a listing runs (see ListOutsidePorts).
// The record is whole here, this being the thread that takes it away.
void NoteGoingPort(Bridge& bridge, jack_port_id_t id)
{
    jack_port_t* record = jack_port_by_id(bridge.client, id);
    const char* name = record != nullptr ? jack_port_name(record) : nullptr;
    if (name == nullptr)
        return;
    Bridge::GoingPort going{record, jack_port_uuid(record), name};
    std::lock_guard listing(bridge.portListMutex);
    bridge.goingPorts.push_back(std::move(going));
}

void OnPortRegistration(jack_port_id_t id, int registered, void* arg)
{
    auto* bridge = static_cast<Bridge*>(arg);
    NoteNotifier(*bridge);
    if (registered == 0)
    {
        NoteFirstSign(bridge->unregisteredAt);
        NoteRemoval(*bridge);
        if (g_pipeWiresJack)
            WithoutCancellation([bridge, id] { NoteGoingPort(*bridge, id); });
    }
    bridge->jackChanged = true;
    WakeBridgeThread();
}

void OnClientRegistration(const char*, int registered, void* arg)
{
    auto* bridge = static_cast<Bridge*>(arg);
    NoteNotifier(*bridge);
    if (registered == 0)
    {
        NoteFirstSign(bridge->unregisteredAt);
        NoteRemoval(*bridge);
    }
    bridge->jackChanged = true;
    WakeBridgeThread();
}

// Counts the connections of our ports, for the process callback, and
// records what happens to a port's connection with its device's port in the
// order the server announces it (see PortSlot::peerLink).
void CountConnection(jack_port_id_t a, jack_port_id_t b, int connect, void* arg)
{
    auto* bridge = static_cast<Bridge*>(arg);
    const jack_port_id_t ids[2] = {a, b};
    for (int side = 0; side < 2; ++side)
    {
        jack_port_t* port = jack_port_by_id(bridge->client, ids[side]);
        if (port == nullptr)
            continue;
        int index = -1;
        {
            std::lock_guard lock(bridge->portsMutex);
            const auto found = bridge->slotsByPort.find(port);
            if (found == bridge->slotsByPort.end())
                continue;
            index = found->second;
        }
        PortSlot& slot = GetShared().slots[static_cast<std::size_t>(index)];
        std::atomic<int>& count = slot.connections;
        if (connect != 0)
            count.fetch_add(1, std::memory_order_acq_rel);
        else
        {
            int current = count.load(std::memory_order_acquire);
            while (current > 0 && !count.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel))
            {
            }
        }
        const std::uint64_t peer = slot.peer.load(std::memory_order_acquire);
        if (peer == 0)
            continue;
        jack_port_t* other = jack_port_by_id(bridge->client, ids[1 - side]);
        const jack_uuid_t otherUuid = other != nullptr ? jack_port_uuid(other) : 0;
        // A peer the library no longer knows (PipeWire's forgets a port that
        // went at once) may be the device: a loss too many only costs a
        // reconnection.
        if (otherUuid != peer && !(connect == 0 && otherUuid == 0))
            continue;
        if (connect != 0)
        {
            slot.peerLink.fetch_or(1, std::memory_order_acq_rel);
            continue;
        }
        NoteFirstSign(slot.peerLostAt);
        std::uint64_t link = slot.peerLink.load(std::memory_order_acquire);
        while (!slot.peerLink.compare_exchange_weak(link, ((link >> 1) + 1) << 1, std::memory_order_acq_rel))
        {
        }
        bridge->connectionsDropped.store(true, std::memory_order_release);
        WakeBridgeThread();
    }
}

void OnPortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg)
{
    NoteNotifier(*static_cast<Bridge*>(arg));
    WithoutCancellation([&] { CountConnection(a, b, connect, arg); });
}

void OnPortRename(jack_port_id_t, const char*, const char*, void* arg)
{
    NoteNotifier(*static_cast<Bridge*>(arg));
    static_cast<Bridge*>(arg)->jackChanged = true;
    WakeBridgeThread();
}

void OnPropertyChange(jack_uuid_t, const char*, jack_property_change_t, void* arg)
{
    NoteNotifier(*static_cast<Bridge*>(arg));
    static_cast<Bridge*>(arg)->jackChanged = true;
    WakeBridgeThread();
}

// Both shutdown callbacks are registered (PipeWire's JACK calls only the
// plain one, jackd may call both): running twice is harmless. jackd's library
// calls them from its notification thread (the server's notice, or the end of
// its connection) or from the process thread (a cycle that failed).
void OnServerShutdown(void* arg)
{
    auto* bridge = static_cast<Bridge*>(arg);
    if (!pthread_equal(pthread_self(), jack_client_thread_id(bridge->client)))
        NoteNotifier(*bridge);
    bridge->serverShutDown = true;
    WakeBridgeThread();
}

void OnServerInfoShutdown(jack_status_t, const char*, void* arg)
{
    OnServerShutdown(arg);
}

std::string ReadProperty(jack_uuid_t uuid, const char* key)
{
    char* value = nullptr;
    char* type = nullptr;
    std::string result;
    if (jack_get_property(uuid, key, &value, &type) == 0 && value != nullptr)
        result = value;
    if (value != nullptr)
        jack_free(value);
    if (type != nullptr)
        jack_free(type);
    return result;
}

// The names our own ports go by: the mirrored endpoints' (a loopback's
// default name or the one the user gave it) and every one given before.
std::set<std::string> OwnNames(const Bridge& bridge)
{
    std::set<std::string> names = g_namesGiven;
    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot)
        names.insert(MakeDefaultLoopbackName(slot));
    for (const auto& view : MidiServices::ListVirtualEndpoints(bridge.layerClient))
        names.insert(view.name);
    return names;
}

// The pretty name of another client's port; empty when it has none, or when
// it is a name of our own ports, which on another client's port is only ever
// a leftover of the shared store or an impostor.
std::string ReadPrettyName(jack_uuid_t uuid, const std::set<std::string>& ownNames)
{
    const std::string result = ReadProperty(uuid, JACK_METADATA_PRETTY_NAME);
    if (!MidiServices::IsValidName(result) || ownNames.count(result) != 0)
        return {};
    return result;
}

// Takes back the names a server that stopped under us kept in the store,
// wherever they still sit as we left them (on another client's port of this
// server, or waiting for the next port that gets the uuid).
void RemoveLeftNames(jack_client_t* client)
{
    for (const auto& [uuid, name] : g_leftNames)
    {
        if (ReadProperty(uuid, JACK_METADATA_PRETTY_NAME) != name)
            continue;
        if (jack_remove_property(client, uuid, JACK_METADATA_PRETTY_NAME) == 0)
            LogDebug("Removed the pretty name " + name + " a stopped JACK server kept for port " +
                     std::to_string(uuid) + ".");
    }
    g_leftNames.clear();
}

// Cuts a name to a length JACK accepts, at a character boundary.
std::string ShortenName(std::string name)
{
    Tavrin::CutUtf8(name, kLongestPortBaseName);
    return name;
}

// Our port name for `base`, with " #n" added while a port of ours has it.
std::string UniquePortName(jack_client_t* client, const std::string& base)
{
    const std::string clientName = jack_get_client_name(client);
    std::string candidate = ShortenName(base);
    for (int n = 2; jack_port_by_name(client, (clientName + ":" + candidate).c_str()) != nullptr; ++n)
        candidate = ShortenName(base) + " #" + std::to_string(n);
    return candidate;
}

// Where the services thread hands the events of an input slot from now on
// (`target` 0: nowhere); events the port took in before `firstPosition` of
// the inbound ring reach nobody. The drain sees either the old route or the
// new one, never a part of each.
void SetInboundRoute(int slot, EndpointRef target, bool device, std::uint64_t firstPosition)
{
    InboundTable& table = GetInboundTable();
    std::lock_guard lock(table.mutex);
    InboundRoute& route = table.routes[static_cast<std::size_t>(slot)];
    route.target = target;
    route.device = device;
    route.generation = GetShared().slots[static_cast<std::size_t>(slot)].generation;
    route.firstPosition = firstPosition;
    route.parser.Reset();
}

// Every route goes nowhere (and the services output port is forgotten);
// with `emptyRing`, what the ring still holds is dropped too.
void ClearInbound(bool emptyRing)
{
    InboundTable& table = GetInboundTable();
    std::lock_guard lock(table.mutex);
    for (InboundRoute& route : table.routes)
    {
        route.target = 0;
        route.parser.Reset();
    }
    table.output = 0;
    if (emptyRing)
        GetShared().inbound.Clear();
}

// Registers one of our ports in a fresh slot; -1 when JACK refuses it or all
// slots are taken.
// An output port sends what `sink` queues; the drops of either kind of port
// count in `drops`.
// `peer`: the uuid of the device's port it is for (0: none).
int OpenPort(Bridge& bridge, bool output, const std::string& baseName, OutgoingSink* sink, DropCounts* drops,
             const std::string& prettyName = {}, bool holdUntilConnected = false, jack_uuid_t peer = 0)
{
    const int slot = AcquireSlot();
    if (slot < 0)
        return -1;
    const std::string name = UniquePortName(bridge.client, baseName);
    jack_port_t* port = jack_port_register(bridge.client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                           output ? JackPortIsOutput : JackPortIsInput, 0);
    if (port == nullptr)
    {
        FreeSlot(slot);
        return -1;
    }
    if (!prettyName.empty())
    {
        const jack_uuid_t uuid = jack_port_uuid(port);
        g_namesGiven.insert(prettyName);
        g_leftNames.erase(uuid);
        if (jack_set_property(bridge.client, uuid, JACK_METADATA_PRETTY_NAME, prettyName.c_str(), nullptr) == 0)
            g_namedPorts[uuid] = prettyName;
    }
    PortSlot& entry = GetShared().slots[static_cast<std::size_t>(slot)];
    entry.port = port;
    entry.output = output;
    entry.queue = sink != nullptr ? &sink->queue : nullptr;
    entry.drops = drops;
    entry.named = !prettyName.empty();
    if (!output)
        SetInboundRoute(slot, 0, true, 0);
    entry.connections.store(0, std::memory_order_relaxed);
    entry.peer.store(peer, std::memory_order_relaxed);
    entry.peerLink.store(0, std::memory_order_relaxed);
    entry.peerLostAt.store(0, std::memory_order_relaxed);
    entry.watchGraph.store(false, std::memory_order_relaxed);
    entry.graphLostAt.store(0, std::memory_order_relaxed);
    entry.holdUntilConnected.store(holdUntilConnected, std::memory_order_relaxed);
    entry.connectionConfirmed.store(false, std::memory_order_relaxed);
    entry.connectedCycles.store(0, std::memory_order_relaxed);
    {
        std::lock_guard lock(bridge.portsMutex);
        bridge.slotsByPort[port] = slot;
    }
    ActivateSlot(slot);
    return slot;
}

bool ThreadExists(pid_t thread)
{
    return tgkill(getpid(), thread, 0) == 0 || errno != ESRCH;
}

// Whether the notification thread `notifier` waits in the read of the
// server's next notice with none on its way (or is gone).
bool WaitsForANotice(pid_t notifier)
{
    std::ifstream in("/proc/self/task/" + std::to_string(notifier) + "/syscall");
    if (!in.is_open())
        return !ThreadExists(notifier);
    // "running" while it runs; else the call and its arguments, the first
    // of a read being the descriptor.
    long number = -1;
    std::string descriptor;
    if (!(in >> number >> descriptor) || number != SYS_read)
        return false;
    int pending = 0;
    const int fd = static_cast<int>(std::strtol(descriptor.c_str(), nullptr, 16));
    return ioctl(fd, FIONREAD, &pending) != 0 || pending == 0;
}

// jackd's library handles a latency notice (sent to every client whenever the
// graph changes: a program that comes or goes, a connection) by walking the
// client's list of ports, and an unregistration erases from that list
// unguarded: a port unregistered during the walk is read after it was freed,
// and the program crashes. So a port goes only once the notification thread
// was seen waiting for its next notice with none on its way, which leaves the
// library moments to start a walk (bounded: the thread may never rest). A
// deactivated client is handed no more such notices: after the deactivation
// one wait covers every port.
void WaitForNoticeInHand(const Bridge& bridge)
{
    const pid_t notifier = bridge.notifier.load(std::memory_order_relaxed);
    if (!g_closeCancelsNotifier || notifier == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kNoticeInHandWait;
    while (!WaitsForANotice(notifier) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void ClosePort(Bridge& bridge, int slot)
{
    if (slot < 0)
        return;
    PortSlot& entry = GetShared().slots[static_cast<std::size_t>(slot)];
    {
        std::lock_guard lock(bridge.portsMutex);
        bridge.slotsByPort.erase(entry.port);
    }
    // Nothing the port took in reaches the services once this returns.
    if (!entry.output)
        SetInboundRoute(slot, 0, true, 0);
    RetireSlot(slot);
    if (!bridge.serverGone && entry.port != nullptr)
    {
        if (entry.named)
        {
            const jack_uuid_t uuid = jack_port_uuid(entry.port);
            jack_remove_properties(bridge.client, uuid);
            g_namedPorts.erase(uuid);
        }
        WaitForNoticeInHand(bridge);
        jack_port_unregister(bridge.client, entry.port);
    }
    FreeSlot(slot);
}

std::string OurPortName(const Bridge& bridge, int slot)
{
    return jack_port_name(GetShared().slots[static_cast<std::size_t>(slot)].port);
}

// Bridge thread: whether the server's graph connects the port. Asking takes
// a lock and walks the graph on some servers, so the process callback never
// does; on jackd the answer comes from the graph the cycles run, so it turns
// true only once they run one that holds the connection.
bool ServerSaysConnected(const PortSlot& slot)
{
    return slot.port != nullptr && jack_port_connected(slot.port) > 0;
}

// Lets a held output port release its messages once the server confirms its
// connection (a connection made by a patchbay as well as one of ours).
void ConfirmConnection(PortSlot& slot)
{
    if (slot.connectionConfirmed.load(std::memory_order_relaxed) || !ServerSaysConnected(slot))
        return;
    // A connection the callback has not counted (made before it could see
    // the port) still counts.
    int none = 0;
    slot.connections.compare_exchange_strong(none, 1, std::memory_order_acq_rel);
    slot.connectionConfirmed.store(true, std::memory_order_release);
    // The cycles run a graph that connects the port: one that no longer does
    // tells of the device's departure (a new connection reaching the cycles
    // late would not).
    if (slot.output && slot.peer.load(std::memory_order_relaxed) != 0)
        slot.watchGraph.store(true, std::memory_order_release);
}

// Connects our port for a device to the device's port and waits (bounded)
// until the cycles carry the connection: the server announces it at once,
// but a loaded jackd switches the cycles to the graph that holds it only once
// every client caught up, and a PipeWire link passes data only after it is
// reported. Until then nothing written reaches the peer and nothing it writes
// reaches us. `losses` (PortSlot::peerLink): the losses of the connection the
// bridge knows of (its own disconnections may not be announced yet); those
// announced before the connection is made join them, so that a loss counted
// beyond them is one of the new connection. One that goes again before it
// settles counts so too: it is acted on as any other.
bool ConnectPorts(const Bridge& bridge, int ourSlot, const std::string& from, const std::string& to,
                  std::uint64_t& losses)
{
    auto& shared = GetShared();
    PortSlot& slot = shared.slots[static_cast<std::size_t>(ourSlot)];
    losses = std::max(losses, slot.peerLink.load(std::memory_order_acquire) >> 1);
    const int result = jack_connect(bridge.client, from.c_str(), to.c_str());
    if (result != 0 && result != EEXIST)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kConnectionTimeout;
    const auto waiting = [&deadline] { return std::chrono::steady_clock::now() < deadline && !g_stopping.load(); };
    const auto pause = std::chrono::microseconds(500);
    bool goneAgain = false;
    const auto settled = [&] {
        const std::uint64_t link = slot.peerLink.load(std::memory_order_acquire);
        goneAgain = (link >> 1) > losses;
        return goneAgain || ((link & 1u) != 0 && ServerSaysConnected(slot));
    };
    while (waiting() && !settled())
        std::this_thread::sleep_for(pause);
    if (goneAgain)
        return true;
    ConfirmConnection(slot);
    // From here on a held port sends after one more cycle; two cycles that
    // began after the confirmation run the connection both ways.
    const std::uint64_t confirmedAt = shared.cycles.load(std::memory_order_acquire);
    while (waiting() && shared.cycles.load(std::memory_order_acquire) < confirmedAt + 2)
        std::this_thread::sleep_for(pause);
    if (slot.connectionConfirmed.load(std::memory_order_acquire))
        return true;
    // The server never confirmed it: send anyway rather than hold forever.
    slot.connections.fetch_add(1, std::memory_order_acq_rel);
    slot.connectionConfirmed.store(true, std::memory_order_release);
    return true;
}

// A port or connection that fails because the server is going away is no
// news: the line that it stopped says it all.
void WarnUnlessServerGone(const Bridge& bridge, const std::string& message)
{
    if (!bridge.serverShutDown.load())
        LogWarning(message);
}

// --- Dropped messages ----------------------------------------------------------

std::string DropWarning(DropKind kind, const std::string& port, bool toJack)
{
    std::string what;
    switch (kind)
    {
    case DropKind::TooLong:
        what = "a system exclusive message longer than one JACK cycle carries";
        break;
    case DropKind::NoMidi1Form:
        what = "a MIDI 2.0 message that has no MIDI 1.0 form";
        break;
    case DropKind::Incomplete:
        what = "an incomplete system exclusive message";
        break;
    case DropKind::QueueFull:
        what = "MIDI messages because their queue was full";
        break;
    }
    return "Dropped " + what + (toJack ? " on its way to the JACK port " : " that came from the JACK port ") + port +
           "; further drops of this kind there are only counted.";
}

// Adds up what one port dropped since the last look, and warns of each kind
// the first time the port drops a message of it.
void TakeDrops(const DropCounts& counts, std::array<std::uint64_t, kDropKindCount>& taken, const std::string& port,
               bool toJack)
{
    for (std::size_t i = 0; i < kDropKindCount; ++i)
    {
        const auto kind = static_cast<DropKind>(i);
        const std::uint64_t now = counts.Get(kind);
        if (now == taken[i])
            continue;
        const std::uint64_t added = now - taken[i];
        taken[i] = now;
        {
            std::lock_guard lock(g_portDropsMutex);
            PortDrops& entry = g_portDrops[port];
            entry.port = port;
            entry.counts[i] += added;
        }
        if (g_dropWarnings.insert({port, kind}).second)
            LogWarning(DropWarning(kind, port, toJack));
    }
}

std::string MirrorPortName(const MirroredEndpoint& mirror)
{
    return mirror.name + (mirror.type == MidiServices::ObjectType::Destination ? " in" : " out");
}

void TakeDrops(OutsideDevice& device)
{
    TakeDrops(*device.drops, device.dropsTaken, device.fullName, !device.source);
}

void TakeDrops(MirroredEndpoint& mirror)
{
    TakeDrops(*mirror.drops, mirror.dropsTaken, MirrorPortName(mirror),
              mirror.type == MidiServices::ObjectType::Source);
}

void TakeAllDrops(Bridge& bridge)
{
    for (auto& [uuid, device] : bridge.devices)
        TakeDrops(device);
    for (auto& [endpoint, mirror] : bridge.mirrors)
        TakeDrops(mirror);
}

// --- Outside devices ----------------------------------------------------------

// A queue for what goes out through one of our output ports, counting what
// it drops in `drops`.
std::shared_ptr<OutgoingSink> NewSink(std::shared_ptr<DropCounts> drops)
{
    auto sink = std::make_shared<OutgoingSink>();
    sink->drops = std::move(drops);
    return sink;
}

// Makes the device an endpoint of the services; a destination's messages go
// to its sink (a new one unless it has one already). False when the services
// refuse it.
bool AddEndpoint(OutsideDevice& device)
{
    MidiServices::DeviceEndpointInfo info{device.fullName, device.prettyName, 0};
    MidiServices::Status status = MidiServices::kIdNotUnique;
    for (int attempt = 0; attempt < 16 && status == MidiServices::kIdNotUnique; ++attempt)
    {
        info.uniqueId = MakeDeviceUniqueId(device.fullName, attempt);
        if (device.source)
            status = MidiServices::AddDeviceSource(info, &device.ref);
        else
        {
            if (!device.sink)
                device.sink = NewSink(device.drops);
            auto sink = device.sink;
            status = MidiServices::AddDeviceDestination(
                info, [sink](const MidiServices::EventList& list, void*) { sink->Push(list); }, &device.ref);
            // Push only queues for the process callback: the sender's thread
            // may run it.
            if (status == MidiServices::kNoError)
                MidiServices::DeliverOnSendersThread(device.ref);
        }
    }
    if (status == MidiServices::kNoError)
        device.uniqueId = info.uniqueId;
    if (status != MidiServices::kNoError)
    {
        // Kept without an endpoint, so it is not tried again at every scan.
        LogDebug("JACK port " + device.fullName + " could not be added as a MIDI endpoint (status " +
                 std::to_string(status) + ").");
        device.ref = 0;
        device.sink.reset();
        return false;
    }
    return true;
}

void AddOutsideDevice(Bridge& bridge, jack_uuid_t uuid, OutsideDevice device)
{
    AddEndpoint(device);
    bridge.devices.emplace(uuid, std::move(device));
}

// The earliest sign of a departure that our port for the device saw (the
// server announcing our connection gone, or on jackd a cycle whose graph no
// longer connects it), taken so that the next departure starts afresh.
std::uint64_t TakeDepartureSigns(const OutsideDevice& device)
{
    if (device.slot < 0)
        return 0;
    PortSlot& slot = GetShared().slots[static_cast<std::size_t>(device.slot)];
    return Earliest(slot.peerLostAt.exchange(0, std::memory_order_acq_rel),
                    slot.graphLostAt.exchange(0, std::memory_order_acq_rel));
}

// The device is no endpoint any more, and our port for it goes with what
// waits there. The services hear when it went: the earliest sign of it
// (`departedAt`, or one our port saw), so that a sender knows what it sent
// since may not have arrived, however long the bridge took to get here.
void RemoveOutsideDevice(Bridge& bridge, OutsideDevice& device, std::uint64_t departedAt = 0)
{
    departedAt = Earliest(departedAt, TakeDepartureSigns(device));
    if (device.ref != 0)
        MidiServices::RemoveDevice(device.ref, departedAt); // waits for a delivery to it under way
    device.ref = 0;
    // The port goes before the sink: the process callback reads the sink's
    // queue until the port's slot is retired.
    ClosePort(bridge, device.slot);
    device.slot = -1;
    device.lossesKnown = 0; // (a new port counts afresh)
    device.jackConnected = false;
    device.sink.reset();
    TakeDrops(device);
}

// --- Connections to devices ---------------------------------------------------

void ConnectSucceeded(OutsideDevice& device)
{
    if (device.attempts.warned)
        LogInfo("Connected to the JACK port " + device.fullName + ".");
    device.attempts = {};
    device.jackConnected = true;
    device.cutRun.connectedNs = SteadyNowNs();
}

// Schedules the next attempt; the user hears of it once it has failed for a
// while (a program that takes seconds to start, a server that is very busy),
// unless the port list already shows the device away until it is reached.
void ConnectFailed(const Bridge& bridge, OutsideDevice& device, std::int64_t now)
{
    ConnectAttempts& attempts = device.attempts;
    if (attempts.failingSinceNs == 0)
        attempts.failingSinceNs = now;
    attempts.nextNs = now + std::min(kLongestConnectRetryNs, kFirstConnectRetryNs << std::min(attempts.failures, 16));
    ++attempts.failures;
    if (!attempts.warned && !device.rejoining && now - attempts.failingSinceNs >= kConnectFailureWarningNs)
    {
        attempts.warned = true;
        WarnUnlessServerGone(bridge, "Could not connect to the JACK port " + device.fullName + ".");
    }
}

// Our connection to the device went: sets when to make it again. The first
// cut of a run waits a moment (for the port list to tell whether its program
// quit), each further one twice as long as the one before; the user hears of
// a run once, the first cut of a run is only written down.
void NoteCut(OutsideDevice& device, std::int64_t now)
{
    CutRun& run = device.cutRun;
    const bool continues = run.cuts > 0 && now - run.connectedNs < kCutRunNs;
    run.cuts = continues ? run.cuts + 1 : 1;
    if (run.cuts == 1)
        LogDebug("The connection " + std::string(device.source ? "from" : "to") + " the JACK port " +
                 device.fullName + " went; it is made again.");
    else if (run.cuts == kCutsTold)
        LogInfo("The connection " + std::string(device.source ? "from" : "to") + " the JACK port " +
                device.fullName + " keeps being cut by another program; it is made again ever less often.");
    run.retryNs = now + std::min(kLongestCutRetryNs, kFirstConnectRetryNs << std::min(run.cuts - 1, 20));
}

// Whether an attempt to connect to the device is due.
bool ConnectionDue(const OutsideDevice& device, std::int64_t now)
{
    return now >= device.attempts.nextNs && now >= device.cutRun.retryNs;
}

// Whether the device's port is still registered as far as this client
// knows (a program that quits takes its connections away a moment before its
// ports): no port of ours is opened for one that went.
bool DevicePortThere(const Bridge& bridge, jack_uuid_t uuid, const OutsideDevice& device)
{
    jack_port_t* port = jack_port_by_name(bridge.client, device.fullName.c_str());
    return port != nullptr && jack_port_uuid(port) == uuid;
}

// A connection of ours to a device went while the device's port is still
// there (or not yet seen gone). Its program deactivated, or it left and came
// back under the same port id between two looks (jackd gives a port that
// registers again the id it had), or someone took the connection away. The
// server told so in order (PortSlot::peerLink), and that is acted on even if
// it was connected again meanwhile, or the server still lists the connection:
// the device may have missed what was sent to it, or stopped a note.
//
// A source is connected again, and the device layer sees it go: its endpoint
// goes and comes back (a moment later, while its port is there) as a new one
// under the same unique id, so that the notes and pedals it held through the
// program end (the device layer ends what a source started once the source is
// gone or found anew). Our port is connected again once the services connect
// the new endpoint.
//
// A destination lost what it was sent since, and what waits for it was meant
// for what it was before: it leaves (what waits goes with its port) and is
// back only once a new port of ours reaches it, so the device layer sees it
// go and come back and sends it the releases it may have missed, ahead of
// anything else.
void CheckDroppedConnections(Bridge& bridge)
{
    if (!bridge.connectionsDropped.exchange(false, std::memory_order_acq_rel))
        return;
    for (auto& [uuid, device] : bridge.devices)
    {
        if (device.slot < 0 || !device.jackConnected)
            continue;
        PortSlot& slot = GetShared().slots[static_cast<std::size_t>(device.slot)];
        const std::uint64_t losses = slot.peerLink.load(std::memory_order_acquire) >> 1;
        if (losses <= device.lossesKnown)
            continue;
        device.lossesKnown = losses;
        device.attempts = {};
        NoteCut(device, SteadyNowNs());
        if (device.source)
        {
            // Nothing the port takes in reaches the services until it is
            // connected again.
            SetInboundRoute(device.slot, 0, true, 0);
            device.jackConnected = false;
            const std::uint64_t departedAt = TakeDepartureSigns(device);
            if (device.ref != 0)
                MidiServices::RemoveDevice(device.ref, departedAt);
            device.ref = 0;
            device.rejoining = true;
            NoteRemoval(bridge);
            continue;
        }
        RemoveOutsideDevice(bridge, device);
        device.sink = NewSink(device.drops);
        device.rejoining = true;
        NoteRemoval(bridge);
    }
}

struct SeenPort
{
    jack_uuid_t uuid = 0;
    std::string fullName;
    bool source = false;
};

// Whether the records of the ports whose notice of going came are marked
// removed (PipeWire's library does it a moment after the notice returns, on
// its own thread); false after kGoingPortsWait. Called and returns with the
// listing lock held, which it lets go while it waits.
bool WaitForGoingPorts(Bridge& bridge, std::unique_lock<std::mutex>& listing)
{
    const auto deadline = std::chrono::steady_clock::now() + kGoingPortsWait;
    for (;;)
    {
        std::erase_if(bridge.goingPorts, [&bridge](const Bridge::GoingPort& going) {
            jack_port_t* port = jack_port_by_name(bridge.client, going.name.c_str());
            return port != going.record || jack_port_uuid(port) != going.uuid;
        });
        if (bridge.goingPorts.empty())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        listing.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        listing.lock();
    }
}

// The MIDI ports of other programs, once each (by uuid), in the server's
// order; none while PipeWire's library has not finished taking away a port
// that went (the caller looks again later).
//
// PipeWire's library (0.3.65) keeps a record of every port. jack_get_ports
// gathers the records it lists under the library's lock, then sorts them and
// takes their names (pointers into the records) after letting it go; the sort
// follows each record's client pointer. A port that goes is taken away on the
// library's own thread: it hands the bridge the notice (OnPortRegistration),
// then marks the record removed and, once more than 128 records are counted
// removed, clears the oldest removed records for reuse until 64 are counted.
// The count runs ahead of the records (each port a client unregisters is
// counted twice; MakeRoomForPorts alone brings it to 128), so from then on a
// removal can clear every removed record, the one just removed too. A record
// cleared under the sort has no client, and the program crashed. So no
// listing runs from a notice until its record is marked removed (the listing
// then skips it), and no notice returns while a listing runs (its record,
// listed, stays whole). Waiting in the notice blocks nothing the listing
// needs (the library lets go of its lock and of its thread's to hand a
// notice on), but it keeps the lock its process thread only tries, and a
// cycle that finds it taken is skipped: so the hold ends with the copy of the
// names. The ports are looked up after it, and one whose record went
// meanwhile (its name no longer leads to the record and uuid found first) is
// left to the next pass, which its notices bring.
std::optional<std::vector<SeenPort>> ListOutsidePorts(Bridge& bridge)
{
    std::vector<std::string> names;
    {
        std::unique_lock listing(bridge.portListMutex, std::defer_lock);
        if (g_pipeWiresJack)
        {
            listing.lock();
            if (!WaitForGoingPorts(bridge, listing))
                return std::nullopt;
        }
        if (const char** listed = jack_get_ports(bridge.client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0))
        {
            for (const char** name = listed; *name != nullptr; ++name)
                names.emplace_back(*name);
            jack_free(listed);
        }
    }
    std::vector<SeenPort> ports;
    std::set<jack_uuid_t> seen;
    for (std::string& name : names)
    {
        jack_port_t* port = jack_port_by_name(bridge.client, name.c_str());
        if (port == nullptr || jack_port_is_mine(bridge.client, port))
            continue;
        const jack_uuid_t uuid = jack_port_uuid(port);
        const bool source = (jack_port_flags(port) & JackPortIsOutput) != 0;
        if (jack_port_by_name(bridge.client, name.c_str()) != port || jack_port_uuid(port) != uuid)
            continue;
        if (seen.insert(uuid).second)
            ports.push_back({uuid, std::move(name), source});
    }
    return ports;
}

void RescanJack(Bridge& bridge)
{
    // The earliest a port found gone below may have gone: an unregistration
    // the server announced before the look.
    const std::uint64_t unregisteredAt =
        Earliest(bridge.unregisteredTaken, bridge.unregisteredAt.exchange(0, std::memory_order_acq_rel));
    bridge.unregisteredTaken = bridge.rescanDueNs.load() != 0 ? unregisteredAt : 0;
    const std::optional<std::vector<SeenPort>> listed = ListOutsidePorts(bridge);
    if (!listed)
    {
        // Looked at again in a moment; what went meanwhile keeps its time.
        bridge.unregisteredTaken = unregisteredAt;
        NoteRemoval(bridge);
        return;
    }
    const std::vector<SeenPort>& ports = *listed;
    std::set<jack_uuid_t> seen;
    for (const SeenPort& port : ports)
        seen.insert(port.uuid);
    // The gone ones go first: a port that went and came back under the same
    // full name between two scans then gets its own id again, not an
    // alternative to the one its former self still held.
    for (auto it = bridge.devices.begin(); it != bridge.devices.end();)
    {
        if (seen.count(it->first) != 0)
        {
            ++it;
            continue;
        }
        RemoveOutsideDevice(bridge, it->second, unregisteredAt);
        it = bridge.devices.erase(it);
    }
    const std::set<std::string> ownNames = OwnNames(bridge);
    for (const SeenPort& port : ports)
    {
        const std::string prettyName = ReadPrettyName(port.uuid, ownNames);
        const auto found = bridge.devices.find(port.uuid);
        if (found == bridge.devices.end())
        {
            OutsideDevice device;
            device.fullName = port.fullName;
            device.prettyName = prettyName;
            device.source = port.source;
            AddOutsideDevice(bridge, port.uuid, std::move(device));
            continue;
        }
        OutsideDevice& device = found->second;
        if (device.fullName == port.fullName && device.prettyName == prettyName)
            continue;
        // A renamed port keeps its endpoint (and so its id) until the next start.
        device.fullName = port.fullName;
        device.prettyName = prettyName;
        if (device.ref != 0)
            MidiServices::RenameDevice(device.ref, port.fullName, prettyName);
    }
}

// Our input port follows the services' connections to each device source.
void SyncSourceConnections(Bridge& bridge)
{
    const std::vector<EndpointRef> connected = MidiServices::ListConnectedSources(bridge.layerClient);
    for (auto& [uuid, device] : bridge.devices)
    {
        // One whose connection went is an endpoint again (a new one) while its
        // port is there; the rescan takes it away once the port is gone.
        if (device.source && device.rejoining && ConnectionDue(device, SteadyNowNs()) &&
            DevicePortThere(bridge, uuid, device))
        {
            device.rejoining = false;
            AddEndpoint(device);
        }
        if (!device.source || device.ref == 0)
            continue;
        const bool wanted = std::binary_search(connected.begin(), connected.end(), device.ref);
        if (wanted && !device.jackConnected)
        {
            const std::int64_t now = SteadyNowNs();
            if (!ConnectionDue(device, now) || !DevicePortThere(bridge, uuid, device))
                continue;
            if (device.slot < 0)
                device.slot =
                    OpenPort(bridge, false, "from " + device.fullName, nullptr, device.drops.get(), {}, false, uuid);
            if (device.slot >= 0 && ConnectPorts(bridge, device.slot, device.fullName,
                                                 OurPortName(bridge, device.slot), device.lossesKnown))
            {
                // What the port took in while nobody listened (a reused port
                // still connected until the graph dropped the connection) is
                // not delivered to the new listeners.
                SetInboundRoute(device.slot, device.ref, true, GetShared().inbound.WritePosition());
                ConnectSucceeded(device);
            }
            else
                ConnectFailed(bridge, device, now);
        }
        else if (!wanted && device.jackConnected)
        {
            // Nothing more reaches the services from it, even what the port
            // still takes in before the graph drops the connection.
            SetInboundRoute(device.slot, 0, true, 0);
            // The server announces the loss this makes: it is ours.
            if (jack_disconnect(bridge.client, device.fullName.c_str(), OurPortName(bridge, device.slot).c_str()) ==
                0)
                ++device.lossesKnown;
            device.jackConnected = false;
        }
        else if (!wanted)
            device.attempts = {};
    }
}

// What the program wants of each destination (kept while one is away: its
// unique id stays known).
void SyncDestinationWishes(Bridge& bridge)
{
    const MidiServices::DestinationsInUse inUse = MidiServices::ListDestinationsInUse(bridge.layerClient);
    for (auto& [uuid, device] : bridge.devices)
        if (!device.source)
            device.wanted = !inUse.declared ||
                            std::binary_search(inUse.uniqueIds.begin(), inUse.uniqueIds.end(), device.uniqueId);
}

// Destinations the program sends to get our output port with their first
// message (one coming back after its connection was lost, before it is an
// endpoint again), and it is connected to theirs; what is sent meanwhile
// waits in the port. One the program does not want (the user turned it off)
// is never connected: one coming back is an endpoint again without a port.
void ConnectOutputPorts(Bridge& bridge)
{
    for (auto& [uuid, device] : bridge.devices)
    {
        if (device.source || !device.sink || device.jackConnected)
            continue;
        if (device.slot < 0 && !device.rejoining && !device.sink->portWanted.load(std::memory_order_acquire))
            continue;
        const std::int64_t now = SteadyNowNs();
        if (!ConnectionDue(device, now) || !DevicePortThere(bridge, uuid, device))
            continue;
        if (!device.wanted)
        {
            if (device.rejoining)
            {
                device.rejoining = false;
                AddEndpoint(device);
            }
            continue;
        }
        if (device.slot < 0)
        {
            // The port holds the queued messages until a cycle finds it connected.
            device.slot = OpenPort(bridge, true, "to " + device.fullName, device.sink.get(),
                                   device.sink->drops.get(), {}, true, uuid);
            if (device.slot >= 0)
                device.sink->slot.store(device.slot, std::memory_order_release);
        }
        if (device.slot < 0 || !ConnectPorts(bridge, device.slot, OurPortName(bridge, device.slot), device.fullName,
                                              device.lossesKnown))
        {
            ConnectFailed(bridge, device, now);
            continue;
        }
        ConnectSucceeded(device);
        if (device.rejoining)
        {
            device.rejoining = false;
            if (!AddEndpoint(device))
                RemoveOutsideDevice(bridge, device);
        }
    }
}

// --- Mirrored virtual endpoints ----------------------------------------------

void AddMirror(Bridge& bridge, const MidiServices::VirtualEndpointView& view)
{
    MirroredEndpoint mirror;
    mirror.name = view.name;
    mirror.type = view.type;
    if (view.type == MidiServices::ObjectType::Destination)
    {
        // Other programs send into it: one of our input ports.
        mirror.slot = OpenPort(bridge, false, view.name + " in", nullptr, mirror.drops.get(), view.name);
        if (mirror.slot >= 0)
            SetInboundRoute(mirror.slot, view.endpoint, false, 0);
    }
    else
    {
        // Other programs listen to it: one of our output ports, fed by our
        // services input port's connection to the virtual source.
        auto sink = NewSink(mirror.drops);
        mirror.slot = OpenPort(bridge, true, view.name + " out", sink.get(), sink->drops.get(), view.name);
        sink->slot.store(mirror.slot, std::memory_order_release);
        {
            std::lock_guard lock(bridge.sinksMutex);
            mirror.connectionId = bridge.nextConnectionId++;
            bridge.sourceSinks[mirror.connectionId] = sink;
        }
        MidiServices::ConnectSource(bridge.layerInput, view.endpoint, reinterpret_cast<void*>(mirror.connectionId));
    }
    if (mirror.slot < 0)
        WarnUnlessServerGone(bridge, "Could not open a JACK port for " + view.name + ".");
    bridge.mirrors.emplace(view.endpoint, std::move(mirror));
}

void RemoveMirror(Bridge& bridge, EndpointRef endpoint, MirroredEndpoint& mirror)
{
    if (mirror.type == MidiServices::ObjectType::Source)
        MidiServices::DisconnectSource(bridge.layerInput, endpoint); // fails harmlessly when it is gone
    // The port goes first: the process callback reads the sink's queue until
    // its slot is retired.
    ClosePort(bridge, mirror.slot);
    mirror.slot = -1;
    if (mirror.type == MidiServices::ObjectType::Source)
    {
        std::lock_guard lock(bridge.sinksMutex);
        bridge.sourceSinks.erase(mirror.connectionId);
    }
    TakeDrops(mirror);
}

void SyncMirrors(Bridge& bridge)
{
    const auto views = MidiServices::ListVirtualEndpoints(bridge.layerClient);
    for (auto it = bridge.mirrors.begin(); it != bridge.mirrors.end();)
    {
        const bool alive = std::any_of(views.begin(), views.end(), [&](const auto& view) {
            return view.endpoint == it->first && view.name == it->second.name;
        });
        if (alive)
        {
            ++it;
            continue;
        }
        RemoveMirror(bridge, it->first, it->second);
        it = bridge.mirrors.erase(it);
    }
    for (const auto& view : views)
        if (bridge.mirrors.count(view.endpoint) == 0)
            AddMirror(bridge, view);
}

// --- The bridge thread ----------------------------------------------------------

// Held output ports whose connection a patchbay made (or whose confirmation
// was still missing) start sending once the server confirms it.
void ConfirmHeldConnections()
{
    Shared& shared = GetShared();
    const int count = shared.slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
    {
        PortSlot& slot = shared.slots[static_cast<std::size_t>(i)];
        if (slot.state.load(std::memory_order_acquire) == kSlotActive && slot.output &&
            slot.holdUntilConnected.load(std::memory_order_relaxed) &&
            slot.connections.load(std::memory_order_acquire) > 0)
            ConfirmConnection(slot);
    }
}

void RunPass(Bridge& bridge, bool full)
{
    if (bridge.serverShutDown.load())
        return;
    std::int64_t due = bridge.rescanDueNs.load();
    if (due != 0 && SteadyNowNs() >= due && bridge.rescanDueNs.compare_exchange_strong(due, 0))
        bridge.jackChanged = true;
    bool changed = full;
    // The mirrors first: a name our ports took is no longer shown on another
    // client's port.
    const bool layerChanged = bridge.layerChanged.exchange(false) || full;
    if (layerChanged)
    {
        SyncMirrors(bridge);
        changed = true;
    }
    if (bridge.jackChanged.exchange(false) || layerChanged)
    {
        RescanJack(bridge);
        changed = true;
    }
    CheckDroppedConnections(bridge);
    const std::int64_t now = SteadyNowNs();
    if (changed || now - bridge.sourcesSyncedNs >= std::int64_t{kPollIntervalMs} * 1'000'000)
    {
        bridge.sourcesSyncedNs = now;
        SyncSourceConnections(bridge);
        SyncDestinationWishes(bridge);
    }
    ConnectOutputPorts(bridge);
    ConfirmHeldConnections();
    if (GetShared().dropsChanged.exchange(false, std::memory_order_acq_rel) || full)
        TakeAllDrops(bridge);
}

// jack_client_close of jackd's library ends the client's notification thread
// by cancelling it asynchronously, wherever it is. While a server stops, that
// thread is still reading the server's last notices, and a client removal
// (the server takes its drivers down after announcing its end) it handles
// holding a lock of the library's own: cancelled there, the thread leaves the
// lock taken for good, and the close waits for it forever (as would every
// later close, and the join of a restarted server). The thread ends by itself
// once the server has closed the connection (a server that stopped, or one
// that let the client go), so the client of a stopped server is closed only
// after that, however long a loaded server takes to stop (kNotifierEndWait
// only bounds a server that never lets go). A Stop cuts the wait short: its
// own wait is bounded, and the process then ends.
void WaitForNotifierToEnd(const Bridge& bridge)
{
    const pid_t notifier = bridge.notifier.load(std::memory_order_relaxed);
    if (!g_closeCancelsNotifier || notifier == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + kNotifierEndWait;
    while (ThreadExists(notifier) && !g_stopping.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Everything of CloseClientCleanly but the close itself. `bridge`: the
// client's bridge, where there is one (it knows its notification thread).
void LeaveServerCleanly(jack_client_t* client, std::span<jack_port_t* const> ports, const Bridge* bridge)
{
    jack_deactivate(client);
    if (bridge != nullptr)
        WaitForNoticeInHand(*bridge);
    for (jack_port_t* port : ports)
    {
        jack_remove_properties(client, jack_port_uuid(port));
        jack_port_unregister(client, port);
    }
}

// Leaves the server: the services lose its devices and the mirrors, and our
// client and every port slot go. Safe on a client whose server is gone.
void ReleaseEverything(Bridge& bridge)
{
    // A stop that comes before the bridge thread acted on the server's end.
    if (bridge.serverShutDown.load())
        bridge.serverGone = true;
    // Nothing received is handed on from here on.
    ClearInbound(false);
    // The services first: their handlers feed queues that go with the slots.
    if (bridge.layerClient != 0)
        MidiServices::DisposeClient(bridge.layerClient);
    for (auto& [uuid, device] : bridge.devices)
        if (device.ref != 0)
            MidiServices::RemoveDevice(device.ref);
    Shared& shared = GetShared();
    if (bridge.client != nullptr)
    {
        if (!bridge.serverGone)
        {
            // Every port the client still has goes before the client does
            // (see CloseClientCleanly).
            std::vector<jack_port_t*> ports;
            for (int i = 0; i < shared.slotCount.load(); ++i)
                if (jack_port_t* port = shared.slots[static_cast<std::size_t>(i)].port)
                    ports.push_back(port);
            {
                std::lock_guard lock(bridge.portsMutex);
                bridge.slotsByPort.clear();
            }
            LeaveServerCleanly(bridge.client, ports, &bridge);
            g_namedPorts.clear();
        }
        else
        {
            WaitForNotifierToEnd(bridge);
            // The stopped server could not take our names away: they stay
            // in the store until a server is joined again.
            for (const auto& [uuid, name] : g_namedPorts)
                g_leftNames[uuid] = name;
            g_namedPorts.clear();
        }
        if (g_beforeCloseForTesting)
            g_beforeCloseForTesting();
        jack_client_close(bridge.client);
        bridge.client = nullptr;
        // Its process thread is gone with it.
        PathThreads::ForgetProcessThread();
    }
    for (int i = 0; i < kMaxPortSlots; ++i)
        FreeSlot(i);
    shared.slotCount.store(0);
    ClearInbound(true);
    // Nothing adds to the counts any more: what they hold is told.
    TakeAllDrops(bridge);
}

// PipeWire's library keeps a client's ports in a table that its data thread
// walks every cycle without a lock, while a registration that finds no free
// place in it appends one: the walk can read the new place before it holds
// the port (or the table's old memory as it grows), and the program crashes.
// A place a port left is reused without either. So, before the client is
// active, room for as many ports as the bridge keeps in each direction is
// made by registering that many and letting them go again.
constexpr int kPortRoomEachWay = kMaxPortSlots / 2;

void MakeRoomForPorts(jack_client_t* client)
{
    std::vector<jack_port_t*> ports;
    ports.reserve(2 * kPortRoomEachWay);
    for (int i = 0; i < 2 * kPortRoomEachWay; ++i)
    {
        const std::string name = "room " + std::to_string(i + 1);
        if (jack_port_t* port = jack_port_register(client, name.c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                   i % 2 == 0 ? JackPortIsInput : JackPortIsOutput, 0))
            ports.push_back(port);
    }
    for (jack_port_t* port : ports)
        jack_port_unregister(client, port);
}

// Opens a client on the server and takes in its ports; null when there is no
// server (or the bridge could not be set up on it).
std::unique_ptr<Bridge> Join(const StartOptions& options, bool quiet)
{
    auto bridge = std::make_unique<Bridge>();
    jack_status_t status{};
    g_dropJackMessages = quiet;
    if (options.serverName.empty())
        bridge->client = jack_client_open(options.clientName.c_str(), JackNoStartServer, &status);
    else
        bridge->client = jack_client_open(options.clientName.c_str(),
                                          static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                          options.serverName.c_str());
    g_dropJackMessages = false;
    if (bridge->client == nullptr)
        return nullptr;
    bridge->clientName = jack_get_client_name(bridge->client);

    Bridge* raw = bridge.get();
    const bool servicesReady =
        MidiServices::CreateClient("JACK Bridge",
                                   [raw](const MidiServices::Notification& notification) {
                                       if (notification.kind != MidiServices::NotificationKind::SetupChanged)
                                           return;
                                       raw->layerChanged = true;
                                       WakeBridgeThread();
                                   },
                                   &raw->layerClient) == MidiServices::kNoError &&
        MidiServices::CreateInputPort(
            raw->layerClient, "JACK Input", MidiServices::Protocol::Midi2,
            [raw](const MidiServices::EventList& list, void* connectionRef) {
                std::shared_ptr<OutgoingSink> sink;
                {
                    std::lock_guard lock(raw->sinksMutex);
                    const auto found = raw->sourceSinks.find(reinterpret_cast<std::uintptr_t>(connectionRef));
                    if (found != raw->sourceSinks.end())
                        sink = found->second;
                }
                if (sink)
                    sink->Push(list);
            },
            &raw->layerInput) == MidiServices::kNoError &&
        MidiServices::DeliverOnSendersThread(raw->layerInput) == MidiServices::kNoError &&
        MidiServices::CreateOutputPort(raw->layerClient, "JACK Output", &raw->layerOutput) == MidiServices::kNoError;

    // Both are function-local statics: made here, never first in the process callback.
    GetShared();
    ClearInbound(true);
    {
        std::lock_guard lock(GetInboundTable().mutex);
        GetInboundTable().output = raw->layerOutput;
    }
    WakeBridgeThread();
    jack_on_shutdown(raw->client, &OnServerShutdown, raw);
    jack_on_info_shutdown(raw->client, &OnServerInfoShutdown, raw);
    if (!g_closeCancelsNotifier)
        MakeRoomForPorts(raw->client);
    const bool jackReady =
        servicesReady && jack_set_thread_init_callback(raw->client, &OnProcessThreadStart, nullptr) == 0 &&
        jack_set_process_callback(raw->client, &Process, raw->client) == 0 &&
        jack_set_port_registration_callback(raw->client, &OnPortRegistration, raw) == 0 &&
        jack_set_client_registration_callback(raw->client, &OnClientRegistration, raw) == 0 &&
        jack_set_port_connect_callback(raw->client, &OnPortConnect, raw) == 0 &&
        jack_set_port_rename_callback(raw->client, &OnPortRename, raw) == 0 &&
        jack_set_property_change_callback(raw->client, &OnPropertyChange, raw) == 0 &&
        jack_activate(raw->client) == 0;
    if (!jackReady)
    {
        if (!g_setupFailureLogged.exchange(true))
            LogWarning("Could not start the JACK MIDI bridge.");
        ReleaseEverything(*raw);
        return nullptr;
    }
    g_setupFailureLogged = false;
    // Said before its devices appear, so the log reads in order.
    LogInfo("Joined the JACK server as client " + raw->clientName + "; MIDI ports of other programs are available.");

    RemoveLeftNames(raw->client);
    // The ports that exist now are endpoints before anyone scans.
    RescanJack(*raw);
    raw->jackChanged = false;
    SyncMirrors(*raw);
    raw->layerChanged = false;
    return bridge;
}

void SetSession(Supervisor& supervisor, std::unique_ptr<Bridge> session)
{
    std::unique_ptr<Bridge> old;
    const bool joined = session != nullptr;
    {
        std::lock_guard lock(supervisor.sessionMutex);
        old = std::exchange(supervisor.session, std::move(session));
        if (joined)
            g_running = true;
    }
    if (old)
        ReleaseEverything(*old);
    // Not running only once the former client is closed: whoever waits for
    // that may then close other clients of the process (two closes at once
    // can hang in jackd's library when the server is gone).
    if (!joined)
        g_running = false;
}

// Whether the server a shutdown notice came from has stopped. jackd's library
// gives the notice only then. PipeWire's gives it for every error its server
// sends back, also for one about an object that went a moment before (a
// connection asked for as the port's program closes: "unknown resource");
// the client goes on working. A port it can still register then tells that
// the server answers: the notice is forgotten (one that comes after this
// look is looked at again).
bool ServerHasStopped(Bridge& bridge)
{
    if (!bridge.serverShutDown.load())
        return false;
    if (!g_pipeWiresJack)
        return true;
    bridge.serverShutDown = false;
    if (jack_port_t* probe =
            jack_port_register(bridge.client, "server check", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0))
    {
        jack_port_unregister(bridge.client, probe);
        LogDebug("The JACK server reported an error and still answers; the bridge stays joined.");
        return false;
    }
    bridge.serverShutDown = true;
    return true;
}

void LeaveStoppedServer(Supervisor& supervisor)
{
    LogInfo("The JACK server has stopped; MIDI ports of other programs are no longer available.");
    supervisor.session->serverGone = true;
    SetSession(supervisor, nullptr);
    // A server that is being restarted needs a moment; the search resumes.
    supervisor.nextSearch = std::chrono::steady_clock::now() + kSearchInterval;
}

int MillisecondsUntil(std::chrono::steady_clock::time_point when)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, 2000));
}

void BridgeThread(Supervisor* supervisor)
{
    pthread_setname_np(pthread_self(), "JACK Bridge");
    while (!supervisor->stopping.load())
    {
        Bridge* session = supervisor->session.get();
        WaitForWake(session != nullptr ? kPollIntervalMs : MillisecondsUntil(supervisor->nextSearch));
        if (supervisor->stopping.load())
            break;
        std::uint64_t requested;
        {
            std::lock_guard lock(supervisor->syncMutex);
            requested = supervisor->syncRequested;
        }
        const bool full = requested != supervisor->syncCompleted;
        // A held pass neither runs nor completes a Synchronize.
        bool held = false;
        if (session == nullptr && std::chrono::steady_clock::now() >= supervisor->nextSearch)
        {
            // Quietly: a server that is not there is the usual case here.
            supervisor->nextSearch = std::chrono::steady_clock::now() + kSearchInterval;
            SetSession(*supervisor, Join(supervisor->options, true));
        }
        else if (session != nullptr)
        {
            // Looked at under the pass's lock, so that no pass starts once
            // HoldPassesForTesting has returned.
            std::lock_guard pass(g_passMutex);
            held = g_holdPasses.load();
            if (!held)
            {
                if (!ServerHasStopped(*session))
                    RunPass(*session, full);
                if (ServerHasStopped(*session))
                    LeaveStoppedServer(*supervisor);
            }
        }
        PathThreads::Supervise(SteadyNowNs());
        TakeJackMessages();
        if (full && !held)
        {
            std::lock_guard lock(supervisor->syncMutex);
            supervisor->syncCompleted = requested;
            supervisor->syncDone.notify_all();
        }
    }
    // The server is left here, so that Stop's bounded wait covers the close.
    supervisor->wasJoined = supervisor->session != nullptr;
    SetSession(*supervisor, nullptr);
    TakeJackMessages();
    std::lock_guard lock(supervisor->exitMutex);
    supervisor->exited = true;
    supervisor->exitDone.notify_all();
}
} // namespace

std::string StableDeviceName(std::string_view fullPortName)
{
    std::string name;
    name.reserve(fullPortName.size());
    std::size_t i = 0;
    while (i < fullPortName.size())
    {
        if (fullPortName[i] == '[')
        {
            std::size_t end = i + 1;
            while (end < fullPortName.size() && fullPortName[end] >= '0' && fullPortName[end] <= '9')
                ++end;
            if (end > i + 1 && end < fullPortName.size() && fullPortName[end] == ']')
            {
                // The blank that sets the number apart goes with it.
                if (!name.empty() && name.back() == ' ')
                    name.pop_back();
                i = end + 1;
                continue;
            }
        }
        name += fullPortName[i++];
    }
    return name;
}

std::int32_t MakeDeviceUniqueId(std::string_view fullPortName, int attempt)
{
    std::string text = StableDeviceName(fullPortName);
    if (attempt > 0)
        text += "#" + std::to_string(attempt);
    const std::uint64_t hash = StringHash64(text);
    const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) ^ static_cast<std::uint32_t>(hash >> 32));
    return id != 0 ? id : 1;
}

bool Start(const StartOptions& options)
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (g_supervisor)
        return g_running.load();
    jack_set_error_function(&OnJackMessage);
    jack_set_info_function(&OnJackMessage);
    const char* version = jack_get_version_string();
    g_pipeWiresJack = version != nullptr && std::string_view(version).find("PipeWire") != std::string_view::npos;
    g_closeCancelsNotifier = !g_pipeWiresJack;
    GetShared().cyclesReadGraph = !g_pipeWiresJack;

    // Received MIDI goes from the process callback straight to the services
    // thread, which drains the ring itself.
    GetShared();
    GetInboundTable();
    MidiServices::SetServiceFeed(&DrainInbound);
    auto supervisor = std::make_unique<Supervisor>();
    supervisor->options = options;
    SetSession(*supervisor, Join(options, false));
    if (!supervisor->session && !g_noServerLogged.exchange(true))
        LogInfo("No JACK server is running; MIDI stays within the program until one starts.");
    supervisor->nextSearch = std::chrono::steady_clock::now() + kSearchInterval;
    supervisor->thread = std::thread(BridgeThread, supervisor.get());
    g_supervisor = std::move(supervisor);
    return g_running.load();
}

void Stop()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_supervisor)
        return;
    g_supervisor->stopping = true;
    g_stopping = true;
    WakeBridgeThread();
    bool ended = false;
    {
        std::unique_lock lock(g_supervisor->exitMutex);
        ended = g_supervisor->exitDone.wait_for(lock, g_stopWait, [] { return g_supervisor->exited; });
    }
    if (!ended)
    {
        // The thread is stuck inside libjack: leave it and what it uses be,
        // so the program can still finish stopping (and write its files).
        LogWarning("The JACK library did not let the MIDI bridge go; stopping without it.");
        g_supervisor->thread.detach();
        g_leftBehind = g_supervisor.release();
        g_running = false;
        g_stopping = false;
        MidiServices::SetServiceFeed(nullptr);
        return;
    }
    if (g_supervisor->thread.joinable())
        g_supervisor->thread.join();
    const bool joined = g_supervisor->wasJoined;
    g_supervisor.reset();
    g_stopping = false;
    MidiServices::SetServiceFeed(nullptr);
    if (joined)
        LogDebug("JACK MIDI bridge stopped.");
}

bool LeftBehind()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    return g_leftBehind != nullptr;
}

bool IsRunning()
{
    return g_running.load();
}

std::string GetClientName()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_supervisor)
        return {};
    std::lock_guard lock(g_supervisor->sessionMutex);
    return g_supervisor->session ? g_supervisor->session->clientName : std::string();
}

bool Synchronize()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_supervisor || !g_running.load())
        return false;
    Supervisor& supervisor = *g_supervisor;
    std::unique_lock lock(supervisor.syncMutex);
    const std::uint64_t ticket = ++supervisor.syncRequested;
    WakeBridgeThread();
    const bool done =
        supervisor.syncDone.wait_for(lock, kSynchronizeTimeout, [&] { return supervisor.syncCompleted >= ticket; });
    return done && g_running.load();
}

Statistics GetStatistics()
{
    const Shared& shared = GetShared();
    Statistics statistics{shared.cycles.load(), shared.receivedEvents.load(), shared.sentEvents.load(),
                          shared.droppedEvents.load()};
    for (std::size_t i = 0; i < kDropKindCount; ++i)
        statistics.droppedByKind[i] = shared.droppedByKind[i].load();
    return statistics;
}

std::vector<PortDrops> GetPortDrops()
{
    std::lock_guard lock(g_portDropsMutex);
    std::vector<PortDrops> result;
    for (const auto& [port, drops] : g_portDrops)
        result.push_back(drops);
    return result;
}

void SetStopWaitForTesting(std::chrono::milliseconds wait)
{
    g_stopWait = wait;
}

void HoldPassesForTesting(bool hold)
{
    g_holdPasses = hold;
    // A pass under way ends before the hold counts.
    std::lock_guard pass(g_passMutex);
    WakeBridgeThread();
}

void SetBeforeCloseForTesting(std::function<void()> hook)
{
    g_beforeCloseForTesting = std::move(hook);
}

void SetJackMessageHookForTesting(std::function<void(const char*)> hook)
{
    std::lock_guard lock(g_jackMessageHookMutex);
    g_jackMessageHookForTesting =
        hook ? std::make_shared<const std::function<void(const char*)>>(std::move(hook)) : nullptr;
}

bool WaitForLeftBehindBridgeForTesting(std::chrono::milliseconds bound)
{
    Supervisor* left = g_leftBehind;
    if (left == nullptr)
        return true;
    std::unique_lock lock(left->exitMutex);
    return left->exitDone.wait_for(lock, bound, [left] { return left->exited; });
}

void Detail::CloseClientCleanly(jack_client_t* client, std::span<jack_port_t* const> ports)
{
    LeaveServerCleanly(client, ports, nullptr);
    jack_client_close(client);
}

void ResetForTesting()
{
    g_holdPasses = false;
    Stop();
    // A bridge thread that Stop left behind (a close that a loaded machine
    // kept past the stop's wait) is still inside libjack and frees the port
    // slots as it ends: whatever comes next (another bridge, the test
    // server's stop, the end of the process) waits until it has ended.
    if (WaitForLeftBehindBridgeForTesting(kLeftBehindResetWait))
    {
        std::lock_guard lifecycle(g_lifecycleMutex);
        delete std::exchange(g_leftBehind, nullptr);
    }
    g_stopWait = kStopWait;
    g_beforeCloseForTesting = nullptr;
    SetJackMessageHookForTesting(nullptr);
    g_noServerLogged = false;
    g_setupFailureLogged = false;
    Shared& shared = GetShared();
    shared.cycles = 0;
    shared.receivedEvents = 0;
    shared.sentEvents = 0;
    shared.droppedEvents = 0;
    for (auto& count : shared.droppedByKind)
        count = 0;
    shared.dropsChanged = false;
    // The names a stopped server kept stay known, as in a program that runs
    // on: the next join takes them back from the store.
    std::lock_guard lock(g_portDropsMutex);
    g_portDrops.clear();
    g_dropWarnings.clear();
}

bool WaitUntilSent(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const auto waitOn = [&] {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    // Every lock is only tried: a bridge thread stuck in libjack (it holds
    // them while it works) must not hold the caller past the bound.
    std::unique_lock lifecycle(g_lifecycleMutex, std::defer_lock);
    while (!lifecycle.try_lock())
        if (!waitOn())
            return false;
    if (!g_supervisor || !g_running.load())
        return false;
    Supervisor& supervisor = *g_supervisor;
    Shared& shared = GetShared();

    // The output ports with what was queued there so far; a port that goes
    // (its slot retired, or taken by another port) takes its messages along.
    struct Waiting
    {
        int slot = 0;
        std::uint32_t generation = 0;
        std::uint64_t mark = 0;
    };
    std::vector<Waiting> waiting;
    bool marked = false;
    bool written = false;
    std::uint64_t cyclesWhenWritten = 0;
    for (;;)
    {
        // The ports and their queues are the bridge thread's; it changes them
        // only in a pass, or while no server is joined.
        if (!written && g_passMutex.try_lock())
        {
            std::lock_guard pass(g_passMutex, std::adopt_lock);
            const Bridge* session = nullptr;
            {
                std::lock_guard lock(supervisor.sessionMutex);
                session = supervisor.session.get();
            }
            if (session == nullptr || session->serverShutDown.load())
                return false;
            if (!marked)
            {
                for (int i = 0; i < shared.slotCount.load(std::memory_order_acquire); ++i)
                {
                    const PortSlot& slot = shared.slots[static_cast<std::size_t>(i)];
                    if (slot.state.load(std::memory_order_acquire) == kSlotActive && slot.output &&
                        slot.queue != nullptr)
                        waiting.push_back({i, slot.generation, slot.queue->QueuedMark()});
                }
                marked = true;
            }
            std::erase_if(waiting, [&](const Waiting& port) {
                const PortSlot& slot = shared.slots[static_cast<std::size_t>(port.slot)];
                if (slot.state.load(std::memory_order_acquire) != kSlotActive || slot.generation != port.generation ||
                    slot.queue == nullptr)
                    return true;
                if (slot.holdUntilConnected.load(std::memory_order_relaxed) &&
                    slot.connections.load(std::memory_order_acquire) == 0)
                    return true;
                return slot.queue->LeftUpTo(port.mark);
            });
            if (waiting.empty())
            {
                written = true;
                cyclesWhenWritten = shared.cycles.load(std::memory_order_acquire);
            }
        }
        // The cycle that wrote the last of them ends, and the next one runs
        // whole: a program connected reads them in one or the other.
        if (written && shared.cycles.load(std::memory_order_acquire) >= cyclesWhenWritten + 2)
            return true;
        if (!waitOn())
            return false;
    }
}

} // namespace Midi::Jack
