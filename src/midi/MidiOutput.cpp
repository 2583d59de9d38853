#include "midi/MidiOutput.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "app/Log.h"
#include "engine/BackendWorker.h"
#include "midi/MidiServicesEventList.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"

namespace Midi
{

SnapshotCell<MacMidiOutputSnapshot> g_macMidiOutputSnapshot{std::make_shared<const MacMidiOutputSnapshot>()};

namespace
{

constexpr std::size_t kEventListBytes = 288;
// A pass's list to one destination: room for about a thousand messages.
constexpr std::size_t kPassListBytes = 16384;
constexpr std::uint32_t kClockMask = 0xF0FF0000u;
constexpr std::uint32_t kClockWord = 0x10F80000u;

// One message in a one-packet MIDI 2.0 list, in a fixed buffer.
struct OneMessageList
{
    alignas(8) std::byte bytes[kEventListBytes];

    MidiServices::EventList* List() { return reinterpret_cast<MidiServices::EventList*>(bytes); }

    bool Build(std::uint64_t time, const MIDIPacket& message, std::uint32_t wordCount)
    {
        MidiServices::EventPacket* first = MidiServices::EventListInit(List(), MidiServices::Protocol::Midi2);
        if (first == nullptr)
            return false;
        return MidiServices::EventListAdd(List(), kEventListBytes, first, time, wordCount, message.words) != nullptr;
    }
};

MidiServices::Status Emit(MidiServices::EndpointRef loopbackSource, MidiServices::EndpointRef device,
                          const MidiServices::EventList* list)
{
    if (loopbackSource != 0)
        return MidiServices::ReceivedEventList(loopbackSource, list);
    return MidiServices::SendEventList(g_outputPort, device, list);
}

// One message on its way to a destination, and what it stamps as active
// once it is handed on (entry null: nothing, as for clock pulses).
struct OutgoingMessage
{
    std::uint64_t time = 0;
    MIDIPacket message;
    std::uint32_t wordCount = 0;
    RouteEntry* entry = nullptr;
    std::uint64_t inputId = 0;
    std::uint64_t outputId = 0;
};

void StampActivity(RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId, std::uint64_t nowMs)
{
    entry.lastActivityMs = nowMs;
    entry.inputActivityMs[inputId] = nowMs;
    entry.outputActivityMs[outputId] = nowMs;
}

// Hands the messages to a loopback source or a device in as few lists as fit
// (in their order). A list the services refuse is tried once more with the
// time stamps made "now", as a single message would be.
void EmitAll(MidiServices::EndpointRef loopbackSource, MidiServices::EndpointRef device,
             const std::vector<OutgoingMessage>& messages, MidiServices::EventListBuffer& buffer)
{
    const auto emit = [&](std::size_t first, std::size_t last) {
        const auto build = [&](bool retry) {
            buffer.Clear();
            const std::uint64_t retryTime = loopbackSource != 0 ? MidiServices::GetHostTime() : 0;
            for (std::size_t i = first; i < last; ++i) {
                const OutgoingMessage& item = messages[i];
                const std::uint64_t time = retry && item.time != 0 ? retryTime : item.time;
                buffer.Add(time, std::span<const std::uint32_t>(item.message.words, item.wordCount));
            }
        };
        build(false);
        MidiServices::Status status = Emit(loopbackSource, device, buffer.List());
        const bool anyTimed = std::any_of(messages.begin() + static_cast<std::ptrdiff_t>(first),
                                          messages.begin() + static_cast<std::ptrdiff_t>(last),
                                          [](const OutgoingMessage& item) { return item.time != 0; });
        if (status != MidiServices::kNoError && anyTimed) {
            build(true);
            status = Emit(loopbackSource, device, buffer.List());
        }
        if (status != MidiServices::kNoError) {
            LogWarning("CoreMIDI send failed with status " + std::to_string(status));
            return;
        }
        const auto nowMs = static_cast<std::uint64_t>(SteadyNowNs() / 1000000);
        for (std::size_t i = first; i < last; ++i)
            if (messages[i].entry != nullptr)
                StampActivity(*messages[i].entry, messages[i].inputId, messages[i].outputId, nowMs);
    };

    // As many messages a list as the buffer holds.
    std::size_t first = 0;
    buffer.Clear();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const OutgoingMessage& item = messages[i];
        if (buffer.Add(item.time, std::span<const std::uint32_t>(item.message.words, item.wordCount)))
            continue;
        if (i > first)
            emit(first, i);
        first = i;
        buffer.Clear();
        buffer.Add(item.time, std::span<const std::uint32_t>(item.message.words, item.wordCount));
    }
    if (first < messages.size())
        emit(first, messages.size());
}

// What the worker's current pass has sent, by destination, in order; handed
// on by FlushPendingSends when the pass ends. Worker thread only.
struct PendingDestination
{
    MidiServices::EndpointRef loopbackSource = 0;
    MidiServices::EndpointRef device = 0;
    std::vector<OutgoingMessage> messages;
};

struct PendingSends
{
    MacMidiOutputSnapshotPtr snapshot; // the pass's view of the endpoints
    std::vector<PendingDestination> destinations;
    std::size_t used = 0; // destinations[0, used) hold messages; the rest keep their memory
    MidiServices::EventListBuffer buffer{kPassListBytes};
};

thread_local PendingSends t_pending;

void HoldForPass(MidiServices::EndpointRef loopbackSource, MidiServices::EndpointRef device,
                 const OutgoingMessage& message)
{
    PendingSends& pending = t_pending;
    for (std::size_t i = 0; i < pending.used; ++i) {
        PendingDestination& destination = pending.destinations[i];
        if (destination.loopbackSource == loopbackSource && destination.device == device) {
            destination.messages.push_back(message);
            return;
        }
    }
    if (pending.used == pending.destinations.size())
        pending.destinations.emplace_back();
    PendingDestination& destination = pending.destinations[pending.used++];
    destination.loopbackSource = loopbackSource;
    destination.device = device;
    destination.messages.clear();
    destination.messages.push_back(message);
}

} // namespace

MacMidiOutputSnapshotPtr LoadMacMidiOutputSnapshot()
{
    return g_macMidiOutputSnapshot.Load();
}

void PublishMacMidiOutputSnapshot()
{
    auto snapshot = std::make_shared<MacMidiOutputSnapshot>();
    snapshot->endpoints = g_endpoints;
    snapshot->loopbacks = g_loopbacks;
    g_macMidiOutputSnapshot.Store(std::move(snapshot));
}

void SendReceivedPacket(const Port& output, const Route&, RouteEntry& entry, std::uint64_t inputId,
                        std::uint64_t outputId, MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp)
{
    DeliverProcessedPacket(output, entry, inputId, outputId, packet, wordCount, timestamp);
}

void SendProcessedPacket(const Port& output, RouteEntry& entry, std::uint64_t inputId, std::uint64_t outputId,
                         MIDIPacket packet, unsigned long, std::uint64_t timestamp)
{
    const bool inPass = InSendPass();
    MacMidiOutputSnapshotPtr loaded;
    if (inPass) {
        // One look at the endpoints per pass.
        if (!t_pending.snapshot)
            t_pending.snapshot = LoadMacMidiOutputSnapshot();
    } else {
        loaded = LoadMacMidiOutputSnapshot();
    }
    const MacMidiOutputSnapshot& snapshot = inPass ? *t_pending.snapshot : *loaded;

    // Only 0..31 name a slot; any other index read from a file is no loopback.
    const LoopbackEndpoint* loopback = nullptr;
    if (output.loopbackIndex >= 0 && output.loopbackIndex < kMaxLoopbackEndpoints)
        loopback = snapshot.loopbacks[static_cast<std::size_t>(output.loopbackIndex)].get();
    const MidiServices::EndpointRef loopbackSource = loopback != nullptr ? loopback->source : 0;

    // A loopback takes precedence over a device of the same id, so its
    // messages need no look-up by name.
    MidiServices::EndpointRef device = 0;
    if (loopbackSource == 0)
        if (const auto it = snapshot.endpoints.find(output.endpointId); it != snapshot.endpoints.end())
            device = it->second;

    if (loopbackSource == 0 && device == 0)
        return;

    const MIDIPacket message = loopbackSource != 0 ? packet.ToMidi2IfSupported() : packet;
    const std::uint32_t wordCount = MIDIPacket::WordCount(message.MessageType());

    if (g_outputPort == 0)
        return;

    std::uint64_t time = timestamp;
    if (loopbackSource != 0 && time == 0)
        time = HostNow();

    const bool clock = (packet.words[0] & kClockMask) == kClockWord;
    if (inPass) {
        // Leaves with the rest of the pass (FlushPendingSends); the route
        // entries live as long as the worker runs.
        HoldForPass(loopbackSource, device,
                    OutgoingMessage{time, message, wordCount, clock ? nullptr : &entry, inputId, outputId});
        return;
    }
    {
        OneMessageList list;
        if (!list.Build(time, message, wordCount))
            return;
        MidiServices::Status status = Emit(loopbackSource, device, list.List());

        if (status != MidiServices::kNoError && time != 0) {
            const std::uint64_t retryTime = loopbackSource != 0 ? MidiServices::GetHostTime() : 0;
            if (list.Build(retryTime, message, wordCount))
                status = Emit(loopbackSource, device, list.List());
        }

        if (status != MidiServices::kNoError) {
            LogWarning("CoreMIDI send failed with status " + std::to_string(status));
            return;
        }
    }

    if (!clock)
        StampActivity(entry, inputId, outputId, static_cast<std::uint64_t>(SteadyNowNs() / 1000000));
}

void FlushPendingSends()
{
    PendingSends& pending = t_pending;
    for (std::size_t i = 0; i < pending.used; ++i) {
        PendingDestination& destination = pending.destinations[i];
        EmitAll(destination.loopbackSource, destination.device, destination.messages, pending.buffer);
        destination.messages.clear();
    }
    pending.used = 0;
    // The endpoints may change before the next pass; the snapshot also keeps
    // loopback endpoints alive, so it is let go now.
    pending.snapshot.reset();
}

} // namespace Midi
