// The playback queue and the render callback.
//
// Producers (the tick and the MIDI worker) stamp each event with the steady
// clock; the callback maps that time onto sample frames of the buffer it is
// rendering, a fixed latency later, so notes keep their spacing no matter how
// irregularly the callbacks arrive. Key holds are counted per channel and
// note because several routes or ports may hold the same key, and each pedal
// is kept per source so a pedal is down while any source holds it down.
//
// The callback takes no lock and never allocates: every table is fixed-size.

#include "app/Platform.h"
#include "audio/AudioPlaybackInternal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace Tavrin::AudioPlayback {

constinit PlaybackState g_playbackState;

namespace {

std::atomic<Testing::Clock> g_clock{nullptr};
std::atomic<Testing::SynthCallSink> g_synthCallSink{nullptr};

constexpr std::uint8_t kMaxVelocity = 127;
constexpr std::uint16_t kMaxHoldCount = 65535;
constexpr int kPedalSustain = 64;
constexpr int kPedalSostenuto = 66;
constexpr int kPedalSoft = 67;
constexpr std::uint8_t kPedalDownThreshold = 64;
// How far the clock offset may move earlier per callback, as a share of one
// buffer: enough to follow a drifting device clock, too little for one early
// callback to shift the timing audibly.
constexpr double kClockSlewPerBuffer = 0.0005;
// Events are played this many device periods after their time stamp, so an
// event stamped just before a callback still lands in a future buffer.
constexpr double kLatencyPeriods = 3.0;

double SteadyClockMs()
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(nanoseconds.count()) / 1000000.0;
}

void Report(Testing::SynthCallKind kind, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
            std::uint32_t start, std::uint32_t end)
{
    if (Testing::SynthCallSink sink = g_synthCallSink.load(std::memory_order_acquire))
        sink({kind, channel, note, velocity, start, end});
}

void NoteOn(PlaybackState& state, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
            std::uint32_t position)
{
    Report(Testing::SynthCallKind::NoteOn, channel, note, velocity, position, position);
    SynthNoteOn(state.synth, channel, note, velocity);
}

void NoteOff(PlaybackState& state, std::uint8_t channel, std::uint8_t note, std::uint32_t position)
{
    Report(Testing::SynthCallKind::NoteOff, channel, note, 0, position, position);
    SynthNoteOff(state.synth, channel, note);
}

void Render(PlaybackState& state, float* out, std::uint32_t start, std::uint32_t end)
{
    Report(Testing::SynthCallKind::Render, 0, 0, 0, start, end);
    SynthRender(state.synth, out + static_cast<std::size_t>(start) * 2, end - start);
}

// No note held or sounding, every pedal up, no pedal source known.
void ForgetNotesAndPedals(PlaybackState& state)
{
    std::memset(state.holdCount, 0, sizeof state.holdCount);
    std::memset(state.sounding, 0, sizeof state.sounding);
    std::memset(state.sostenutoCaptured, 0, sizeof state.sostenutoCaptured);
    std::memset(state.sustain, 0, sizeof state.sustain);
    std::memset(state.sostenuto, 0, sizeof state.sostenuto);
    std::memset(state.soft, 0, sizeof state.soft);
    for (PedalSource& source : state.pedalSources)
        source = PedalSource{};
}

void ReleaseEverything(PlaybackState& state, std::uint32_t position)
{
    ForgetNotesAndPedals(state);
    Report(Testing::SynthCallKind::AllNotesOff, 0, 0, 0, position, position);
    SynthAllNotesOff(state.synth);
}

void ApplyPedal(PlaybackState& state, const TimedNote& event, std::uint32_t position)
{
    const std::uint8_t channel = event.channel;
    const int controller = event.status & 0x7F;
    int index = -1;
    if (controller == kPedalSustain)
        index = 0;
    else if (controller == kPedalSostenuto)
        index = 1;
    else if (controller == kPedalSoft)
        index = 2;
    if (index < 0)
        return;

    PedalSource* slot = nullptr;
    for (PedalSource& source : state.pedalSources) {
        if (source.active && source.sourceId == event.sourceId && source.channel == channel) {
            slot = &source;
            break;
        }
    }
    if (slot == nullptr) {
        for (PedalSource& source : state.pedalSources) {
            if (!source.active) {
                source = PedalSource{event.sourceId, channel, {0, 0, 0}, true};
                slot = &source;
                break;
            }
        }
    }
    if (slot == nullptr)
        return; // every slot is taken by another source

    slot->values[index] = event.value;
    if (slot->values[0] < kPedalDownThreshold && slot->values[1] < kPedalDownThreshold &&
        slot->values[2] < kPedalDownThreshold)
        slot->active = false;

    bool combined = false;
    for (const PedalSource& source : state.pedalSources) {
        if (source.active && source.channel == channel && source.values[index] >= kPedalDownThreshold) {
            combined = true;
            break;
        }
    }

    if (index == 0) {
        state.sustain[channel] = combined;
    } else if (index == 2) {
        state.soft[channel] = combined;
    } else if (combined && !state.sostenuto[channel]) {
        // Sostenuto holds exactly the keys that are down at the moment it goes
        // down; later keys are not caught while it stays down.
        for (std::uint32_t note = 0; note < kNoteCount; ++note)
            state.sostenutoCaptured[channel][note] = state.holdCount[channel][note] > 0;
        state.sostenuto[channel] = true;
    } else if (!combined) {
        state.sostenuto[channel] = false;
        std::memset(state.sostenutoCaptured[channel], 0, sizeof state.sostenutoCaptured[channel]);
    }

    for (std::uint32_t note = 0; note < kNoteCount; ++note) {
        if (!state.sounding[channel][note] || state.holdCount[channel][note] != 0)
            continue;
        if (!state.sustain[channel] && !(state.sostenuto[channel] && state.sostenutoCaptured[channel][note])) {
            NoteOff(state, channel, static_cast<std::uint8_t>(note), position);
            state.sounding[channel][note] = false;
        }
    }
}

void ApplyNote(PlaybackState& state, const TimedNote& event, std::uint32_t position)
{
    const std::uint8_t channel = event.channel;
    const std::uint8_t note = event.status;
    std::uint16_t& hold = state.holdCount[channel][note];
    // Velocities above 127 would be refused by the synthesiser (a silent
    // note that still counts as sounding): play them at full strength.
    const std::uint8_t velocity = std::min(event.value, kMaxVelocity);
    if (velocity > 0) {
        if (hold == kMaxHoldCount)
            return;
        if (hold++ != 0)
            return; // already held by another source: count only, no retrigger
        if (state.sounding[channel][note])
            NoteOff(state, channel, note, position); // held by a pedal: strike again
        const std::uint8_t played =
            state.soft[channel] ? static_cast<std::uint8_t>((velocity + 1) >> 1) : velocity;
        NoteOn(state, channel, note, played, position);
        state.sounding[channel][note] = true;
        return;
    }
    if (hold == 0)
        return;
    if (--hold != 0 || state.sustain[channel])
        return;
    if (state.sostenuto[channel] && state.sostenutoCaptured[channel][note])
        return;
    NoteOff(state, channel, note, position);
    state.sounding[channel][note] = false;
}

void ApplyEvent(PlaybackState& state, const TimedNote& event, std::uint32_t position)
{
    if (event.status == kReleaseAllStatus) {
        ReleaseEverything(state, position);
        return;
    }
    if (event.channel >= kChannelCount)
        return;
    if (event.status & kPedalFlag)
        ApplyPedal(state, event, position);
    else
        ApplyNote(state, event, position);
}

// The earliest pending event (the first stored among equal times) whose time
// lies before `before`; kMaxPendingEvents when there is none.
std::uint32_t FindEarliestPending(const PlaybackState& state, double before)
{
    std::uint32_t best = kMaxPendingEvents;
    for (std::uint32_t i = 0; i < state.pendingCount; ++i) {
        if (state.pending[i].timeMs < before && (best == kMaxPendingEvents || state.pending[i].timeMs < state.pending[best].timeMs))
            best = i;
    }
    return best;
}

TimedNote TakePending(PlaybackState& state, std::uint32_t index)
{
    const TimedNote event = state.pending[index];
    std::memmove(&state.pending[index], &state.pending[index + 1],
                 sizeof(TimedNote) * (state.pendingCount - index - 1));
    --state.pendingCount;
    return event;
}

bool Enqueue(const TimedNote& event)
{
    if (!g_playbackState.running.load(std::memory_order_acquire))
        return false;
    return g_playbackState.queue.TryEnqueue(event);
}

} // namespace

double NowMs()
{
    if (Testing::Clock clock = g_clock.load(std::memory_order_acquire))
        return clock();
    return SteadyClockMs();
}

void ClearRenderState(PlaybackState& state)
{
    ForgetNotesAndPedals(state);
    state.pendingCount = 0;
    state.renderedMs = 0.0;
    state.clockOffsetMs = 0.0;
    state.clockInitialised = false;
}

void DrainQueue(PlaybackState& state)
{
    TimedNote discarded;
    while (state.queue.TryDequeue(discarded)) {
    }
}

void RenderFrames(PlaybackState& state, float* out, std::uint32_t frameCount)
{
    if (state.synth == nullptr) {
        std::memset(out, 0, sizeof(float) * 2 * frameCount);
    } else {
        const double msPerFrame = 1000.0 / state.sampleRate;
        const double now = NowMs();
        const double bufferMs = frameCount * msPerFrame;
        double offset = now - state.renderedMs;
        if (state.clockInitialised)
            offset = std::max(offset, state.clockOffsetMs - kClockSlewPerBuffer * bufferMs);
        state.clockOffsetMs = offset;
        state.clockInitialised = true;
        const double bufferStart = offset + state.renderedMs;
        state.renderedMs += bufferMs;
        const double latencyMs = kLatencyPeriods * state.periodFrames * msPerFrame;

        TimedNote event;
        while (state.queue.TryDequeue(event)) {
            event.timeMs += latencyMs;
            if (state.pendingCount == kMaxPendingEvents) {
                // No room: play the earliest pending event now rather than the
                // new one, so events never overtake each other (a note-off
                // applied before its own note-on would leave the key stuck).
                ApplyEvent(state, TakePending(state, FindEarliestPending(state, std::numeric_limits<double>::infinity())), 0);
            }
            state.pending[state.pendingCount++] = event;
        }

        const double bufferEnd = bufferStart + bufferMs;
        std::uint32_t position = 0;
        for (;;) {
            const std::uint32_t index = FindEarliestPending(state, bufferEnd);
            if (index == kMaxPendingEvents)
                break;
            const TimedNote next = TakePending(state, index);
            const double frame = (next.timeMs - bufferStart) / msPerFrame;
            if (frame > position) {
                const std::uint32_t end =
                    frame >= frameCount ? frameCount : static_cast<std::uint32_t>(frame);
                if (end > position) {
                    Render(state, out, position, end);
                    position = end;
                }
            }
            ApplyEvent(state, next, position);
        }
        if (position < frameCount)
            Render(state, out, position, frameCount);
    }

    if (!state.threadNamed.exchange(true)) {
        Platform::SetCurrentThreadName("TRN Playback");
        Platform::SetCurrentThreadHighPriority();
    }
}

void RenderAudio(void* userdata, std::uint8_t* stream, int length)
{
    const auto frames = static_cast<std::uint32_t>(length / static_cast<int>(2 * sizeof(float)));
    PlaybackState& state = *static_cast<PlaybackState*>(userdata);
    RenderFrames(state, reinterpret_cast<float*>(stream), frames);
    state.callbackCount.fetch_add(1, std::memory_order_release);
}

bool QueueNote(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel)
{
    if (channel >= kChannelCount || note >= kNoteCount)
        return false;
    return Enqueue(TimedNote{timeMs, note, velocity, channel, 0});
}

bool QueuePedal(double timeMs, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                std::uint64_t sourceId)
{
    if (channel >= kChannelCount ||
        (controller != kPedalSustain && controller != kPedalSostenuto && controller != kPedalSoft))
        return false;
    return Enqueue(TimedNote{timeMs, static_cast<std::uint8_t>(controller | kPedalFlag), value, channel, sourceId});
}

bool QueueReleaseAllNotes(double timeMs)
{
    return Enqueue(TimedNote{timeMs, kReleaseAllStatus, 0, 0, 0});
}

namespace Testing {

void SetClock(Clock clock)
{
    g_clock.store(clock, std::memory_order_release);
}

void SetSynthCallSink(SynthCallSink sink)
{
    g_synthCallSink.store(sink, std::memory_order_release);
}

} // namespace Testing
} // namespace Tavrin::AudioPlayback
