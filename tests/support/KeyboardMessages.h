// What the on-screen keyboard sent: the commands it queued for the engine's
// worker, read back as plain MIDI 1.0 messages. No worker may run while a
// test reads them (each test starts from BackendWorker::ResetForTesting).
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "engine/BackendWorker.h"
#include "midi/MidiInput.h"

namespace TavrinTest {

struct KeyboardMessage {
    // 0x8 note off, 0x9 note on, 0xB control change.
    std::uint8_t kind = 0;
    std::uint8_t channel = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    bool operator==(const KeyboardMessage&) const = default;

    static KeyboardMessage On(int note, int velocity, int channel = 0)
    {
        return {0x9, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note),
                static_cast<std::uint8_t>(velocity)};
    }
    static KeyboardMessage Off(int note, int channel = 0)
    {
        return {0x8, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(note), 0};
    }
    static KeyboardMessage Cc(int controller, int value, int channel = 0)
    {
        return {0xB, static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(controller),
                static_cast<std::uint8_t>(value)};
    }
};

inline std::ostream& operator<<(std::ostream& out, const KeyboardMessage& m)
{
    const char* name = m.kind == 0x9 ? "On" : m.kind == 0x8 ? "Off" : m.kind == 0xB ? "Cc" : "?";
    return out << name << "(" << int(m.data1) << ", " << int(m.data2) << ", ch " << int(m.channel) << ")";
}

// Empties the worker's command queue and returns the on-screen keyboard's
// messages in the order they were queued.
inline std::vector<KeyboardMessage> TakeKeyboardMessages()
{
    std::vector<KeyboardMessage> messages;
    BackendCommand command;
    while (g_backendCommands.TryDequeue(command)) {
        if (command.kind != kBackendCommandProcessPacket || command.inputId != Midi::GetVirtualKeyboardSourceId())
            continue;
        // MIDI 1.0 in group 0: status, data 1 and data 2 in the first word.
        const std::uint32_t word = command.packet.words[0];
        messages.push_back({static_cast<std::uint8_t>((word >> 20) & 0xF), static_cast<std::uint8_t>((word >> 16) & 0xF),
                            static_cast<std::uint8_t>((word >> 8) & 0x7F), static_cast<std::uint8_t>(word & 0x7F)});
    }
    return messages;
}

} // namespace TavrinTest
