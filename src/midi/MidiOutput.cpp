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
#include "midi/MidiServicesInspect.h"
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

// A send the services refused. One to a device endpoint that is gone only
// tells of a departure the port list has yet to show (a device that keeps
// dropping out would say so at every send); what it missed waits for it.
void WarnSendFailed(MidiServices::Status status)
{
    const std::string line = "CoreMIDI send failed with status " + std::to_string(status);
    if (status == MidiServices::kInvalidObject)
        LogDebug(line);
    else
        LogWarning(line);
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
    bool late = false; // a release the device missed, handed to it now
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
// changed.
//
// The services learn of a departure only some moments after it (a bridge to
// another sound server hears of it from that server): what they took for the
// device meanwhile was lost, though it counts as delivered. So the device also
// gets, when it is back, the release of every note and pedal let go in the
// kUnnoticedDepartureNs before the services removed the endpoint it was
// reached at (or before the first sign of its departure: a refused send, the
// endpoints without it or with another endpoint under its key). A release of
// a note it never got is harmless; one let go before that time it is known to
// have, and gets no second. Worker thread only.

// What a note or pedal message sounds or releases on its destination: the
// note (or pedal: sustain, sostenuto, soft, hold 2) with its group and
// channel. 0 for anything else. Notes order before pedals.
std::uint32_t SoundTarget(const MIDIPacket& message)
{
    if (message.IsNoteMessage())
        return 0x10000u | (std::uint32_t{message.Group()} << 12) | (std::uint32_t{message.Channel()} << 8) |
               message.Note();
    if (message.IsControlChange()) {
        const std::uint8_t controller = message.CCNumber();
        if (controller == 64 || controller == 66 || controller == 67 || controller == 69)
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
    MIDIPacket press;         // the last press it got
    MIDIPacket release;       // the last release it got
};

bool Holds(const SoundTimes& times)
{
    return times.pressed > times.released || (times.pressed == times.released && times.pressedLast);
}

struct DeviceSounds
{
    Destination destination;
    // The loopback source or device endpoint it last took a list at, and
    // whether that one was found gone since.
    MidiServices::EndpointRef reachedAt = 0;
    bool gone = false;
    std::unordered_map<std::uint32_t, SoundTimes> sounds;
    // The host time the releases it was owed on its return were last handed
    // to it (0: never). Nothing sent to it later carries an earlier time:
    // where its messages leave by their times (a JACK port, also one that
    // held them while it waited for its connection), a message that came in
    // before the releases went but was handled after them would otherwise
    // overtake them, and a key struck again would be cut by the release of
    // its former press.
    std::uint64_t owedHandedAt = 0;
};

thread_local std::unordered_map<std::uint64_t, DeviceSounds> t_held;

// A message the device got at host time `now`.
void NoteDelivered(DeviceSounds& device, const MIDIPacket& message, std::uint64_t time, std::uint64_t now)
{
    const std::uint32_t target = SoundTarget(message);
    if (target == 0)
        return;
    const std::uint64_t at = std::max(time, now);
    SoundTimes& times = device.sounds[target];
    const bool press = !IsRelease(message);
    std::uint64_t& last = press ? times.pressed : times.released;
    if (at < last)
        return;
    last = at;
    (press ? times.press : times.release) = message;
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
    const auto times = device->second.sounds.find(SoundTarget(message));
    return times != device->second.sounds.end() ? &times->second : nullptr;
}

bool DeviceHolds(std::uint64_t outputId, const MIDIPacket& release)
{
    const SoundTimes* times = DeliveredTimes(outputId, release);
    return times != nullptr && Holds(*times);
}

// The snapshot version the devices were last compared with.
thread_local std::uint64_t t_lookedAtVersion = ~std::uint64_t{0};

// A missed device whose endpoints changed so that it is to be looked for at
// the next pass.
constexpr std::uint64_t kLookAgain = ~std::uint64_t{0};

struct MissedDestination
{
    Destination destination;
    // The output snapshot's version when the device was last found missing.
    std::uint64_t missedInVersion = 0;
    // The host time it was gone by, at the latest.
    std::uint64_t goneBy = 0;
    std::vector<MIDIPacket> releases; // one per sound, in the order they were missed
};

thread_local std::unordered_map<std::uint64_t, MissedDestination> t_missed;

// When the device reached at `endpoint` went, at the latest: when the
// services removed the endpoint, or now.
std::uint64_t GoneBy(MidiServices::EndpointRef endpoint)
{
    const std::uint64_t now = HostNow();
    std::uint64_t removed = 0;
    if (endpoint != 0 && MidiServices::GetRemovalTime(endpoint, &removed))
        return std::min(removed, now);
    return now;
}

// The output's device is gone. Only a device that was reached may be owed
// anything.
MissedDestination* NoteGone(const Destination& destination, std::uint64_t snapshotVersion)
{
    const auto device = t_held.find(destination.outputId);
    if (device == t_held.end())
        return nullptr;
    const auto [it, added] = t_missed.try_emplace(destination.outputId);
    MissedDestination& missed = it->second;
    missed.destination = destination;
    missed.missedInVersion = snapshotVersion;
    // (Once it is known gone, a send to it costs no look at the services:
    // the time is looked up again when it is back.)
    if (added || !device->second.gone) {
        const std::uint64_t goneBy = GoneBy(device->second.reachedAt);
        missed.goneBy = added ? goneBy : std::min(missed.goneBy, goneBy);
    }
    device->second.gone = true;
    return &missed;
}

void KeepMissedRelease(const Destination& destination, std::uint64_t snapshotVersion, const MIDIPacket& release,
                       bool unconditionally = false)
{
    const bool held = DeviceHolds(destination.outputId, release);
    MissedDestination* missed = NoteGone(destination, snapshotVersion);
    if (missed == nullptr || (!held && !unconditionally))
        return;
    const std::uint32_t target = SoundTarget(release);
    const auto same = std::find_if(missed->releases.begin(), missed->releases.end(),
                                   [&](const MIDIPacket& kept) { return SoundTarget(kept) == target; });
    if (same != missed->releases.end())
        *same = release;
    else
        missed->releases.push_back(release);
}

// The output's device took a list at this endpoint.
DeviceSounds& Reached(const Destination& destination, MidiServices::EndpointRef at)
{
    DeviceSounds& device = t_held[destination.outputId];
    if (device.gone || device.reachedAt != at) {
        device.destination = destination;
        device.reachedAt = at;
        device.gone = false;
    }
    return device;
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
            WarnSendFailed(status);
            // The device may be gone (it went before the endpoints were
            // scanned again): its releases wait for it, and so do those it
            // missed before, handed to it here.
            NoteGone(destination, snapshotVersion);
            for (std::size_t i = first; i < last; ++i)
                if (IsRelease(messages[i].message))
                    KeepMissedRelease(destination, snapshotVersion, messages[i].message, messages[i].late);
            return;
        }
        const auto nowMs = static_cast<std::uint64_t>(SteadyNowNs() / 1000000);
        DeviceSounds& held = Reached(destination, loopbackSource != 0 ? loopbackSource : device);
        const std::uint64_t hostNow = HostNow();
        for (std::size_t i = first; i < last; ++i) {
            if (messages[i].late)
                held.owedHandedAt = std::max(held.owedHandedAt, hostNow);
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
    return OutgoingMessage{time, message, MIDIPacket::WordCount(message.MessageType()), nullptr, 0, 0, true};
}

// The release of what a press started, in the press's form: a note-off of
// velocity 0, or the pedal at 0.
MIDIPacket ReleaseOf(const MIDIPacket& press)
{
    if (press.IsNoteMessage())
        return MIDIPacket::CreateNote(press.IsMidi2(), press.Group(), 0x8, press.Channel(), press.Note(), 0.0);
    return MIDIPacket::CreateControlChange(press.IsMidi2(), press.Group(), press.Channel(), press.CCNumber(), 0.0);
}

// What a device that is back is owed, in the order it was let go: the release
// of each note and pedal let go in the moments before it was found gone (it
// may not have got them), then those it missed while away.
std::vector<OutgoingMessage> OwedReleases(std::uint64_t outputId, const MissedDestination& missed,
                                          MidiServices::EndpointRef loopbackSource)
{
    std::vector<OutgoingMessage> late;
    std::vector<const SoundTimes*> unsure;
    if (const auto device = t_held.find(outputId); device != t_held.end()) {
        // (The services may have told of the removal since it was found gone.)
        const std::uint64_t goneBy = std::min(missed.goneBy, GoneBy(device->second.reachedAt));
        const std::uint64_t window = MidiServices::NanosecondsToHostTicks(kUnnoticedDepartureNs);
        const std::uint64_t from = goneBy > window ? goneBy - window : 0;
        for (const auto& [target, times] : device->second.sounds) {
            const std::uint32_t sound = target;
            if (times.pressed != 0 && !Holds(times) && times.released >= from &&
                std::none_of(missed.releases.begin(), missed.releases.end(),
                             [&](const MIDIPacket& kept) { return SoundTarget(kept) == sound; }))
                unsure.push_back(&times);
        }
    }
    std::sort(unsure.begin(), unsure.end(), [](const SoundTimes* a, const SoundTimes* b) {
        return a->released != b->released ? a->released < b->released
                                          : SoundTarget(a->release) < SoundTarget(b->release);
    });
    late.reserve(unsure.size() + missed.releases.size());
    const std::uint64_t now = HostNow();
    for (const SoundTimes* times : unsure) {
        late.push_back(LateRelease(times->release, loopbackSource, outputId));
        // One stamped for a time still to come goes for that time again, so
        // it cannot end its note sooner than the first would have.
        if (times->released > now)
            late.back().time = times->released;
    }
    for (const MIDIPacket& release : missed.releases)
        late.push_back(LateRelease(release, loopbackSource, outputId));
    return late;
}

// Owed releases go ahead of what the pass sends to the device with them, also
// where the messages of a destination leave by their times (a JACK port
// writes the earliest first): one to go at once is stamped no later than the
// earliest of those, so a key struck again as the device is back keeps its
// note. One timed for later (it ends a press still to come) keeps its time.
void StampAheadOf(std::vector<OutgoingMessage>& late, const std::vector<OutgoingMessage>& following)
{
    std::uint64_t earliest = 0;
    for (const OutgoingMessage& message : following)
        if (message.time != 0 && (earliest == 0 || message.time < earliest))
            earliest = message.time;
    const std::uint64_t now = HostNow();
    if (earliest == 0 || earliest > now)
        return;
    for (OutgoingMessage& release : late)
        if (release.time <= now && (release.time == 0 || release.time > earliest))
            release.time = earliest;
}

// Compares the devices reached before with the endpoints the pass sees: one
// that is missing, or found at another endpoint under its key (it went and
// came back between two looks), is gone. Those the pass sends to are looked
// at every pass, the others once the endpoints have changed.
void LookForDepartures(PendingSends& pending)
{
    if (g_outputPort == 0)
        return;
    for (std::size_t i = 0; i < pending.used; ++i) {
        const PendingDestination& sending = pending.destinations[i];
        const auto device = t_held.find(sending.destination.outputId);
        const MidiServices::EndpointRef at = sending.loopbackSource != 0 ? sending.loopbackSource : sending.device;
        if (device != t_held.end() && !device->second.gone && device->second.reachedAt != at)
            NoteGone(sending.destination, kLookAgain);
    }
    if (g_macMidiOutputSnapshot.Version() == t_lookedAtVersion)
        return;
    LoadPassSnapshot(pending);
    t_lookedAtVersion = pending.snapshotVersion;
    for (const auto& [outputId, device] : t_held) {
        MidiServices::EndpointRef loopbackSource = 0;
        MidiServices::EndpointRef endpoint = 0;
        FindTargets(*pending.snapshot, device.destination.endpointId, device.destination.loopbackIndex,
                    loopbackSource, endpoint);
        const MidiServices::EndpointRef at = loopbackSource != 0 ? loopbackSource : endpoint;
        if (device.gone ? at == 0 : at == device.reachedAt)
            continue;
        NoteGone(device.destination, at == 0 ? pending.snapshotVersion : kLookAgain);
    }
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
        std::vector<OutgoingMessage> late = OwedReleases(it->first, missed, loopbackSource);
        StampAheadOf(late, sending->messages);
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
    // Releases waiting for this device go first, and the devices are looked
    // at again once the endpoints changed: a pass of its own does both ahead
    // of this message.
    const auto sendInAPass = [&] {
        const SendPass pass;
        SendProcessedPacket(output, entry, inputId, outputId, packet, wordCountArgument, timestamp);
    };
    if (!inPass && (t_missed.count(outputId) != 0 || g_macMidiOutputSnapshot.Version() != t_lookedAtVersion)) {
        sendInAPass();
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

    const Destination destination{outputId, output.endpointId, output.loopbackIndex};
    if (loopbackSource == 0 && device == 0) {
        // The device is away: a release waits for it.
        if (IsRelease(packet))
            KeepMissedRelease(destination, snapshotVersion, packet);
        else
            NoteGone(destination, snapshotVersion);
        return;
    }
    if (!inPass) {
        // Stored since the version was read: a device found at another
        // endpoint is looked at in a pass.
        const auto held = t_held.find(outputId);
        const MidiServices::EndpointRef at = loopbackSource != 0 ? loopbackSource : device;
        if (held != t_held.end() && !held->second.gone && held->second.reachedAt != at) {
            sendInAPass();
            return;
        }
    }

    const MIDIPacket message = loopbackSource != 0 ? packet.ToMidi2IfSupported() : packet;
    const std::uint32_t wordCount = MIDIPacket::WordCount(message.MessageType());

    std::uint64_t time = timestamp;
    if (loopbackSource != 0 && time == 0)
        time = HostNow();
    // Never ahead of the releases the device was owed on its return.
    if (const auto held = t_held.find(outputId); time != 0 && held != t_held.end())
        time = std::max(time, held->second.owedHandedAt);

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
            WarnSendFailed(status);
            if (IsRelease(message))
                KeepMissedRelease(destination, snapshotVersion, message);
            else
                NoteGone(destination, snapshotVersion);
            return;
        }
    }

    NoteDelivered(Reached(destination, loopbackSource != 0 ? loopbackSource : device), message, time, HostNow());
    if (!clock)
        StampActivity(entry, inputId, outputId, static_cast<std::uint64_t>(SteadyNowNs() / 1000000));
}

void FlushPendingSends()
{
    PendingSends& pending = t_pending;
    LookForDepartures(pending);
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

void ReleaseEverythingHeld()
{
    // What the pass under way holds back leaves first, so that it is known
    // as sounding and ended too.
    FlushPendingSends();
    if (g_outputPort == 0)
        return;
    PendingSends& pending = t_pending;
    LoadPassSnapshot(pending);
    std::vector<const SoundTimes*> held;
    for (const auto& [outputId, device] : t_held) {
        held.clear();
        for (const auto& [target, times] : device.sounds)
            if (Holds(times))
                held.push_back(&times);
        if (held.empty())
            continue;
        MidiServices::EndpointRef loopbackSource = 0;
        MidiServices::EndpointRef endpoint = 0;
        const Destination& where = device.destination;
        FindTargets(*pending.snapshot, where.endpointId, where.loopbackIndex, loopbackSource, endpoint);
        // A device that is away cannot be sent anything.
        if (loopbackSource == 0 && endpoint == 0)
            continue;
        // The notes first, then the pedals, as a player lets go.
        std::sort(held.begin(), held.end(), [](const SoundTimes* a, const SoundTimes* b) {
            return SoundTarget(a->press) < SoundTarget(b->press);
        });
        PendingDestination& sending =
            PendingDestinationFor(loopbackSource, endpoint, outputId, where.endpointId, where.loopbackIndex);
        for (const SoundTimes* times : held)
            sending.messages.push_back(LateRelease(ReleaseOf(times->press), loopbackSource, outputId));
    }
    FlushPendingSends();
}

void ForgetHeldSendsForTesting()
{
    t_missed.clear();
    t_held.clear();
    t_lookedAtVersion = ~std::uint64_t{0};
    t_pending.used = 0;
    t_pending.snapshot.reset();
}

} // namespace Midi
