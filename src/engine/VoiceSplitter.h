// Voice splitting: a route whose outputs are voices gives each sounding note
// a voice of its own (bottom up: the lowest note takes the first voice; top
// down: the highest). Whenever notes come or go the chord is distributed
// again, and notes that change voice are sent again on their new voice. A
// memory of the pitch each voice played in the last full chord keeps voices
// close to where they were. Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/Route.h"

namespace Tavrin
{

inline constexpr std::int32_t kMaxVoiceMemoryResetMs = 10000;

// A note seen by the splitter. (inputId, inputChannel, inputNote) identify it
// between its note-on and its note-off.
struct VoiceNote
{
    std::uint64_t sequence = 0; // the route's note-on sequence number; 0 for a note-off
    std::uint64_t inputId = 0;
    std::uint8_t inputChannel = 0;
    std::uint8_t inputNote = 0;
    std::uint8_t channel = 0; // channel and note to send
    std::uint8_t note = 0;
    double velocity = 0.0;        // 0..127: the note-on's, or a note-off's own
    double releaseVelocity = 0.0; // velocity of the note-off to send for this note
    bool isMidi2 = false;
    std::uint8_t inputGroup = 0; // packet group as received
};

// A note sounding on a voice (the voice's group of outputs).
struct VoiceAssignment
{
    std::vector<std::uint64_t> outputIds;
    VoiceNote note;
};

// One message to send: a note-on with the note's velocity or a note-off with
// its releaseVelocity.
struct VoiceAction
{
    std::uint64_t outputId = 0;
    VoiceNote note;
    bool isNoteOn = false;
};

struct VoiceSplitterState
{
    std::vector<VoiceNote> notes;             // held notes, in order of arrival
    std::vector<VoiceAssignment> assignments; // sounding notes, in voice order
    std::vector<std::uint8_t> voicePitches;   // pitch of each voice in the last full chord
    bool topDown = false;                     // direction of the last call
    std::uint64_t lastReleaseMs = 0;          // steady ms when the last held note was released
};

// The route's outputs stably sorted by effective voice index and cut into
// groups of equal index; group g is voice g.
std::vector<std::vector<std::uint64_t>> GetVoiceOrderedOutputGroups(const OutputRouting& routing);

// Takes one note-on (noteOn) or note-off and returns the messages to send,
// note-offs first. memoryMs is the voice memory time, nowMs the steady time.
std::vector<VoiceAction> AssignSplitVoices(VoiceSplitterState& state,
                                           const std::vector<std::vector<std::uint64_t>>& groups,
                                           const VoiceNote& note, bool topDown, bool noteOn,
                                           std::uint32_t memoryMs, std::uint64_t nowMs);

// Ends voice splitting: note-offs for every sounding voice; held notes and
// assignments are forgotten, the voice memory stays.
std::vector<VoiceAction> ClearVoiceSplitting(VoiceSplitterState& state);

// The voice of each of the sorted pitches given the remembered pitches of
// the voices.
std::vector<std::size_t> SelectVoiceIndices(const std::vector<std::uint8_t>& pitches,
                                            const std::vector<std::uint8_t>& rememberedPitches,
                                            std::size_t voiceCount);

// The settings' voice memory time, read as one atomic value and clamped to
// 0..10000 ms. Any thread.
std::uint32_t GetVoiceMemoryResetMs();

} // namespace Tavrin
