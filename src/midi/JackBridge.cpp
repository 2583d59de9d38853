// The JACK bridge's client, its thread and how it keeps the MIDI services and
// the JACK graph in step. The real-time half is in JackBridgeProcess.cpp.

#include "midi/JackBridge.h"

#include "app/Log.h"
#include "midi/JackBridgeState.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiServicesInspect.h"
#include "midi/StringHash.h"

#include <jack/metadata.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <set>
#include <thread>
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
constexpr auto kSynchronizeTimeout = std::chrono::seconds(5);
// Room for our own port names inside JACK's limit on full port names.
constexpr std::size_t kLongestPortBaseName = 180;

struct OutsideDevice
{
    std::string fullName;
    std::string prettyName;
    bool source = false;
    EndpointRef ref = 0;
    int slot = -1;                         // our JACK port for it, -1 = none yet
    bool jackConnected = false;            // sources: our input port is connected to it
    bool failureLogged = false;
    std::shared_ptr<OutgoingSink> sink;    // destinations
};

struct MirroredEndpoint
{
    std::string name;
    MidiServices::ObjectType type = MidiServices::ObjectType::Source;
    int slot = -1;
    std::uintptr_t connectionId = 0;       // sources: the reference value of our connection to it
};

// Where the events of one of our JACK input ports go.
struct InboundRoute
{
    EndpointRef target = 0; // 0 = nowhere
    bool device = true;     // a device source (inject) or a virtual destination (send)
    std::uint32_t generation = 0;
    Midi1Parser parser;
};

struct Bridge
{
    jack_client_t* client = nullptr;
    bool serverGone = false; // bridge thread: the client is a zombie
    MidiServices::ClientRef layerClient = 0;
    MidiServices::PortRef layerInput = 0;
    MidiServices::PortRef layerOutput = 0;

    std::map<jack_uuid_t, OutsideDevice> devices;           // by JACK port uuid
    std::map<EndpointRef, MirroredEndpoint> mirrors;        // by virtual endpoint
    std::array<InboundRoute, kMaxPortSlots> inbound;
    MidiServices::EventListBuffer list{16384};

    // The sinks of mirrored virtual sources by connection reference value;
    // read by the services' thread, changed by the bridge thread.
    std::mutex sinksMutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OutgoingSink>> sourceSinks;
    std::uintptr_t nextConnectionId = 1;

    std::atomic<bool> jackChanged{true};
    std::atomic<bool> layerChanged{true};
    std::atomic<bool> serverShutDown{false};
    std::atomic<bool> stopping{false};

    std::mutex syncMutex;
    std::condition_variable syncDone;
    std::uint64_t syncRequested = 0;
    std::uint64_t syncCompleted = 0;

    std::thread thread;
};

std::mutex g_lifecycleMutex;
std::unique_ptr<Bridge> g_bridge;
std::atomic<bool> g_running{false};
std::atomic<bool> g_noServerLogged{false};
// While the client opens, libjack explains at length why there is no
// server; that is the expected case and only worth a debug line.
std::atomic<bool> g_quietJackMessages{false};

void OnJackError(const char* message)
{
    const std::string text = std::string("JACK: ") + (message != nullptr ? message : "");
    if (g_quietJackMessages.load())
        LogDebug(text);
    else
        LogWarning(text);
}

void OnJackInfo(const char* message)
{
    LogDebug(std::string("JACK: ") + (message != nullptr ? message : ""));
}

void OnPortRegistration(jack_port_id_t, int, void* arg)
{
    static_cast<Bridge*>(arg)->jackChanged = true;
    WakeBridgeThread();
}

void OnPortRename(jack_port_id_t, const char*, const char*, void* arg)
{
    static_cast<Bridge*>(arg)->jackChanged = true;
    WakeBridgeThread();
}

void OnPropertyChange(jack_uuid_t, const char*, jack_property_change_t, void* arg)
{
    static_cast<Bridge*>(arg)->jackChanged = true;
    WakeBridgeThread();
}

void OnServerShutdown(jack_status_t, const char*, void* arg)
{
    static_cast<Bridge*>(arg)->serverShutDown = true;
    WakeBridgeThread();
}

std::string ReadPrettyName(jack_uuid_t uuid)
{
    char* value = nullptr;
    char* type = nullptr;
    std::string result;
    if (jack_get_property(uuid, JACK_METADATA_PRETTY_NAME, &value, &type) == 0 && value != nullptr)
        result = value;
    if (value != nullptr)
        jack_free(value);
    if (type != nullptr)
        jack_free(type);
    return MidiServices::IsValidName(result) ? result : std::string();
}

// Cuts a name to a length JACK accepts, at a character boundary.
std::string ShortenName(std::string name)
{
    if (name.size() <= kLongestPortBaseName)
        return name;
    std::size_t end = kLongestPortBaseName;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    name.resize(end);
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

// Registers one of our ports in a fresh slot; -1 when JACK refuses it or all
// slots are taken.
int OpenPort(Bridge& bridge, bool output, const std::string& baseName, JackEventRing* ring,
             const std::string& prettyName = {}, bool holdUntilConnected = false)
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
        jack_set_property(bridge.client, jack_port_uuid(port), JACK_METADATA_PRETTY_NAME, prettyName.c_str(),
                          nullptr);
    PortSlot& entry = GetShared().slots[static_cast<std::size_t>(slot)];
    entry.port = port;
    entry.output = output;
    entry.ring = ring;
    entry.named = !prettyName.empty();
    if (!output)
    {
        InboundRoute& route = bridge.inbound[static_cast<std::size_t>(slot)];
        route.target = 0;
        route.generation = entry.generation;
        route.parser.Reset();
    }
    entry.holdUntilConnected.store(holdUntilConnected, std::memory_order_relaxed);
    entry.live.store(false, std::memory_order_relaxed);
    ActivateSlot(slot);
    return slot;
}

void ClosePort(Bridge& bridge, int slot)
{
    if (slot < 0)
        return;
    PortSlot& entry = GetShared().slots[static_cast<std::size_t>(slot)];
    RetireSlot(slot);
    if (!bridge.serverGone && entry.port != nullptr)
    {
        if (entry.named)
            jack_remove_properties(bridge.client, jack_port_uuid(entry.port));
        jack_port_unregister(bridge.client, entry.port);
    }
    bridge.inbound[static_cast<std::size_t>(slot)].target = 0;
    FreeSlot(slot);
}

std::string OurPortName(const Bridge& bridge, int slot)
{
    return jack_port_name(GetShared().slots[static_cast<std::size_t>(slot)].port);
}

// Connects two ports and waits (bounded) until a cycle has run a graph that
// holds the connection: the server reports it at once, but the cycles take it
// up only at a later graph switch, which a loaded server can put off for many
// cycles. Until then nothing written reaches the peer and nothing it writes
// reaches us.
bool ConnectPorts(const Bridge& bridge, int ourSlot, const std::string& from, const std::string& to)
{
    auto& shared = GetShared();
    const std::uint64_t before = shared.cycles.load(std::memory_order_acquire);
    const int result = jack_connect(bridge.client, from.c_str(), to.c_str());
    if (result != 0 && result != EEXIST)
        return false;
    // The slot's flag is only trusted from cycles that began after the request.
    const PortSlot& slot = shared.slots[static_cast<std::size_t>(ourSlot)];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while ((shared.cycles.load(std::memory_order_acquire) < before + 2 || !slot.live.load(std::memory_order_acquire)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    return true;
}

// --- Outside devices ----------------------------------------------------------

void DrainInbound(Bridge& bridge);

void AddOutsideDevice(Bridge& bridge, jack_uuid_t uuid, OutsideDevice device)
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
            device.sink = std::make_shared<OutgoingSink>();
            auto sink = device.sink;
            status = MidiServices::AddDeviceDestination(
                info, [sink](const MidiServices::EventList& list, void*) { sink->Push(list); }, &device.ref);
        }
    }
    if (status != MidiServices::kNoError)
    {
        // Kept without an endpoint, so it is not tried again at every scan.
        LogDebug("JACK port " + device.fullName + " could not be added as a MIDI endpoint (status " +
                 std::to_string(status) + ").");
        device.ref = 0;
        device.sink.reset();
    }
    bridge.devices.emplace(uuid, std::move(device));
}

void RemoveOutsideDevice(Bridge& bridge, OutsideDevice& device)
{
    if (device.ref != 0)
        MidiServices::RemoveDevice(device.ref); // waits for a delivery to it under way
    ClosePort(bridge, device.slot);
    device.slot = -1;
}

void RescanJack(Bridge& bridge)
{
    struct SeenPort
    {
        jack_uuid_t uuid = 0;
        std::string fullName;
        bool source = false;
    };
    std::vector<SeenPort> ports;
    std::set<jack_uuid_t> seen;
    if (const char** names = jack_get_ports(bridge.client, nullptr, JACK_DEFAULT_MIDI_TYPE, 0))
    {
        for (const char** name = names; *name != nullptr; ++name)
        {
            jack_port_t* port = jack_port_by_name(bridge.client, *name);
            if (port == nullptr || jack_port_is_mine(bridge.client, port))
                continue;
            const jack_uuid_t uuid = jack_port_uuid(port);
            if (!seen.insert(uuid).second)
                continue;
            ports.push_back({uuid, *name, (jack_port_flags(port) & JackPortIsOutput) != 0});
        }
        jack_free(names);
    }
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
        RemoveOutsideDevice(bridge, it->second);
        it = bridge.devices.erase(it);
    }
    for (const SeenPort& port : ports)
    {
        const std::string prettyName = ReadPrettyName(port.uuid);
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
        if (!device.source || device.ref == 0)
            continue;
        const bool wanted = std::binary_search(connected.begin(), connected.end(), device.ref);
        if (wanted && !device.jackConnected)
        {
            if (device.slot < 0)
                device.slot = OpenPort(bridge, false, "from " + device.fullName, nullptr);
            if (device.slot >= 0 &&
                ConnectPorts(bridge, device.slot, device.fullName, OurPortName(bridge, device.slot)))
            {
                // What the port took in while nobody listened (a reused port
                // still connected until the graph dropped the connection) is
                // not delivered to the new listeners.
                DrainInbound(bridge);
                InboundRoute& route = bridge.inbound[static_cast<std::size_t>(device.slot)];
                route.target = device.ref;
                route.device = true;
                route.parser.Reset();
                device.jackConnected = true;
            }
            else if (!device.failureLogged)
            {
                device.failureLogged = true;
                LogWarning("Could not connect to the JACK port " + device.fullName + ".");
            }
        }
        else if (!wanted && device.jackConnected)
        {
            // Nothing more reaches the services from it, even what the port
            // still takes in before the graph drops the connection.
            bridge.inbound[static_cast<std::size_t>(device.slot)].target = 0;
            jack_disconnect(bridge.client, device.fullName.c_str(), OurPortName(bridge, device.slot).c_str());
            device.jackConnected = false;
        }
    }
}

// Destinations get our output port with their first message.
void OpenWantedOutputPorts(Bridge& bridge)
{
    for (auto& [uuid, device] : bridge.devices)
    {
        if (device.source || !device.sink || device.slot >= 0 || device.failureLogged ||
            !device.sink->portWanted.load(std::memory_order_acquire))
            continue;
        // The port holds the queued messages until a cycle finds it connected.
        device.slot = OpenPort(bridge, true, "to " + device.fullName, &device.sink->ring, {}, true);
        const bool connected =
            device.slot >= 0 && ConnectPorts(bridge, device.slot, OurPortName(bridge, device.slot), device.fullName);
        if (device.slot >= 0)
            device.sink->slot.store(device.slot, std::memory_order_release);
        if (!connected)
        {
            device.failureLogged = true;
            LogWarning("Could not connect to the JACK port " + device.fullName + ".");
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
        mirror.slot = OpenPort(bridge, false, view.name + " in", nullptr, view.name);
        if (mirror.slot >= 0)
        {
            InboundRoute& route = bridge.inbound[static_cast<std::size_t>(mirror.slot)];
            route.target = view.endpoint;
            route.device = false;
        }
    }
    else
    {
        // Other programs listen to it: one of our output ports, fed by our
        // services input port's connection to the virtual source.
        auto sink = std::make_shared<OutgoingSink>();
        mirror.slot = OpenPort(bridge, true, view.name + " out", &sink->ring, view.name);
        sink->slot.store(mirror.slot, std::memory_order_release);
        {
            std::lock_guard lock(bridge.sinksMutex);
            mirror.connectionId = bridge.nextConnectionId++;
            bridge.sourceSinks[mirror.connectionId] = sink;
        }
        MidiServices::ConnectSource(bridge.layerInput, view.endpoint, reinterpret_cast<void*>(mirror.connectionId));
    }
    if (mirror.slot < 0)
        LogWarning("Could not open a JACK port for " + view.name + ".");
    bridge.mirrors.emplace(view.endpoint, std::move(mirror));
}

void RemoveMirror(Bridge& bridge, EndpointRef endpoint, MirroredEndpoint& mirror)
{
    if (mirror.type == MidiServices::ObjectType::Source)
        MidiServices::DisconnectSource(bridge.layerInput, endpoint); // fails harmlessly when it is gone
    // The port goes first: the process callback reads the sink's ring until
    // its slot is retired.
    ClosePort(bridge, mirror.slot);
    mirror.slot = -1;
    if (mirror.type == MidiServices::ObjectType::Source)
    {
        std::lock_guard lock(bridge.sinksMutex);
        bridge.sourceSinks.erase(mirror.connectionId);
    }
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

// --- Inbound messages ---------------------------------------------------------

void FlushList(Bridge& bridge, const InboundRoute& route)
{
    MidiServices::EventList* list = bridge.list.List();
    if (list->numPackets == 0)
        return;
    if (route.device)
        MidiServices::InjectEventList(route.target, list);
    else
        MidiServices::SendEventList(bridge.layerOutput, route.target, list);
    bridge.list.Clear();
}

void DrainInbound(Bridge& bridge)
{
    Shared& shared = GetShared();
    JackEventRing::Event event;
    while (shared.inbound.Peek(event))
    {
        const std::size_t slot = event.tag & 0xFFFFu;
        InboundRoute& route = bridge.inbound[slot];
        if (route.target != 0 && route.generation == (event.tag >> 16))
        {
            bridge.list.Clear();
            route.parser.Parse(event.bytes, [&](std::span<const std::uint32_t> words) {
                if (!bridge.list.Add(event.time, words))
                {
                    FlushList(bridge, route);
                    bridge.list.Add(event.time, words);
                }
            });
            FlushList(bridge, route);
            shared.receivedEvents.fetch_add(1, std::memory_order_relaxed);
        }
        shared.inbound.Pop();
    }
}

// --- The bridge thread ----------------------------------------------------------

void HandleServerGone(Bridge& bridge)
{
    LogWarning("The JACK server has stopped; MIDI ports of other programs are no longer available.");
    bridge.serverGone = true;
    g_running = false;
    for (auto& [uuid, device] : bridge.devices)
        RemoveOutsideDevice(bridge, device);
    bridge.devices.clear();
    for (auto& [endpoint, mirror] : bridge.mirrors)
        RemoveMirror(bridge, endpoint, mirror);
    bridge.mirrors.clear();
}

void RunPass(Bridge& bridge, bool full)
{
    if (bridge.serverShutDown.load() && !bridge.serverGone)
        HandleServerGone(bridge);
    if (bridge.serverGone)
        return;
    DrainInbound(bridge);
    if (bridge.jackChanged.exchange(false) || full)
        RescanJack(bridge);
    if (bridge.layerChanged.exchange(false) || full)
        SyncMirrors(bridge);
    SyncSourceConnections(bridge);
    OpenWantedOutputPorts(bridge);
    DrainInbound(bridge);
}

void BridgeThread(Bridge* bridge)
{
    pthread_setname_np(pthread_self(), "JACK Bridge");
    while (!bridge->stopping.load())
    {
        WaitForWake(kPollIntervalMs);
        if (bridge->stopping.load())
            break;
        std::uint64_t requested;
        {
            std::lock_guard lock(bridge->syncMutex);
            requested = bridge->syncRequested;
        }
        const bool full = requested != bridge->syncCompleted;
        RunPass(*bridge, full);
        if (full)
        {
            std::lock_guard lock(bridge->syncMutex);
            bridge->syncCompleted = requested;
            bridge->syncDone.notify_all();
        }
    }
}

void ReleaseEverything(Bridge& bridge)
{
    // The services first: their handlers feed rings that go with the slots.
    if (bridge.layerClient != 0)
        MidiServices::DisposeClient(bridge.layerClient);
    for (auto& [uuid, device] : bridge.devices)
        if (device.ref != 0)
            MidiServices::RemoveDevice(device.ref);
    if (bridge.client != nullptr)
    {
        if (!bridge.serverGone)
            jack_deactivate(bridge.client);
        jack_client_close(bridge.client);
    }
    Shared& shared = GetShared();
    for (int i = 0; i < kMaxPortSlots; ++i)
        FreeSlot(i);
    shared.slotCount.store(0);
    shared.inbound.Clear();
}
} // namespace

std::int32_t MakeDeviceUniqueId(std::string_view fullPortName, int attempt)
{
    std::string text(fullPortName);
    if (attempt > 0)
        text += "#" + std::to_string(attempt);
    const std::uint64_t hash = StringHash64(text);
    const auto id = static_cast<std::int32_t>(static_cast<std::uint32_t>(hash) ^ static_cast<std::uint32_t>(hash >> 32));
    return id != 0 ? id : 1;
}

bool Start(const StartOptions& options)
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (g_bridge)
        return true;
    jack_set_error_function(&OnJackError);
    jack_set_info_function(&OnJackInfo);

    auto bridge = std::make_unique<Bridge>();
    jack_status_t status{};
    g_quietJackMessages = true;
    if (options.serverName.empty())
        bridge->client = jack_client_open(options.clientName.c_str(), JackNoStartServer, &status);
    else
        bridge->client = jack_client_open(options.clientName.c_str(),
                                          static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                          options.serverName.c_str());
    g_quietJackMessages = false;
    if (bridge->client == nullptr)
    {
        if (!g_noServerLogged.exchange(true))
            LogInfo("No JACK server is running; MIDI stays within the program.");
        return false;
    }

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
        MidiServices::CreateOutputPort(raw->layerClient, "JACK Output", &raw->layerOutput) == MidiServices::kNoError;

    // Both are function-local statics: made here, never first in the process callback.
    Shared& shared = GetShared();
    shared.inbound.Clear();
    WakeBridgeThread();
    const bool jackReady =
        servicesReady && jack_set_process_callback(raw->client, &Process, raw->client) == 0 &&
        jack_set_port_registration_callback(raw->client, &OnPortRegistration, raw) == 0 &&
        jack_set_port_rename_callback(raw->client, &OnPortRename, raw) == 0 &&
        jack_set_property_change_callback(raw->client, &OnPropertyChange, raw) == 0 &&
        (jack_on_info_shutdown(raw->client, &OnServerShutdown, raw), jack_activate(raw->client) == 0);
    if (!jackReady)
    {
        LogWarning("Could not start the JACK MIDI bridge.");
        ReleaseEverything(*raw);
        return false;
    }

    // The ports that exist now are endpoints before anyone scans.
    RescanJack(*raw);
    raw->jackChanged = false;
    SyncMirrors(*raw);
    raw->layerChanged = false;
    raw->thread = std::thread(BridgeThread, raw);
    LogDebug(std::string("JACK MIDI bridge started as client ") + jack_get_client_name(raw->client) + ".");
    g_bridge = std::move(bridge);
    g_running = true;
    return true;
}

void Stop()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_bridge)
        return;
    g_running = false;
    g_bridge->stopping = true;
    WakeBridgeThread();
    if (g_bridge->thread.joinable())
        g_bridge->thread.join();
    ReleaseEverything(*g_bridge);
    g_bridge.reset();
    LogDebug("JACK MIDI bridge stopped.");
}

bool IsRunning()
{
    return g_running.load();
}

std::string GetClientName()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    return g_bridge && g_bridge->client != nullptr ? std::string(jack_get_client_name(g_bridge->client))
                                                   : std::string();
}

bool Synchronize()
{
    std::lock_guard lifecycle(g_lifecycleMutex);
    if (!g_bridge)
        return false;
    Bridge& bridge = *g_bridge;
    std::unique_lock lock(bridge.syncMutex);
    const std::uint64_t ticket = ++bridge.syncRequested;
    WakeBridgeThread();
    return bridge.syncDone.wait_for(lock, kSynchronizeTimeout, [&] { return bridge.syncCompleted >= ticket; });
}

Statistics GetStatistics()
{
    const Shared& shared = GetShared();
    return {shared.cycles.load(), shared.receivedEvents.load(), shared.sentEvents.load(),
            shared.droppedEvents.load()};
}

void ResetForTesting()
{
    Stop();
    g_noServerLogged = false;
    Shared& shared = GetShared();
    shared.cycles = 0;
    shared.receivedEvents = 0;
    shared.sentEvents = 0;
    shared.droppedEvents = 0;
}

} // namespace Midi::Jack
