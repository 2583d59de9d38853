#include "midi/MidiOutput.h"

#include <cstddef>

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
    const MacMidiOutputSnapshotPtr snapshot = LoadMacMidiOutputSnapshot();

    MidiServices::EndpointRef device = 0;
    if (const auto it = snapshot->endpoints.find(output.endpointId); it != snapshot->endpoints.end())
        device = it->second;

    // Only 0..31 name a slot; any other index read from a file is no loopback.
    std::shared_ptr<LoopbackEndpoint> loopback;
    if (output.loopbackIndex >= 0 && output.loopbackIndex < kMaxLoopbackEndpoints)
        loopback = snapshot->loopbacks[static_cast<std::size_t>(output.loopbackIndex)];
    const MidiServices::EndpointRef loopbackSource = loopback ? loopback->source : 0;

    if (loopbackSource == 0 && device == 0)
        return;

    const MIDIPacket message = loopbackSource != 0 ? packet.ToMidi2IfSupported() : packet;
    const std::uint32_t wordCount = MIDIPacket::WordCount(message.MessageType());

    if (g_outputPort == 0)
        return;

    std::uint64_t time = timestamp;
    if (loopbackSource != 0 && time == 0)
        time = MidiServices::GetHostTime();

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

    if ((packet.words[0] & kClockMask) == kClockWord)
        return;
    const auto now = static_cast<std::uint64_t>(SteadyNowNs() / 1000000);
    entry.lastActivityMs = now;
    entry.inputActivityMs[inputId] = now;
    entry.outputActivityMs[outputId] = now;
}

} // namespace Midi
