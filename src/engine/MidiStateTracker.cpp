/*
 * Remembers which notes and pedals were sent for which input, so that a later release can be
 * matched to the output it must end. A note lives in one slot of m_slots, linked into m_order by
 * age and filed by Index under its keys; Unindex must undo that from the same field values, so a
 * filed note's key fields change only between the two. RecordNote adds notes, the Take functions
 * remove one and hand back what the caller needs, and the const queries walk the chains. Pedals
 * sit in a plain vector. Marks in m_released count releases already made, until a matching release
 * takes them or a new press forgets them.
 */
#include "engine/MidiStateTracker.h"

#include "midi/MidiTime.h"

namespace Tavrin
{

// Returns a release time stamp that falls after the press. With pressed 500, a release of 600
// stays 600, while 400 or 500 becomes 501.
std::uint64_t ReleaseTimestampAfter(std::uint64_t release, std::uint64_t pressed)
{
    // Letting the all-ones value out here also keeps pressed + 1 below from wrapping to 0, which
    // would read as "now".
    if (pressed == 0 || pressed == ~std::uint64_t{0})
        return release; // pressed "now": anything later is after it
    // A release of 0 means "now", so the clock stands in for it in the comparison; if that is late
    // enough, the 0 itself is returned.
    const std::uint64_t when =
        release != 0 ? release : Midi::GetMidiTimestampForSteadyTimeMs(Midi::SteadyNowMs());
    if (when > pressed)
        return release;
    return pressed + 1;
}

namespace
{
// Folds v into the running hash h. The shifted copies of h make the order count, so swapping an
// input and an output id normally gives another hash.
std::size_t Mix(std::uint64_t h, std::uint64_t v)
{
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return static_cast<std::size_t>(h);
}
} // namespace

std::size_t MidiStateTracker::Hasher::operator()(const KeyId& id) const
{
    // Packs the small fields side by side so that one Mix covers them: note from bit 0, channel
    // from bit 8, then one bit for each flag. Note 60 on channel 2 with isMidi2 set and not
    // dropped gives 60 + 512 + 65536 = 66108. A field added to the key's equality may be left out
    // here, but not the other way round.
    const std::uint64_t small = std::uint64_t{id.inputNote} | std::uint64_t{id.inputChannel} << 8 |
                                std::uint64_t{id.isMidi2} << 16 | std::uint64_t{id.dropped} << 17;
    return Mix(Mix(id.inputId, id.outputId), small);
}

std::size_t MidiStateTracker::Hasher::operator()(const ChannelId& id) const
{
    return Mix(Mix(id.inputId, id.outputId), std::uint64_t{id.inputChannel} | std::uint64_t{id.isMidi2} << 8);
}

std::size_t MidiStateTracker::Hasher::operator()(const SoundId& id) const
{
    const std::uint64_t small = std::uint64_t{id.outputGroup} | std::uint64_t{id.outputChannel} << 8 |
                                std::uint64_t{id.outputNote} << 16 | std::uint64_t{id.isMidi2} << 24;
    return Mix(id.outputId, small);
}

std::size_t MidiStateTracker::Hasher::operator()(const VoiceId& id) const
{
    return Mix(id.voice, id.outputId);
}

std::size_t MidiStateTracker::Hasher::operator()(const TrackedPath& path) const
{
    return Mix(Mix(path.inputId, path.outputId), path.inputGroup);
}

// Memberwise copies work because the indexes refer to notes by slot number, not by pointer, so a
// copied index fits the copied m_slots.
MidiStateTracker::MidiStateTracker() = default;
MidiStateTracker::~MidiStateTracker() = default;
MidiStateTracker::MidiStateTracker(const MidiStateTracker&) = default;
MidiStateTracker& MidiStateTracker::operator=(const MidiStateTracker&) = default;
MidiStateTracker::MidiStateTracker(MidiStateTracker&&) noexcept = default;
MidiStateTracker& MidiStateTracker::operator=(MidiStateTracker&&) noexcept = default;

// The dropped flag is passed separately so that RecordNote can look up the dropped and the
// sounding records of one key, whichever kind the new note is.
MidiStateTracker::KeyId MidiStateTracker::KeyOf(const ActiveNoteTransform& note, bool dropped)
{
    return KeyId{note.inputId, note.outputId, note.inputNote, note.inputChannel, note.isMidi2, dropped};
}

MidiStateTracker::ChannelId MidiStateTracker::ChannelOf(const ActiveNoteTransform& note)
{
    return ChannelId{note.inputId, note.outputId, note.inputChannel, note.isMidi2};
}

// Holds nothing about the input: if keys 60 and 61 are both snapped to output note 60 on one
// channel, they share one m_sounds chain, which is what ShouldHoldNote looks for.
MidiStateTracker::SoundId MidiStateTracker::SoundOf(const ActiveNoteTransform& note)
{
    return SoundId{note.outputId, note.outputGroup, note.outputChannel, note.outputNote, note.isMidi2};
}

TrackedPath MidiStateTracker::PathOf(const ActiveNoteTransform& note)
{
    return TrackedPath{note.inputId, note.inputGroup, note.outputId};
}

// Files the note already stored in the slot; linking it into m_order is left to the caller. A new
// slot is the youngest, so appending keeps the chains in age order. A slot whose note was replaced
// keeps its old place in m_order and needs inOrder true.
void MidiStateTracker::Index(std::uint32_t slot, bool inOrder)
{
    const ActiveNoteTransform& note = m_slots[slot];
    const auto file = [&](Chain& chain, ChainKind kind) {
        if (inOrder)
            m_slots.InsertInOrder(chain, kind, slot);
        else
            m_slots.Append(chain, kind, slot);
    };
    // Arpeggiator notes stay out of m_keys, so a lookup by key cannot end them. m_voices holds one
    // slot per voice and output, so an earlier record must be removed before this assignment.
    if (note.arpeggiatorVoice != 0)
        m_voices[VoiceId{note.arpeggiatorVoice, note.outputId}] = slot;
    else
        file(m_keys[KeyOf(note, note.dropped)], kKey);
    // The mask keeps the index within 0 to 15; Unindex has to apply the same one to find the chain
    // again.
    if (IsSounding(note))
        file(m_channels[ChannelOf(note)].byOutputChannel[note.outputChannel & 0x0Fu], kChannel);
    if (IsSnappedSounding(note))
        file(m_sounds[SoundOf(note)], kSound);
    ++m_paths[PathOf(note)].count;
}

// Mirrors Index and must run before the note's fields change or its slot is freed. The unchecked
// find results rely on Index having made the entries and on PruneEmptyLists erasing just those
// with a count of 0.
void MidiStateTracker::Unindex(std::uint32_t slot)
{
    const ActiveNoteTransform& note = m_slots[slot];
    if (note.arpeggiatorVoice != 0)
        m_voices.erase(VoiceId{note.arpeggiatorVoice, note.outputId});
    else
        m_slots.Unlink(m_keys.find(KeyOf(note, note.dropped))->second, kKey, slot);
    if (IsSounding(note))
        m_slots.Unlink(m_channels.find(ChannelOf(note))->second.byOutputChannel[note.outputChannel & 0x0Fu],
                       kChannel, slot);
    if (IsSnappedSounding(note))
        m_slots.Unlink(m_sounds.find(SoundOf(note))->second, kSound, slot);
    --m_paths.find(PathOf(note))->second.count;
}

// Unindex reads the note, so the slot is freed last. Emptied chains stay in their maps, which lets
// RecordNote keep using its iterator while it removes notes in a loop.
void MidiStateTracker::Remove(std::uint32_t slot)
{
    Unindex(slot);
    m_slots.Unlink(m_order, kOrder, slot);
    m_slots.Free(slot);
}

// Empty lists stay for the next note of their key (no allocation per
// note-on), until there are many more of them than notes. Called at the end
// of the calls that remove notes, never while a list is being walked.
void MidiStateTracker::PruneEmptyLists()
{
    // With 10 notes the bound is 84, so pruning starts above 336 entries; with none it starts
    // above 256. m_voices is not counted because its entries go together with their notes.
    const std::size_t bound = 2 * m_slots.Count() + 64;
    if (m_keys.size() + m_channels.size() + m_sounds.size() + m_paths.size() <= 4 * bound)
        return;
    std::erase_if(m_keys, [](const auto& item) { return item.second.count == 0; });
    std::erase_if(m_sounds, [](const auto& item) { return item.second.count == 0; });
    std::erase_if(m_paths, [](const auto& item) { return item.second.count == 0; });
    // One entry covers all output channels of an input channel, so it may go only when every chain
    // in it is empty.
    std::erase_if(m_channels, [](const auto& item) {
        return std::all_of(item.second.byOutputChannel.begin(), item.second.byOutputChannel.end(),
                           [](const Chain& chain) { return chain.count == 0; });
    });
}

// Returns the oldest match that was not dropped, or kNone. Callers check for a key of 0 or more
// first, since a negative one means that the note has no voice.
std::uint32_t MidiStateTracker::FindVoice(std::int32_t voiceKey, std::uint64_t inputId, std::uint64_t outputId,
                                          bool isMidi2) const
{
    // Voice keys are not used on the program's own paths: a walk will do.
    for (std::uint32_t slot = m_order.head; slot != Slots::kNone; slot = m_slots.Next(kOrder, slot)) {
        const ActiveNoteTransform& note = m_slots[slot];
        if (!note.dropped && note.voiceKey == voiceKey && note.inputId == inputId && note.outputId == outputId &&
            note.isMidi2 == isMidi2)
            return slot;
    }
    return Slots::kNone;
}

// Equal marks share one entry with a count, so two releases of the same key need two takes to use
// them up.
void MidiStateTracker::AddMark(const ReleasedMark& mark)
{
    for (ReleasedMark& held : m_released)
        if (held.Is(mark)) {
            ++held.count;
            return;
        }
    m_released.push_back(mark);
}

bool MidiStateTracker::TakeMark(const ReleasedMark& mark)
{
    for (auto it = m_released.begin(); it != m_released.end(); ++it) {
        if (!it->Is(mark))
            continue;
        // Erasing invalidates the iterator, which is harmless because the function returns right
        // after.
        if (--it->count == 0)
            m_released.erase(it);
        return true;
    }
    return false;
}

// Drops the mark with its whole count, where TakeMark uses up one.
void MidiStateTracker::ForgetMark(const ReleasedMark& mark)
{
    if (!m_released.empty())
        std::erase_if(m_released, [&](const ReleasedMark& held) { return held.Is(mark); });
}

void MidiStateTracker::MarkReleased(const ActiveNoteTransform& note)
{
    // An arpeggiator's note, once taken, is found by no note-off again: it
    // needs no mark (and its key must not get one).
    if (note.arpeggiatorVoice != 0)
        return;
    AddMark({note.inputId, note.outputId, note.inputNote, note.inputChannel, note.isMidi2, false, 1});
}

void MidiStateTracker::MarkReleased(const ActivePedal& pedal)
{
    // The controller takes the place of the note number, and the true flag keeps controller 64
    // from matching note 64. The MIDI 2 flag is a fixed false here and in TakeReleasedPedal, so
    // the two agree whatever the pedal's own isMidi2 says.
    AddMark({pedal.inputId, pedal.outputId, pedal.inputController, pedal.inputChannel, false, true, 1});
}

bool MidiStateTracker::TakeReleasedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                                        std::uint64_t outputId, bool isMidi2)
{
    return !m_released.empty() && TakeMark({inputId, outputId, inputNote, inputChannel, isMidi2, false, 1});
}

bool MidiStateTracker::TakeReleasedPedal(std::uint8_t inputController, std::uint8_t inputChannel,
                                         std::uint64_t inputId, std::uint64_t outputId)
{
    return !m_released.empty() && TakeMark({inputId, outputId, inputController, inputChannel, false, true, 1});
}

void MidiStateTracker::RecordNote(ActiveNoteTransform transform)
{
    if (transform.arpeggiatorVoice != 0) {
        // Each voice sounds once per output: a second record would be a
        // note-on the arpeggiator can no longer end, so it replaces the first.
        if (const auto voice = m_voices.find(VoiceId{transform.arpeggiatorVoice, transform.outputId});
            voice != m_voices.end())
            Remove(voice->second);
        const std::uint32_t slot = m_slots.Add(transform);
        m_slots.Append(m_order, kOrder, slot);
        Index(slot, false);
        return;
    }
    // A mark left from an earlier release could otherwise be taken by the note-off that belongs to
    // this new note.
    ForgetMark({transform.inputId, transform.outputId, transform.inputNote, transform.inputChannel,
                transform.isMidi2, false, 1});
    // A new note-on of this key supersedes the record of an earlier dropped
    // one: its note-off now belongs to the new note.
    if (const auto dropped = m_keys.find(KeyOf(transform, true)); dropped != m_keys.end())
        while (dropped->second.count != 0)
            Remove(dropped->second.head);

    if (transform.voiceKey >= 0) {
        // The first note of the voice, dropped or not, takes the new one in
        // its place.
        for (std::uint32_t slot = m_order.head; slot != Slots::kNone; slot = m_slots.Next(kOrder, slot)) {
            const ActiveNoteTransform& note = m_slots[slot];
            if (note.voiceKey == transform.voiceKey && note.inputId == transform.inputId &&
                note.outputId == transform.outputId && note.isMidi2 == transform.isMidi2) {
                // Unindex needs the old fields to find the chains, so it comes before the
                // overwrite. The slot keeps its age: if it is second of three notes and moves to
                // the key of the third, it must be filed ahead of that one, hence inOrder true.
                Unindex(slot);
                m_slots[slot] = transform;
                Index(slot, true);
                return;
            }
        }
    }
    // At the limit the oldest note-on of the key gives way, so repeated note-ons without note-offs
    // cannot pile up.
    if (const auto sounding = m_keys.find(KeyOf(transform, false));
        sounding != m_keys.end() && sounding->second.count >= kMaxNoteOnsPerKey)
        Remove(sounding->second.head);
    // Pruning is allowed here because the map iterators above are no longer used, and Index
    // creates afresh any list the new note needs.
    PruneEmptyLists();

    const std::uint32_t slot = m_slots.Add(transform);
    m_slots.Append(m_order, kOrder, slot);
    Index(slot, false);
}

// Tries the voice first and falls back to the key if there is no voice key or no match. The chain
// head is the oldest note, so when a key was struck twice, the first note-off takes the first
// strike.
std::optional<ActiveNoteTransform> MidiStateTracker::TakeNote(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                              std::int32_t voiceKey, std::uint64_t inputId,
                                                              std::uint64_t outputId, bool isMidi2)
{
    std::uint32_t slot = voiceKey >= 0 ? FindVoice(voiceKey, inputId, outputId, isMidi2) : Slots::kNone;
    if (slot == Slots::kNone) {
        const auto chain = m_keys.find(KeyId{inputId, outputId, inputNote, inputChannel, isMidi2, false});
        if (chain == m_keys.end() || chain->second.count == 0)
            return std::nullopt;
        slot = chain->second.head;
    }
    // Copied because Remove frees the slot.
    const ActiveNoteTransform taken = m_slots[slot];
    Remove(slot);
    PruneEmptyLists();
    return taken;
}

std::optional<ActiveNoteTransform> MidiStateTracker::TakeArpeggiatorNote(std::uint64_t voice, std::uint64_t outputId)
{
    const auto found = m_voices.find(VoiceId{voice, outputId});
    if (found == m_voices.end())
        return std::nullopt;
    const ActiveNoteTransform taken = m_slots[found->second];
    // Unindex erases the m_voices entry behind found, but Remove received the slot number by value
    // and can still finish; found must not be used afterwards.
    Remove(found->second);
    PruneEmptyLists();
    return taken;
}

// Uses up one dropped record per call; true tells the caller that this note-off belonged to a note
// that was dropped.
bool MidiStateTracker::TakeDroppedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                                       std::uint64_t outputId, bool isMidi2)
{
    const auto chain = m_keys.find(KeyId{inputId, outputId, inputNote, inputChannel, isMidi2, true});
    if (chain == m_keys.end() || chain->second.count == 0)
        return false;
    Remove(chain->second.head);
    PruneEmptyLists();
    return true;
}

std::vector<ActiveNoteTransform> MidiStateTracker::NoteTargetsFor(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                                  std::uint64_t inputId, std::uint64_t outputId,
                                                                  bool isMidi2) const
{
    std::vector<ActiveNoteTransform> targets;
    const auto chain = m_keys.find(KeyId{inputId, outputId, inputNote, inputChannel, isMidi2, false});
    if (chain == m_keys.end())
        return targets;
    for (std::uint32_t slot = chain->second.head; slot != Slots::kNone; slot = m_slots.Next(kKey, slot)) {
        const ActiveNoteTransform& note = m_slots[slot];
        // Notes with the same output note and channel count as one target, represented by the
        // oldest. Strikes sent to 64, 64 and 67 on one channel give two targets.
        const bool seen = std::any_of(targets.begin(), targets.end(), [&](const ActiveNoteTransform& target) {
            return target.outputNote == note.outputNote && target.outputChannel == note.outputChannel;
        });
        if (!seen)
            targets.push_back(note);
    }
    return targets;
}

std::vector<ActiveNoteTransform> MidiStateTracker::ChannelTargetsFor(std::uint8_t inputChannel, std::uint64_t inputId,
                                                                     std::uint64_t outputId, bool isMidi2) const
{
    std::vector<ActiveNoteTransform> targets;
    const auto found = m_channels.find(ChannelId{inputId, outputId, inputChannel, isMidi2});
    if (found == m_channels.end())
        return targets;
    // The oldest note of each output channel, in the order they were struck.
    std::array<std::uint32_t, 16> heads{};
    std::size_t count = 0;
    for (const Chain& chain : found->second.byOutputChannel)
        if (chain.count != 0)
            heads[count++] = chain.head;
    // The heads were gathered by output channel number; sorting by sequence puts channel 3 ahead
    // of channel 1 if its note was struck first.
    std::sort(heads.begin(), heads.begin() + static_cast<std::ptrdiff_t>(count),
              [&](std::uint32_t a, std::uint32_t b) { return m_slots.Sequence(a) < m_slots.Sequence(b); });
    for (std::size_t i = 0; i < count; ++i)
        targets.push_back(m_slots[heads[i]]);
    return targets;
}

// True while a snapped note is recorded on the same output note, whichever input it came from. A
// note still recorded would find itself, so a caller asking about a release has to take the note
// first.
bool MidiStateTracker::ShouldHoldNote(const ActiveNoteTransform& transform) const
{
    if (!transform.scaleSnapped)
        return false;
    const auto found = m_sounds.find(SoundOf(transform));
    return found != m_sounds.end() && found->second.count != 0;
}

void MidiStateTracker::HandOverNoteTimestamp(const ActiveNoteTransform& heldBack)
{
    const auto found = m_sounds.find(SoundOf(heldBack));
    if (found == m_sounds.end())
        return;
    // Raises the notes still sharing the sound to the held-back note's stamp, so that the release
    // sent in the end can be placed after it: stamps 100 and 300 become 250 and 300 for a stamp of
    // 250. The time stamp is in none of the keys, so no reindexing is needed.
    for (std::uint32_t slot = found->second.head; slot != Slots::kNone; slot = m_slots.Next(kSound, slot))
        m_slots[slot].timestamp = std::max(m_slots[slot].timestamp, heldBack.timestamp);
}

std::vector<ActiveNoteTransform> MidiStateTracker::Notes() const
{
    std::vector<ActiveNoteTransform> notes;
    notes.reserve(m_slots.Count());
    for (std::uint32_t slot = m_order.head; slot != Slots::kNone; slot = m_slots.Next(kOrder, slot))
        notes.push_back(m_slots[slot]);
    return notes;
}

void MidiStateTracker::HandOverPedalTimestamp(const ActivePedal& target, std::uint64_t pressed)
{
    for (ActivePedal& pedal : pedals) {
        // The input is not compared, as pedals from several inputs may hold the same output
        // controller down.
        if (pedal.outputId == target.outputId && pedal.outputGroup == target.outputGroup &&
            pedal.outputChannel == target.outputChannel && pedal.controller == target.controller)
            pedal.timestamp = std::max(pedal.timestamp, pressed);
    }
}

void MidiStateTracker::RecordPedal(const ActivePedal& pedal)
{
    // A press sent ahead of time (a controller lane) may be followed by one
    // stamped earlier: the record keeps the latest time stamp sent, which its
    // release must come after.
    ForgetMark({pedal.inputId, pedal.outputId, pedal.inputController, pedal.inputChannel, false, true, 1});
    ActivePedal recorded = pedal;
    // The predicate also collects the latest stamp from the records it erases: a held 900 and a
    // new 700 leave one record with 900.
    std::erase_if(pedals, [&](const ActivePedal& held) {
        const bool same = held.inputId == pedal.inputId && held.inputChannel == pedal.inputChannel &&
                          held.inputController == pedal.inputController && held.outputId == pedal.outputId &&
                          held.outputGroup == pedal.outputGroup && held.outputChannel == pedal.outputChannel &&
                          held.controller == pedal.controller && held.isMidi2 == pedal.isMidi2;
        if (same && held.timestamp > recorded.timestamp)
            recorded.timestamp = held.timestamp;
        return same;
    });
    pedals.push_back(recorded);
}

// Like HandOverPedalTimestamp, compares the output side alone, so a pedal held from another input
// counts too.
bool MidiStateTracker::HasPedalTarget(const ActivePedal& pedal) const
{
    return std::any_of(pedals.begin(), pedals.end(), [&](const ActivePedal& held) {
        return held.outputId == pedal.outputId && held.outputGroup == pedal.outputGroup &&
               held.outputChannel == pedal.outputChannel && held.controller == pedal.controller;
    });
}

} // namespace Tavrin
