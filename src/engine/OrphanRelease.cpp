// The orphan release: every pass of the worker silences what lost its way out
// - notes and pedals whose route was removed or disabled, or whose input or
// output port left the route, was disabled or disappeared. Without it a key
// held while its route changes would sound on the receiver until someone
// struck it again.
#include <algorithm>
#include <unordered_map>

#include "engine/ActivityRecording.h"
#include "engine/Arpeggiator.h"
#include "engine/ArpeggiatorRuntime.h"
#include "engine/BackendSend.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/MidiStateTracker.h"
#include "engine/VoiceSplitter.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace
{

constexpr std::uint8_t kNoteOffStatus = 0x8;

std::uint64_t g_lastCheckGeneration = 0;

// Whether the inputs of held keys are still valid, asked once per distinct
// (input, group) in one check.
class InputValidity
{
public:
    InputValidity(const Route& route, const std::vector<Port>& ports) : m_route(route), m_ports(ports) {}

    template <typename Check>
    bool Valid(std::uint64_t inputId, std::uint8_t group, Check check)
    {
        for (const Answer& answer : m_answers)
            if (answer.inputId == inputId && answer.group == group)
                return answer.valid;
        const bool valid = check(m_route, m_ports, inputId, group);
        m_answers.push_back({inputId, group, valid});
        return valid;
    }

private:
    struct Answer
    {
        std::uint64_t inputId;
        std::uint8_t group;
        bool valid;
    };
    const Route& m_route;
    const std::vector<Port>& m_ports;
    std::vector<Answer> m_answers;
};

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

// An input of the route that can still pass the release of a key pressed on
// `group`: an input port whose group filter changed since drops it.
bool IsValidInputOf(const Route& route, const std::vector<Port>& ports, std::uint64_t inputId, std::uint8_t group)
{
    if (!Contains(route.inputs, inputId))
        return false;
    const Port* port = FindValidPort(ports, inputId);
    return port != nullptr && Tavrin::IsInputDirection(port->direction) && Tavrin::PortPassesGroup(port->group, group);
}

// What a route trigger left sounding has no input: it stays while its route
// is enabled and its output valid.
bool IsTriggered(std::uint64_t inputId)
{
    return inputId == kBackendNoId;
}

bool HasValidSource(const Route& route, const std::vector<Port>& ports, std::uint64_t inputId, std::uint8_t group)
{
    return IsTriggered(inputId) || IsValidInputOf(route, ports, inputId, group);
}

bool IsValidOutputOf(const Route& route, const std::vector<Port>& ports, std::uint64_t outputId)
{
    if (!Contains(route.outputs, outputId))
        return false;
    const Port* port = FindValidPort(ports, outputId);
    return port != nullptr && Tavrin::IsOutputDirection(port->direction);
}

// Where a release goes: the output it was pressed on. Disabling an output
// stops what it is given from now on; what it already sounds must still end
// on the device, so its releases go out whether it is enabled or not. An
// output that is away (unplugged, its program closed) gets them too: the
// device layer keeps them until the device is back, which then still sounds
// what it had when it went.
const Port* FindSendablePort(const std::vector<Port>& ports, std::uint64_t outputId)
{
    for (const Port& port : ports)
        if (port.uniqueId == outputId)
            return Tavrin::IsOutputDirection(port.direction) ? &port : nullptr;
    return nullptr;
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

// An arpeggiator that captures on an output plays only there. When that
// output leaves the route, is disabled or unplugged, the runtime can no longer
// see its keys go up (their note-offs pass that output's chain, or not at
// all): it ends its sounding notes and forgets its keys instead of playing
// on for ever once the output is back.
bool CapturePortIsGone(const Route& route, const std::vector<Port>& ports, const ArpeggiatorRuntime& runtime)
{
    if (Contains(route.inputs, runtime.sourcePortId))
        return false; // an input's keys are checked one by one below
    return !IsValidOutputOf(route, ports, runtime.sourcePortId);
}

// A port of both directions may be an input and an output of the route at
// once, and its runtime then holds keys of both kinds: those of the port
// itself, taken on their way in, and keys of other inputs, taken at the
// start of the port's output chain. The latter are let go through that chain
// only, so they are lost with the output even while the port stays an input.
bool CapturedOnOutput(const ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note)
{
    return note.inputId != runtime.sourcePortId;
}

void ReleaseArpeggiatorNotes(const Route& route, const std::vector<Port>& ports, RouteEntry& entry,
                             std::uint64_t now, BackendSendCallback send, std::uint64_t generation)
{
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        // Nothing captured since the runtime was last found intact under
        // these lists: nothing to look at.
        if (runtime.heldIntactIn == generation)
            continue;
        if (route.enabled && CapturePortIsGone(route, ports, runtime)) {
            if (runtime.running || !runtime.heldNotes.empty() || runtime.nextHeldNotesValid) {
                StopArpeggiator(route, entry, runtime, now, send);
                runtime.heldNotes.clear();
            }
            continue;
        }
        const std::vector<ArpeggiatorHeldNote>& current =
            runtime.nextHeldNotesValid ? runtime.nextHeldNotes : runtime.heldNotes;
        InputValidity inputs(route, ports);
        const bool captureOutputValid = IsValidOutputOf(route, ports, runtime.sourcePortId);
        const auto lost = [&](const ArpeggiatorHeldNote& note) {
            return !(route.enabled && inputs.Valid(note.inputId, note.inputGroup, &IsValidInputOf)) ||
                   (CapturedOnOutput(runtime, note) && !captureOutputValid);
        };
        if (std::none_of(current.begin(), current.end(), lost)) {
            runtime.heldIntactIn = generation;
            continue; // the common case: no copy
        }
        // Copy: removing a held note changes the list being walked.
        const std::vector<ArpeggiatorHeldNote> held = current;
        for (const ArpeggiatorHeldNote& note : held)
            if (lost(note))
                RemoveArpeggiatorHeldNote(runtime, note.inputId, note.inputChannel, note.inputNote, note.voice);
    }
}

void ReleaseNotes(const Route& route, std::uint64_t routeId, const std::vector<Port>& ports, RouteEntry& entry,
                  std::uint64_t now, std::uint64_t generation)
{
    const auto drained =
        entry.tracker.DrainNotesOnLostPaths(generation, [&](const Tavrin::TrackedPath& path) {
            return !(route.enabled && HasValidSource(route, ports, path.inputId, path.inputGroup) &&
                     IsValidOutputOf(route, ports, path.outputId));
        });

    bool releasedAny = false;
    for (const Tavrin::ActiveNoteTransform& note : drained) {
        if (note.dropped)
            continue; // nothing was sent for it
        // A trigger's note-on was not recorded for the interface, nor is
        // its release; the splitter never voiced it.
        if (!IsTriggered(note.inputId)) {
            // Ended here: the key's own note-off, should it still come
            // through, is not a second release.
            entry.tracker.MarkReleased(note);
            releasedAny = true;
            RecordEvent(note.outputNote, 0.0, false, EventType::Output, note.outputId, routeId, note.inputNote, 0.0,
                        note.inputId, nullptr, now, note.outputChannel);
        }

        const Port* port = FindSendablePort(ports, note.outputId);
        if (port == nullptr)
            continue;
        if (entry.tracker.ShouldHoldNote(note)) {
            entry.tracker.HandOverNoteTimestamp(note);
            continue;
        }
        // To the group the note-on went to, whatever the port's group is now.
        const Midi::MIDIPacket packet = Midi::MIDIPacket::CreateNote(note.isMidi2, note.outputGroup, kNoteOffStatus,
                                                                     note.outputChannel, note.outputNote, 0.0);
        Midi::DeliverProcessedPacket(*port, entry, note.inputId, note.outputId, packet,
                                     Midi::MIDIPacket::WordCount(packet.MessageType()),
                                     Tavrin::ReleaseTimestampAfter(now, note.timestamp));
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
            return !(route.enabled && HasValidSource(route, ports, pedal.inputId, pedal.inputGroup) &&
                     IsValidOutputOf(route, ports, pedal.outputId));
        });

    for (const Tavrin::ActivePedal& pedal : drained)
        if (!IsTriggered(pedal.inputId))
            entry.tracker.MarkReleased(pedal);
    for (std::size_t i = 0; i < drained.size(); ++i) {
        const Tavrin::ActivePedal& pedal = drained[i];
        // One release per distinct (output, group, output channel,
        // controller), to the group the press went to.
        const auto sameTarget = [&](const Tavrin::ActivePedal& other) {
            return other.outputId == pedal.outputId && other.outputGroup == pedal.outputGroup &&
                   other.outputChannel == pedal.outputChannel && other.controller == pedal.controller;
        };
        if (std::any_of(drained.begin(), drained.begin() + static_cast<std::ptrdiff_t>(i), sameTarget))
            continue;

        const Port* port = FindSendablePort(ports, pedal.outputId);
        const Midi::MIDIPacket packet = Midi::MIDIPacket::CreateControlChange(
            pedal.isMidi2, pedal.outputGroup, pedal.outputChannel, pedal.controller, 0.0);
        if (!IsTriggered(pedal.inputId))
            RecordPlaybackPedal(packet, routeId, pedal.inputId, pedal.outputId, now);

        std::uint64_t pressed = 0;
        for (const Tavrin::ActivePedal& same : drained)
            if (sameTarget(same))
                pressed = std::max(pressed, same.timestamp);
        if (AnyRouteHoldsPedal(pedal)) {
            for (auto& [otherId, other] : g_routeEntries)
                other.tracker.HandOverPedalTimestamp(pedal, pressed);
            continue;
        }
        if (port == nullptr)
            continue;
        Midi::DeliverProcessedPacket(*port, entry, pedal.inputId, pedal.outputId, packet,
                                     Midi::MIDIPacket::WordCount(packet.MessageType()),
                                     Tavrin::ReleaseTimestampAfter(now, pressed));
    }
}

// The voice splitter holds the keys it saw go down. A key let go while its
// route was disabled, or after its input left the route, never reaches it:
// left there, the key would keep a voice and come back as a note-on that no
// key releases. What the splitter's voices sounded is released through the
// state tracker (above) when the route or input goes; here the splitter
// forgets the keys it can no longer see.
void ReleaseSplitterKeys(const Route& route, bool missing, const std::vector<Port>& ports, RouteEntry& entry,
                         std::uint64_t now, BackendSendCallback send)
{
    Tavrin::VoiceSplitterState& splitter = entry.voiceSplitter;
    if (missing || !route.enabled) {
        splitter.notes.clear();
        splitter.assignments.clear();
        return;
    }
    SyncVoiceSplittingMode(route, entry, ports, now, send);
    if (route.voiceSplitting == 0)
        return;
    // Asked per (input, group) the keys came in on, not per key.
    const auto lost = [&](std::uint64_t inputId, std::uint8_t group) {
        return !IsValidInputOf(route, ports, inputId, group);
    };
    const auto& paths = splitter.notes.InputPaths();
    if (std::none_of(paths.begin(), paths.end(),
                     [&](const auto& item) { return lost(item.first.inputId, item.first.group); }))
        return;

    // A key whose input is lost counts as released: the voices are dealt
    // again, so a waiting key may take the freed voice.
    const auto groups = Tavrin::GetVoiceOrderedOutputGroups(route);
    const std::vector<Tavrin::VoiceNote> held(splitter.notes.begin(), splitter.notes.end());
    for (const Tavrin::VoiceNote& note : held) {
        if (!lost(note.inputId, note.inputGroup))
            continue;
        Tavrin::VoiceNote release = note;
        release.sequence = 0;
        release.velocity = 0.0;
        SendSplitVoiceActions(route, entry, ports,
                              Tavrin::AssignSplitVoices(splitter, groups, release, route.voiceSplitting == 2, false,
                                                        Tavrin::GetVoiceMemoryResetMs(),
                                                        static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000)),
                              now, send);
    }
}

// The routes of the last check generation by id.
struct RouteIndex
{
    std::uint64_t generation = 0;
    const std::vector<Route>* routes = nullptr;
    std::unordered_map<std::uint64_t, const Route*> byId;

    const Route* Find(const std::vector<Route>& list, std::uint64_t generation_, std::uint64_t id)
    {
        if (generation != generation_ || routes != &list) {
            generation = generation_;
            routes = &list;
            byId.clear();
            for (const Route& route : list)
                byId.emplace(route.uniqueId, &route); // the first of an id wins, as a search would find it
        }
        const auto found = byId.find(id);
        return found == byId.end() ? nullptr : found->second;
    }
};

RouteIndex g_routeIndex;

} // namespace

namespace Midi
{

std::uint64_t NewOrphanCheckGeneration()
{
    return ++g_lastCheckGeneration;
}

void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, BackendSendCallback send)
{
    ReleaseOrphanedNotes(routes, ports, nowTimestamp, send, NewOrphanCheckGeneration());
}

void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, BackendSendCallback send, std::uint64_t checkGeneration)
{
    for (auto& [entryRouteId, entry] : g_routeEntries) {
        const Route* found = g_routeIndex.Find(routes, checkGeneration, entryRouteId);
        const bool missing = found == nullptr;
        const Route& route = missing ? MissingRoute() : *found;
        if (missing)
            entry.arpeggiators.clear();

        // Releases are recorded under the id of the route the notes were
        // played through, also for a removed route: the piano playback keys
        // its notes and pedal sources by that id, and a stand-in id would
        // leave them sounding there.
        const std::uint64_t routeId = entryRouteId;

        ReleaseArpeggiatorNotes(route, ports, entry, nowTimestamp, send, checkGeneration);
        ReleaseNotes(route, routeId, ports, entry, nowTimestamp, checkGeneration);
        if (!entry.tracker.pedals.empty())
            ReleasePedals(route, routeId, ports, entry, nowTimestamp);
        ReleaseSplitterKeys(route, missing, ports, entry, nowTimestamp, send);
    }
}

} // namespace Midi
