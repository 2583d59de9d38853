#include "engine/InputDispatch.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "engine/ActivityRecording.h"
#include "engine/Arpeggiator.h"
#include "engine/ArpeggiatorRuntime.h"
#include "engine/BackendWorker.h"
#include "engine/MidiStateTracker.h"
#include "engine/OutputChain.h"
#include "engine/TavrinLua.h"
#include "engine/VoiceSplitter.h"
#include "midi/MidiTime.h"
#include "model/RemoteControl.h"
#include "model/Route.h"

std::vector<PendingRemoteProgramChange> g_pendingRemoteProgramChanges;
std::mutex g_pendingRemoteProgramChangesMutex;

namespace
{

constexpr std::uint8_t kAnyGroup = 255;
constexpr std::uint8_t kNoNote = 255;

bool Contains(const std::vector<std::uint64_t>& ids, std::uint64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool GroupMatches(const Port& port, const Midi::MIDIPacket& packet)
{
    return port.group == kAnyGroup || port.group == packet.Group();
}

// An input port that carries this source and accepts this group.
bool IsMatchingInput(const Port& port, std::uint64_t sourceId, const Midi::MIDIPacket& packet)
{
    return port.available && port.enabled && Tavrin::IsInputDirection(port.direction) && port.endpointHash == sourceId &&
           GroupMatches(port, packet);
}

const Port* FindPort(const std::vector<Port>& ports, std::uint64_t portId)
{
    for (const Port& port : ports) {
        if (port.uniqueId == portId)
            return &port;
    }
    return nullptr;
}

const Port* FindMatchingInput(const std::vector<Port>& ports, std::uint64_t portId, std::uint64_t sourceId,
                              const Midi::MIDIPacket& packet)
{
    const Port* port = FindPort(ports, portId);
    return port != nullptr && IsMatchingInput(*port, sourceId, packet) ? port : nullptr;
}

const Port* FindOutput(const std::vector<Port>& ports, std::uint64_t portId)
{
    const Port* port = FindPort(ports, portId);
    return port != nullptr && port->available && port->enabled && Tavrin::IsOutputDirection(port->direction) ? port : nullptr;
}

void ApplyPortGroup(const Port& port, Midi::MIDIPacket& packet)
{
    if (port.group != kAnyGroup)
        packet.SetGroup(static_cast<std::uint8_t>(port.group & 0xFu));
}

std::uint64_t SteadyNowWholeMs()
{
    return static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
}

std::uint8_t StatusByte(const Midi::MIDIPacket& packet)
{
    return static_cast<std::uint8_t>((packet.words[0] >> 16) & 0xFFu);
}

bool IsClockMessage(const Midi::MIDIPacket& packet)
{
    if (packet.MessageType() != 1)
        return false;
    const std::uint8_t status = StatusByte(packet);
    return status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC;
}

// What the dispatch knows of a packet for one (route, input port) pair.
struct InputValues
{
    std::uint8_t group = 0;
    std::uint8_t note = kNoNote;
    std::uint8_t channel = 0;
    std::uint8_t controllerNumber = 0;
    double controllerValue = 0.0;
    bool isControlChange = false;
    bool isAftertouch = false;
    bool isPolyphonicAftertouch = false;
    double aftertouchValue = 0.0;
    bool isNote = false;
    bool isNoteOn = false;
    double velocity = 0.0;
};

InputValues ReadInputValues(const Midi::MIDIPacket& packet)
{
    InputValues values;
    values.group = packet.Group();
    if (!packet.IsSupportedChannelVoice())
        return values;
    values.channel = packet.Channel();
    if (packet.IsNoteMessage()) {
        values.isNote = true;
        values.note = packet.Note();
        values.velocity = packet.Velocity();
        values.isNoteOn = packet.StartsNote();
    } else if (packet.IsControlChange()) {
        values.isControlChange = true;
        values.controllerNumber = packet.CCNumber();
        values.controllerValue = packet.CCValue();
    } else if (packet.IsAftertouch()) {
        values.isAftertouch = true;
        values.isPolyphonicAftertouch = packet.IsPolyphonicAftertouch();
        if (values.isPolyphonicAftertouch)
            values.note = packet.AftertouchNote();
        values.aftertouchValue = packet.AftertouchValue();
    }
    return values;
}

// Everything the output step needs of the current (route, input) pair.
struct InputContext
{
    const Route& route;
    RouteEntry& entry;
    const std::vector<Port>& ports;
    std::uint64_t inputPortId;
    unsigned long inputOrder;
    const InputValues& values;
    std::uint64_t timestamp;
    BackendSendCallback send;
    // The whole system exclusive message the packet begins, or null.
    const std::vector<std::uint32_t>* sysEx = nullptr;
};

// Every packet of a system exclusive message to one output, in order.
void SendSysExMessage(const InputContext& context, const Port& port, std::uint64_t inputId, std::uint64_t outputId)
{
    const std::vector<std::uint32_t>& words = *context.sysEx;
    for (std::size_t at = 0; at + 2 <= words.size(); at += 2) {
        Midi::MIDIPacket piece;
        piece.words[0] = words[at];
        piece.words[1] = words[at + 1];
        ApplyPortGroup(port, piece);
        context.send(port, context.route, context.entry, inputId, outputId, piece, 2, context.timestamp);
    }
}

void RunOutputStep(const InputContext& context, std::uint64_t inputId, unsigned long inputOrder,
                   std::uint64_t outputId, Midi::MIDIPacket packet, unsigned long wordCount, std::uint8_t inputGroup)
{
    const Route& route = context.route;
    if (Contains(route.mutedOutputs, outputId) && !IsMuteReleasePacket(packet))
        return;
    // A disabled output takes nothing, releases included: what it sounded
    // when it was switched off got its releases from the orphan release
    // then, and a key's own note-off or pedal-up would be a second one.
    const Port* port = FindOutput(context.ports, outputId);

    ArpeggiatorHeldNote note;
    note.inputId = inputId;
    note.inputOrder = inputOrder;
    note.inputChannel = context.values.channel;
    note.inputNote = context.values.note;
    note.inputGroup = inputGroup;
    const bool isNote = packet.IsNoteMessage();
    if (isNote) {
        note.inputChannel = note.channel = packet.Channel();
        note.inputNote = note.note = packet.Note();
        note.velocity = packet.Velocity();
        note.isMidi2 = packet.IsMidi2();
    }

    if (port == nullptr) {
        // The device is gone or switched off, but an arpeggiator that took
        // the key on this output must still hear it go up, or it plays on
        // once the output is back.
        if (isNote && IsMuteReleasePacket(packet))
            ReleaseOnCapturePort(context.entry, outputId, note);
        return;
    }

    NoteStages stages{};
    double velocityOut = 0.0;
    double controllerValueOut = 0.0;
    double aftertouchValueOut = 0.0;
    if (ProcessOutputModifierChain(route, context.entry, outputId, note, packet, isNote ? note.velocity : 0.0,
                                   inputOrder, 0, context.timestamp, velocityOut, controllerValueOut,
                                   aftertouchValueOut, stages, context.send))
        return;

    // The packet decides what is recorded, not the input: the note-offs that
    // end voice splitting ride on whatever message came in next, and they are
    // no controller or aftertouch events.
    const InputValues& values = context.values;
    if (packet.IsControlChange()) {
        RecordControlChangeEvent(values.controllerNumber, values.channel, values.controllerValue, controllerValueOut,
                                 context.inputPortId, route.uniqueId);
    } else if (packet.IsAftertouch()) {
        RecordAftertouchEvent(values.note, values.channel, values.isPolyphonicAftertouch, values.aftertouchValue,
                              aftertouchValueOut, context.inputPortId, route.uniqueId);
    }

    // (The voice splitter's note-offs may ride on the message: only the
    // message itself is the system exclusive one.)
    if (context.sysEx != nullptr && packet.MessageType() == 3) {
        SendSysExMessage(context, *port, inputId, outputId);
        return;
    }
    ApplyPortGroup(*port, packet);
    const bool scaleFlag = HasActiveScaleModifierOnPath(route, note.inputId, outputId);
    SendPacketToBackend(*port, route, context.entry, inputId, outputId, packet, wordCount, context.timestamp, note,
                        velocityOut, stages, context.send, values.controllerNumber, scaleFlag);
}

// A note action of the voice splitter becomes a note message to its output.
void SendVoiceAction(const InputContext& context, const Tavrin::VoiceAction& action)
{
    const Tavrin::VoiceNote& voiceNote = action.note;
    const Midi::MIDIPacket packet = Midi::MIDIPacket::CreateNote(
        voiceNote.isMidi2, 0, action.isNoteOn ? 0x9 : 0x8, voiceNote.channel, voiceNote.note,
        action.isNoteOn ? voiceNote.velocity : voiceNote.releaseVelocity);

    // The note keeps the input it came in on, also when that input has left
    // the route since: the state tracker files what the action sounds under
    // that input, so its release follows the input (the orphan release of a
    // lost input finds it) and never some other key's note-off. Only the
    // order, which scripts see, falls back to the current input's.
    const std::uint64_t inputId = voiceNote.inputId;
    unsigned long inputOrder = context.inputOrder;
    const auto& inputs = context.route.inputs;
    const auto position = std::find(inputs.begin(), inputs.end(), voiceNote.inputId);
    if (position != inputs.end())
        inputOrder = static_cast<unsigned long>(position - inputs.begin()) + 1;
    RunOutputStep(context, inputId, inputOrder, action.outputId, packet,
                  Midi::MIDIPacket::WordCount(packet.MessageType()), voiceNote.inputGroup);
}

void SendVoiceActions(const InputContext& context, const std::vector<Tavrin::VoiceAction>& actions)
{
    for (const Tavrin::VoiceAction& action : actions)
        SendVoiceAction(context, action);
}

// Clock messages reach only the routes whose clock input carries them; they
// drive the route clock and pass on, unmodified and untracked, to the
// route's unmuted outputs.
void DispatchClockMessage(std::uint64_t inputId, const Midi::MIDIPacket& packet, std::uint64_t timestamp,
                          double steadyMs, std::uint64_t routeId, BackendSendCallback send,
                          const std::vector<Port>& ports)
{
    const BackendRouteSnapshot routes = LoadBackendRouteSnapshot();
    const std::uint8_t status = StatusByte(packet);
    for (const Route& route : *routes) {
        if (routeId != kBackendNoId && route.uniqueId != routeId)
            continue;
        if (route.clockInputPortId == kBackendNoId)
            continue;
        if (FindMatchingInput(ports, route.clockInputPortId, inputId, packet) == nullptr)
            continue;
        RouteEntry& entry = GetRouteEntry(route.uniqueId);

        if (!route.enabled) {
            for (ArpeggiatorRuntime& runtime : entry.arpeggiators)
                ReleaseArpeggiatorVoice(route, entry, runtime, timestamp, send);
            entry.arpeggiators.clear();
            continue;
        }

        SwitchRouteClockSource(entry, route.clockInputPortId);
        switch (status) {
        case 0xFA:
        case 0xFB:
            entry.beatStartMs = SteadyNowWholeMs();
            entry.pulsesInBeat = 0;
            entry.lastPulseMs = 0.0;
            entry.transportStopped = false;
            if (status == 0xFA) {
                entry.pulseCount = -1;
                RewindArpeggiatorsOnTransport(route, entry, true, steadyMs, timestamp, send);
            }
            break;
        case 0xF8:
            TrackRouteClockPulse(entry, steadyMs);
            ProcessArpeggiatorClockPulse(route, entry, steadyMs, send);
            break;
        case 0xFC:
            entry.beatStartMs = 0;
            entry.pulsesInBeat = 0;
            RewindArpeggiatorsOnTransport(route, entry, false, steadyMs, timestamp, send);
            break;
        default:
            break;
        }

        for (const std::uint64_t outputId : route.outputs) {
            if (Contains(route.mutedOutputs, outputId))
                continue;
            const Port* port = FindOutput(ports, outputId);
            if (port == nullptr)
                continue;
            Midi::MIDIPacket copy = packet;
            ApplyPortGroup(*port, copy);
            send(*port, route, entry, route.clockInputPortId, outputId, copy, 1, timestamp);
        }
    }
}

void HandleRemoteControl(std::uint64_t inputId, const Midi::MIDIPacket& packet, const std::vector<Port>& ports)
{
    if (packet.IsProgramChange()) {
        const std::uint8_t program = packet.ProgramChangeNumber();
        std::lock_guard lock(g_pendingRemoteProgramChangesMutex);
        for (const Port& port : ports) {
            if (!IsMatchingInput(port, inputId, packet))
                continue;
            // The tick lets the newest matching change win, so a full list
            // gives up its oldest record, never the one just received.
            if (g_pendingRemoteProgramChanges.size() >= kMaxPendingRemoteProgramChanges)
                g_pendingRemoteProgramChanges.erase(g_pendingRemoteProgramChanges.begin());
            g_pendingRemoteProgramChanges.push_back({port.uniqueId, program});
        }
        return;
    }
    if (packet.IsControlChange()) {
        const std::int32_t controller = packet.CCNumber();
        for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
            if (g_remoteMacroCCNumbers[slot].load(std::memory_order_relaxed) != controller)
                continue;
            const std::uint64_t portId = g_remoteMacroPortIds[slot].load(std::memory_order_relaxed);
            if (FindMatchingInput(ports, portId, inputId, packet) == nullptr)
                continue;
            Tavrin::SetLuaMacroValue(slot, packet.CCValue());
        }
    }
}

void RecordInputNote(std::uint64_t inputId, const Midi::MIDIPacket& packet, const std::vector<Port>& ports)
{
    for (const Port& port : ports) {
        if (!IsMatchingInput(port, inputId, packet))
            continue;
        RecordEvent(packet.Note(), packet.Velocity(), packet.StartsNote(), EventType::Input, port.uniqueId,
                    kBackendNoId, 0, 0.0, kBackendNoId, nullptr, 0, 0);
        return;
    }
}

// True when an arpeggiator processor on this input took the note-on.
bool CaptureOnInput(const Route& route, RouteEntry& entry, std::uint64_t inputPortId, unsigned long inputOrder,
                    const InputValues& values, const Midi::MIDIPacket& packet, double steadyMs,
                    std::uint64_t timestamp, BackendSendCallback send)
{
    for (const Tavrin::Processor& processor : route.processors) {
        if (!processor.active || processor.sourcePortId != inputPortId)
            continue;
        if (!processor.settings.MatchesNote(packet.Note(), packet.Channel()))
            continue;
        ArpeggiatorHeldNote note;
        note.inputId = inputPortId;
        note.inputOrder = inputOrder;
        note.inputChannel = values.channel;
        note.inputNote = values.note;
        note.channel = packet.Channel();
        note.note = packet.Note();
        note.velocity = values.velocity;
        note.isMidi2 = packet.IsMidi2();
        note.inputGroup = values.group;
        CaptureArpeggiatorNote(route, entry, ArpeggiatorMatch{&processor, inputPortId}, note, steadyMs, timestamp,
                               send);
        return true;
    }
    return false;
}

// True when an arpeggiator of this input held the key and took its note-off.
// Only what a runtime holds now counts: a key it let go, which still plays
// until its next step, is no longer its own, and a later press of that key
// that it did not take (it was switched off, say) must reach the outputs and
// the splitter with its release. Whether the processor is still on does not
// matter: the runtime took the key and must hear it go up.
bool ReleaseOnInput(RouteEntry& entry, std::uint64_t inputPortId, const InputValues& values)
{
    ArpeggiatorHeldNote key;
    key.inputId = inputPortId;
    key.inputChannel = values.channel;
    key.inputNote = values.note;
    return ReleaseOnCapturePort(entry, inputPortId, key);
}

// A trigger may start a drone or a looper: no note-off follows it. What it
// leaves sounding (a note, or a pedal held down) is filed in the route's state
// tracker under no input, so that it ends like any other sounding note when
// the route or the output goes away or is switched off.
void TrackRouteTrigger(RouteEntry& entry, std::uint64_t outputPortId, const Midi::MIDIPacket& packet)
{
    Tavrin::MidiStateTracker& tracker = entry.tracker;
    const bool isMidi2 = packet.IsMidi2();
    const std::uint8_t group = packet.Group();
    if (packet.IsNoteMessage()) {
        const std::uint8_t note = packet.Note();
        const std::uint8_t channel = packet.Channel();
        if (packet.StartsNote())
            tracker.RecordNote(Tavrin::ActiveNoteTransform{-1,    note,  channel,        note,          channel,
                                                           kBackendNoId, outputPortId, isMidi2, false, false,
                                                           0,     group, group});
        else
            tracker.TakeNote(note, channel, -1, kBackendNoId, outputPortId, isMidi2);
        return;
    }
    if (!packet.IsControlChange())
        return;
    const std::uint8_t controller = packet.CCNumber();
    if (controller != 64 && controller != 66 && controller != 69)
        return;
    const Tavrin::ActivePedal pedal{kBackendNoId, outputPortId, packet.Channel(), packet.Channel(), controller,
                                    isMidi2,      controller,   0,                group,            group};
    if (packet.CCValue() >= 64.0)
        tracker.RecordPedal(pedal);
    else
        Tavrin::MidiStateTracker::DrainMatching(tracker.pedals, [&](const Tavrin::ActivePedal& held) {
            return held.inputId == kBackendNoId && held.outputId == outputPortId && held.outputGroup == group &&
                   held.outputChannel == pedal.outputChannel && held.controller == controller;
        });
}

void DispatchToRoute(const Route& route, std::uint64_t inputId, const Midi::MIDIPacket& packet,
                     unsigned long wordCount, std::uint64_t timestamp, double steadyMs, BackendSendCallback send,
                     const std::vector<Port>& ports, const std::vector<std::uint32_t>* sysEx)
{
    RouteEntry& entry = GetRouteEntry(route.uniqueId);
    SyncVoiceSplittingMode(route, entry, ports, timestamp, send);
    for (std::size_t position = 0; position < route.inputs.size(); ++position) {
        const std::uint64_t inputPortId = route.inputs[position];
        const unsigned long inputOrder = static_cast<unsigned long>(position) + 1;
        if (FindMatchingInput(ports, inputPortId, inputId, packet) == nullptr)
            continue;
        if (Contains(route.mutedInputs, inputPortId) && !IsMuteReleasePacket(packet))
            continue;

        const Midi::MIDIPacket copy = packet;
        const InputValues values = ReadInputValues(copy);
        const InputContext context{route, entry, ports, inputPortId, inputOrder, values, timestamp, send, sysEx};

        if (values.isNoteOn) {
            if (CaptureOnInput(route, entry, inputPortId, inputOrder, values, copy, steadyMs, timestamp, send))
                continue;
        } else if (values.isNote) {
            if (ReleaseOnInput(entry, inputPortId, values))
                continue;
        }

        if (values.isNote && route.voiceSplitting != 0) {
            const std::uint64_t sequence = values.isNoteOn ? entry.noteSequence++ : 0;
            Tavrin::VoiceNote note;
            note.sequence = sequence;
            note.inputId = inputPortId;
            note.inputChannel = values.channel;
            note.inputNote = values.note;
            note.channel = copy.Channel();
            note.note = copy.Note();
            note.velocity = values.velocity;
            note.releaseVelocity = values.isNoteOn ? 0.0 : values.velocity;
            note.isMidi2 = copy.IsMidi2();
            note.inputGroup = values.group;
            const auto groups = Tavrin::GetVoiceOrderedOutputGroups(route);
            SendVoiceActions(context, Tavrin::AssignSplitVoices(entry.voiceSplitter, groups, note,
                                                                route.voiceSplitting == 2, values.isNoteOn,
                                                                Tavrin::GetVoiceMemoryResetMs(), SteadyNowWholeMs()));
            continue;
        }

        if (route.voiceSplitting == 0)
            SendVoiceActions(context, Tavrin::ClearVoiceSplitting(entry.voiceSplitter));
        for (const std::uint64_t outputId : route.outputs)
            RunOutputStep(context, inputPortId, inputOrder, outputId, copy, wordCount, values.group);
    }
}

// A received message from an endpoint of its source that has gone since:
// the port list shows the source under a later incarnation. What that
// endpoint started was released when the worker took up the list, and its
// keys' note-offs are lost; a note-on of it taken now would sound for good.
bool FromFormerIncarnation(const BackendCommand& command, const std::vector<Port>& ports)
{
    if (command.incarnation == 0)
        return false;
    return std::any_of(ports.begin(), ports.end(), [&](const Port& port) {
        return port.endpointHash == command.inputId && Tavrin::IsInputDirection(port.direction) &&
               port.incarnation > command.incarnation;
    });
}

} // namespace

bool IsMuteReleasePacket(const Midi::MIDIPacket& packet)
{
    if (packet.IsNoteMessage())
        return !packet.StartsNote();
    if (packet.IsAftertouch())
        return packet.AftertouchValue() <= 0.0;
    if (packet.IsControlChange()) {
        const std::uint8_t controller = packet.CCNumber();
        return (controller == 64 || controller == 66 || controller == 69) && packet.CCValue() < 64.0;
    }
    return false;
}

void SendSplitVoiceActions(const Route& route, RouteEntry& entry, const std::vector<Port>& ports,
                           const std::vector<Tavrin::VoiceAction>& actions, std::uint64_t timestamp,
                           BackendSendCallback send)
{
    // No message is being passed on: each action stands for itself, with the
    // input its note came in on.
    const InputValues none;
    for (const Tavrin::VoiceAction& action : actions) {
        const InputContext context{route, entry, ports, action.note.inputId, 0, none, timestamp, send, nullptr};
        SendVoiceAction(context, action);
    }
}

void SyncVoiceSplittingMode(const Route& route, RouteEntry& entry, const std::vector<Port>& ports,
                            std::uint64_t timestamp, BackendSendCallback send)
{
    if (route.voiceSplitting == entry.voiceSplittingMode)
        return;
    entry.voiceSplittingMode = route.voiceSplitting;
    SendSplitVoiceActions(route, entry, ports, Tavrin::ClearVoiceSplitting(entry.voiceSplitter), timestamp, send);
}

void ProcessMidiPacketNow(std::uint64_t inputId, Midi::MIDIPacket packet, unsigned long wordCount,
                          std::uint64_t timestamp, double steadyMs, std::uint64_t routeId, bool fromDevice,
                          BackendSendCallback send, const std::vector<std::uint32_t>* sysEx)
{
    if (send == nullptr)
        return;
    if (packet.IsSupportedChannelVoice() && wordCount != Midi::MIDIPacket::WordCount(packet.MessageType()))
        return;

    const BackendPortSnapshot portSnapshot = LoadBackendPortSnapshot();
    const std::vector<Port>& ports = *portSnapshot;

    if (IsClockMessage(packet)) {
        if (wordCount == 1)
            DispatchClockMessage(inputId, packet, timestamp, steadyMs, routeId, send, ports);
        return;
    }

    const BackendRouteSnapshot routes = LoadBackendRouteSnapshot();
    if (routeId == kBackendNoId)
        HandleRemoteControl(inputId, packet, ports);
    if (fromDevice && packet.IsNoteMessage())
        RecordInputNote(inputId, packet, ports);

    for (const Route& route : *routes) {
        if (routeId != kBackendNoId && route.uniqueId != routeId)
            continue;
        if (!route.enabled)
            continue;
        DispatchToRoute(route, inputId, packet, wordCount, timestamp, steadyMs, send, ports, sysEx);
    }
}

void SendRouteTriggerNow(const Route& route, std::uint64_t outputPortId, Midi::MIDIPacket packet)
{
    if (!Contains(route.outputs, outputPortId))
        return;
    const BackendPortSnapshot ports = LoadBackendPortSnapshot();
    const Port* port = FindOutput(*ports, outputPortId);
    if (port == nullptr)
        return;
    ApplyPortGroup(*port, packet);
    RouteEntry& entry = GetRouteEntry(route.uniqueId);
    Midi::DeliverProcessedPacket(*port, entry, kBackendNoId, outputPortId, packet,
                                 Midi::MIDIPacket::WordCount(packet.MessageType()), 0);
    TrackRouteTrigger(entry, outputPortId, packet);
}

void StopProcessorArpeggiatorsNow(const Route& route, std::uint64_t processorId)
{
    RouteEntry& entry = GetRouteEntry(route.uniqueId);
    for (auto it = entry.arpeggiators.begin(); it != entry.arpeggiators.end();) {
        if (it->processorId != processorId) {
            ++it;
            continue;
        }
        const std::uint64_t now = Midi::GetMidiTimestampForSteadyTimeMs(Midi::SteadyNowMs());
        ReleaseArpeggiatorVoice(route, entry, *it, now, &Midi::SendBackendProcessedPacket);
        ReleaseArpeggiatorLanePedals(route, entry, *it, now, &Midi::SendBackendProcessedPacket);
        it = entry.arpeggiators.erase(it);
    }
}

namespace Midi
{

bool ProcessNextBackendCommand(bool signalTaken)
{
    if (!signalTaken && !g_backendCommandSignal.TryTake())
        return false;
    // Taken into the thread's one command rather than a new one each time:
    // a command's route is built and destroyed only for the kinds that carry
    // one. (Moving a placeholder-route command leaves the route alone.)
    thread_local BackendCommand command;
    if (!g_backendCommands.TryDequeue(command))
        return false;
    g_backendQueueOverflowReported.store(false, std::memory_order_release);

    // The command sees one route list and one port list throughout, and
    // whatever an edit since the last command cut off is released first.
    const BackendSnapshotPin pin;
    CatchUpOrphanRelease();

    switch (command.kind) {
    case kBackendCommandProcessPacket:
        if (command.send != nullptr && !FromFormerIncarnation(command, *LoadBackendPortSnapshot()))
            ProcessMidiPacketNow(command.inputId, command.packet, static_cast<unsigned long>(command.wordCount),
                                 command.timestamp, command.steadyMs, command.routeId, command.fromDevice,
                                 command.send, command.sysEx.get());
        // The thread's command outlives this one: the message goes now.
        command.sysEx.reset();
        break;
    case kBackendCommandSendTrigger:
        SendRouteTriggerNow(command.route, command.outputPortId, command.packet);
        break;
    case kBackendCommandStopProcessor:
        StopProcessorArpeggiatorsNow(command.route, command.processorId);
        break;
    default:
        // Kind 3 only woke the worker; unknown kinds are ignored.
        break;
    }
    return true;
}

void SendRouteTrigger(const Route& route, std::uint64_t outputPortId, MIDIPacket packet)
{
    BackendCommand command;
    command.kind = kBackendCommandSendTrigger;
    command.route = route;
    command.outputPortId = outputPortId;
    command.packet = packet;
    EnqueueBackendCommand(std::move(command));
}

} // namespace Midi

void FireRouteTriggers(const Route& route)
{
    for (const RouteTrigger& trigger : route.triggers) {
        if (trigger.when != RouteTriggerWhen::PresetLoad)
            continue;
        const std::vector<std::uint64_t> targets =
            trigger.outputPortId != kBackendNoId ? std::vector<std::uint64_t>{trigger.outputPortId} : route.outputs;

        std::array<std::uint8_t, 3> bytes{};
        std::size_t length = 0;
        switch (trigger.message) {
        case RouteTriggerMessage::NoteOn:
            bytes = {0x90, std::min<std::uint8_t>(trigger.note, 127), std::min<std::uint8_t>(trigger.velocity, 127)};
            length = 3;
            break;
        case RouteTriggerMessage::ControlChange:
            bytes = {0xB0, std::min<std::uint8_t>(trigger.controller, 127), std::min<std::uint8_t>(trigger.value, 127)};
            length = 3;
            break;
        case RouteTriggerMessage::ProgramChange:
            bytes = {0xC0, std::min<std::uint8_t>(trigger.program, 127), 0};
            length = 2;
            break;
        default:
            continue;
        }
        Midi::MIDIPacket packet;
        if (!Midi::MIDIPacket::TryFromMidi1(std::span<const std::uint8_t>(bytes.data(), length), packet))
            continue;
        for (const std::uint64_t target : targets)
            Midi::SendRouteTrigger(route, target, packet);
    }
}

namespace InputDispatch
{

void ResetForTesting()
{
    std::lock_guard lock(g_pendingRemoteProgramChangesMutex);
    g_pendingRemoteProgramChanges.clear();
}

} // namespace InputDispatch
