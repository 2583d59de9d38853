/*
 * Takes a packet bound for one output of a route and settles what the receiver gets: a captured,
 * dropped, rewritten or withheld message, or several copies of it. ProcessOutputModifierChain
 * comes first and SendPacketToBackend follows when it returns false. Both lean on the route
 * entry's tracker, where a note-on or pedal press is stored with the target it went out to, so
 * that its release is addressed from that record and not from what the modifiers give now. Pedals
 * are checked over g_routeEntries as a whole, because several routes can hold the same pedal on
 * one output channel.
 */
#include "engine/OutputChain.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/MidiStateTracker.h"
#include "engine/TavrinLua.h"
#include "midi/MidiTime.h"
#include "model/Modifier.h"
#include "model/Route.h"

namespace
{

// Lies above the MIDI note range of 0 to 127, so an event without a note cannot be taken for a
// real key.
constexpr std::uint8_t kNoNote = 255;
constexpr std::uint8_t kResetAllControllers = 121;

bool IsTrackedPedal(std::uint8_t controller)
{
    // Sustain, sostenuto and hold 2 in the MIDI controller list. They keep notes sounding until
    // let go, so their presses are tracked and paired with releases like notes.
    return controller == 64 || controller == 66 || controller == 69;
}

// Null means that the port has no list, which RunChain and HasActiveScale accept. The pointer
// refers into the map itself and holds until that entry is erased.
const std::vector<Tavrin::Modifier>* FindChain(
    const std::unordered_map<std::uint64_t, std::vector<Tavrin::Modifier>>& chains, std::uint64_t portId)
{
    const auto it = chains.find(portId);
    return it == chains.end() ? nullptr : &it->second;
}

// The event as the chains see and change it.
struct ChainEvent
{
    std::uint8_t channel = 0;
    // Stays kNoNote for control changes and channel aftertouch, which name no key.
    std::uint8_t note = kNoNote;
    // The velocity of a note message, 0 for the other kinds. Controller and aftertouch values
    // travel in their own fields below.
    double value = 0.0;
    std::uint8_t controllerNumber = 0;
    double controllerValue = 0.0;
    double aftertouchValue = 0.0;
    bool isControlChange = false;
    bool isAftertouch = false;
    bool isNoteOn = false;
};

// Where a chain stands: the route's own, or the one of an input or output
// port of the route.
struct ChainPlace
{
    const Route& route;
    const char* side = nullptr; // null: the route's own chain; else "input" or "output"
    std::uint64_t portId = 0;
};

// A script that the chain stopped, or that failed, let the message pass
// unchanged: the user is told once per script and kind of failure (the
// script's state remembers which were told), with the route and the
// modifier, and the port whose chain it is.
void WarnScriptStopped(const ChainPlace& place, const Tavrin::Modifier& modifier,
                       const Tavrin::LuaScriptFailureReport& failure)
{
    // Stays empty for the route's own list, so the message then names just the route.
    std::string where;
    if (place.side != nullptr) {
        // The number is the fallback text: it stays when no port in the snapshot has this id.
        // Otherwise the loop replaces it with the quoted custom name, or with the plain name when
        // no custom one is set.
        std::string port = std::to_string(place.portId);
        const BackendPortSnapshot ports = LoadBackendPortSnapshot();
        for (const Port& candidate : *ports)
            if (candidate.uniqueId == place.portId)
                port = "\"" + (candidate.customName.empty() ? candidate.name : candidate.customName) + "\"";
        where = std::string(" (") + place.side + " " + port + ")";
    }
    LogWarning("Lua modifier " + std::to_string(modifier.number) + " of route \"" + place.route.name + "\"" + where +
               " " + Tavrin::DescribeLuaScriptFailure(failure) + "; the messages it could not handle pass unchanged.");
}

// Runs one modifier list; false when a modifier dropped the event.
bool RunChain(const std::vector<Tavrin::Modifier>* chain, bool enabled, ChainEvent& event, unsigned long inputOrder,
              std::uint16_t scaleMask, std::uint8_t scaleRoot, const ChainPlace& place)
{
    // A missing or switched-off list counts as having kept the event, so the caller goes on to the
    // next list.
    if (chain == nullptr || !enabled)
        return true;
    // A null pointer tells the modifier that this event has no such value. The others point into
    // the event, so a change made through them is there for the next modifier.
    std::uint8_t* controllerNumber = event.isControlChange ? &event.controllerNumber : nullptr;
    double* controllerValue = event.isControlChange ? &event.controllerValue : nullptr;
    double* aftertouchValue = event.isAftertouch ? &event.aftertouchValue : nullptr;
    for (const Tavrin::Modifier& modifier : *chain) {
        if (!modifier.active)
            continue;
        // Curves apply only to the kind of value they shape.
        if (modifier.type == Tavrin::ModifierType::Velocity && !event.isNoteOn)
            continue;
        if (modifier.type == Tavrin::ModifierType::Aftertouch && !event.isAftertouch)
            continue;
        if (modifier.type == Tavrin::ModifierType::ControllerCurve && !event.isControlChange)
            continue;
        // Just scripts get a failure report to fill. It is created anew for each modifier, so an
        // earlier failure is not reported again under the next modifier's number.
        const bool script = modifier.type == Tavrin::ModifierType::Lua;
        Tavrin::LuaScriptFailureReport failure;
        // Works on the event in place, so the order of the list matters: each modifier starts from
        // what the one before it left.
        const bool kept = modifier.Apply(event.value, event.note, event.channel, inputOrder, event.isNoteOn,
                                         controllerNumber, controllerValue, aftertouchValue, scaleMask, scaleRoot,
                                         script ? &failure : nullptr);
        if (failure.cause != Tavrin::LuaScriptFailure::None)
            WarnScriptStopped(place, modifier, failure);
        // The first drop ends the list. The modifiers after it do not see the event, and the
        // caller skips the lists still to come.
        if (!kept)
            return false;
    }
    return true;
}

bool HasActiveScale(const std::vector<Tavrin::Modifier>* chain)
{
    if (chain == nullptr)
        return false;
    return std::any_of(chain->begin(), chain->end(), [](const Tavrin::Modifier& modifier) {
        return modifier.active && modifier.type == Tavrin::ModifierType::Scale;
    });
}

// Where the walk over an output's processors starts offering: after the
// producing processor, or at once for the input's own messages (producer
// 0) and for the last note-offs of a processor that has just been removed
// or moved (it no longer sits on this output, and whoever captured its
// notes must still hear them end).
bool StartsPastProducer(const Route& route, std::uint64_t outputId, std::uint64_t producingProcessorId)
{
    if (producingProcessorId == 0)
        return true;
    // True when the producer is not among the processors of this output. With A and B on the
    // output, producer A gives false and the walk has to pass A first; a producer no longer listed
    // there gives true and both are offered the note.
    return std::none_of(route.processors.begin(), route.processors.end(), [&](const Tavrin::Processor& processor) {
        return processor.uniqueId == producingProcessorId && processor.sourcePortId == outputId;
    });
}

// Offers a note of the producer to the processors capturing on this output
// that may hear it, in route order, until `take` returns true (then true). A
// processor never sees its own notes, nor those of processors after it.
template <typename Take>
bool OfferPastProducer(const Route& route, std::uint64_t outputId, std::uint64_t producingProcessorId, Take&& take)
{
    bool pastProducer = StartsPastProducer(route, outputId, producingProcessorId);
    for (const Tavrin::Processor& processor : route.processors) {
        // Skipped before the producer check, so processors on other ports neither take the note
        // nor count in the order.
        if (processor.sourcePortId != outputId)
            continue;
        if (!pastProducer) {
            // The producer itself turns the flag on but is still skipped by the continue. With A,
            // B and C on this output and B producing, A is passed over, B sets the flag, and C is
            // the first to be offered the note.
            pastProducer = processor.uniqueId == producingProcessorId;
            continue;
        }
        if (take(processor))
            return true;
    }
    return false;
}

// Arpeggiator processors that capture on this output. True when one took the
// note-on. (A note's release goes to the runtime that holds it, whatever its
// processor: ReleaseOnCapturePort.)
bool OfferToOutputProcessors(const Route& route, RouteEntry& entry, std::uint64_t outputId,
                             const ArpeggiatorHeldNote& note, const Midi::MIDIPacket& packet, double velocity,
                             std::uint64_t producingProcessorId, std::uint64_t timestamp, BackendSendCallback send)
{
    return OfferPastProducer(route, outputId, producingProcessorId, [&](const Tavrin::Processor& processor) {
        // Tested against the packet as it stands before the modifier lists, since
        // ProcessOutputModifierChain makes this offer ahead of them.
        if (!processor.active || !processor.settings.MatchesNote(packet.Note(), packet.Channel()))
            return false;
        // The copy keeps the input identity of the note, while pitch, channel, velocity and
        // protocol come from the packet that arrived at this output.
        ArpeggiatorHeldNote held = note;
        held.channel = packet.Channel();
        held.note = packet.Note();
        held.velocity = velocity;
        held.isMidi2 = packet.IsMidi2();
        // The match carries outputId as the capture port, the same id that is handed to
        // ReleaseOnCapturePort when the key goes up.
        CaptureArpeggiatorNote(route, entry, ArpeggiatorMatch{&processor, outputId}, held, Midi::SteadyNowMs(),
                               timestamp, send);
        return true;
    });
}

// Looks through the trackers of all routes, because the receiver knows one pedal state per group
// and channel, whichever route pressed it. The probe carries just the four target fields.
bool AnyRouteHoldsPedal(std::uint64_t outputId, std::uint8_t group, std::uint8_t channel, std::uint8_t controller)
{
    Tavrin::ActivePedal probe{};
    probe.outputId = outputId;
    probe.outputGroup = group;
    probe.outputChannel = channel;
    probe.controller = controller;
    for (const auto& [routeId, entry] : g_routeEntries) {
        if (entry.tracker.HasPedalTarget(probe))
            return true;
    }
    return false;
}

// A pedal release of this input: what its presses became is released, each
// output pedal only once no route holds it any more. True when the input had
// tracked presses.
bool ReleaseTrackedPedals(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                          std::uint64_t outputId, const Midi::MIDIPacket& packet, std::uint64_t timestamp,
                          const ArpeggiatorHeldNote& note, BackendSendCallback send, std::uint8_t inputController)
{
    // The presses leave the tracker before anything is sent, so the AnyRouteHoldsPedal check below
    // finds other holders and not these presses. They are matched by input channel and input
    // controller, which stay the same when a modifier starts mapping the pedal elsewhere while it
    // is down.
    const std::vector<Tavrin::ActivePedal> removed =
        entry.tracker.DrainMatching(entry.tracker.pedals, [&](const Tavrin::ActivePedal& pedal) {
            return pedal.inputId == inputId && pedal.inputChannel == note.inputChannel &&
                   pedal.inputController == inputController && pedal.outputId == outputId;
        });
    // The release keeps the value that came in, which the caller has found to be below 64, and
    // does not force it to 0.
    const double value = packet.CCValue();
    for (std::size_t i = 0; i < removed.size(); ++i) {
        const Tavrin::ActivePedal& pedal = removed[i];
        const auto sameTarget = [&](const Tavrin::ActivePedal& other) {
            return other.outputId == pedal.outputId && other.outputGroup == pedal.outputGroup &&
                   other.outputChannel == pedal.outputChannel && other.controller == pedal.controller;
        };
        // Sends one release per target. If the presses went to channel 0, channel 1 and channel 0
        // again with the same group and controller, the third finds the first before it and is
        // skipped, so two targets are handled.
        if (std::any_of(removed.begin(), removed.begin() + static_cast<std::ptrdiff_t>(i), sameTarget))
            continue;
        // The latest press on this target counts: with presses at 100 and 140, the release must be
        // stamped against 140, or it could be ordered before the second press.
        std::uint64_t pressed = 0;
        for (const Tavrin::ActivePedal& same : removed)
            if (sameTarget(same))
                pressed = std::max(pressed, same.timestamp);
        // Someone else still has the pedal down, so no release goes out. The press time is passed
        // on to the trackers, so that the release that finally goes out is stamped after this
        // press too.
        if (AnyRouteHoldsPedal(pedal.outputId, pedal.outputGroup, pedal.outputChannel, pedal.controller)) {
            for (auto& [routeId, other] : g_routeEntries)
                other.tracker.HandOverPedalTimestamp(pedal, pressed);
            continue;
        }
        const std::uint64_t when = Tavrin::ReleaseTimestampAfter(timestamp, pressed);
        // The release goes where the press went, also when the output port's
        // group has changed since.
        const Midi::MIDIPacket release = Midi::MIDIPacket::CreateControlChange(
            pedal.isMidi2, pedal.outputGroup, pedal.outputChannel, pedal.controller, value);
        RecordPlaybackPedal(release, route.uniqueId, inputId, outputId, when);
        // The release is built in the protocol of the press, so its length is taken from its own
        // message type and not from the incoming packet.
        send(output, route, entry, inputId, outputId, release, Midi::MIDIPacket::WordCount(release.MessageType()),
             when);
    }
    // Also true when every release was withheld for another holder; the caller must then not send
    // the original packet either.
    return !removed.empty();
}

} // namespace

void ReleaseArpeggiatorNoteOnOutput(const Port& output, const Route& route, RouteEntry& entry,
                                    std::uint64_t outputId, const ArpeggiatorHeldNote& note, std::uint64_t timestamp,
                                    BackendSendCallback send)
{
    // Taking removes the record, so a second call for the same voice and output finds nothing and
    // sends nothing.
    const std::optional<Tavrin::ActiveNoteTransform> taken = entry.tracker.TakeArpeggiatorNote(note.voice, outputId);
    if (!taken || taken->dropped)
        return; // it never sounded there, or it was released already
    const std::uint64_t when = Tavrin::ReleaseTimestampAfter(timestamp, taken->timestamp);
    const Midi::MIDIPacket release = Midi::MIDIPacket::CreateNote(taken->isMidi2, taken->outputGroup, 0x8,
                                                                  taken->outputChannel, taken->outputNote, 0.0);
    // This note-off passes no modifier list, so there are no stage values to show; the marker is
    // all that is set here.
    NoteStages stages;
    stages.marker = kNoteStageMarkerArpeggiator;
    RecordEvent(taken->outputNote, 0.0, false, EventType::Output, outputId, route.uniqueId, note.note, note.velocity,
                note.inputId, &stages, when, taken->outputChannel);
    send(output, route, entry, note.inputId, outputId, release, Midi::MIDIPacket::WordCount(release.MessageType()),
         when);
}

// The route's own list counts only while its switch is on, and the port lists have no switch,
// which mirrors how ProcessOutputModifierChain runs them.
bool HasActiveScaleModifierOnPath(const Route& route, std::uint64_t inputId, std::uint64_t outputId)
{
    return HasActiveScale(FindChain(route.inputModifiers, inputId)) ||
           (route.modifiersActive && HasActiveScale(&route.modifiers)) ||
           HasActiveScale(FindChain(route.outputModifiers, outputId));
}

bool ProcessOutputModifierChain(const Route& route, RouteEntry& entry, std::uint64_t outputId,
                                const ArpeggiatorHeldNote& note, Midi::MIDIPacket& packet, double velocity,
                                unsigned long inputOrder, std::uint64_t producingProcessorId,
                                std::uint64_t timestamp, double& velocityOut, double& controllerValueOut,
                                double& aftertouchValueOut, NoteStages& stages, BackendSendCallback send)
{
    // The three results are filled before the first return, so the caller has defined values even
    // when a processor takes the packet or the lists are skipped.
    const bool isNote = packet.IsNoteMessage();
    velocityOut = isNote ? velocity : 0.0;
    controllerValueOut = packet.IsControlChange() ? packet.CCValue() : 0.0;
    aftertouchValueOut = packet.IsAftertouch() ? packet.AftertouchValue() : 0.0;

    // A release is tried without looking at route.processors: the processor that captured the key
    // may have been removed, and its runtime must still hear the key go up.
    if (isNote && !packet.StartsNote()) {
        if (ReleaseOnCapturePort(entry, outputId, note))
            return true;
    } else if (isNote && !route.processors.empty() &&
               OfferToOutputProcessors(route, entry, outputId, note, packet, velocity, producingProcessorId,
                                       timestamp, send)) {
        return true;
    }

    // Other messages have nothing the modifiers could change and go on to be sent as they are.
    if (!packet.IsSupportedChannelVoice())
        return false;

    ChainEvent event;
    event.channel = packet.Channel();
    if (isNote)
        event.note = packet.Note();
    else if (packet.IsPolyphonicAftertouch())
        event.note = packet.AftertouchNote();
    event.value = isNote ? velocity : 0.0;
    event.isControlChange = packet.IsControlChange();
    if (event.isControlChange) {
        event.controllerNumber = packet.CCNumber();
        event.controllerValue = packet.CCValue();
    }
    event.isAftertouch = packet.IsAftertouch();
    if (event.isAftertouch)
        event.aftertouchValue = packet.AftertouchValue();
    event.isNoteOn = packet.StartsNote();
    const bool isMidi2 = packet.IsMidi2();

    // The note-off of a note-on that a modifier dropped on this path is
    // dropped too, whatever the modifiers say now; so is the note-off of a
    // note the orphan release has already ended.
    if (isNote && !event.isNoteOn &&
        (entry.tracker.TakeDroppedNote(note.inputNote, note.inputChannel, note.inputId, outputId, isMidi2) ||
         entry.tracker.TakeReleasedNote(note.inputNote, note.inputChannel, note.inputId, outputId, isMidi2)))
        return true;

    // Both values are read once here, so the three lists work with the same scale for this event
    // even if the user changes it meanwhile.
    const std::uint16_t scaleMask = g_globalScalePitchMask.load(std::memory_order_relaxed);
    const std::uint8_t scaleRoot = g_globalScaleRoot.load(std::memory_order_relaxed);

    bool kept = RunChain(FindChain(route.inputModifiers, note.inputId), true, event, inputOrder, scaleMask, scaleRoot,
                         ChainPlace{route, "input", note.inputId});
    if (kept) {
        // Slots 2 and 3 keep note and value as they left the input list and the route list. When a
        // list drops the event, the slots after it stay as the caller passed them.
        stages.stages[2] = {event.note, event.value};
        kept = RunChain(&route.modifiers, route.modifiersActive, event, inputOrder, scaleMask, scaleRoot,
                        ChainPlace{route});
    }
    if (kept) {
        stages.stages[3] = {event.note, event.value};
        kept = RunChain(FindChain(route.outputModifiers, outputId), true, event, inputOrder, scaleMask, scaleRoot,
                        ChainPlace{route, "output", outputId});
    }

    if (!kept) {
        // A note-on is remembered as dropped so that TakeDroppedNote above can swallow its
        // note-off, even if the modifier that dropped it has been switched off by then.
        if (event.isNoteOn) {
            // Keyed by the input note and channel, because event.note and event.channel may have
            // been changed by modifiers that ran before the drop. The output note and channel are
            // 0 since nothing sounded.
            Tavrin::ActiveNoteTransform dropped{-1,       note.inputNote, note.inputChannel, 0,     0, note.inputId,
                                                outputId, isMidi2,        true,              false, 0, note.inputGroup,
                                                0,        note.voice};
            entry.tracker.RecordNote(dropped);
        }
        return true;
    }

    // The channel is written back for each kind of message, while the values below depend on the
    // kind.
    packet.SetChannel(event.channel);
    if (isNote) {
        packet.SetNote(event.note);
        velocityOut = event.value;
        packet.SetVelocity(event.value);
    } else if (event.isControlChange) {
        // The number may differ from the one that came in, which is why SendPacketToBackend is
        // given the input controller separately.
        packet.SetCCNumber(event.controllerNumber);
        controllerValueOut = event.controllerValue;
        packet.SetCCValue(event.controllerValue);
    } else if (event.isAftertouch) {
        if (packet.IsPolyphonicAftertouch())
            packet.SetAftertouchNote(event.note);
        aftertouchValueOut = event.aftertouchValue;
        packet.SetAftertouchValue(event.aftertouchValue);
    }
    return false;
}

// The packet is a copy because a note-off is readdressed here. The identity of a press comes from
// note, inputId and inputController; its target comes from the packet as the modifiers left it.
void SendPacketToBackend(const Port& output, const Route& route, RouteEntry& entry, std::uint64_t inputId,
                         std::uint64_t outputId, Midi::MIDIPacket packet, unsigned long wordCount,
                         std::uint64_t timestamp, const ArpeggiatorHeldNote& note, double velocityAfterChain,
                         const NoteStages& stages, BackendSendCallback send, std::uint8_t inputController,
                         bool scaleFlag)
{
    // Stands before the returns below, so a pedal message that is later withheld from the output
    // is recorded as well.
    RecordPlaybackPedal(packet, route.uniqueId, inputId, outputId, timestamp);
    const bool isMidi2 = packet.IsMidi2();

    if (packet.IsControlChange()) {
        const std::uint8_t controller = packet.CCNumber();
        const std::uint8_t channel = packet.Channel();
        const double value = packet.CCValue();
        const std::uint8_t group = packet.Group();
        if (controller == kResetAllControllers) {
            // Every route's pedals on this output, group and channel are reset
            // by it.
            for (auto& [routeId, other] : g_routeEntries) {
                // With the presses gone from the trackers, a later pedal release does not find
                // them and is not held back on their account. The reset message itself is still
                // sent at the end.
                other.tracker.DrainMatching(other.tracker.pedals, [&](const Tavrin::ActivePedal& pedal) {
                    return pedal.outputId == outputId && pedal.outputGroup == group && pedal.outputChannel == channel;
                });
            }
        } else {
            // By MIDI convention a switch controller is off from 0 to 63 and on from 64. The test
            // covers any controller, since a modifier may have turned a pedal into another one.
            if (value < 64.0) {
                const bool hadPresses = ReleaseTrackedPedals(output, route, entry, inputId, outputId, packet,
                                                             timestamp, note, send, inputController);
                // The stored presses have been dealt with, so a pedal packet ends here. If
                // controller 64 was pressed as 64 and is now mapped to 11, the stored 64 is
                // released and the packet still goes on as controller 11.
                if (hadPresses && IsTrackedPedal(controller))
                    return;
                // The orphan release has already let this pedal go here.
                if (!hadPresses && IsTrackedPedal(inputController) &&
                    entry.tracker.TakeReleasedPedal(inputController, note.inputChannel, inputId, outputId))
                    return;
            }
            if (IsTrackedPedal(controller)) {
                // The press is stored with both sides: the input side finds it again on release,
                // the output side says where that release must go.
                if (value >= 64.0) {
                    entry.tracker.RecordPedal(Tavrin::ActivePedal{inputId, outputId, note.inputChannel, channel,
                                                                  controller, isMidi2, inputController, timestamp,
                                                                  note.inputGroup, group});
                } else if (AnyRouteHoldsPedal(outputId, group, channel, controller)) {
                    return;
                }
            }
        }
    } else if (packet.IsAftertouch()) {
        const bool polyphonic = packet.IsPolyphonicAftertouch();
        // Pressure follows the notes it belongs to. If key 60 went out as note 64 on channel 2,
        // polyphonic pressure for 60 is readdressed to 64 on channel 2; channel pressure goes to
        // the targets of the notes from its input channel.
        const std::vector<Tavrin::ActiveNoteTransform> targets =
            polyphonic ? entry.tracker.NoteTargetsFor(note.inputNote, note.inputChannel, inputId, outputId, isMidi2)
                       : entry.tracker.ChannelTargetsFor(note.inputChannel, inputId, outputId, isMidi2);
        // With no tracked note, the packet falls through to the send at the end, addressed as the
        // modifier lists left it.
        if (!targets.empty()) {
            for (const Tavrin::ActiveNoteTransform& target : targets) {
                Midi::MIDIPacket copy = packet;
                if (polyphonic)
                    copy.SetAftertouchNote(target.outputNote);
                copy.SetChannel(target.outputChannel);
                copy.SetGroup(target.outputGroup);
                send(output, route, entry, inputId, outputId, copy, wordCount, timestamp);
            }
            return;
        }
    } else if (packet.IsNoteMessage()) {
        const bool isNoteOn = packet.StartsNote();
        bool holdBack = false;
        if (isNoteOn) {
            // Stored before the send, with the note, channel and group it goes out with, so the
            // later note-off can be addressed from the record.
            entry.tracker.RecordNote(Tavrin::ActiveNoteTransform{-1, note.inputNote, note.inputChannel, packet.Note(),
                                                                 packet.Channel(), inputId, outputId, isMidi2, false,
                                                                 scaleFlag, timestamp, note.inputGroup,
                                                                 packet.Group(), note.voice});
        } else if (const auto taken =
                       entry.tracker.TakeNote(note.inputNote, note.inputChannel, -1, inputId, outputId, isMidi2)) {
            // Another key still sounds the same (snapped) output note: the
            // receiver keeps it, but the piano counts each press, so the
            // release is still recorded.
            holdBack = entry.tracker.ShouldHoldNote(*taken);
            // The key still holding this note inherits the press time, so that its release is
            // stamped after this press as well.
            if (holdBack)
                entry.tracker.HandOverNoteTimestamp(*taken);
            // The recorded target replaces what the lists made of the note-off. If key 61 was
            // snapped to 60 and a changed scale now gives 62, the release still goes to 60.
            // Without a record the packet keeps the address the lists gave it.
            packet.SetNote(taken->outputNote);
            packet.SetChannel(taken->outputChannel);
            packet.SetGroup(taken->outputGroup);
            // Moved before RecordEvent and the send, so the recorded release and the one sent
            // carry the same time.
            timestamp = Tavrin::ReleaseTimestampAfter(timestamp, taken->timestamp);
        }
        RecordEvent(packet.Note(), velocityAfterChain, isNoteOn, EventType::Output, outputId, route.uniqueId, note.note,
                    note.velocity, note.inputId, &stages, timestamp, packet.Channel());
        if (holdBack)
            return;
    }

    send(output, route, entry, inputId, outputId, packet, wordCount, timestamp);
}
