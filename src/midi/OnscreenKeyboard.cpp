// The on-screen keyboard's messages enter the engine like those of a device
// whose input port is the keyboard's (id -2), stamped with the current time.

#include "midi/MidiInput.h"

namespace Midi
{

void SendKeyboardNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel, bool on)
{
    const MIDIPacket packet =
        MIDIPacket::CreateNote(false, 0, on ? 0x9 : 0x8, channel, note, on ? static_cast<double>(velocity) : 0.0);
    ProcessUmp(GetVirtualKeyboardSourceId(), packet, 1, false, 0);
}

void SendKeyboardControlChange(std::uint8_t controller, std::uint8_t value, std::uint8_t channel)
{
    const MIDIPacket packet = MIDIPacket::CreateControlChange(false, 0, channel, controller, static_cast<double>(value));
    ProcessUmp(GetVirtualKeyboardSourceId(), packet, 1, false, 0);
}

} // namespace Midi
