// The orphan release: every pass of the worker silences what lost its way out
// - notes and pedals whose route was removed or disabled, or whose input or
// output port left the route, was disabled or disappeared. Without it a key
// held while its route changes would sound on the receiver until someone
// struck it again.
#include <algorithm>

#include "engine/ActivityRecording.h"
#include "engine/Arpeggiator.h"
#include "engine/BackendSend.h"
#include "engine/BackendWorker.h"
#include "engine/MidiStateTracker.h"
#include "model/Route.h"

namespace
{

constexpr std::uint8_t kNoteOffStatus = 0x8;
constexpr std::uint8_t kAnyGroup = 255;

// A port the release may look at: known, available and enabled.
const Port* FindValidPort(const std::vector<Port>& ports, std::uint64_t id)
{
    for (const Port& port : ports)
        if (port.uniqueId == id)
            return port.available && port.enabled ? &port : nullptr;
    return nullptr;
}

bool Contains(const std::vector<std::uint64_t>& ids, std::uint64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool IsValidInputOf(const Route& route, const std::vector<Port>& ports, std::uint64_t inputId)
{
    if (!Contains(route.inputs, inputId))
        return false;
    const Port* port = FindValidPort(ports, inputId);
    return port != nullptr && port->direction < 2;
}

bool IsValidOutputOf(const Route& route, const std::vector<Port>& ports, std::uint64_t outputId)
{
    if (!Contains(route.outputs, outputId))
        return false;
    const Port* port = FindValidPort(ports, outputId);
    return port != nullptr && port->direction == 2;
}

const Port* FindSendablePort(const std::vector<Port>& ports, std::uint64_t outputId)
{
    const Port* port = FindValidPort(ports, outputId);
    return port != nullptr && port->direction == 2 ? port : nullptr;
}

bool AnyRouteHoldsPedal(const Tavrin::ActivePedal& pedal)
{
    return std::any_of(g_routeEntries.begin(), g_routeEntries.end(),
                       [&](const auto& item) { return item.second.tracker.HasPedalTarget(pedal); });
}

// Stands in for a route that is no longer in the snapshot: disabled, no
// ports, so everything of its entry is released.
const Route& MissingRoute()
{
    static const Route route = [] {
        Route missing;
        missing.enabled = false;
        return missing;
    }();
    return route;
}

void ReleaseArpeggiatorNotes(const Route& route, const std::vector<Port>& ports, RouteEntry& entry)
{
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        // Copy: removing a held note changes the list being walked.
        const std::vector<ArpeggiatorHeldNote> held =
            runtime.nextHeldNotesValid ? runtime.nextHeldNotes : runtime.heldNotes;
        for (const ArpeggiatorHeldNote& note : held) {
            if (route.enabled && IsValidInputOf(route, ports, note.inputId))
                continue;
            RemoveArpeggiatorHeldNote(runtime, note.inputId, note.inputChannel, note.inputNote);
        }
    }
}

void ReleaseNotes(const Route& route, std::uint64_t routeId, const std::vector<Port>& ports, RouteEntry& entry,
                  std::uint64_t now)
{
    const auto drained = Tavrin::MidiStateTracker::DrainMatching(
        entry.tracker.notes, [&](const Tavrin::ActiveNoteTransform& note) {
            return !(route.enabled && IsValidInputOf(route, ports, note.inputId) &&
                     IsValidOutputOf(route, ports, note.outputId));
        });

    bool releasedAny = false;
    for (const Tavrin::ActiveNoteTransform& note : drained) {
        if (note.dropped)
            continue; // nothing was sent for it
        releasedAny = true;
        RecordEvent(note.outputNote, 0.0, false, EventType::Output, note.outputId, routeId, note.inputNote, 0.0,
                    note.inputId, nullptr, now, note.outputChannel);

        const Port* port = FindSendablePort(ports, note.outputId);
        if (port == nullptr || entry.tracker.ShouldHoldNote(note))
            continue;
        Midi::MIDIPacket packet =
            Midi::MIDIPacket::CreateNote(note.isMidi2, 0, kNoteOffStatus, note.outputChannel, note.outputNote, 0.0);
        if (port->group != kAnyGroup)
            packet.SetGroup(port->group);
        Midi::DeliverProcessedPacket(*port, entry, note.inputId, note.outputId, packet,
                                     Midi::MIDIPacket::WordCount(packet.MessageType()), now);
    }

    // The splitter's voices referred to the released notes.
    if (releasedAny) {
        entry.voiceSplitter.notes.clear();
        entry.voiceSplitter.assignments.clear();
    }
}

void ReleasePedals(const Route& route, std::uint64_t routeId, const std::vector<Port>& ports, RouteEntry& entry,
                   std::uint64_t now)
{
    const auto drained =
        Tavrin::MidiStateTracker::DrainMatching(entry.tracker.pedals, [&](const Tavrin::ActivePedal& pedal) {
            return !(route.enabled && IsValidInputOf(route, ports, pedal.inputId) &&
                     IsValidOutputOf(route, ports, pedal.outputId));
        });

    for (std::size_t i = 0; i < drained.size(); ++i) {
        const Tavrin::ActivePedal& pedal = drained[i];
        // One release per distinct (output, output channel, controller).
        const bool repeated = std::any_of(drained.begin(), drained.begin() + static_cast<std::ptrdiff_t>(i),
                                          [&](const Tavrin::ActivePedal& earlier) {
                                              return earlier.outputId == pedal.outputId &&
                                                     earlier.outputChannel == pedal.outputChannel &&
                                                     earlier.controller == pedal.controller;
                                          });
        if (repeated)
            continue;

        const Port* port = FindSendablePort(ports, pedal.outputId);
        const Port* valid = FindValidPort(ports, pedal.outputId);
        const std::uint8_t group = valid != nullptr && valid->group != kAnyGroup ? valid->group : 0;
        const Midi::MIDIPacket packet =
            Midi::MIDIPacket::CreateControlChange(pedal.isMidi2, group, pedal.outputChannel, pedal.controller, 0.0);
        RecordPlaybackPedal(packet, routeId, pedal.inputId, pedal.outputId, now);

        if (port == nullptr || AnyRouteHoldsPedal(pedal))
            continue;
        Midi::DeliverProcessedPacket(*port, entry, pedal.inputId, pedal.outputId, packet,
                                     Midi::MIDIPacket::WordCount(packet.MessageType()), now);
    }
}

} // namespace

namespace Midi
{

void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, [[maybe_unused]] BackendSendCallback send)
{
    for (auto& [entryRouteId, entry] : g_routeEntries) {
        const auto found = std::find_if(routes.begin(), routes.end(),
                                        [&](const Route& route) { return route.uniqueId == entryRouteId; });
        const bool missing = found == routes.end();
        const Route& route = missing ? MissingRoute() : *found;
        if (missing)
            entry.arpeggiators.clear();

        // Releases are recorded under the id of the route the notes were
        // played through, also for a removed route: the piano playback keys
        // its notes and pedal sources by that id, and a stand-in id would
        // leave them sounding there.
        const std::uint64_t routeId = entryRouteId;

        ReleaseArpeggiatorNotes(route, ports, entry);
        ReleaseNotes(route, routeId, ports, entry, nowTimestamp);
        ReleasePedals(route, routeId, ports, entry, nowTimestamp);
    }
}

} // namespace Midi
