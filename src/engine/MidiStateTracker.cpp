#include "engine/MidiStateTracker.h"

#include "midi/MidiTime.h"

namespace Tavrin
{

std::uint64_t ReleaseTimestampAfter(std::uint64_t release, std::uint64_t pressed)
{
    if (pressed == 0 || pressed == ~std::uint64_t{0})
        return release; // pressed "now": anything later is after it
    const std::uint64_t when =
        release != 0 ? release : Midi::GetMidiTimestampForSteadyTimeMs(Midi::SteadyNowMs());
    if (when > pressed)
        return release;
    return pressed + 1;
}

void MidiStateTracker::RecordNote(ActiveNoteTransform transform)
{
    // A new note-on of this key supersedes the record of an earlier dropped
    // one: its note-off now belongs to the new note.
    std::erase_if(notes, [&](const ActiveNoteTransform& note) { return note.dropped && note.SameKey(transform); });

    if (transform.voiceKey >= 0) {
        for (ActiveNoteTransform& note : notes) {
            if (note.voiceKey == transform.voiceKey && note.inputId == transform.inputId &&
                note.outputId == transform.outputId && note.isMidi2 == transform.isMidi2) {
                note = transform;
                return;
            }
        }
    }
    std::size_t sameKey = 0;
    auto oldest = notes.end();
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (!it->dropped && it->SameKey(transform) && sameKey++ == 0)
            oldest = it;
    }
    if (sameKey >= kMaxNoteOnsPerKey)
        notes.erase(oldest);
    notes.push_back(transform);
}

std::optional<ActiveNoteTransform> MidiStateTracker::TakeNote(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                              std::int32_t voiceKey, std::uint64_t inputId,
                                                              std::uint64_t outputId, bool isMidi2)
{
    auto take = [&](auto matches) -> std::optional<ActiveNoteTransform> {
        for (auto it = notes.begin(); it != notes.end(); ++it) {
            if (!it->dropped && matches(*it)) {
                ActiveNoteTransform taken = *it;
                notes.erase(it);
                return taken;
            }
        }
        return std::nullopt;
    };

    if (voiceKey >= 0) {
        auto byVoice = take([&](const ActiveNoteTransform& note) {
            return note.voiceKey == voiceKey && note.inputId == inputId && note.outputId == outputId &&
                   note.isMidi2 == isMidi2;
        });
        if (byVoice)
            return byVoice;
    }

    ActiveNoteTransform key;
    key.inputNote = inputNote;
    key.inputChannel = inputChannel;
    key.inputId = inputId;
    key.outputId = outputId;
    key.isMidi2 = isMidi2;
    return take([&](const ActiveNoteTransform& note) { return note.SameKey(key); });
}

bool MidiStateTracker::TakeDroppedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                                       std::uint64_t outputId, bool isMidi2)
{
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (it->dropped && it->inputNote == inputNote && it->inputChannel == inputChannel && it->inputId == inputId &&
            it->outputId == outputId && it->isMidi2 == isMidi2) {
            notes.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<ActiveNoteTransform> MidiStateTracker::NoteTargetsFor(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                                  std::uint64_t inputId, std::uint64_t outputId,
                                                                  bool isMidi2) const
{
    std::vector<ActiveNoteTransform> targets;
    for (const ActiveNoteTransform& note : notes) {
        if (note.dropped || note.inputNote != inputNote || note.inputChannel != inputChannel ||
            note.inputId != inputId || note.outputId != outputId || note.isMidi2 != isMidi2)
            continue;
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
    for (const ActiveNoteTransform& note : notes) {
        if (note.dropped || note.inputChannel != inputChannel || note.inputId != inputId ||
            note.outputId != outputId || note.isMidi2 != isMidi2)
            continue;
        const bool seen = std::any_of(targets.begin(), targets.end(), [&](const ActiveNoteTransform& target) {
            return target.outputChannel == note.outputChannel;
        });
        if (!seen)
            targets.push_back(note);
    }
    return targets;
}

bool MidiStateTracker::ShouldHoldNote(const ActiveNoteTransform& transform) const
{
    if (!transform.scaleSnapped)
        return false;
    return std::any_of(notes.begin(), notes.end(), [&](const ActiveNoteTransform& note) {
        return !note.dropped && note.scaleSnapped && note.outputId == transform.outputId &&
               note.outputGroup == transform.outputGroup && note.outputChannel == transform.outputChannel &&
               note.outputNote == transform.outputNote && note.isMidi2 == transform.isMidi2;
    });
}

void MidiStateTracker::HandOverNoteTimestamp(const ActiveNoteTransform& heldBack)
{
    for (ActiveNoteTransform& note : notes) {
        if (!note.dropped && note.scaleSnapped && note.outputId == heldBack.outputId &&
            note.outputGroup == heldBack.outputGroup && note.outputChannel == heldBack.outputChannel &&
            note.outputNote == heldBack.outputNote && note.isMidi2 == heldBack.isMidi2)
            note.timestamp = std::max(note.timestamp, heldBack.timestamp);
    }
}

void MidiStateTracker::HandOverPedalTimestamp(const ActivePedal& target, std::uint64_t pressed)
{
    for (ActivePedal& pedal : pedals) {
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
    ActivePedal recorded = pedal;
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

bool MidiStateTracker::HasPedalTarget(const ActivePedal& pedal) const
{
    return std::any_of(pedals.begin(), pedals.end(), [&](const ActivePedal& held) {
        return held.outputId == pedal.outputId && held.outputGroup == pedal.outputGroup &&
               held.outputChannel == pedal.outputChannel && held.controller == pedal.controller;
    });
}

} // namespace Tavrin
