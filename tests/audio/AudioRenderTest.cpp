// The render callback driven directly: a synthesiser is published as a device
// start would, the clock is injected, and every synthesiser call is recorded
// with the buffer position it was made at.

#include "AudioTestSupport.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using namespace Tavrin::AudioPlayback;
using Testing::SynthCall;
using Testing::SynthCallKind;

constexpr double kStartMs = 100000.0;
constexpr std::uint32_t kPeriod = 512;
constexpr double kMsPerFrame = 1000.0 / 44100.0;
constexpr double kBufferMs = kPeriod * kMsPerFrame;

struct RecordedCall {
    SynthCall call;
    std::uint64_t absoluteFrame; // buffer index x period + position
};

// The sink and the clock are plain functions with no object to carry state, so what they share
// with the fixture lives here, and SetUp has to reset it for each test.
std::vector<RecordedCall> g_calls;
double g_nowMs = kStartMs;
std::uint64_t g_bufferIndex = 0;

double TestClock()
{
    return g_nowMs;
}

// Runs inside RenderFrames. RenderBuffer raises g_bufferIndex only after the render, so the index
// here is that of the buffer being filled: frame 44 of buffer 3 is recorded as 3 x 512 + 44 =
// 1580.
void RecordCall(const SynthCall& call)
{
    g_calls.push_back({call, g_bufferIndex * kPeriod + call.frameStart});
}

class RenderTest : public TavrinAudioTest::PlaybackFixture {
protected:
    // Clock and sink are in place before the session begins, so no callback reads real time or
    // goes unrecorded. WithSoundFont() is called here and not in a constructor, so a derived
    // fixture's override takes effect.
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        g_calls.clear();
        g_calls.reserve(4096);
        g_nowMs = kStartMs;
        g_bufferIndex = 0;
        Testing::SetClock(&TestClock);
        Testing::SetSynthCallSink(&RecordCall);
        ASSERT_TRUE(Testing::BeginRenderSession(kPeriod, WithSoundFont()));
    }
    void TearDown() override
    {
        Testing::EndRenderSession();
        PlaybackFixture::TearDown();
    }
    virtual bool WithSoundFont() const { return false; }

    // Renders one buffer with callbacks arriving exactly on time.
    void RenderBuffer()
    {
        g_nowMs = kStartMs + static_cast<double>(g_bufferIndex) * kBufferMs;
        RenderFrames(g_playbackState, m_buffer.data(), kPeriod);
        ++g_bufferIndex;
    }
    void RenderBuffers(int count)
    {
        for (int i = 0; i < count; ++i)
            RenderBuffer();
    }
    // Queues and renders until every event stamped up to `atMs` has played.
    void PlayThrough(double atMs)
    {
        // Three periods are the latency and the fourth is the buffer the event falls in.
        // Afterwards g_nowMs is the time of the last rendered callback, so tests stamp their
        // follow-up events with it.
        while (kStartMs + static_cast<double>(g_bufferIndex) * kBufferMs < atMs + 3 * kBufferMs + kBufferMs)
            RenderBuffer();
    }

    static std::vector<SynthCall> NoteCalls()
    {
        std::vector<SynthCall> result;
        for (const RecordedCall& recorded : g_calls)
            if (recorded.call.kind != SynthCallKind::Render)
                result.push_back(recorded.call);
        return result;
    }
    static int Count(SynthCallKind kind, int note)
    {
        return static_cast<int>(std::count_if(g_calls.begin(), g_calls.end(), [&](const RecordedCall& r) {
            return r.call.kind == kind && (note < 0 || r.call.note == note);
        }));
    }

    std::vector<float> m_buffer = std::vector<float>(kPeriod * 2, 0.0f);
};

TEST_F(RenderTest, EventsPlayThreePeriodsLaterAtTheirExactFrame)
{
    // Stamped 1 ms after the first callback: 3 x 512 frames of latency plus
    // 44.1 frames puts it at frame 44 of the fourth buffer.
    ASSERT_TRUE(QueueNote(kStartMs + 1.0, 60, 100, 0));
    ASSERT_TRUE(QueueNote(kStartMs + 5.0, 64, 90, 0));
    RenderBuffers(5);

    std::vector<RecordedCall> noteOns;
    for (const RecordedCall& r : g_calls)
        if (r.call.kind == SynthCallKind::NoteOn)
            noteOns.push_back(r);
    ASSERT_EQ(noteOns.size(), 2u);
    EXPECT_EQ(noteOns[0].call.note, 60);
    // The fraction of a frame is dropped: 44.1 becomes 44, and below 220.5 becomes 220.
    EXPECT_EQ(noteOns[0].absoluteFrame, 3u * kPeriod + 44u);
    EXPECT_EQ(noteOns[1].call.note, 64);
    EXPECT_EQ(noteOns[1].absoluteFrame, 3u * kPeriod + 220u); // 5 ms = 220.5 frames

    // The fourth buffer is rendered in pieces split exactly at the events.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    for (const RecordedCall& r : g_calls)
        if (r.call.kind == SynthCallKind::Render && r.absoluteFrame / kPeriod == 3)
            pieces.emplace_back(r.call.frameStart, r.call.frameEnd);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{{0, 44}, {44, 220}, {220, 512}};
    EXPECT_EQ(pieces, expected);
}

// A late callback moves the offset by its whole lateness at once, while an early one pulls it back
// by only 0.0005 of the buffer's length: 5 ms early changes it by about -0.0058 ms.
TEST_F(RenderTest, ClockOffsetFollowsLateCallbacksAndDriftsSlowlyForEarlyOnes)
{
    struct Case {
        const char* what;
        double callbackShiftMs; // how far the second callback's clock is off
        double expectedOffsetChangeMs;
    };
    const Case cases[] = {
        {"on time", 0.0, 0.0},
        {"10 ms late", 10.0, 10.0},
        {"5 ms early", -5.0, -0.0005 * kBufferMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearRenderState(g_playbackState);
        g_nowMs = kStartMs;
        RenderFrames(g_playbackState, m_buffer.data(), kPeriod);
        const double first = g_playbackState.clockOffsetMs;
        g_nowMs = kStartMs + kBufferMs + c.callbackShiftMs;
        RenderFrames(g_playbackState, m_buffer.data(), kPeriod);
        EXPECT_NEAR(g_playbackState.clockOffsetMs - first, c.expectedOffsetChangeMs, 1e-9);
    }
}

// Two note-ons bring the hold count to 2 and only the first reaches the synthesiser. Velocity 0 is
// a release and takes the count to 1, which still holds the key.
TEST_F(RenderTest, AKeyHeldByTwoSourcesSoundsOnceAndStopsAfterBothRelease)
{
    QueueNote(kStartMs, 60, 100, 0);
    QueueNote(kStartMs, 60, 80, 0);
    QueueNote(kStartMs + 1, 60, 0, 0);
    PlayThrough(kStartMs + 1);
    EXPECT_EQ(Count(SynthCallKind::NoteOn, 60), 1);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 0);
    EXPECT_EQ(g_playbackState.holdCount[0][60], 1);

    QueueNote(g_nowMs, 60, 0, 0);
    PlayThrough(g_nowMs);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 1);
    // An extra note-off at a count of 0 changes nothing.
    QueueNote(g_nowMs, 60, 0, 0);
    PlayThrough(g_nowMs);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 1);
    EXPECT_EQ(g_playbackState.holdCount[0][60], 0);
}

// The key is released at 1 ms, but its NoteOff waits until no source holds the sustain. Each
// source is tracked by its id, the last argument, so lifting source 1 leaves the pedal down.
TEST_F(RenderTest, SustainStaysDownWhileAnySourceHoldsIt)
{
    QueuePedal(kStartMs, 0, 64, 127, 1);
    QueuePedal(kStartMs, 0, 64, 100, 2);
    QueueNote(kStartMs, 60, 100, 0);
    QueueNote(kStartMs + 1, 60, 0, 0);
    QueuePedal(kStartMs + 2, 0, 64, 0, 1);
    PlayThrough(kStartMs + 2);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 0) << "source 2 still holds the sustain";

    // A value of 10 counts as up just as 0 does; the pedal works as a switch and not by degrees.
    QueuePedal(g_nowMs, 0, 64, 10, 2);
    PlayThrough(g_nowMs);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 1);
    EXPECT_FALSE(g_playbackState.sounding[0][60]);
    // A pedal on another channel is a pedal of its own.
    EXPECT_FALSE(g_playbackState.sustain[1]);
}

// Key 60 is down when the pedal arrives and is kept; key 62 is struck 1 ms later and stops on its
// own release. The 1 ms steps fix the order on which this rests.
TEST_F(RenderTest, SostenutoKeepsOnlyTheKeysHeldWhenItWentDown)
{
    QueueNote(kStartMs, 60, 100, 0);
    QueuePedal(kStartMs + 1, 0, 66, 127, 7);
    QueueNote(kStartMs + 2, 62, 100, 0);
    QueueNote(kStartMs + 3, 60, 0, 0);
    QueueNote(kStartMs + 3, 62, 0, 0);
    PlayThrough(kStartMs + 3);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 0);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 62), 1);

    QueuePedal(g_nowMs, 0, 66, 0, 7);
    PlayThrough(g_nowMs);
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 1);
}

TEST_F(RenderTest, VelocityIsHalvedBySoftPedalAndClampedToTheMidiRange)
{
    struct Case {
        bool soft;
        std::uint8_t velocity;
        std::uint8_t played;
    };
    // Halving 1 still gives 1, because velocity 0 would mean a release. 255 is first clamped to
    // 127 and then halved, with 63.5 rounded up to 64; halving before the clamp would play 127.
    const Case cases[] = {
        {false, 100, 100}, {true, 100, 50}, {true, 1, 1}, {false, 127, 127},
        {false, 200, 127}, {true, 255, 64},
    };
    std::uint8_t note = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "soft " << c.soft << " velocity " << int(c.velocity));
        g_calls.clear();
        // Pedal and note carry the same time, so the result depends on equal stamps being played
        // in the order they were queued.
        QueuePedal(g_nowMs, 0, 67, c.soft ? 127 : 0, 3);
        QueueNote(g_nowMs, note, c.velocity, 0);
        PlayThrough(g_nowMs);
        const std::vector<SynthCall> calls = NoteCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, SynthCallKind::NoteOn);
        EXPECT_EQ(calls[0].velocity, c.played);
        // The keys are not released between cases, and striking a held key again makes no NoteOn,
        // so each case needs a new one.
        ++note;
    }
}

// After its release the key has a hold count of 0 but still sounds, so the next press sends a
// NoteOff and then a new NoteOn. A key still held by a source would only have its count raised.
TEST_F(RenderTest, ANoteHeldOnlyByTheSustainIsStruckAgain)
{
    QueuePedal(kStartMs, 0, 64, 127, 1);
    QueueNote(kStartMs, 60, 100, 0);
    QueueNote(kStartMs + 1, 60, 0, 0);
    QueueNote(kStartMs + 2, 60, 90, 0);
    PlayThrough(kStartMs + 2);
    const std::vector<SynthCall> calls = NoteCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, SynthCallKind::NoteOn);
    EXPECT_EQ(calls[1].kind, SynthCallKind::NoteOff);
    EXPECT_EQ(calls[2].kind, SynthCallKind::NoteOn);
    EXPECT_EQ(calls[2].velocity, 90);
}

TEST_F(RenderTest, ReleaseAllSilencesEverythingAndForgetsPedalSources)
{
    QueuePedal(kStartMs, 0, 64, 127, 1);
    QueueNote(kStartMs, 60, 100, 0);
    QueueNote(kStartMs, 61, 100, 5);
    QueueReleaseAllNotes(kStartMs + 1);
    PlayThrough(kStartMs + 1);
    // One call covers both sounding channels, 0 and 5.
    EXPECT_EQ(Count(SynthCallKind::AllNotesOff, -1), 1);
    EXPECT_EQ(g_playbackState.holdCount[0][60], 0);
    EXPECT_FALSE(g_playbackState.sustain[0]);

    // The sustain is still down on the controller but forgotten here until
    // its next value: a new key stops when released.
    QueueNote(g_nowMs, 60, 100, 0);
    QueueNote(g_nowMs + 1, 60, 0, 0);
    PlayThrough(g_nowMs + 1);
    // The count spans the whole test, so this also shows that the release of all notes sent no
    // NoteOff of its own for key 60.
    EXPECT_EQ(Count(SynthCallKind::NoteOff, 60), 1);
}

// The note-on and 255 pedal events, 256 in all, fill the list before the note-off is queued. Were
// that late arrival played at once to make room, it would come before its note-on at 100 ms, and
// the key would sound on with nothing left to release it.
TEST_F(RenderTest, ANoteOffNeverOvertakesItsNoteOnWhenThePendingListIsFull)
{
    ASSERT_TRUE(QueueNote(kStartMs + 100, 60, 100, 0));
    // Fill the pending list with later events that make no sound.
    for (int i = 0; i < 255; ++i)
        ASSERT_TRUE(QueuePedal(kStartMs + 200 + i, 2, 67, 0, 9));
    ASSERT_TRUE(QueueNote(kStartMs + 150, 60, 0, 0));
    PlayThrough(kStartMs + 200 + 255);

    const std::vector<SynthCall> calls = NoteCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, SynthCallKind::NoteOn);
    EXPECT_EQ(calls[1].kind, SynthCallKind::NoteOff);
    EXPECT_EQ(g_playbackState.holdCount[0][60], 0);
    EXPECT_FALSE(g_playbackState.sounding[0][60]);
    EXPECT_EQ(g_playbackState.pendingCount, 0u);
}

TEST_F(RenderTest, PedalSourcesBeyondTheTableAreIgnored)
{
    // Slots go to sources and are shared by the channels: with the table filled on channel 0, a
    // new source on channel 1 finds no room.
    for (std::uint64_t source = 1; source <= kPedalSourceCount; ++source)
        QueuePedal(kStartMs, 0, 67, 127, source);
    QueuePedal(kStartMs, 1, 64, 127, 999); // no slot left
    PlayThrough(kStartMs);
    EXPECT_TRUE(g_playbackState.soft[0]);
    EXPECT_FALSE(g_playbackState.sustain[1]);
}

TEST_F(RenderTest, QueueCallsRefuseBadArgumentsAFullQueueAndAStoppedDevice)
{
    EXPECT_FALSE(QueueNote(kStartMs, 60, 100, 16));
    EXPECT_FALSE(QueueNote(kStartMs, 128, 100, 0));
    EXPECT_FALSE(QueuePedal(kStartMs, 16, 64, 127, 1));
    for (std::uint8_t controller : {0, 1, 65, 68, 69, 127})
        EXPECT_FALSE(QueuePedal(kStartMs, 0, controller, 127, 1)) << int(controller);

    int accepted = 0;
    // Nothing renders here, so nothing leaves the queue and the loop ends at the first refusal.
    // Reaching the exact capacity also shows that the refused calls above took no slot.
    while (QueueNote(kStartMs, 60, 100, 0))
        ++accepted;
    EXPECT_EQ(accepted, static_cast<int>(kPlaybackQueueCapacity));
    EXPECT_FALSE(QueueReleaseAllNotes(kStartMs));

    Testing::EndRenderSession();
    EXPECT_FALSE(QueueNote(kStartMs, 60, 100, 0)) << "the stop empties the queue and refuses more";
    EXPECT_FALSE(QueuePedal(kStartMs, 0, 64, 127, 1));
    EXPECT_FALSE(QueueReleaseAllNotes(kStartMs));

    // Without a synthesiser the callback writes silence.
    std::fill(m_buffer.begin(), m_buffer.end(), 1.0f);
    RenderFrames(g_playbackState, m_buffer.data(), kPeriod);
    EXPECT_TRUE(std::all_of(m_buffer.begin(), m_buffer.end(), [](float v) { return v == 0.0f; }));
}

class PianoRenderTest : public RenderTest {
protected:
    bool WithSoundFont() const override { return true; }

    // Renders on the regular clock and returns the largest absolute sample of all the buffers. One
    // call below ignores the result and only lets time pass.
    float PeakOfNextBuffers(int count)
    {
        float peak = 0.0f;
        for (int i = 0; i < count; ++i) {
            RenderBuffer();
            for (float v : m_buffer)
                peak = std::max(peak, std::fabs(v));
        }
        return peak;
    }
};

TEST_F(PianoRenderTest, ThePianoSoundFontFromMemoryPlaysOnEveryChannel)
{
    EXPECT_EQ(PeakOfNextBuffers(4), 0.0f);
    // The percussion channel (9) plays the piano too.
    for (std::uint8_t channel : {0, 9}) {
        SCOPED_TRACE(int(channel));
        QueueNote(g_nowMs, 60, 110, channel);
        EXPECT_GT(PeakOfNextBuffers(10), 0.01f);
        QueueReleaseAllNotes(g_nowMs);
        // 204 buffers are about 2.4 s. Channel 0 has to die away here, or its tail could be taken
        // for the note on channel 9.
        PeakOfNextBuffers(4 + 200); // the release tail
        EXPECT_LT(PeakOfNextBuffers(4), 1e-4f);
    }
}

} // namespace
