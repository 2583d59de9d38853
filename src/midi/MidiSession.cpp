#include "midi/MidiSession.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <vector>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/MidiInput.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiServicesInspect.h"
#include "midi/MidiOutput.h"
#include "midi/MidiTime.h"
#include "midi/StringHash.h"

std::atomic<bool> g_portsInvalidated{false};

namespace Midi
{

MidiServices::ClientRef g_client = 0;
MidiServices::PortRef g_inputPort = 0;
MidiServices::PortRef g_outputPort = 0;
std::atomic<bool> g_shuttingDown{false};
bool g_announceNewPorts = false;
std::unordered_map<std::string, MidiServices::EndpointRef> g_endpoints;

namespace
{

constexpr std::uint8_t kInputDirection = 1;
constexpr std::uint8_t kOutputDirection = 2;
constexpr std::uint8_t kAnyGroup = 255;

// The ports that were enabled but unavailable after the previous scan, so
// that each transition is logged once rather than once per scan.
std::set<std::uint64_t> g_unavailableEnabledPortIds;

// An enabled port that goes again within this long of coming back (another
// program keeps cutting its connection, a device that keeps dropping out) is
// only written down, not told again: the user heard of it the first time.
constexpr std::int64_t kQuietAgainNs = 10'000'000'000;
// Enabled ports: the steady time each last came back, and those away quietly.
std::unordered_map<std::uint64_t, std::int64_t> g_portBackAtNs;
std::set<std::uint64_t> g_quietlyUnavailablePortIds;

// The last incarnation a scan gave a source (Port::incarnation).
std::uint64_t g_lastIncarnation = 0;

void HandleNotification(const MidiServices::Notification&)
{
    if (!g_shuttingDown.load(std::memory_order_acquire))
        g_portsInvalidated.store(true, std::memory_order_release);
}

// The readers below set `went` when a read no longer finds the object: it
// was removed meanwhile.
bool Went(MidiServices::Status status)
{
    return status == MidiServices::kInvalidObject;
}

std::string ReadEndpointStringProperty(MidiServices::ObjectRef object, MidiServices::Property property, bool& went)
{
    std::string value;
    const MidiServices::Status status = MidiServices::GetStringProperty(object, property, &value);
    went = went || Went(status);
    if (status != MidiServices::kNoError)
        return {};
    // Like a C string read back from the system: it ends at the first zero.
    if (const std::size_t zero = value.find('\0'); zero != std::string::npos)
        value.resize(zero);
    return value;
}

std::string ReadEndpointName(MidiServices::EndpointRef endpoint, bool& went)
{
    std::string name = ReadEndpointStringProperty(endpoint, MidiServices::Property::DisplayName, went);
    if (!name.empty())
        return name;
    name = ReadEndpointStringProperty(endpoint, MidiServices::Property::Name, went);
    if (!name.empty())
        return name;
    return kDefaultEndpointName;
}

std::string ReadEndpointId(std::string_view kind, MidiServices::EndpointRef endpoint, bool& went)
{
    std::int32_t uniqueId = 0;
    const MidiServices::Status status =
        MidiServices::GetIntegerProperty(endpoint, MidiServices::Property::UniqueId, &uniqueId);
    went = went || Went(status);
    if (status != MidiServices::kNoError)
        uniqueId = static_cast<std::int32_t>(endpoint);
    std::string key = "coremidi:";
    key += kind;
    key += ':';
    key += std::to_string(uniqueId);
    return key;
}

// Our client's only virtual endpoints are loopbacks. A pair taken out of its
// slot lives on while an older output snapshot of the worker still holds it;
// asking for the owner keeps such a pair from being scanned as a new device
// port, which would then be kept in the port list for good.
bool IsOwnLoopbackEndpoint(MidiServices::EndpointRef endpoint)
{
    for (const auto& loopback : g_loopbacks) {
        if (loopback && (loopback->source == endpoint || loopback->destination == endpoint))
            return true;
    }
    return MidiServices::IsEndpointOwnedBy(endpoint, g_client);
}

Port MakeScannedPort(const std::string& key, std::string endpointName, std::string name, std::uint8_t direction,
                     std::int32_t loopbackIndex)
{
    Port port;
    port.uniqueId = MakePortId(key, direction);
    port.endpointName = std::move(endpointName);
    port.endpointId = key;
    port.endpointHash = StringHash64(key);
    port.name = std::move(name);
    port.customName.clear();
    port.loopbackIndex = loopbackIndex;
    port.direction = direction;
    port.group = kAnyGroup;
    port.available = true;
    port.enabled = loopbackIndex >= 0;
    return port;
}

void ScanSystemEndpoints(std::vector<Port>& scanned, const char* kind, std::uint8_t direction,
                         std::size_t (*count)(), MidiServices::EndpointRef (*at)(std::size_t))
{
    const std::size_t n = count();
    for (std::size_t i = 0; i < n; ++i) {
        const MidiServices::EndpointRef endpoint = at(i);
        if (endpoint == 0 || IsOwnLoopbackEndpoint(endpoint))
            continue;
        // A device can go while it is read (a JACK client that closes
        // between two reads). What was read is then not its own: a key made
        // from its reference, or "MIDI Endpoint" for a name, which would
        // take the place of the name the user's enabled port is stored under.
        // It is left out; its removal brings another scan.
        bool went = false;
        std::string key = ReadEndpointId(kind, endpoint, went);
        // The device's own name (a JACK port's full name) stays beside the
        // name it is shown by, which anyone may set (a JACK pretty name).
        std::string displayName = ReadEndpointName(endpoint, went);
        std::string endpointName = ReadEndpointStringProperty(endpoint, MidiServices::Property::Name, went);
        if (went)
            continue;
        if (endpointName.empty())
            endpointName = displayName;
        scanned.push_back(
            MakeScannedPort(key, std::move(endpointName), std::move(displayName), direction, -1));
        g_endpoints[key] = endpoint;
    }
}

const Port* FindKnownPort(std::uint64_t uniqueId)
{
    for (const Port& port : g_ports)
        if (port.uniqueId == uniqueId)
            return &port;
    return nullptr;
}

// A source that the previous scan found under another endpoint, or did not
// find, is a new incarnation of its port: whatever its former one started
// has lost its way in (its note-offs went nowhere while it was away), and the
// worker releases it, stamped with the new incarnation's time, before the
// first message of the new one - however briefly the source was gone: also
// when it left and came back between two scans, which then never see it
// unavailable, or when the worker never saw the list of a scan that did. A
// source found under the same endpoint keeps its incarnation.
void AssignIncarnations(std::vector<Port>& scanned,
                        const std::unordered_map<std::string, MidiServices::EndpointRef>& previousEndpoints)
{
    // One time for the scan, later than every incarnation given before.
    std::uint64_t foundAt = 0;
    const auto newIncarnation = [&] {
        if (foundAt == 0)
            foundAt = g_lastIncarnation = std::max(g_lastIncarnation + 1, HostNow());
        return foundAt;
    };
    for (Port& port : scanned) {
        if (port.direction != kInputDirection || port.loopbackIndex >= 0 || port.uniqueId == kVirtualKeyboardPortId)
            continue;
        const auto before = previousEndpoints.find(port.endpointId);
        const auto now = g_endpoints.find(port.endpointId);
        const Port* known = FindKnownPort(port.uniqueId);
        const bool sameEndpoint = before != previousEndpoints.end() && now != g_endpoints.end() &&
                                  before->second == now->second;
        port.incarnation =
            sameEndpoint && known != nullptr && known->incarnation != 0 ? known->incarnation : newIncarnation();
    }
}

void MergeScannedPort(const Port& scannedPort)
{
    for (Port& known : g_ports) {
        if (known.uniqueId != scannedPort.uniqueId)
            continue;
        const std::string customName = known.customName;
        const std::int32_t loopbackIndex = known.loopbackIndex;
        const bool enabled = known.enabled;
        known = scannedPort;
        known.customName = customName;
        if (loopbackIndex >= 0)
            known.loopbackIndex = loopbackIndex;
        known.enabled = known.loopbackIndex >= 0 || known.uniqueId == kVirtualKeyboardPortId ? true : enabled;
        if (g_unavailableEnabledPortIds.contains(known.uniqueId)) {
            const std::string line = "MIDI port " + GetPortLogName(known) + " is available again.";
            if (g_quietlyUnavailablePortIds.erase(known.uniqueId) != 0)
                LogDebug(line);
            else
                LogInfo(line);
            g_portBackAtNs[known.uniqueId] = SteadyNowNs();
        }
        return;
    }
    g_ports.push_back(scannedPort);
    if (g_announceNewPorts && scannedPort.loopbackIndex < 0 && scannedPort.uniqueId != kVirtualKeyboardPortId) {
        const std::string name = GetPortLogName(scannedPort);
        // A device with many ports announces them as one toast.
        LogInGroup(LogEntry::Level::Info, "New MIDI port " + name + " discovered.", LogToastGroup::NewPorts, name);
    }
}

} // namespace

std::string GetEndpointStringProperty(MidiServices::ObjectRef object, MidiServices::Property property)
{
    bool went = false;
    return ReadEndpointStringProperty(object, property, went);
}

std::string GetEndpointName(MidiServices::EndpointRef endpoint)
{
    bool went = false;
    return ReadEndpointName(endpoint, went);
}

std::string MakeEndpointId(std::string_view kind, MidiServices::EndpointRef endpoint)
{
    bool went = false;
    return ReadEndpointId(kind, endpoint, went);
}

std::uint64_t MakePortId(std::string_view endpointKey, std::uint8_t direction)
{
    std::string text(endpointKey);
    text += ":0:";
    text += std::to_string(static_cast<unsigned>(direction));
    return StringHash64(text);
}

int Init()
{
    LogDebug("Initializing MIDI session...");
    g_shuttingDown.store(false, std::memory_order_release);
    // Every packet the engine sends leaves through this layer.
    SetProcessedPacketSink(&SendProcessedPacket);
    SetProcessedPacketFlush(&FlushPendingSends);
    SetProcessedPacketStopRelease(&ReleaseEverythingHeld);

    MidiServices::ClientRef client = 0;
    if (MidiServices::CreateClient("Tavrin", &HandleNotification, &client) != MidiServices::kNoError || client == 0) {
        Tavrin::LogFatal("Could not initialize CoreMIDI.");
        return 1;
    }
    g_client = client;
    LogDebug("MIDI client created successfully.");

    MidiServices::PortRef inputPort = 0;
    MidiServices::PortRef outputPort = 0;
    const MidiServices::Status inputStatus = MidiServices::CreateInputPort(
        g_client, "Tavrin Input", MidiServices::Protocol::Midi2, &ReceiveConnectedEventList, &inputPort);
    const MidiServices::Status outputStatus = MidiServices::CreateOutputPort(g_client, "Tavrin Output", &outputPort);
    g_inputPort = inputStatus == MidiServices::kNoError ? inputPort : 0;
    g_outputPort = outputStatus == MidiServices::kNoError ? outputPort : 0;
    if (g_inputPort == 0 || g_outputPort == 0) {
        Tavrin::LogFatal("Could not create CoreMIDI input and output ports.");
        if (g_inputPort != 0)
            MidiServices::DisposePort(g_inputPort);
        if (g_outputPort != 0)
            MidiServices::DisposePort(g_outputPort);
        g_inputPort = 0;
        g_outputPort = 0;
        // Start-up gives up and never closes a session it failed to open, so
        // the client goes here: otherwise it would live on, still notified.
        MidiServices::DisposeClient(g_client);
        g_client = 0;
        return 1;
    }
    LogDebug("MIDI input and output ports created successfully.");
    SynchronizeLoopbackEndpoints();
    return 0;
}

void Shutdown()
{
    LogDebug("Shutting down...");
    g_shuttingDown.store(true, std::memory_order_release);

    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot)
        RemoveLoopbackEndpoint(slot);

    for (auto& connection : g_connections) {
        if (g_inputPort != 0 && connection->connected)
            MidiServices::DisconnectSource(g_inputPort, connection->endpointRef);
        connection->connected = false;
    }
    // Disposing the port waits for a delivery under way and drops the rest,
    // so no handler can still hold a connection when the records go.
    if (g_inputPort != 0)
        MidiServices::DisposePort(g_inputPort);
    g_inputPort = 0;
    g_connections.clear();

    if (g_outputPort != 0)
        MidiServices::DisposePort(g_outputPort);
    g_outputPort = 0;
    g_endpoints.clear();
    PublishMacMidiOutputSnapshot();

    if (g_client != 0)
        MidiServices::DisposeClient(g_client);
    g_client = 0;
}

void RefreshPorts()
{
    LogDebug("Refreshing MIDI ports...");
    std::vector<Port> scanned;
    scanned.push_back(MakeVirtualKeyboardInputPort());
    const std::unordered_map<std::string, MidiServices::EndpointRef> previousEndpoints = std::move(g_endpoints);
    g_endpoints.clear();

    ScanSystemEndpoints(scanned, "source", kInputDirection, &MidiServices::GetNumberOfSources,
                        &MidiServices::GetSource);
    ScanSystemEndpoints(scanned, "destination", kOutputDirection, &MidiServices::GetNumberOfDestinations,
                        &MidiServices::GetDestination);

    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot) {
        const auto& loopback = g_loopbacks[static_cast<std::size_t>(slot)];
        if (!loopback)
            continue;
        scanned.push_back(MakeScannedPort(loopback->id, loopback->name, loopback->name, kInputDirection, slot));
        scanned.push_back(MakeScannedPort(loopback->id, loopback->name, loopback->name, kOutputDirection, slot));
    }
    AssignIncarnations(scanned, previousEndpoints);

    for (Port& port : g_ports)
        port.available = false;
    for (const Port& port : scanned)
        MergeScannedPort(port);

    std::set<std::uint64_t> unavailableEnabled;
    for (const Port& port : g_ports) {
        if (!port.enabled || port.available)
            continue;
        if (!g_unavailableEnabledPortIds.contains(port.uniqueId)) {
            const std::string line = "Enabled MIDI port " + GetPortLogName(port) + " is unavailable.";
            const auto back = g_portBackAtNs.find(port.uniqueId);
            if (back != g_portBackAtNs.end() && SteadyNowNs() - back->second < kQuietAgainNs) {
                g_quietlyUnavailablePortIds.insert(port.uniqueId);
                LogDebug(line);
            } else {
                g_quietlyUnavailablePortIds.erase(port.uniqueId);
                LogWarning(line);
            }
        }
        unavailableEnabled.insert(port.uniqueId);
    }
    g_unavailableEnabledPortIds = std::move(unavailableEnabled);

    // The endpoints first: a worker that sees a port come back (the port
    // snapshot wakes it) then finds where it leads, and sends it what it
    // missed while it was away.
    PublishMacMidiOutputSnapshot();
    UpdateBackendPortSnapshot();
}

void DeclareEnabledDestinations()
{
    if (g_outputPort == 0)
        return;
    const std::string prefix = "coremidi:destination:";
    std::vector<std::int32_t> uniqueIds;
    for (const Port& port : g_ports) {
        if (!port.enabled || port.direction != kOutputDirection || port.loopbackIndex >= 0 ||
            port.endpointId.rfind(prefix, 0) != 0)
            continue;
        // The key's number is the endpoint's unique id (see MakeEndpointId).
        const char* first = port.endpointId.data() + prefix.size();
        const char* last = port.endpointId.data() + port.endpointId.size();
        std::int32_t id = 0;
        if (const auto [end, error] = std::from_chars(first, last, id); error == std::errc{} && end == last)
            uniqueIds.push_back(id);
    }
    MidiServices::DeclareDestinationsInUse(g_outputPort, std::move(uniqueIds));
}

void ResetForTesting()
{
    if (g_client != 0 || g_inputPort != 0 || g_outputPort != 0)
        Shutdown();
    for (int slot = 0; slot < kMaxLoopbackEndpoints; ++slot)
        RemoveLoopbackEndpoint(slot);
    g_connections.clear();
    g_endpoints.clear();
    g_unavailableEnabledPortIds.clear();
    g_portBackAtNs.clear();
    g_quietlyUnavailablePortIds.clear();
    g_lastIncarnation = 0;
    ForgetOpenSysExMessages();
    ForgetHeldSendsForTesting();
    PublishMacMidiOutputSnapshot();
    g_shuttingDown.store(false);
    g_announceNewPorts = false;
    g_portsInvalidated.store(false);
}

} // namespace Midi

Port MakeVirtualKeyboardInputPort()
{
    Port port;
    port.uniqueId = Midi::kVirtualKeyboardPortId;
    port.endpointName = "Tavrin";
    port.endpointId = Midi::kVirtualKeyboardInputEndpointId;
    port.endpointHash = Midi::GetVirtualKeyboardSourceId();
    port.name = "On-screen Keyboard";
    port.customName.clear();
    port.loopbackIndex = -1;
    port.direction = 1;
    port.group = 255;
    port.available = true;
    port.enabled = true;
    return port;
}

std::string GetPortDisplayName(const Port& port)
{
    if (!port.customName.empty())
        return port.customName;
    if (port.uniqueId == Midi::kVirtualKeyboardPortId)
        return Tavrin::Localization::Get("ports.virtual_keyboard");
    return port.name;
}

std::string GetPortLogName(const Port& port)
{
    const std::string shown = GetPortDisplayName(port);
    if (port.loopbackIndex >= 0 || port.uniqueId == Midi::kVirtualKeyboardPortId || port.endpointName.empty() ||
        port.endpointName == shown)
        return shown;
    return port.endpointName + " (" + shown + ")";
}
