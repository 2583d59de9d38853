#include "midi/MidiInput.h"

#include <map>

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
};

InputConnection* FindConnection(const std::string& endpointId)
{
    for (auto& connection : g_connections) {
        if (connection->endpointId == endpointId)
            return connection.get();
    }
    return nullptr;
}

} // namespace

void UpdateConnections()
{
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
        wanted[port.endpointId] = WantedSource{endpoint->second, port.endpointName};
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
    ProcessEventList(connection->sourceId, &list);
}

void ProcessEventList(std::uint64_t sourceId, const MidiServices::EventList* list)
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
            ProcessUmp(sourceId, ump, count, true, packet->timeStamp);
            position += count;
        }
    }
}

void ProcessUmp(std::uint64_t sourceId, MIDIPacket packet, unsigned long wordCount, bool fromDevice,
                std::uint64_t hostTimestamp)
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

    // Built straight into the argument: every command built costs its
    // placeholder route.
    EnqueueBackendCommand([&] {
        BackendCommand command;
        command.kind = kBackendCommandProcessPacket;
        command.inputId = sourceId;
        command.packet = packet;
        command.wordCount = wordCount;
        command.timestamp = hostTimestamp;
        command.steadyMs = steadyMs;
        command.routeId = kBackendNoId;
        command.fromDevice = fromDevice;
        command.send = &SendReceivedPacket;
        return command;
    }());
}

std::uint64_t GetVirtualKeyboardSourceId()
{
    static const std::uint64_t sourceId = StringHash64(kVirtualKeyboardInputEndpointId);
    return sourceId;
}

} // namespace Midi
