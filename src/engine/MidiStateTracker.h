// What each note-on and each pedal press of a route became on its way out.
//
// Modifiers change notes, channels and controllers, and routes, ports and
// modifiers change while keys and pedals are held. The tracker remembers, per
// route, where every note-on went (output note, channel and port), which
// note-ons a modifier dropped, and which pedals are down on which output, so
// that a note-off, an aftertouch or a pedal release reaches exactly what its
// press became - whatever changed in between. Each route entry of the worker
// owns one; it lives on the worker thread alone and takes no locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/BackendSend.h"

struct Port;
struct Route;

namespace Tavrin
{

// One sounding (or dropped) note of one (input, output) pair.
struct ActiveNoteTransform
{
    // -1 on every path of this program; an alternative identity of the note
    // that the tracker honours when it is 0 or more.
    std::int32_t voiceKey = -1;
    std::uint8_t inputNote = 0;     // note as it entered the route
    std::uint8_t inputChannel = 0;  // channel as it entered the route
    std::uint8_t outputNote = 0;    // note as sent
    std::uint8_t outputChannel = 0; // channel as sent
    std::uint64_t inputId = 0;      // input port id
    std::uint64_t outputId = 0;     // output port id
    bool isMidi2 = false;
    // A modifier dropped the note-on; nothing was sent, so its note-off must
    // be dropped as well.
    bool dropped = false;
    // An active scale modifier stood on the note's path: other keys may have
    // been snapped onto the same output note.
    bool scaleSnapped = false;
    // MIDI time stamp the note-on was sent with (0 = sent for "now"). The
    // arpeggiator sends ahead of time: a release must not be stamped before
    // the note-on it ends.
    std::uint64_t timestamp = 0;
    // Universal MIDI packet groups: the note-on's as received (its input
    // port only passes its note-off while the port still accepts that group)
    // and as sent (where the note-off must go, whatever the output port's
    // group is by then).
    std::uint8_t inputGroup = 0;
    std::uint8_t outputGroup = 0;

    // Same key: the identity a note-off is matched by.
    bool SameKey(const ActiveNoteTransform& other) const
    {
        return inputNote == other.inputNote && inputChannel == other.inputChannel && inputId == other.inputId &&
               outputId == other.outputId && isMidi2 == other.isMidi2;
    }
};

// One pedal held down on one output.
struct ActivePedal
{
    std::uint64_t inputId = 0;       // input port the press came from
    std::uint64_t outputId = 0;      // output port it went to
    std::uint8_t inputChannel = 0;   // channel of the press as received
    std::uint8_t outputChannel = 0;  // channel as sent
    std::uint8_t controller = 0;     // controller as sent (a modifier may have changed it)
    bool isMidi2 = false;
    std::uint8_t inputController = 0; // controller as received (64, 66 or 69)
    std::uint64_t timestamp = 0;      // MIDI time stamp the press was sent with
    std::uint8_t inputGroup = 0;      // group of the press as received
    std::uint8_t outputGroup = 0;     // group as sent
};

// Whether an input port whose group is `portGroup` passes a message of
// `group` (255 passes every group). A key pressed on a group the port no
// longer passes cannot be released through it.
inline bool PortPassesGroup(std::uint8_t portGroup, std::uint8_t group)
{
    return portGroup == 255 || portGroup == group;
}

// The time stamp for a release of something pressed at `pressed`: `release`
// (0 = now), but never at or before the press, which the receiver would then
// play after its release and keep for good. Worker thread.
std::uint64_t ReleaseTimestampAfter(std::uint64_t release, std::uint64_t pressed);

struct MidiStateTracker
{
    // Both in insertion order.
    std::vector<ActiveNoteTransform> notes;
    std::vector<ActivePedal> pedals;

    // Remembers a note. A new note-on of a key clears the record of an
    // earlier dropped one; repeated note-ons of one key are kept, oldest
    // first, up to kMaxNoteOnsPerKey (a pad that never sends note-offs, or a
    // script that drops them, must not grow the list without end: past the
    // bound the oldest record of the key goes).
    void RecordNote(ActiveNoteTransform transform);
    static constexpr std::size_t kMaxNoteOnsPerKey = 32;

    // Removes and returns the (not dropped) note that a note-off releases:
    // the oldest of its key, or the one of its voice key when that is 0 or
    // more and present.
    std::optional<ActiveNoteTransform> TakeNote(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                std::int32_t voiceKey, std::uint64_t inputId,
                                                std::uint64_t outputId, bool isMidi2);

    // Removes the first dropped record of that key; true when there was one.
    bool TakeDroppedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                         std::uint64_t outputId, bool isMidi2);

    // Where a polyphonic aftertouch of the key must go: the sounding notes of
    // the key, one per distinct (output note, output channel).
    std::vector<ActiveNoteTransform> NoteTargetsFor(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                    std::uint64_t inputId, std::uint64_t outputId,
                                                    bool isMidi2) const;
    // Where a channel aftertouch must go: one sounding note per distinct
    // output channel.
    std::vector<ActiveNoteTransform> ChannelTargetsFor(std::uint8_t inputChannel, std::uint64_t inputId,
                                                       std::uint64_t outputId, bool isMidi2) const;

    // For a note already taken: true when its note-off must be held back
    // because another snapped key still sounds the same output note.
    bool ShouldHoldNote(const ActiveNoteTransform& transform) const;
    // A release held back because something else still sounds the same note
    // or holds the same pedal: whoever releases it later must come after
    // every press sent to it, so the holders take over the press's time
    // stamp when it is later than theirs.
    void HandOverNoteTimestamp(const ActiveNoteTransform& heldBack);
    void HandOverPedalTimestamp(const ActivePedal& target, std::uint64_t pressed);

    // Remembers a press, replacing an identical earlier one.
    void RecordPedal(const ActivePedal& pedal);
    // True when a pedal on the same output, group, output channel and
    // controller is held.
    bool HasPedalTarget(const ActivePedal& pedal) const;

    // Removes every element for which the predicate holds and returns them,
    // both sides keeping their order.
    template <typename T, typename Predicate>
    static std::vector<T> DrainMatching(std::vector<T>& list, Predicate predicate)
    {
        std::vector<T> drained;
        auto keep = list.begin();
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (predicate(static_cast<const T&>(*it)))
                drained.push_back(std::move(*it));
            else {
                if (keep != it)
                    *keep = std::move(*it);
                ++keep;
            }
        }
        list.erase(keep, list.end());
        return drained;
    }
};

} // namespace Tavrin

namespace Midi
{

// Worker thread, once per pass after the commands of that pass: releases the
// notes and pedals of every route entry whose route was removed or disabled,
// or whose input or output port left the route, was disabled or disappeared.
// The releases are recorded for the interface and sent straight to the
// device layer (no modifier chain, no send callback).
void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, BackendSendCallback send);

} // namespace Midi
