/*
 * Turns MIDI activity into small timestamped records and puts them on bounded lock-free queues.
 * Output notes and pedal changes are also compared with the playback target held in three atomics,
 * and a match goes to the built-in piano through a sink function pointer before the record is
 * queued. A table of played notes ties each note-off to the key its note-on really sounded, so it
 * outlives changes of target or modifiers. Every push goes through one helper that counts records
 * lost to a full queue and wakes the interface at most once per arming.
 */
#include "engine/ActivityRecording.h"

#include <algorithm>
#include <array>
#include <thread>

#include "audio/TavrinAudioPlayback.h"
#include "midi/MidiTime.h"

// Notes and pedals both travel as Event but in separate queues, so a burst of one cannot use up
// the room of the other.
LockFreeMpmcQueue<Event, kEventQueueSize> g_events;
LockFreeMpmcQueue<ControlChangeEvent, kControlChangeEventQueueSize> g_controlChangeEvents;
LockFreeMpmcQueue<AftertouchEvent, kAftertouchEventQueueSize> g_aftertouchEvents;
LockFreeMpmcQueue<Event, kPedalEventQueueSize> g_pedalEvents;
LockFreeMpmcQueue<ArpeggiatorStepEvent, kArpeggiatorStepEventQueueSize> g_arpeggiatorStepEvents;

// One total for all five queues; it does not tell which of them was full.
std::atomic<std::uint64_t> g_droppedPendingEvents{0};

// With the initial route value no new note or pedal reaches the piano. The port id narrows a
// single chosen route and is ignored when every route plays.
std::atomic<std::uint64_t> g_playbackRouteId{kPlaybackRouteNone};
std::atomic<std::uint64_t> g_playbackPortId{kPlaybackEveryPort};
// Says which id the target port is compared with: the input a note came in through, or the output
// it is sent to.
std::atomic<bool> g_playbackPortIsInput{false};

namespace
{

// All bits set means "no port", which leaves 0 usable as an ordinary id.
constexpr std::uint64_t kNoId = ~std::uint64_t{0};

constexpr std::array<std::array<float, 3>, 12> kPastelPalette{{
    {0.98f, 0.55f, 0.63f},
    {1.0f, 0.69f, 0.47f},
    {0.96f, 0.84f, 0.47f},
    {0.77f, 0.88f, 0.48f},
    {0.48f, 0.83f, 0.6f},
    {0.42f, 0.83f, 0.79f},
    {0.47f, 0.77f, 0.95f},
    {0.51f, 0.63f, 0.95f},
    {0.68f, 0.56f, 0.93f},
    {0.84f, 0.53f, 0.91f},
    {0.96f, 0.54f, 0.78f},
    {0.95f, 0.63f, 0.64f},
}};

// Colour sequence: 0 not seeded, 1 being seeded, 2 ready.
std::atomic<int> g_colorSeedState{0};
// Meaningful only once the seed state is 2; each colour handed out advances it by one.
std::atomic<std::uint64_t> g_colorSequence{0};

bool QueueNoteToAudio(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel)
{
    return Tavrin::AudioPlayback::QueueNote(timeMs, note, velocity, channel);
}

bool QueuePedalToAudio(double timeMs, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                       std::uint64_t sourceId)
{
    return Tavrin::AudioPlayback::QueuePedal(timeMs, channel, controller, value, sourceId);
}

// Never null: the setter swaps null for these defaults, so callers load the pointer and call it
// without a check.
std::atomic<ActivityRecording::PlaybackNoteSink> g_playbackNoteSink{&QueueNoteToAudio};
std::atomic<ActivityRecording::PlaybackPedalSink> g_playbackPedalSink{&QueuePedalToAudio};

// The notes the piano was given a note-on for and not yet a note-off, with
// the note it actually played. A note-off is matched by what was sent, but
// the piano may have played another note (an input target plays the note
// after the input-port chain), and a release made without note stages (the
// orphan release) or after a modifier changed would otherwise silence the
// wrong key. Worker thread only; fixed size so recording never allocates.
struct PlayedNote
{
    std::uint64_t routeId = 0;
    std::uint64_t portId = 0;
    std::uint64_t inputPortId = 0;
    std::uint8_t channel = 0;
    std::uint8_t sentNote = 0;
    std::uint8_t playedNote = 0;
};

constexpr std::size_t kPlayedNoteCapacity = 512;
std::array<PlayedNote, kPlayedNoteCapacity> g_playedNotes;
std::size_t g_playedNoteCount = 0;

void RememberPlayedNote(const PlayedNote& played)
{
    // Entries stay in order of arrival, so index 0 is the oldest. At 512 notes everything moves
    // down one place and the new note takes index 511.
    if (g_playedNoteCount == kPlayedNoteCapacity) {
        // Forget the oldest; its note-off falls back to the note as sent.
        std::move(g_playedNotes.begin() + 1, g_playedNotes.end(), g_playedNotes.begin());
        --g_playedNoteCount;
    }
    g_playedNotes[g_playedNoteCount++] = played;
}

// Removes the oldest played note that the note-off of (route, port, input,
// channel, sent note) releases.
bool TakePlayedNote(std::uint64_t routeId, std::uint64_t portId, std::uint64_t inputPortId, std::uint8_t channel,
                    std::uint8_t sentNote, PlayedNote& out)
{
    // Searching from the front pairs repeated note-ons of one identity first in, first out: if key
    // 60 was sent twice and played as 60 and then 62, the first note-off releases 60 and the
    // second 62.
    for (std::size_t i = 0; i < g_playedNoteCount; ++i) {
        const PlayedNote& candidate = g_playedNotes[i];
        if (candidate.routeId == routeId && candidate.portId == portId && candidate.inputPortId == inputPortId &&
            candidate.channel == channel && candidate.sentNote == sentNote) {
            out = candidate;
            // Closes the gap by shifting rather than swapping in the last entry, because both
            // functions rely on the order of age.
            std::move(g_playedNotes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      g_playedNotes.begin() + static_cast<std::ptrdiff_t>(g_playedNoteCount),
                      g_playedNotes.begin() + static_cast<std::ptrdiff_t>(i));
            --g_playedNoteCount;
            return true;
        }
    }
    // The caller's note is left untouched when nothing matches.
    return false;
}

double ClampValue(double value)
{
    // Fractions survive, so 63.5 stays 63.5; only values outside 0 to 127 change.
    return std::clamp(value, 0.0, 127.0);
}

std::uint64_t SteadyNowWholeMs()
{
    return static_cast<std::uint64_t>(Midi::SteadyNowNs() / 1000000);
}

std::atomic<ActivityRecording::InterfaceWake> g_interfaceWake{nullptr};
std::atomic<bool> g_interfaceWakeArmed{false};

template <typename Queue, typename Record>
void PushOrCountDrop(Queue& queue, Record&& record)
{
    // A full queue loses the new record instead of making the recording thread wait.
    if (!queue.TryEnqueue(std::forward<Record>(record)))
        g_droppedPendingEvents.fetch_add(1, std::memory_order_relaxed);
    // The plain load keeps the usual unarmed case free of an atomic write. The exchange then lets
    // just one of several recording threads take the arming and make the call. This also happens
    // after a dropped record, when the reader has a full queue to empty.
    if (g_interfaceWakeArmed.load(std::memory_order_relaxed) &&
        g_interfaceWakeArmed.exchange(false, std::memory_order_acq_rel)) {
        // The wake function runs on the recording thread. Without one the arming is still used up.
        if (const ActivityRecording::InterfaceWake wake = g_interfaceWake.load(std::memory_order_acquire))
            wake();
    }
}


} // namespace

// Despite the name the colours follow a fixed cycle; only the starting point varies, taken from
// the clock at first use.
EventColor RandomPastelEventColor()
{
    int state = g_colorSeedState.load(std::memory_order_acquire);
    if (state != 2) {
        int expected = 0;
        // One thread moves the state from 0 to 1 and seeds; any other that arrives meanwhile
        // yields until it reads 2, so no number is drawn before the seed is stored.
        if (g_colorSeedState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            g_colorSequence.store(SteadyNowWholeMs(), std::memory_order_relaxed);
            // The release store pairs with the acquire loads, making the seed visible to whoever
            // sees 2.
            g_colorSeedState.store(2, std::memory_order_release);
        } else {
            while (g_colorSeedState.load(std::memory_order_acquire) != 2)
                std::this_thread::yield();
        }
    }
    const std::uint64_t n = g_colorSequence.fetch_add(1, std::memory_order_relaxed);
    // Steps of 5 through 12 entries put neighbouring hues apart and still visit every entry once
    // per 12 calls, since 5 and 12 share no factor: n = 0, 1, 2, 3 gives entries 0, 5, 10, 3.
    const auto& rgb = kPastelPalette[(5 * (n % 12)) % 12];
    return EventColor{rgb[0], rgb[1], rgb[2], 1.0f};
}

// Folds the three ids into one number, the same for the same trio each time, so a pedal's press
// and release carry one source id. The order matters: swapping input and output generally gives
// another result.
std::uint64_t PlaybackPedalSourceId(std::uint64_t routeId, std::uint64_t inputId, std::uint64_t outputId)
{
    std::uint64_t h = routeId;
    for (std::uint64_t v : {inputId, outputId})
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

void RecordEvent(std::uint8_t note, double velocity, bool isNoteOn, EventType type, std::uint64_t portId,
                 std::uint64_t routeId, std::uint8_t inputNote, double inputVelocity, std::uint64_t inputPortId,
                 const NoteStages* stages, std::uint64_t timestamp, std::uint8_t channel)
{
    Event event;
    event.color = RandomPastelEventColor();
    event.steadyTimeMs = SteadyNowWholeMs();
    if (stages != nullptr) {
        event.stages = stages->stages;
        event.marker = stages->marker;
    }
    // Written after the copied stages, so the note and velocity arguments win over whatever the
    // stages held in these two places.
    event.stages[kNoteStageSent] = NoteStage{note, ClampValue(velocity)};
    event.stages[kNoteStageReceived] = NoteStage{inputNote, ClampValue(inputVelocity)};
    event.channel = channel;
    event.type = type;
    event.isNoteOn = isNoteOn;
    event.portId = portId;
    event.routeId = routeId;
    // Without an explicit input port, an input event came in through its own port, while an output
    // event's origin stays unknown.
    if (inputPortId != kNoId)
        event.inputPortId = inputPortId;
    else
        event.inputPortId = type == EventType::Input ? portId : kNoId;
    // Derived from the MIDI timestamp, whereas steadyTimeMs above is the moment of recording.
    event.eventTimeMs = GetSteadyTimeMsForMidiTimestamp(timestamp);

    // Input events are recorded but never played, otherwise a note passing through a route could
    // sound twice.
    if (type == EventType::Output) {
        const std::uint64_t targetRoute = g_playbackRouteId.load(std::memory_order_relaxed);
        const std::uint64_t targetPort = g_playbackPortId.load(std::memory_order_relaxed);
        const bool targetIsInput = g_playbackPortIsInput.load(std::memory_order_relaxed);

        bool played = false;
        bool inputTarget = false;
        if (targetRoute == kPlaybackEveryRoute) {
            played = true;
        } else if (targetRoute != kPlaybackRouteNone && targetRoute == routeId) {
            // For an input target, notes marked as the arpeggiator's are left out even when they
            // carry that input's id, because they were not played on it.
            if (targetPort == kPlaybackEveryPort)
                played = true;
            else if (!targetIsInput)
                played = targetPort == portId;
            else if (targetPort == event.inputPortId && (event.marker & kNoteStageMarkerArpeggiator) == 0)
                played = inputTarget = true;
        }

        const ActivityRecording::PlaybackNoteSink sink = g_playbackNoteSink.load(std::memory_order_relaxed);
        if (event.isNoteOn) {
            if (played) {
                // An input target hears the note as it left the input-port
                // chain; without stages there is nothing but the note as sent.
                const NoteStage& heard =
                    inputTarget && stages != nullptr ? event.stages[kNoteStageAfterInputChain] : event.stages[kNoteStageSent];
                // A velocity of 0 is how the sink is told to release, so a note-on is raised to at
                // least 1: 0.6 truncates to 0 and is sent as 1.
                const auto heardVelocity =
                    static_cast<std::uint8_t>(std::clamp(static_cast<int>(heard.value), 1, 127));
                const std::uint8_t heardNote = static_cast<std::uint8_t>(std::min<int>(heard.note, 127));
                sink(event.eventTimeMs, heardNote, heardVelocity, channel);
                // Stored under the note as sent, which is what the note-off will bring. If 64 was
                // sent but 60 was heard, the note-off for 64 finds this entry and releases 60.
                RememberPlayedNote(PlayedNote{routeId, portId, event.inputPortId, channel, note, heardNote});
            }
        } else {
            PlayedNote playedNote;
            // Looked up whether or not the target matches now, so a key started before the target
            // changed is still let go.
            if (TakePlayedNote(routeId, portId, event.inputPortId, channel, note, playedNote)) {
                // Release what the note-on played, whatever the note-off's
                // stages say now (or lack, for an orphan release).
                sink(event.eventTimeMs, playedNote.playedNote, 0, channel);
            } else if (played) {
                // No note-on is remembered, for instance because the full table forgot it, so the
                // pitch is worked out by the same rule as for a note-on.
                const bool useStage = inputTarget && stages != nullptr;
                const std::uint8_t heardNote = useStage ? event.stages[kNoteStageAfterInputChain].note : note;
                sink(event.eventTimeMs, heardNote, 0, channel);
            }
        }
    }

    // Queued last, so a full queue costs the display a record but never the piano a note.
    PushOrCountDrop(g_events, std::move(event));
}

void RecordControlChangeEvent(std::uint8_t controller, std::uint8_t channel, double inputValue, double outputValue,
                              std::uint64_t portId, std::uint64_t routeId)
{
    ControlChangeEvent event;
    event.controller = controller;
    event.channel = channel;
    event.inputValue = ClampValue(inputValue);
    event.outputValue = ClampValue(outputValue);
    event.color = RandomPastelEventColor();
    event.steadyTimeMs = SteadyNowWholeMs();
    event.portId = portId;
    event.routeId = routeId;
    PushOrCountDrop(g_controlChangeEvents, std::move(event));
}

void RecordAftertouchEvent(std::uint8_t note, std::uint8_t channel, bool isPolyphonic, double inputValue,
                           double outputValue, std::uint64_t portId, std::uint64_t routeId)
{
    AftertouchEvent event;
    event.note = note;
    event.channel = channel;
    event.isPolyphonic = isPolyphonic;
    event.inputValue = ClampValue(inputValue);
    event.outputValue = ClampValue(outputValue);
    event.color = RandomPastelEventColor();
    event.steadyTimeMs = SteadyNowWholeMs();
    event.portId = portId;
    event.routeId = routeId;
    PushOrCountDrop(g_aftertouchEvents, std::move(event));
}

void RecordPlaybackPedal(const Midi::MIDIPacket& packet, std::uint64_t routeId, std::uint64_t inputId,
                         std::uint64_t outputId, std::uint64_t timestamp)
{
    if (!packet.IsControlChange())
        return;
    const std::uint8_t controller = packet.CCNumber();
    // Sustain, sostenuto and soft pedal in the MIDI standard; other controllers leave no record
    // here.
    if (controller != 64 && controller != 66 && controller != 67)
        return;

    const EventColor color = RandomPastelEventColor();
    const std::uint64_t steadyTimeMs = SteadyNowWholeMs();
    const double value = ClampValue(packet.CCValue());
    const std::uint8_t channel = packet.Channel();
    const double eventTimeMs = GetSteadyTimeMsForMidiTimestamp(timestamp);

    const std::uint64_t targetRoute = g_playbackRouteId.load(std::memory_order_relaxed);
    const std::uint64_t targetPort = g_playbackPortId.load(std::memory_order_relaxed);
    const bool targetIsInput = g_playbackPortIsInput.load(std::memory_order_relaxed);
    bool played = targetRoute == kPlaybackEveryRoute;
    // Unlike a note, a pedal is matched against an input target by port alone, with no stage or
    // arpeggiator test.
    if (!played && targetRoute != kPlaybackRouteNone && targetRoute == routeId)
        played = targetPort == kPlaybackEveryPort || targetPort == (targetIsInput ? inputId : outputId);
    if (played) {
        const ActivityRecording::PlaybackPedalSink sink = g_playbackPedalSink.load(std::memory_order_relaxed);
        sink(eventTimeMs, channel, controller, static_cast<std::uint8_t>(value),
             PlaybackPedalSourceId(routeId, inputId, outputId));
    }

    Event event;
    // The controller number takes the place of the note and the pedal position that of the
    // velocity. isNoteOn stays false even for a pressed pedal, so a reader must go by the value.
    event.stages[kNoteStageSent] = NoteStage{controller, value};
    event.channel = channel;
    event.type = EventType::Input;
    event.isNoteOn = false;
    event.color = color;
    event.steadyTimeMs = steadyTimeMs;
    event.eventTimeMs = eventTimeMs;
    event.portId = outputId;
    event.inputPortId = inputId;
    event.routeId = routeId;
    PushOrCountDrop(g_pedalEvents, std::move(event));
}

void RecordArpeggiatorStepEvent(std::uint64_t processorId, std::uint32_t stepIndex)
{
    PushOrCountDrop(g_arpeggiatorStepEvents, ArpeggiatorStepEvent{processorId, stepIndex, SteadyNowWholeMs()});
}

namespace ActivityRecording
{

void SetPlaybackSinksForTesting(PlaybackNoteSink noteSink, PlaybackPedalSink pedalSink)
{
    g_playbackNoteSink.store(noteSink != nullptr ? noteSink : &QueueNoteToAudio);
    g_playbackPedalSink.store(pedalSink != nullptr ? pedalSink : &QueuePedalToAudio);
}

// Null switches waking off.
void SetInterfaceWakeFunction(InterfaceWake wake)
{
    g_interfaceWake.store(wake, std::memory_order_release);
}

// Good for one wake; the reader must arm again to hear of later records.
void ArmInterfaceWake()
{
    g_interfaceWakeArmed.store(true, std::memory_order_release);
}

// Call it only while nothing is recording: the played-note count is a plain variable, and a
// running producer could refill a queue while it is being emptied.
void ResetForTesting()
{
    g_interfaceWakeArmed.store(false);
    g_interfaceWake.store(nullptr);
    Event event;
    while (g_events.TryDequeue(event)) {
    }
    while (g_pedalEvents.TryDequeue(event)) {
    }
    ControlChangeEvent controlChange;
    while (g_controlChangeEvents.TryDequeue(controlChange)) {
    }
    AftertouchEvent aftertouch;
    while (g_aftertouchEvents.TryDequeue(aftertouch)) {
    }
    ArpeggiatorStepEvent step;
    while (g_arpeggiatorStepEvents.TryDequeue(step)) {
    }
    g_droppedPendingEvents.store(0);
    g_playbackRouteId.store(kPlaybackRouteNone);
    g_playbackPortId.store(kPlaybackEveryPort);
    g_playbackPortIsInput.store(false);
    // Clearing the count is enough, as entries beyond it are never read.
    g_playedNoteCount = 0;
    // The next colour seeds again from the clock, so tests cannot expect a particular first
    // colour.
    g_colorSeedState.store(0);
    g_colorSequence.store(0);
    SetPlaybackSinksForTesting(nullptr, nullptr);
}

} // namespace ActivityRecording
