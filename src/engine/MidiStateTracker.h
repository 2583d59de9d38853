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
#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "engine/BackendSend.h"
#include "engine/SlotChains.h"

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
    // A note an arpeggiator played: the number it was played under (0 = a
    // key's own note). The arpeggiator plays many notes from one key, each
    // through the chains as they stand at its step, so its notes are no
    // key's: each is found by this number and its output alone, and a key's
    // note-off never takes one, nor an arpeggiator's note-off a key's.
    std::uint64_t arpeggiatorVoice = 0;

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

// The way a note or pedal took through its route: whether it can still be
// released there depends on nothing else (the orphan release checks each way
// once, not each note).
struct TrackedPath
{
    std::uint64_t inputId = 0;
    std::uint8_t inputGroup = 0;
    std::uint64_t outputId = 0;

    bool operator==(const TrackedPath&) const = default;
};

// The notes are looked up by key, by input channel and by the note they
// sound, never by walking every held note: a message costs the same with
// thousands of keys held as with none.
class MidiStateTracker
{
public:
    MidiStateTracker();
    ~MidiStateTracker();
    MidiStateTracker(const MidiStateTracker&);
    MidiStateTracker& operator=(const MidiStateTracker&);
    MidiStateTracker(MidiStateTracker&&) noexcept;
    MidiStateTracker& operator=(MidiStateTracker&&) noexcept;

    // Pedals in insertion order (few: one per pedal, channel, input and
    // output held down).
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

    // Removes and returns the note an arpeggiator played under `voice` to
    // that output, dropped or not.
    std::optional<ActiveNoteTransform> TakeArpeggiatorNote(std::uint64_t voice, std::uint64_t outputId);

    // Removes the first dropped record of that key; true when there was one.
    bool TakeDroppedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                         std::uint64_t outputId, bool isMidi2);

    // Where a polyphonic aftertouch of the key must go: the sounding notes of
    // the key, one per distinct (output note, output channel).
    std::vector<ActiveNoteTransform> NoteTargetsFor(std::uint8_t inputNote, std::uint8_t inputChannel,
                                                    std::uint64_t inputId, std::uint64_t outputId,
                                                    bool isMidi2) const;
    // Where a channel aftertouch must go: one sounding note per distinct
    // output channel (the oldest of each), in the order they were struck.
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

    // Keys and pedals whose releases the orphan release sent while they were
    // down (their way out was lost). Should their own note-off or pedal
    // release still come through the route (the way is back: an output or
    // route switched on again, an edit undone), it is not a second one: it
    // is taken here and dropped. A new press of the key or pedal on that
    // output forgets the mark.
    void MarkReleased(const ActiveNoteTransform& note);
    void MarkReleased(const ActivePedal& pedal);
    bool TakeReleasedNote(std::uint8_t inputNote, std::uint8_t inputChannel, std::uint64_t inputId,
                          std::uint64_t outputId, bool isMidi2);
    bool TakeReleasedPedal(std::uint8_t inputController, std::uint8_t inputChannel, std::uint64_t inputId,
                           std::uint64_t outputId);

    // The notes (dropped ones included) in the order they were recorded.
    std::vector<ActiveNoteTransform> Notes() const;
    std::size_t NoteCount() const { return m_slots.Count(); }

    // Removes every note for which the predicate holds and returns them in
    // their order.
    template <typename Predicate>
    std::vector<ActiveNoteTransform> DrainNotes(Predicate predicate)
    {
        std::vector<ActiveNoteTransform> drained;
        for (std::uint32_t slot = m_order.head; slot != Slots::kNone;) {
            const std::uint32_t next = m_slots.Next(kOrder, slot);
            if (predicate(static_cast<const ActiveNoteTransform&>(m_slots[slot]))) {
                drained.push_back(m_slots[slot]);
                Remove(slot);
            }
            slot = next;
        }
        PruneEmptyLists();
        return drained;
    }

    // Removes, in their order, the notes whose way through the route is
    // lost. `lost` is asked once per way the notes take, and only for ways
    // not yet found intact under `checkGeneration` (a number the caller
    // changes whenever the answer may change); with every way intact nothing
    // else is looked at.
    template <typename Lost>
    std::vector<ActiveNoteTransform> DrainNotesOnLostPaths(std::uint64_t checkGeneration, Lost lost)
    {
        bool anyLost = false;
        for (auto& [path, state] : m_paths) {
            if (state.count == 0 || state.intactIn == checkGeneration)
                continue;
            state.lost = lost(static_cast<const TrackedPath&>(path));
            if (state.lost)
                anyLost = true;
            else
                state.intactIn = checkGeneration;
        }
        if (!anyLost)
            return {};
        return DrainNotes([&](const ActiveNoteTransform& note) { return m_paths.at(PathOf(note)).lost; });
    }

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

private:
    // The chains a note is on: all notes in order, the notes of its key
    // (dropped or not), the sounding notes of its input channel with its
    // output channel, and the snapped notes sounding its output note.
    enum ChainKind : std::size_t
    {
        kOrder,
        kKey,
        kChannel,
        kSound,
        kChainKinds
    };
    using Slots = SlotChains<ActiveNoteTransform, kChainKinds>;
    using Chain = Slots::Chain;

    struct KeyId
    {
        std::uint64_t inputId;
        std::uint64_t outputId;
        std::uint8_t inputNote;
        std::uint8_t inputChannel;
        bool isMidi2;
        bool dropped;
        bool operator==(const KeyId&) const = default;
    };
    struct ChannelId
    {
        std::uint64_t inputId;
        std::uint64_t outputId;
        std::uint8_t inputChannel;
        bool isMidi2;
        bool operator==(const ChannelId&) const = default;
    };
    struct VoiceId
    {
        std::uint64_t voice;
        std::uint64_t outputId;
        bool operator==(const VoiceId&) const = default;
    };
    struct SoundId
    {
        std::uint64_t outputId;
        std::uint8_t outputGroup;
        std::uint8_t outputChannel;
        std::uint8_t outputNote;
        bool isMidi2;
        bool operator==(const SoundId&) const = default;
    };
    struct Hasher
    {
        std::size_t operator()(const KeyId& id) const;
        std::size_t operator()(const ChannelId& id) const;
        std::size_t operator()(const SoundId& id) const;
        std::size_t operator()(const VoiceId& id) const;
        std::size_t operator()(const TrackedPath& path) const;
    };
    // The sounding notes of one input channel, one chain per output channel.
    struct ChannelChains
    {
        std::array<Chain, 16> byOutputChannel{};
    };
    struct PathState
    {
        std::uint32_t count = 0;
        std::uint64_t intactIn = 0; // the check generation the path was last found intact in
        bool lost = false;
    };

    static KeyId KeyOf(const ActiveNoteTransform& note, bool dropped);
    static ChannelId ChannelOf(const ActiveNoteTransform& note);
    static SoundId SoundOf(const ActiveNoteTransform& note);
    static TrackedPath PathOf(const ActiveNoteTransform& note);
    static bool IsSounding(const ActiveNoteTransform& note) { return !note.dropped; }
    static bool IsSnappedSounding(const ActiveNoteTransform& note) { return !note.dropped && note.scaleSnapped; }

    // Files the note of the slot in its key, channel, sound and path lists
    // (by age when it was overwritten in place).
    void Index(std::uint32_t slot, bool inOrder);
    void Unindex(std::uint32_t slot);
    void Remove(std::uint32_t slot);
    void PruneEmptyLists();
    std::uint32_t FindVoice(std::int32_t voiceKey, std::uint64_t inputId, std::uint64_t outputId,
                            bool isMidi2) const;

    // A key (or pedal: the input controller in place of the note) released
    // by the orphan release, with how many of its presses were.
    struct ReleasedMark
    {
        std::uint64_t inputId;
        std::uint64_t outputId;
        std::uint8_t inputNote;
        std::uint8_t inputChannel;
        bool isMidi2;
        bool pedal;
        std::uint32_t count;
        bool Is(const ReleasedMark& other) const
        {
            return inputId == other.inputId && outputId == other.outputId && inputNote == other.inputNote &&
                   inputChannel == other.inputChannel && isMidi2 == other.isMidi2 && pedal == other.pedal;
        }
    };
    void AddMark(const ReleasedMark& mark);
    bool TakeMark(const ReleasedMark& mark);
    void ForgetMark(const ReleasedMark& mark);

    std::vector<ReleasedMark> m_released;
    Slots m_slots;
    Chain m_order;
    std::unordered_map<KeyId, Chain, Hasher> m_keys;
    std::unordered_map<ChannelId, ChannelChains, Hasher> m_channels;
    std::unordered_map<SoundId, Chain, Hasher> m_sounds;
    // The arpeggiators' notes, which are on no key's list.
    std::unordered_map<VoiceId, std::uint32_t, Hasher> m_voices;
    std::unordered_map<TrackedPath, PathState, Hasher> m_paths;
};

} // namespace Tavrin

namespace Midi
{

// Worker thread, once per pass after the commands of that pass: releases the
// notes and pedals of every route entry whose route was removed or disabled,
// or whose input or output port left the route, was disabled or disappeared.
// (A source that came back under a new endpoint is checked against the list
// with its port unavailable first: see CatchUpOrphanRelease.)
// The releases are recorded for the interface and sent straight to the
// device layer (no modifier chain, no send callback), also to an output that
// is away: the device layer keeps them until the device is back.
//
// Whether a way through a route is lost depends only on the route and port
// lists, so the worker gives each pair of lists a check generation
// (NewOrphanCheckGeneration) and passes it while the pair stays: a way found
// intact is then not looked at again, and a pass with nothing new costs next
// to nothing however many notes are held. Without a generation every call
// checks everything.
void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, BackendSendCallback send);
void ReleaseOrphanedNotes(const std::vector<Route>& routes, const std::vector<Port>& ports,
                          std::uint64_t nowTimestamp, BackendSendCallback send, std::uint64_t checkGeneration);
// A generation no check has used yet.
std::uint64_t NewOrphanCheckGeneration();

} // namespace Midi
