#include "midi/MidiOutput.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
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

// Where an output port leads, as the port list names it: a loopback slot, or
// else a device endpoint by its key. The same for a device that went away
// and came back (its endpoint reference is new, its key is not).
struct Destination
{
    std::uint64_t outputId = 0;
    std::string endpointId;
    int loopbackIndex = -1;
};

// --- Releases that did not arrive ----------------------------------------------
//
// A device that goes away while it sounds notes or holds a pedal (unplugged,
// its program closed or restarting) misses their releases: the orphan
// release hands them over while the output is away, or the key goes up in
// the moment between the device going and the port list noticing, and the
// send finds no endpoint or is refused. Kept per output, they go to the
// device, once, when it is back: ahead of anything else sent to it, so a key
// struck again there is never cut by the release of its former press. A
// device that is still away is looked for again only once the endpoints have
// changed. Worker thread only.

// What a note or pedal message sounds or releases on its destination: the
// note (or pedal) with its group and channel. 0 for anything else.
std::uint32_t SoundTarget(const MIDIPacket& message)
{
    if (message.IsNoteMessage())
        return 0x10000u | (std::uint32_t{message.Group()} << 12) | (std::uint32_t{message.Channel()} << 8) |
               message.Note();
    if (message.IsControlChange()) {
        const std::uint8_t controller = message.CCNumber();
        if (controller == 64 || controller == 66 || controller == 69)
            return 0x20000u | (std::uint32_t{message.Group()} << 12) | (std::uint32_t{message.Channel()} << 8) |
                   controller;
    }
    return 0;
}

// A note-off or a pedal going up.
bool IsRelease(const MIDIPacket& message)
{
    if (message.IsNoteMessage())
        return !message.StartsNote();
    return SoundTarget(message) != 0 && message.CCValue() < 64.0;
}

// What each output's device holds as far as it was reached: when it last
// got a press and a release of each note and pedal, by the time it plays
// them (a message stamped 0, or for a time gone by, plays when it is sent;
// of one time, the one sent last). Only a release of what the device holds is kept for it while
// it is away: a note struck while it was away never reached it, and its
// note-off would be a second release of whatever it played there before.
struct SoundTimes
{
    std::uint64_t pressed = 0;
    std::uint64_t released = 0;
    bool pressedLast = false; // of a press and a release of one time
};

thread_local std::unordered_map<std::uint64_t, std::unordered_map<std::uint32_t, SoundTimes>> t_held;

// A message the device got at host time `now`.
void NoteDelivered(std::unordered_map<std::uint32_t, SoundTimes>& held, const MIDIPacket& message, std::uint64_t time,
                   std::uint64_t now)
{
    const std::uint32_t target = SoundTarget(message);
    if (target == 0)
        return;
    const std::uint64_t at = std::max(time, now);
    SoundTimes& times = held[target];
    const bool press = !IsRelease(message);
    std::uint64_t& last = press ? times.pressed : times.released;
    if (at < last)
        return;
    last = at;
    if (times.pressed == times.released)
        times.pressedLast = press;
}

// What the output's device got of the sound a message presses or releases;
// nothing when it got none of it.
const SoundTimes* DeliveredTimes(std::uint64_t outputId, const MIDIPacket& message)
{
    const auto device = t_held.find(outputId);
    if (device == t_held.end())
        return nullptr;
    const auto times = device->second.find(SoundTarget(message));
    return times != device->second.end() ? &times->second : nullptr;
}

bool DeviceHolds(std::uint64_t outputId, const MIDIPacket& release)
{
    const SoundTimes* times = DeliveredTimes(outputId, release);
    return times != nullptr &&
           (times->pressed > times->released || (times->pressed == times->released && times->pressedLast));
}

struct MissedDestination
{
    Destination destination;
    // The output snapshot's version when the device was last found missing.
    std::uint64_t missedInVersion = 0;
    std::vector<MIDIPacket> releases; // one per sound, in the order they were missed
};

thread_local std::unordered_map<std::uint64_t, MissedDestination> t_missed;

void KeepMissedRelease(const Destination& destination, std::uint64_t snapshotVersion, const MIDIPacket& release)
{
    if (!DeviceHolds(destination.outputId, release))
        return;
    MissedDestination& missed = t_missed[destination.outputId];
    missed.destination = destination;
    missed.missedInVersion = snapshotVersion;
    const std::uint32_t target = SoundTarget(release);
    const auto same = std::find_if(missed.releases.begin(), missed.releases.end(),
                                   [&](const MIDIPacket& kept) { return SoundTarget(kept) == target; });
    if (same != missed.releases.end())
        *same = release;
    else
        missed.releases.push_back(release);
}

// Hands the messages to a loopback source or a device in as few lists as fit
// (in their order). A list the services refuse is tried once more with the
// time stamps made "now", as a single message would be.
void EmitAll(MidiServices::EndpointRef loopbackSource, MidiServices::EndpointRef device,
             const std::vector<OutgoingMessage>& messages, MidiServices::EventListBuffer& buffer,
             const Destination& destination, std::uint64_t snapshotVersion)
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
            // The device may be gone (it went before the endpoints were
            // scanned again): its releases wait for it.
            for (std::size_t i = first; i < last; ++i)
                if (IsRelease(messages[i].message))
                    KeepMissedRelease(destination, snapshotVersion, messages[i].message);
            return;
        }
        const auto nowMs = static_cast<std::uint64_t>(SteadyNowNs() / 1000000);
        auto& held = t_held[destination.outputId];
        const std::uint64_t hostNow = HostNow();
        for (std::size_t i = first; i < last; ++i) {
            NoteDelivered(held, messages[i].message, messages[i].time, hostNow);
            if (messages[i].entry != nullptr)
                StampActivity(*messages[i].entry, messages[i].inputId, messages[i].outputId, nowMs);
        }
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
    Destination destination;
    std::vector<OutgoingMessage> messages;
};

struct PendingSends
{
    MacMidiOutputSnapshotPtr snapshot; // the pass's view of the endpoints
    std::uint64_t snapshotVersion = 0; // the version read just before it was loaded
    std::vector<PendingDestination> destinations;
    std::size_t used = 0; // destinations[0, used) hold messages; the rest keep their memory
    MidiServices::EventListBuffer buffer{kPassListBytes};
};

thread_local PendingSends t_pending;

void LoadPassSnapshot(PendingSends& pending)
{
    if (pending.snapshot)
        return;
    pending.snapshotVersion = g_macMidiOutputSnapshot.Version();
    pending.snapshot = LoadMacMidiOutputSnapshot();
}

PendingDestination& PendingDestinationFor(MidiServices::EndpointRef loopbackSource, MidiServices::EndpointRef device,
                                          std::uint64_t outputId, const std::string& endpointId, int loopbackIndex)
{
    PendingSends& pending = t_pending;
    for (std::size_t i = 0; i < pending.used; ++i) {
        PendingDestination& destination = pending.destinations[i];
        if (destination.loopbackSource == loopbackSource && destination.device == device)
            return destination;
    }
    if (pending.used == pending.destinations.size())
        pending.destinations.emplace_back();
    PendingDestination& destination = pending.destinations[pending.used++];
    destination.loopbackSource = loopbackSource;
    destination.device = device;
    // (Assigned into the kept string: no allocation once it is long enough.)
    destination.destination.outputId = outputId;
    destination.destination.endpointId = endpointId;
    destination.destination.loopbackIndex = loopbackIndex;
    destination.messages.clear();
    return destination;
}

// The targets of a destination in a snapshot: a loopback's virtual source,
// or a device endpoint (none: 0 for both).
void FindTargets(const MacMidiOutputSnapshot& snapshot, const std::string& endpointId, int loopbackIndex,
                 MidiServices::EndpointRef& loopbackSource, MidiServices::EndpointRef& device)
{
    // Only 0..31 name a slot; any other index read from a file is no loopback.
    const LoopbackEndpoint* loopback = nullptr;
    if (loopbackIndex >= 0 && loopbackIndex < kMaxLoopbackEndpoints)
        loopback = snapshot.loopbacks[static_cast<std::size_t>(loopbackIndex)].get();
    loopbackSource = loopback != nullptr ? loopback->source : 0;

    // A loopback takes precedence over a device of the same id, so its
    // messages need no look-up by name.
    device = 0;
    if (loopbackSource == 0)
        if (const auto it = snapshot.endpoints.find(endpointId); it != snapshot.endpoints.end())
            device = it->second;
}

// A missed release as it leaves now: untimed, but a loopback always carries
// a time; and never ahead of the press it ends, which the device may play
// later still.
OutgoingMessage LateRelease(const MIDIPacket& release, MidiServices::EndpointRef loopbackSource,
                            std::uint64_t outputId)
{
    const MIDIPacket message = loopbackSource != 0 ? release.ToMidi2IfSupported() : release;
    const std::uint64_t now = HostNow();
    std::uint64_t time = loopbackSource != 0 ? now : 0;
    if (const SoundTimes* times = DeliveredTimes(outputId, release); times != nullptr && times->pressed > now)
        time = times->pressed + 1;
    return OutgoingMessage{time, message, MIDIPacket::WordCount(message.MessageType()), nullptr, 0, 0};
}

// Puts the missed releases of every device that can be reached again at the
// head of what the pass hands it: those the pass sends to anyway, and those
// the endpoints have changed for since they were missed.
void QueueMissedReleases(PendingSends& pending)
{
    // A pass that sends nothing while the endpoints stay as they were has
    // nothing to look at (not even the snapshot).
    if (!pending.snapshot) {
        const std::uint64_t version = g_macMidiOutputSnapshot.Version();
        if (std::all_of(t_missed.begin(), t_missed.end(),
                        [&](const auto& item) { return item.second.missedInVersion == version; }))
            return;
    }
    LoadPassSnapshot(pending);
    for (auto it = t_missed.begin(); it != t_missed.end();) {
        MissedDestination& missed = it->second;
        MidiServices::EndpointRef loopbackSource = 0;
        MidiServices::EndpointRef device = 0;
        PendingDestination* sending = nullptr;
        for (std::size_t i = 0; i < pending.used && sending == nullptr; ++i)
            if (pending.destinations[i].destination.outputId == it->first)
                sending = &pending.destinations[i];
        if (sending != nullptr) {
            loopbackSource = sending->loopbackSource;
            device = sending->device;
        } else {
            if (missed.missedInVersion == pending.snapshotVersion) {
                ++it;
                continue;
            }
            const Destination& where = missed.destination;
            FindTargets(*pending.snapshot, where.endpointId, where.loopbackIndex, loopbackSource, device);
            if (loopbackSource == 0 && device == 0) {
                missed.missedInVersion = pending.snapshotVersion;
                ++it;
                continue;
            }
            sending = &PendingDestinationFor(loopbackSource, device, where.outputId, where.endpointId,
                                             where.loopbackIndex);
        }
        std::vector<OutgoingMessage> late;
        late.reserve(missed.releases.size() + sending->messages.size());
        for (const MIDIPacket& release : missed.releases)
            late.push_back(LateRelease(release, loopbackSource, it->first));
        late.insert(late.end(), sending->messages.begin(), sending->messages.end());
        sending->messages = std::move(late);
        it = t_missed.erase(it);
    }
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
                         MIDIPacket packet, unsigned long wordCountArgument, std::uint64_t timestamp)
{
    const bool inPass = InSendPass();
    // Releases waiting for this device go first: a pass of its own puts them
    // ahead of this message.
    if (!inPass && t_missed.count(outputId) != 0) {
        const SendPass pass;
        SendProcessedPacket(output, entry, inputId, outputId, packet, wordCountArgument, timestamp);
        return;
    }
    MacMidiOutputSnapshotPtr loaded;
    std::uint64_t snapshotVersion = 0;
    if (inPass) {
        // One look at the endpoints per pass.
        LoadPassSnapshot(t_pending);
        snapshotVersion = t_pending.snapshotVersion;
    } else {
        snapshotVersion = g_macMidiOutputSnapshot.Version();
        loaded = LoadMacMidiOutputSnapshot();
    }
    const MacMidiOutputSnapshot& snapshot = inPass ? *t_pending.snapshot : *loaded;

    MidiServices::EndpointRef loopbackSource = 0;
    MidiServices::EndpointRef device = 0;
    FindTargets(snapshot, output.endpointId, output.loopbackIndex, loopbackSource, device);

    // While the program's output port is missing (before the session is
    // open or after it closed) nothing is sent, and nothing is kept.
    if (g_outputPort == 0)
        return;

    if (loopbackSource == 0 && device == 0) {
        // The device is away: a release waits for it.
        if (IsRelease(packet))
            KeepMissedRelease(Destination{outputId, output.endpointId, output.loopbackIndex}, snapshotVersion, packet);
        return;
    }

    const MIDIPacket message = loopbackSource != 0 ? packet.ToMidi2IfSupported() : packet;
    const std::uint32_t wordCount = MIDIPacket::WordCount(message.MessageType());

    std::uint64_t time = timestamp;
    if (loopbackSource != 0 && time == 0)
        time = HostNow();

    const bool clock = (packet.words[0] & kClockMask) == kClockWord;
    if (inPass) {
        // Leaves with the rest of the pass (FlushPendingSends); the route
        // entries live as long as the worker runs.
        PendingDestinationFor(loopbackSource, device, outputId, output.endpointId, output.loopbackIndex)
            .messages.push_back(OutgoingMessage{time, message, wordCount, clock ? nullptr : &entry, inputId, outputId});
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
            if (IsRelease(message))
                KeepMissedRelease(Destination{outputId, output.endpointId, output.loopbackIndex}, snapshotVersion,
                                  message);
            return;
        }
    }

    NoteDelivered(t_held[outputId], message, time, HostNow());
    if (!clock)
        StampActivity(entry, inputId, outputId, static_cast<std::uint64_t>(SteadyNowNs() / 1000000));
}

void FlushPendingSends()
{
    PendingSends& pending = t_pending;
    if (!t_missed.empty())
        QueueMissedReleases(pending);
    for (std::size_t i = 0; i < pending.used; ++i) {
        PendingDestination& destination = pending.destinations[i];
        EmitAll(destination.loopbackSource, destination.device, destination.messages, pending.buffer,
                destination.destination, pending.snapshotVersion);
        destination.messages.clear();
    }
    pending.used = 0;
    // The endpoints may change before the next pass; the snapshot also keeps
    // loopback endpoints alive, so it is let go now.
    pending.snapshot.reset();
}

void ForgetHeldSendsForTesting()
{
    t_missed.clear();
    t_held.clear();
    t_pending.used = 0;
    t_pending.snapshot.reset();
}

} // namespace Midi
