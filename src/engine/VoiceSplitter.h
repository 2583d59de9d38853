// Voice splitting: a route whose outputs are voices gives each sounding note
// a voice of its own (bottom up: the lowest note takes the first voice; top
// down: the highest). Whenever notes come or go the chord is distributed
// again, and notes that change voice are sent again on their new voice. A
// memory of the pitch each voice played in the last full chord keeps voices
// close to where they were. Worker thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "engine/SlotChains.h"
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

// The keys the splitter holds, in order of arrival, found by their identity
// (input, input channel, input note) without a walk over the others.
class HeldVoiceNotes
{
    using Slots = SlotChains<VoiceNote, 2>;

public:
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = VoiceNote;
        using difference_type = std::ptrdiff_t;
        using pointer = const VoiceNote*;
        using reference = const VoiceNote&;

        Iterator() = default;
        Iterator(const Slots* slots, std::uint32_t slot) : m_slots(slots), m_slot(slot) {}
        const VoiceNote& operator*() const { return (*m_slots)[m_slot]; }
        const VoiceNote* operator->() const { return &(*m_slots)[m_slot]; }
        Iterator& operator++()
        {
            m_slot = m_slots->Next(kOrder, m_slot);
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_slot == other.m_slot; }

    private:
        const Slots* m_slots = nullptr;
        std::uint32_t m_slot = Slots::kNone;
    };

    void push_back(const VoiceNote& note);
    // Forgets the oldest note of that identity; false when none is held.
    bool EraseFirst(std::uint64_t inputId, std::uint8_t inputChannel, std::uint8_t inputNote);
    // The oldest note of that identity, or null.
    const VoiceNote* FindFirst(std::uint64_t inputId, std::uint8_t inputChannel, std::uint8_t inputNote) const;
    // The `count` oldest notes, oldest first.
    std::vector<VoiceNote> Oldest(std::size_t count) const;
    void clear();
    bool empty() const { return m_slots.Count() == 0; }
    std::size_t size() const { return m_slots.Count(); }
    Iterator begin() const { return Iterator(&m_slots, m_order.head); }
    Iterator end() const { return Iterator(&m_slots, Slots::kNone); }

    // Every (input, group) the held notes came in on, with how many did.
    struct InputPath
    {
        std::uint64_t inputId = 0;
        std::uint8_t group = 0;
        bool operator==(const InputPath&) const = default;
    };
    struct InputPathHash
    {
        std::size_t operator()(const InputPath& path) const { return path.inputId * 31u + path.group; }
    };
    const std::unordered_map<InputPath, std::uint32_t, InputPathHash>& InputPaths() const { return m_paths; }

private:
    enum : std::size_t
    {
        kOrder,
        kKey
    };
    struct Key
    {
        std::uint64_t inputId;
        std::uint8_t inputChannel;
        std::uint8_t inputNote;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash
    {
        std::size_t operator()(const Key& key) const
        {
            return key.inputId * 0x9E3779B97F4A7C15ull ^ (std::size_t{key.inputChannel} << 8 | key.inputNote);
        }
    };

    Slots m_slots;
    Slots::Chain m_order;
    std::unordered_map<Key, Slots::Chain, KeyHash> m_keys;
    std::unordered_map<InputPath, std::uint32_t, InputPathHash> m_paths;
};

struct VoiceSplitterState
{
    HeldVoiceNotes notes;                     // held notes, in order of arrival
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
