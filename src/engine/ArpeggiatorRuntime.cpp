// The arpeggiator runtime: the held notes of each (processor, capture port),
// starting and stopping the pattern, releasing sounding notes and sending the
// arpeggiator's messages through the output chain. Worker thread only.

#include "engine/ArpeggiatorRuntime.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/ArpeggiatorSteps.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/OutputChain.h"
#include "engine/RouteClock.h"
#include "midi/MidiTime.h"
#include "model/Route.h"

namespace
{

// Counts the runtimes started by a capture; read by the worker pass.
std::uint64_t g_arpeggiatorCaptureStarts = 0;

// The number of the next note an arpeggiator plays (never 0, which marks a
// key).
std::uint64_t g_nextArpeggiatorVoice = 1;

bool SameIdentity(const ArpeggiatorHeldNote& note, std::uint64_t inputId, std::uint8_t inputChannel,
                  std::uint8_t inputNote, std::uint64_t voice)
{
    return note.inputId == inputId && note.inputChannel == inputChannel && note.inputNote == inputNote &&
           note.voice == voice;
}

// The set the next step plays.
const std::vector<ArpeggiatorHeldNote>& CurrentHeldNotes(const ArpeggiatorRuntime& runtime)
{
    return runtime.nextHeldNotesValid ? runtime.nextHeldNotes : runtime.heldNotes;
}

bool Contains(const std::vector<std::uint64_t>& ids, std::uint64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Keeps the note cursor inside the held notes of an idle runtime.
void WrapIdleCursor(ArpeggiatorRuntime& runtime)
{
    if (!runtime.running && !runtime.heldNotes.empty())
        runtime.pattern.noteCursor %= runtime.heldNotes.size();
}

// Step 1 of a start (and of a stop or rewind): back to the start of the
// pattern, keeping the random state, the sounding flag, the held and the
// active notes.
void ResetForNewPattern(ArpeggiatorRuntime& runtime)
{
    Tavrin::ResetArpeggiatorPatternState(runtime.pattern);
    runtime.startPhaseUnits = 0.0;
    runtime.stepCounter = 0;
    runtime.clockUnits = 0.0;
    runtime.waitingForClock = false;
}

} // namespace

bool Tavrin::ArpeggiatorSettings::MatchesNote(std::uint8_t note, std::uint8_t channel) const
{
    return keyMask.Passes(note) && channel <= 15 && ((channelMask >> channel) & 1u) != 0;
}

std::uint64_t GetArpeggiatorRuntimeSeed(std::uint64_t processorId, std::uint64_t sourcePortId)
{
    const std::uint64_t p = processorId;
    const std::uint64_t seed = p ^ (sourcePortId + 0x9e3779b97f4a7c15ull + (p << 6) + (p >> 2));
    return seed == 0 ? 0xa0761d6478bd642full : seed;
}

void SortArpeggiatorHeldNotes(std::vector<ArpeggiatorHeldNote>& notes)
{
    std::stable_sort(notes.begin(), notes.end(), [](const ArpeggiatorHeldNote& a, const ArpeggiatorHeldNote& b) {
        return std::tie(a.note, a.inputId, a.inputChannel, a.inputNote) <
               std::tie(b.note, b.inputId, b.inputChannel, b.inputNote);
    });
}

ArpeggiatorRuntime& GetArpeggiatorRuntime(RouteEntry& entry, const ArpeggiatorMatch& match)
{
    const std::uint64_t processorId = match.processor->uniqueId;
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators) {
        if (runtime.processorId == processorId && runtime.sourcePortId == match.sourcePortId)
            return runtime;
    }
    ArpeggiatorRuntime& runtime = entry.arpeggiators.emplace_back();
    runtime.processorId = processorId;
    runtime.sourcePortId = match.sourcePortId;
    runtime.pattern.ccLastSent.fill(~0u);
    runtime.pattern.randomState = GetArpeggiatorRuntimeSeed(processorId, match.sourcePortId);
    return runtime;
}

void CaptureArpeggiatorNote(const Route& route, RouteEntry& entry, const ArpeggiatorMatch& match,
                            const ArpeggiatorHeldNote& note, double nowMs, std::uint64_t timestamp,
                            BackendSendCallback send)
{
    ArpeggiatorRuntime& runtime = GetArpeggiatorRuntime(entry, match);
    // Every note was released while the runtime ran and no step has taken
    // that yet: this note begins a new run, not a continuation.
    if (runtime.nextHeldNotesValid && runtime.nextHeldNotes.empty()) {
        runtime.heldNotes.clear();
        StopArpeggiator(route, entry, runtime, timestamp, send);
    }
    if (runtime.heldNotes.empty() && !runtime.running) {
        StartArpeggiator(route, entry, runtime, match.processor->settings, nowMs);
        ++g_arpeggiatorCaptureStarts;
    }
    UpsertArpeggiatorHeldNote(runtime, note);
}

std::uint64_t GetArpeggiatorCaptureStartCount()
{
    return g_arpeggiatorCaptureStarts;
}

std::vector<ArpeggiatorHeldNote>& GetArpeggiatorHeldNotesForUpdate(ArpeggiatorRuntime& runtime)
{
    if (runtime.nextHeldNotesValid)
        return runtime.nextHeldNotes;
    if (runtime.running) {
        runtime.nextHeldNotes = runtime.heldNotes;
        runtime.nextHeldNotesValid = true;
        return runtime.nextHeldNotes;
    }
    return runtime.heldNotes;
}

void UpsertArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note)
{
    std::vector<ArpeggiatorHeldNote>& notes = GetArpeggiatorHeldNotesForUpdate(runtime);
    runtime.heldIntactIn = 0;
    const auto same = std::find_if(notes.begin(), notes.end(), [&](const ArpeggiatorHeldNote& other) {
        return SameIdentity(other, note.inputId, note.inputChannel, note.inputNote, note.voice);
    });
    if (same != notes.end())
        *same = note;
    else
        notes.push_back(note);
    SortArpeggiatorHeldNotes(notes);
    WrapIdleCursor(runtime);
}

bool RemoveArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, std::uint64_t inputId, std::uint8_t inputChannel,
                               std::uint8_t inputNote, std::uint64_t voice)
{
    std::vector<ArpeggiatorHeldNote>& notes = GetArpeggiatorHeldNotesForUpdate(runtime);
    const auto found = std::find_if(notes.begin(), notes.end(), [&](const ArpeggiatorHeldNote& note) {
        return SameIdentity(note, inputId, inputChannel, inputNote, voice);
    });
    if (found == notes.end())
        return false;
    if (runtime.running || notes.size() > 1) {
        notes.erase(found);
        WrapIdleCursor(runtime);
        return true;
    }
    // The only note of an idle runtime: it still sounds on the first step,
    // and at the step after that the empty set stops the runtime.
    runtime.nextHeldNotes.clear();
    runtime.nextHeldNotesValid = true;
    return true;
}

bool ArpeggiatorHoldsNote(const ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note)
{
    const std::vector<ArpeggiatorHeldNote>& notes = CurrentHeldNotes(runtime);
    return std::any_of(notes.begin(), notes.end(), [&](const ArpeggiatorHeldNote& held) {
        return SameIdentity(held, note.inputId, note.inputChannel, note.inputNote, note.voice);
    });
}

bool ReleaseArpeggiatorHeldNote(ArpeggiatorRuntime& runtime, const ArpeggiatorHeldNote& note)
{
    return ArpeggiatorHoldsNote(runtime, note) &&
           RemoveArpeggiatorHeldNote(runtime, note.inputId, note.inputChannel, note.inputNote, note.voice);
}

bool ReleaseOnCapturePort(RouteEntry& entry, std::uint64_t portId, const ArpeggiatorHeldNote& note)
{
    for (ArpeggiatorRuntime& runtime : entry.arpeggiators)
        if (runtime.sourcePortId == portId && ReleaseArpeggiatorHeldNote(runtime, note))
            return true;
    return false;
}

std::uint64_t NewArpeggiatorVoice()
{
    return g_nextArpeggiatorVoice++;
}

void StartArpeggiator(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                      const Tavrin::ArpeggiatorSettings& settings, double nowMs)
{
    ResetForNewPattern(runtime);
    runtime.nextStepMs = nowMs;
    runtime.earliestStepMs = nowMs;

    double pos = 0.0;
    if (route.clockInputPortId == kRouteClockInternal) {
        pos = nowMs * 96.0 / GetInternalQuarterNoteMs();
    } else {
        // No recent pulse: the first step sounds at once and the runtime
        // aligns with the next pulse.
        if (entry.lastPulseMs <= 0.0 || nowMs - entry.lastPulseMs > GetExternalClockStallMs(entry)) {
            runtime.waitingForClock = true;
            return;
        }
        // The start counts as the nearer pulse.
        runtime.clockUnits = (nowMs - entry.lastPulseMs) / entry.pulseIntervalMs >= 0.5 ? 4.0 : 0.0;
        pos = static_cast<double>(entry.pulseCount) * 4.0 + runtime.clockUnits;
    }

    const double u = Tavrin::GetArpeggiatorStepRateUnits(settings);
    if (std::isfinite(pos) && u != 0.0)
        runtime.startPhaseUnits = pos - std::round(pos / u) * u;
    else
        runtime.startPhaseUnits = 0.0;
}

void ReleaseArpeggiatorLaneSlot(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime, std::size_t slot,
                                std::uint64_t timestamp, BackendSendCallback send)
{
    std::uint32_t& sent = runtime.pattern.ccLastSent[slot];
    if (sent == ~0u)
        return;
    const auto controller = static_cast<std::uint8_t>((sent >> 16) & 0xFF);
    const auto channel = static_cast<std::uint8_t>((sent >> 8) & 0xFF);
    const auto value = static_cast<std::uint8_t>(sent & 0xFF);
    if ((controller != 64 && controller != 66 && controller != 69) || value < 64)
        return;
    sent &= ~0xFFu; // value 0: released
    const Midi::MIDIPacket release =
        Midi::MIDIPacket::CreateControlChange(runtime.laneNote.isMidi2, 0, channel, controller, 0.0);
    SendArpeggiatorMessage(route, entry, runtime, runtime.laneNote, release, 0.0,
                           GetArpeggiatorOutputIds(route, runtime), timestamp, send);
}

void ReleaseArpeggiatorLanePedals(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                  std::uint64_t timestamp, BackendSendCallback send)
{
    for (std::size_t slot = 0; slot < runtime.pattern.ccLastSent.size(); ++slot)
        ReleaseArpeggiatorLaneSlot(route, entry, runtime, slot, timestamp, send);
}

void StopArpeggiator(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime, std::uint64_t timestamp,
                     BackendSendCallback send)
{
    ReleaseArpeggiatorVoice(route, entry, runtime, timestamp, send);
    ReleaseArpeggiatorLanePedals(route, entry, runtime, timestamp, send);
    ResetForNewPattern(runtime);
    runtime.nextStepMs = 0.0;
    runtime.running = false;
    runtime.nextHeldNotesValid = false;
    runtime.nextHeldNotes.clear();
}

void ReleaseArpeggiatorVoice(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                             std::uint64_t timestamp, BackendSendCallback send)
{
    runtime.releaseMs = 0.0;
    if (!runtime.pattern.notesSounding)
        return;
    if (timestamp == 0)
        timestamp = Midi::GetMidiTimestampForSteadyTimeMs(Midi::SteadyNowMs());
    // A note-off never precedes or coincides with its note-on.
    std::uint64_t offTimestamp = timestamp;
    const std::uint64_t lastOn = runtime.lastNoteOnTimestamp;
    if (lastOn != 0 && lastOn != ~std::uint64_t{0} && timestamp <= lastOn)
        offTimestamp = lastOn + 1;
    // Sending may let a later arpeggiator of the output capture into the
    // entry's list; the active notes are taken first so nothing aliases them.
    std::vector<ArpeggiatorActiveNote> active = std::move(runtime.activeNotes);
    runtime.activeNotes.clear();
    for (const ArpeggiatorActiveNote& note : active)
        SendArpeggiatorPacket(route, entry, runtime, note.held, false, note.outputIds, offTimestamp, send);
    runtime.pattern.notesSounding = false;
    runtime.lastNoteOnTimestamp = 0;
}

const Tavrin::Processor* FindArpeggiatorProcessor(const Route& route, const ArpeggiatorRuntime& runtime)
{
    for (const Tavrin::Processor& processor : route.processors) {
        if (processor.uniqueId == runtime.processorId && processor.sourcePortId == runtime.sourcePortId &&
            processor.active)
            return &processor;
    }
    return nullptr;
}

std::vector<std::uint64_t> GetArpeggiatorOutputIds(const Route& route, const ArpeggiatorRuntime& runtime)
{
    if (Contains(route.outputs, runtime.sourcePortId))
        return {runtime.sourcePortId};
    return route.outputs;
}

std::vector<std::uint64_t> SendArpeggiatorPacket(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                                 const ArpeggiatorHeldNote& held, bool noteOn,
                                                 const std::vector<std::uint64_t>& outputIds,
                                                 std::uint64_t timestamp, BackendSendCallback send)
{
    const double velocity = noteOn ? held.velocity : 0.0;
    const Midi::MIDIPacket message =
        Midi::MIDIPacket::CreateNote(held.isMidi2, 0, noteOn ? 0x9 : 0x8, held.channel, held.note, velocity);
    return SendArpeggiatorMessage(route, entry, runtime, held, message, velocity, outputIds, timestamp, send);
}

std::vector<std::uint64_t> SendArpeggiatorMessage(const Route& route, RouteEntry& entry, ArpeggiatorRuntime& runtime,
                                                  const ArpeggiatorHeldNote& held, Midi::MIDIPacket message,
                                                  double velocity, const std::vector<std::uint64_t>& outputIds,
                                                  std::uint64_t timestamp, BackendSendCallback send)
{
    std::vector<std::uint64_t> result;
    const bool isNote = message.IsNoteMessage();
    const bool isNoteOn = isNote && message.IsNoteOn();
    const bool isNoteOff = isNote && !isNoteOn;
    const bool onOutput = Contains(route.outputs, runtime.sourcePortId);
    const std::uint64_t producer = onOutput ? runtime.processorId : 0;
    const std::uint8_t controller = message.IsControlChange() ? message.CCNumber() : 255;
    // Copies: a capture further down the chain may add runtimes to the entry.
    const std::uint64_t inputId = held.inputId;

    const BackendPortSnapshot ports = LoadBackendPortSnapshot();
    // Releases (note-offs and pedal releases) pass a muted output: what the
    // arpeggiator sounds there must end there. A disabled one takes nothing:
    // what it sounded got its releases from the orphan release when it was
    // switched off.
    const bool isRelease = isNoteOff || (message.IsControlChange() && IsMuteReleasePacket(message));
    for (const std::uint64_t outputId : outputIds) {
        if (!isRelease && Contains(route.mutedOutputs, outputId))
            continue;
        const Port* port = nullptr;
        if (ports) {
            for (const Port& candidate : *ports) {
                if (candidate.uniqueId == outputId) {
                    port = &candidate;
                    break;
                }
            }
        }
        const bool reachable =
            port != nullptr && port->available && Tavrin::IsOutputDirection(port->direction) && port->enabled;
        if (isNoteOff) {
            // A later arpeggiator of the output that took the note lets it
            // go; otherwise the note-off ends what the note-on became. (What
            // sounds on an output that cannot be reached, or was switched
            // off, is the orphan release's, as a key's note would be.)
            if (!ReleaseOnCapturePort(entry, outputId, held) && reachable)
                ReleaseArpeggiatorNoteOnOutput(*port, route, entry, outputId, held, timestamp, send);
            continue;
        }
        if (!reachable)
            continue;

        Midi::MIDIPacket copy = message;
        // Every note an arpeggiator plays is marked, wherever it sits: the
        // piano monitoring an input plays the keys, not an arpeggiator's notes
        // made from them.
        NoteStages stages;
        stages.marker = kNoteStageMarkerArpeggiator;
        double velocityOut = velocity;
        double controllerValueOut = 0.0;
        double aftertouchValueOut = 0.0;
        const bool taken = ProcessOutputModifierChain(route, entry, outputId, held, copy, velocity, held.inputOrder,
                                                      producer, timestamp, velocityOut, controllerValueOut,
                                                      aftertouchValueOut, stages, send);
        if (!taken) {
            if (port->group != 255)
                copy.SetGroup(static_cast<std::uint8_t>(port->group & 0xF));
            SendPacketToBackend(*port, route, entry, inputId, outputId, copy,
                                Midi::MIDIPacket::WordCount(copy.MessageType()), timestamp, held, velocityOut, stages,
                                send, controller, false);
        }
        if (isNoteOn)
            result.push_back(outputId);
    }
    return result;
}
