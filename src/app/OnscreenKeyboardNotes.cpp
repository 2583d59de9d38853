/*
 * Keeps the on-screen keyboard's sounding notes and pedal in three globals, and turns them off
 * through the MIDI keyboard input. Each release sends its message from the stored note or channel
 * and then marks that state as empty, so a repeated release sends nothing. The velocity helper
 * stands apart and touches none of this state.
 */
#include "app/OnscreenKeyboardNotes.h"

#include <algorithm>
#include <random>
#include <utility>

#include "midi/MidiInput.h"

OnscreenKeyboardHeldNote g_onscreenKeyboardNote;
std::vector<OnscreenKeyboardNote> g_latchedOnscreenKeyboardNotes;
int g_onscreenKeyboardSustainChannel = -1;

namespace
{

std::uint8_t NoteByte(int note)
{
    return static_cast<std::uint8_t>(std::clamp(note, 0, 127));
}

std::uint8_t ChannelByte(int channel)
{
    // Wraps where NoteByte clamps: channel 16 becomes 0, while note 130 becomes 127.
    return static_cast<std::uint8_t>(channel & 0x0F);
}

} // namespace

void ReleaseOnscreenKeyboardNote()
{
    if (g_onscreenKeyboardNote.note < 0)
        return;
    Midi::SendKeyboardNote(NoteByte(g_onscreenKeyboardNote.note), 0, ChannelByte(g_onscreenKeyboardNote.channel), false);
    g_onscreenKeyboardNote = OnscreenKeyboardHeldNote{};
}

void ReleaseLatchedOnscreenKeyboardNotes()
{
    // Taken first, so a release cannot see a half-emptied list.
    const std::vector<OnscreenKeyboardNote> latched = std::exchange(g_latchedOnscreenKeyboardNotes, {});
    for (const OnscreenKeyboardNote& held : latched) {
        if (held.note >= 0)
            Midi::SendKeyboardNote(NoteByte(held.note), 0, ChannelByte(held.channel), false);
    }
}

void ReleaseAllOnscreenKeyboardNotes()
{
    ReleaseOnscreenKeyboardNote();
    ReleaseLatchedOnscreenKeyboardNotes();
    if (g_onscreenKeyboardSustainChannel >= 0) {
        // Controller 64 is the MIDI sustain pedal, and value 0 lifts it.
        Midi::SendKeyboardControlChange(64, 0, ChannelByte(g_onscreenKeyboardSustainChannel));
        g_onscreenKeyboardSustainChannel = -1;
    }
}

std::uint8_t GetOnscreenKeyboardOutputVelocity(std::uint8_t velocity, int randomMin, int randomMax)
{
    const int lo = std::clamp(randomMin, -64, 64);
    const int hi = std::clamp(randomMax, -64, 64);
    if (lo == 0 && hi == 0)
        return velocity;
    // Seeded once per run from the system's random source.
    static std::mt19937 engine{std::random_device{}()};
    // The distribution requires its lower bound first, so swapped settings are put in order here.
    std::uniform_int_distribution<int> offset(std::min(lo, hi), std::max(lo, hi));
    // The floor is 1 because a note-on with velocity 0 means note-off in MIDI. Velocity 120 with
    // range -5..10 gives 115..130 before clamping, so at most 127.
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(velocity) + offset(engine), 1, 127));
}

namespace OnscreenKeyboardNotes
{

void ResetForTesting()
{
    g_onscreenKeyboardNote = OnscreenKeyboardHeldNote{};
    g_latchedOnscreenKeyboardNotes.clear();
    g_onscreenKeyboardSustainChannel = -1;
}

} // namespace OnscreenKeyboardNotes
