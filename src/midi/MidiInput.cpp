#include "midi/MidiInput.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "midi/StringHash.h"

namespace Midi
{

std::vector<std::unique_ptr<InputConnection>> g_connections;

namespace
{

struct WantedSource
{
    MidiServices::EndpointRef endpoint = 0;
    std::string name;
    std::uint64_t incarnation = 0;
};

InputConnection* FindConnection(const std::string& endpointId)
{
    for (auto& connection : g_connections) {
        if (connection->endpointId == endpointId)
            return connection.get();
    }
    return nullptr;
}

// ---- System exclusive messages on their way in ------------------------------

// A 7-bit system exclusive message comes as universal packets of type 3 with
// up to six bytes each (status 0 whole, 1 start, 2 continue, 3 end). The
// receive path gathers them per source and group, and hands the worker each
// message whole, as one command.
constexpr std::uint8_t kSysExType = 3;
constexpr std::uint32_t kSysExComplete = 0;
constexpr std::uint32_t kSysExStart = 1;
constexpr std::uint32_t kSysExEnd = 3;

std::uint32_t SysExStatus(const MIDIPacket& packet)
{
    return (packet.words[0] >> 20) & 0xFu;
}

std::size_t SysExByteCount(const MIDIPacket& packet)
{
    return std::min<std::size_t>((packet.words[0] >> 16) & 0xFu, 6);
}

struct SysExKey
{
    std::uint64_t sourceId;
    std::uint8_t group;
    bool operator==(const SysExKey&) const = default;
};

struct SysExKeyHash
{
    std::size_t operator()(const SysExKey& key) const { return std::hash<std::uint64_t>()(key.sourceId ^ key.group); }
};

// One source's message (of one group) while its packets come in.
struct OpenSysEx
{
    MIDIPacket first;                 // its start, to name it by
    std::vector<std::uint32_t> words; // its packets so far, two words each
    std::size_t bytes = 0;            // its data bytes so far (F0 and F7 not counted)
    bool open = false;                // started, not ended yet
    bool tooLong = false;             // past the longest message: counted on, not kept
    bool orphaned = false;            // pieces of a message whose start never came
};

// A source's packets reach the receive path on one thread (the MIDI
// services' or the sender's), so each thread gathers its own sources'
// messages and no lock is needed. A new generation makes every thread drop
// what it was gathering.
std::atomic<std::uint64_t> g_sysExGeneration{0};
thread_local std::uint64_t t_sysExGeneration = 0;
thread_local std::unordered_map<SysExKey, OpenSysEx, SysExKeyHash> t_openSysEx;

// The message's total length, F0 and F7 included.
std::size_t SysExMessageBytes(std::size_t dataBytes)
{
    return dataBytes + 2;
}

// How a warning names a message: its first bytes as they would go out.
std::string DescribeSysEx(const MIDIPacket& first)
{
    const std::uint8_t bytes[6] = {
        static_cast<std::uint8_t>((first.words[0] >> 8) & 0x7F),  static_cast<std::uint8_t>(first.words[0] & 0x7F),
        static_cast<std::uint8_t>((first.words[1] >> 24) & 0x7F), static_cast<std::uint8_t>((first.words[1] >> 16) & 0x7F),
        static_cast<std::uint8_t>((first.words[1] >> 8) & 0x7F),  static_cast<std::uint8_t>(first.words[1] & 0x7F),
    };
    std::string text = "F0";
    const std::size_t shown = std::min<std::size_t>(SysExByteCount(first), 4);
    for (std::size_t i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        text += hex;
    }
    return text + " ...";
}

// The name of the input port a source plays into (the worker's port list is
// the one list a receive thread may read).
std::string SourceName(std::uint64_t sourceId)
{
    const BackendPortSnapshot ports = LoadBackendPortSnapshot();
    for (const Port& port : *ports)
        if (port.endpointHash == sourceId && Tavrin::IsInputDirection(port.direction))
            return port.customName.empty() ? port.name : port.customName;
    return "an unknown source";
}

void WarnDroppedSysEx(std::uint64_t sourceId, const OpenSysEx& message, const char* why)
{
    LogWarning("Dropped a system exclusive message (" + DescribeSysEx(message.first) + ", " +
               std::to_string(SysExMessageBytes(message.bytes)) + " bytes) from " + SourceName(sourceId) + ": " +
               why + ".");
}

void Reset(OpenSysEx& message)
{
    message.words.clear();
    message.bytes = 0;
    message.open = false;
    message.tooLong = false;
}

// True when the command was queued.
bool EnqueueReceivedCommand(std::uint64_t sourceId, const MIDIPacket& packet, unsigned long wordCount,
                            bool fromDevice, std::uint64_t hostTimestamp, double steadyMs,
                            std::shared_ptr<const std::vector<std::uint32_t>> sysEx, std::uint64_t incarnation)
{
    // Built straight into the argument: every command built costs its
    // placeholder route.
    return EnqueueBackendCommand([&] {
        BackendCommand command;
        command.kind = kBackendCommandProcessPacket;
        command.inputId = sourceId;
        command.packet = packet;
        command.wordCount = wordCount;
        command.sysEx = std::move(sysEx);
        command.timestamp = hostTimestamp;
        command.steadyMs = steadyMs;
        command.routeId = kBackendNoId;
        command.fromDevice = fromDevice;
        command.send = &SendReceivedPacket;
        command.incarnation = incarnation;
        return command;
    }());
}

// One packet of a system exclusive message: kept until the message is whole,
// then the message goes to the worker as one command (with the time of its
// last packet). A message longer than kMaxSysExMessageBytes, or one whose
// start or end never came, is dropped whole with a warning that names it.
void ReceiveSysExPacket(std::uint64_t sourceId, const MIDIPacket& packet, bool fromDevice,
                        std::uint64_t hostTimestamp, double steadyMs, std::uint64_t incarnation)
{
    const std::uint64_t generation = g_sysExGeneration.load(std::memory_order_acquire);
    if (t_sysExGeneration != generation) {
        t_openSysEx.clear();
        t_sysExGeneration = generation;
    }
    OpenSysEx& message = t_openSysEx[SysExKey{sourceId, packet.Group()}];
    const std::uint32_t status = SysExStatus(packet);
    const bool starts = status == kSysExComplete || status == kSysExStart;
    const bool ends = status == kSysExComplete || status == kSysExEnd;

    if (starts) {
        if (message.open)
            WarnDroppedSysEx(sourceId, message, "its end never came");
        Reset(message);
        message.orphaned = false;
        if (status == kSysExComplete) {
            EnqueueReceivedCommand(sourceId, packet, 2, fromDevice, hostTimestamp, steadyMs, nullptr, incarnation);
            return;
        }
        message.first = packet;
        message.open = true;
    } else if (!message.open) {
        if (!message.orphaned)
            LogWarning("Dropped the rest of a system exclusive message from " + SourceName(sourceId) +
                       ": its start never came.");
        message.orphaned = !ends;
        return;
    }

    message.bytes += SysExByteCount(packet);
    if (SysExMessageBytes(message.bytes) > kMaxSysExMessageBytes) {
        message.tooLong = true;
        std::vector<std::uint32_t>().swap(message.words);
    } else {
        message.words.push_back(packet.words[0]);
        message.words.push_back(packet.words[1]);
    }
    if (!ends)
        return;

    if (message.tooLong) {
        WarnDroppedSysEx(sourceId, message,
                         ("longer than the " + std::to_string(kMaxSysExMessageBytes) + " bytes a message may have")
                             .c_str());
    } else {
        auto words = std::make_shared<const std::vector<std::uint32_t>>(std::move(message.words));
        const bool queued = EnqueueReceivedCommand(sourceId, message.first, 2, fromDevice, hostTimestamp, steadyMs,
                                                   std::move(words), incarnation);
        if (!queued && g_backendCommandsAccepting.load(std::memory_order_acquire))
            WarnDroppedSysEx(sourceId, message, "the MIDI processing queue is full");
    }
    Reset(message);
}

} // namespace

void ForgetOpenSysExMessages()
{
    g_sysExGeneration.fetch_add(1, std::memory_order_acq_rel);
}

void UpdateConnections()
{
    DeclareEnabledDestinations();
    if (g_inputPort == 0)
        return;
    LogDebug("Updating MIDI connections...");

    std::map<std::string, WantedSource> wanted;
    for (const Port& port : g_ports) {
        if (!port.available || !port.enabled || port.uniqueId == kVirtualKeyboardPortId || port.direction != 1 ||
            port.loopbackIndex >= 0)
            continue;
        const auto endpoint = g_endpoints.find(port.endpointId);
        if (endpoint == g_endpoints.end())
            continue;
        wanted[port.endpointId] = WantedSource{endpoint->second, port.endpointName, port.incarnation};
    }

    for (auto& connection : g_connections) {
        if (!connection->connected)
            continue;
        const auto it = wanted.find(connection->endpointId);
        if (it != wanted.end() && it->second.endpoint == connection->endpointRef)
            continue;
        MidiServices::DisconnectSource(g_inputPort, connection->endpointRef);
        connection->connected = false;
        LogDebug("Disconnecting from " + connection->endpointName + "...");
        LogDebug("  ID: " + connection->endpointId);
    }

    for (const auto& [key, source] : wanted) {
        InputConnection* connection = FindConnection(key);
        if (connection == nullptr) {
            auto created = std::make_unique<InputConnection>();
            created->endpointId = key;
            created->endpointName = source.name;
            created->sourceId = StringHash64(key);
            created->endpointRef = source.endpoint;
            connection = created.get();
            g_connections.push_back(std::move(created));
        }
        // Before the connection is made: every list the endpoint sends
        // carries it. (The port list with this incarnation is already the
        // worker's: the scan published it.)
        connection->incarnation.store(source.incarnation, std::memory_order_release);
        if (connection->connected)
            continue;
        connection->endpointName = source.name;
        connection->endpointRef = source.endpoint;
        if (MidiServices::ConnectSource(g_inputPort, connection->endpointRef, connection) == MidiServices::kNoError) {
            connection->connected = true;
            LogDebug("Connected to " + connection->endpointName + "...");
            LogDebug("  ID: " + key);
        } else {
            LogWarning("Failed to connect to " + connection->endpointName + ".");
            LogDebug("  ID: " + key);
        }
    }
}

void ReceiveConnectedEventList(const MidiServices::EventList& list, void* connectionRef)
{
    if (connectionRef == nullptr)
        return;
    const auto* connection = static_cast<const InputConnection*>(connectionRef);
    ProcessEventList(connection->sourceId, &list, connection->incarnation.load(std::memory_order_acquire));
}

void ProcessEventList(std::uint64_t sourceId, const MidiServices::EventList* list, std::uint64_t incarnation)
{
    if (list == nullptr || g_shuttingDown.load(std::memory_order_acquire))
        return;
    // The list's messages wake the worker once, and its messages share one
    // reading of the clocks.
    const BackendCommandBatch batch;
    const ClockReading reading;
    const MidiServices::EventPacket* packet = &list->packet[0];
    for (std::uint32_t i = 0; i < list->numPackets; ++i, packet = MidiServices::EventPacketNext(packet)) {
        const std::uint32_t total = packet->wordCount;
        std::uint32_t position = 0;
        while (position < total) {
            const std::uint32_t count = MIDIPacket::WordCount(packet->words[position] >> 28);
            if (total - position < count)
                break; // cut short: only this message is lost
            MIDIPacket ump;
            for (std::uint32_t w = 0; w < count; ++w)
                ump.words[w] = packet->words[position + w];
            ProcessUmp(sourceId, ump, count, true, packet->timeStamp, incarnation);
            position += count;
        }
    }
}

void ProcessUmp(std::uint64_t sourceId, MIDIPacket packet, unsigned long wordCount, bool fromDevice,
                std::uint64_t hostTimestamp, std::uint64_t incarnation)
{
    if (g_shuttingDown.load(std::memory_order_acquire))
        return;

    double steadyMs = SteadyNowMs();
    if (hostTimestamp != 0) {
        const MidiServices::HostTimeBase base = MidiServices::GetHostTimeBase();
        const long double deltaTicks = static_cast<long double>(hostTimestamp) -
                                       static_cast<long double>(HostNow());
        const long double deltaMs = deltaTicks * base.numerator / base.denominator / 1000000.0L;
        steadyMs = static_cast<double>(static_cast<long double>(steadyMs) + deltaMs);
        if (!(steadyMs >= 0.0))
            steadyMs = SteadyNowMs();
    }

    if (packet.MessageType() == kSysExType && wordCount == 2) {
        ReceiveSysExPacket(sourceId, packet, fromDevice, hostTimestamp, steadyMs, incarnation);
        return;
    }
    EnqueueReceivedCommand(sourceId, packet, wordCount, fromDevice, hostTimestamp, steadyMs, nullptr, incarnation);
}

std::uint64_t GetVirtualKeyboardSourceId()
{
    static const std::uint64_t sourceId = StringHash64(kVirtualKeyboardInputEndpointId);
    return sourceId;
}

} // namespace Midi
