/*
 * Splits held notes over voices, each voice being a group of outputs, and answers every note event
 * with the note-ons and note-offs that move the outputs from the previous distribution to the new
 * one. AssignSplitVoices updates the held notes, gives the oldest ones to voices sorted by pitch,
 * and compares the outcome with the assignments stored in VoiceSplitterState. That state carries
 * everything from one call to the next, so the returned actions must be sent in order for the
 * outputs to match it. SelectVoiceIndices uses the pitches of the last full chord to keep the
 * remaining notes on their voices.
 */
#include "engine/VoiceSplitter.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "model/Settings.h"

namespace Tavrin
{

namespace
{

// Velocities are left out on purpose: AssignSplitVoices writes a release velocity into stored
// assignments, and that alone must not retrigger a note. Callers must give each press its own
// sequence, or two presses of one key would count as the same note.
bool SameAssignment(const VoiceAssignment& a, const VoiceAssignment& b)
{
    return a.note.sequence == b.note.sequence && a.outputIds == b.outputIds;
}

void AppendActions(std::vector<VoiceAction>& result, const VoiceAssignment& assignment, bool isNoteOn)
{
    for (std::uint64_t outputId : assignment.outputIds)
        result.push_back(VoiceAction{outputId, assignment.note, isNoteOn});
}

} // namespace

// Each note sits in one slot linked into two lists, the overall order and the list of its key, and
// is counted once for its input path. EraseFirst has to undo all three.
void HeldVoiceNotes::push_back(const VoiceNote& note)
{
    const std::uint32_t slot = m_slots.Add(note);
    m_slots.Append(m_order, kOrder, slot);
    m_slots.Append(m_keys[Key{note.inputId, note.inputChannel, note.inputNote}], kKey, slot);
    ++m_paths[InputPath{note.inputId, note.inputGroup}];
}

// The result points into the slot storage, so read what is needed from it before EraseFirst frees
// that slot.
const VoiceNote* HeldVoiceNotes::FindFirst(std::uint64_t inputId, std::uint8_t inputChannel,
                                           std::uint8_t inputNote) const
{
    const auto chain = m_keys.find(Key{inputId, inputChannel, inputNote});
    if (chain == m_keys.end() || chain->second.count == 0)
        return nullptr;
    return &m_slots[chain->second.head];
}

bool HeldVoiceNotes::EraseFirst(std::uint64_t inputId, std::uint8_t inputChannel, std::uint8_t inputNote)
{
    const auto chain = m_keys.find(Key{inputId, inputChannel, inputNote});
    if (chain == m_keys.end() || chain->second.count == 0)
        return false;
    const std::uint32_t slot = chain->second.head;
    // The slot's inputGroup is needed for the path count, so this lookup comes before the slot is
    // freed. push_back counted the note, hence the entry exists.
    const auto path = m_paths.find(InputPath{inputId, m_slots[slot].inputGroup});
    if (--path->second == 0)
        m_paths.erase(path);
    m_slots.Unlink(chain->second, kKey, slot);
    // Empty key lists stay for the next press of the key, until there are
    // many of them.
    if (m_keys.size() > 4 * m_slots.Count() + 256)
        std::erase_if(m_keys, [](const auto& item) { return item.second.count == 0; });
    m_slots.Unlink(m_order, kOrder, slot);
    m_slots.Free(slot);
    return true;
}

std::vector<VoiceNote> HeldVoiceNotes::Oldest(std::size_t count) const
{
    std::vector<VoiceNote> notes;
    notes.reserve(std::min(count, size()));
    for (auto it = begin(); it != end() && notes.size() < count; ++it)
        notes.push_back(*it);
    return notes;
}

void HeldVoiceNotes::clear()
{
    // Key lists can outlive their notes, so having no notes is not enough to skip the reset.
    if (empty() && m_keys.empty())
        return;
    *this = HeldVoiceNotes{};
}

// Outputs that share a voice index form one group and sound together. A missing or zero index
// falls back to the position plus one: outputs A, B, C with only C set to 1 give the groups {A, C}
// and {B}. Gaps between indexes leave no empty groups.
std::vector<std::vector<std::uint64_t>> GetVoiceOrderedOutputGroups(const OutputRouting& routing)
{
    // (effective voice index, output id) in the order of `outputs`.
    std::vector<std::pair<std::uint8_t, std::uint64_t>> indexed;
    indexed.reserve(routing.outputs.size());
    for (std::size_t position = 0; position < routing.outputs.size(); ++position) {
        const std::uint64_t id = routing.outputs[position];
        const auto it = routing.outputVoiceIndices.find(id);
        const std::uint8_t index = (it != routing.outputVoiceIndices.end() && it->second != 0)
                                       ? it->second
                                       : static_cast<std::uint8_t>(position + 1);
        indexed.emplace_back(index, id);
    }
    // Stability keeps outputs of the same voice in their order in `outputs`.
    std::stable_sort(indexed.begin(), indexed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    std::vector<std::vector<std::uint64_t>> groups;
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        if (i == 0 || indexed[i].first != indexed[i - 1].first)
            groups.emplace_back();
        groups.back().push_back(indexed[i].second);
    }
    return groups;
}

// Returns the voice of each pitch, in rising order, so voices never cross. Both pitch lists must
// be sorted in the same direction. Without a remembered pitch for each voice, note i simply takes
// voice i.
std::vector<std::size_t> SelectVoiceIndices(const std::vector<std::uint8_t>& pitches,
                                            const std::vector<std::uint8_t>& rememberedPitches,
                                            std::size_t voiceCount)
{
    const std::size_t n = pitches.size();
    std::vector<std::size_t> voices(n);
    if (n == voiceCount || rememberedPitches.size() != voiceCount || n > voiceCount) {
        for (std::size_t i = 0; i < n; ++i)
            voices[i] = i;
        return voices;
    }

    // cost(j, k): least total distance of the first j notes placed, in order,
    // on distinct voices among the first k. A strict comparison keeps the
    // earlier voices on equal costs.
    constexpr std::uint64_t kUnreachable = 0x3fffffffffffffffull;
    const std::size_t columns = voiceCount + 1;
    std::vector<std::uint64_t> cost((n + 1) * columns, kUnreachable);
    std::vector<bool> placed((n + 1) * columns, false);
    // Placing no notes costs nothing; column 0 of the later rows stays unreachable, since a note
    // needs a voice.
    for (std::size_t k = 0; k <= voiceCount; ++k)
        cost[k] = 0;
    for (std::size_t j = 1; j <= n; ++j) {
        for (std::size_t k = 1; k <= voiceCount; ++k) {
            // Either voice k - 1 stays free, or it takes note j - 1. For pitch 65 against
            // remembered 72, 64, 48, the cost goes 7, 1, 1, so the note lands on voice 1.
            std::uint64_t best = cost[j * columns + k - 1];
            const std::uint64_t before = cost[(j - 1) * columns + k - 1];
            if (before != kUnreachable) {
                const std::uint64_t distance = static_cast<std::uint64_t>(
                    std::abs(static_cast<int>(pitches[j - 1]) - static_cast<int>(rememberedPitches[k - 1])));
                if (before + distance < best) {
                    best = before + distance;
                    placed[j * columns + k] = true;
                }
            }
            cost[j * columns + k] = best;
        }
    }

    std::size_t j = n;
    // Walks back from the full problem: a set flag means the cheapest solution used this voice for
    // the last unplaced note, otherwise the voice is free.
    for (std::size_t k = voiceCount; k > 0 && j > 0; --k) {
        if (placed[j * columns + k]) {
            voices[j - 1] = k - 1;
            --j;
        }
    }
    return voices;
}

// Handles one note-on or note-off and returns the resulting actions. With `groups` empty, notes
// are still tracked, but nothing new sounds and old assignments are released.
std::vector<VoiceAction> AssignSplitVoices(VoiceSplitterState& state,
                                           const std::vector<std::vector<std::uint64_t>>& groups,
                                           const VoiceNote& note, bool topDown, bool noteOn,
                                           std::uint32_t memoryMs, std::uint64_t nowMs)
{
    std::vector<VoiceAction> result;
    const std::size_t voiceCount = groups.size();

    // Voice memory: forgotten when switched off, when the voices or the
    // direction changed, or after the memory time without held notes.
    if (memoryMs == 0) {
        state.voicePitches.clear();
    } else {
        const bool expired =
            state.notes.empty() && nowMs > state.lastReleaseMs && nowMs - state.lastReleaseMs > memoryMs;
        if (state.voicePitches.size() != voiceCount || state.topDown != topDown || expired)
            state.voicePitches.clear();
    }
    state.topDown = topDown;

    if (noteOn) {
        state.notes.push_back(note);
    } else {
        const VoiceNote* held = state.notes.FindFirst(note.inputId, note.inputChannel, note.inputNote);
        if (held == nullptr) {
            // A note-off the splitter never saw the note-on of (it came
            // before splitting was switched on, or the voices were cleared):
            // every voice may hold it.
            VoiceNote release = note;
            release.releaseVelocity = note.velocity;
            for (const auto& group : groups)
                for (std::uint64_t outputId : group)
                    result.push_back(VoiceAction{outputId, release, false});
            return result;
        }
        // The stored assignment is a copy of the note, so the release velocity is put there for
        // the note-off built from it below. A note still waiting for a voice has no assignment and
        // is unaffected.
        for (VoiceAssignment& assignment : state.assignments)
            if (assignment.note.sequence == held->sequence)
                assignment.note.releaseVelocity = note.velocity;
        state.notes.EraseFirst(note.inputId, note.inputChannel, note.inputNote);
        if (state.notes.empty())
            state.lastReleaseMs = nowMs;
    }

    // The oldest notes get the voices; newer ones wait for a free voice.
    const std::size_t voicedCount = std::min(state.notes.size(), voiceCount);
    // With two voices and 60, 64, 67 pressed in that order, 67 stays silent until one of the
    // others is released; it then gets its note-on in that same call.
    std::vector<VoiceNote> voiced = state.notes.Oldest(voicedCount);
    std::stable_sort(voiced.begin(), voiced.end(), [topDown](const VoiceNote& a, const VoiceNote& b) {
        return topDown ? a.note > b.note : a.note < b.note;
    });

    std::vector<std::uint8_t> pitches;
    pitches.reserve(voiced.size());
    for (const VoiceNote& v : voiced)
        pitches.push_back(v.note);
    if (voiceCount != 0 && voicedCount == voiceCount)
        state.voicePitches = pitches;

    const std::vector<std::size_t> voices = SelectVoiceIndices(pitches, state.voicePitches, voiceCount);

    std::vector<VoiceAssignment> assignments;
    assignments.reserve(voiced.size());
    for (std::size_t i = 0; i < voiced.size(); ++i)
        assignments.push_back(VoiceAssignment{groups[voices[i]], voiced[i]});

    // Note-offs go out before note-ons, so an output changing notes releases the old one first.
    for (const VoiceAssignment& old : state.assignments) {
        const bool kept = std::any_of(assignments.begin(), assignments.end(),
                                      [&](const VoiceAssignment& a) { return SameAssignment(a, old); });
        if (!kept)
            AppendActions(result, old, false);
    }
    for (const VoiceAssignment& fresh : assignments) {
        const bool existed = std::any_of(state.assignments.begin(), state.assignments.end(),
                                         [&](const VoiceAssignment& a) { return SameAssignment(a, fresh); });
        if (!existed)
            AppendActions(result, fresh, true);
    }
    state.assignments = std::move(assignments);
    return result;
}

// Only notes that hold a voice get a note-off, as waiting ones never sounded. voicePitches stays,
// and the next AssignSplitVoices call decides whether it still applies. Keys released after this
// take that function's path for unknown notes.
std::vector<VoiceAction> ClearVoiceSplitting(VoiceSplitterState& state)
{
    std::vector<VoiceAction> result;
    for (const VoiceAssignment& assignment : state.assignments)
        AppendActions(result, assignment, false);
    state.notes.clear();
    state.assignments.clear();
    return result;
}

std::uint32_t GetVoiceMemoryResetMs()
{
    // Clamping comes before the cast because a negative value would turn into a huge unsigned
    // time; it becomes 0 instead, which as memoryMs switches voice memory off.
    const std::int32_t value = g_settings.voiceMemoryResetMs.Load();
    return static_cast<std::uint32_t>(std::clamp<std::int32_t>(value, 0, kMaxVoiceMemoryResetMs));
}

} // namespace Tavrin
