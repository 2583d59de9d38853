// MIDI 1.0 byte messages (what JACK carries) to universal MIDI packets (what
// the MIDI services carry) and back. Neither direction runs in the JACK
// process callback: the bridge converts on its own threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace Midi::Jack
{

// Longest system exclusive message kept whole, F0 and F7 included; a longer
// one is dropped rather than cut into pieces a receiver would misread.
inline constexpr std::size_t kMaxSysExBytes = 4096;

// Reads MIDI 1.0 bytes into group 0 packets. One parser per JACK port: it
// remembers running status and a system exclusive message that an event left
// open, so a stream split across events is read as one stream.
class Midi1Parser
{
public:
    // Calls `emit` with the words of each complete message (1 word for
    // channel voice and system messages, 2 for each system exclusive piece).
    // Stray data bytes and undefined status bytes are skipped.
    void Parse(std::span<const std::uint8_t> bytes,
               const std::function<void(std::span<const std::uint32_t> words)>& emit);
    void Reset();

private:
    void EmitSysExChunk(bool last, const std::function<void(std::span<const std::uint32_t>)>& emit);

    std::uint8_t m_status = 0;        // running status (a channel-voice or system-common status), 0 = none
    std::array<std::uint8_t, 2> m_data{};
    std::size_t m_dataCount = 0;
    bool m_inSysEx = false;
    bool m_sysExStarted = false;      // a first piece of the open message was emitted
    std::array<std::uint8_t, 6> m_sysEx{};
    std::size_t m_sysExCount = 0;
};

// Turns universal MIDI packets into MIDI 1.0 byte messages. MIDI 2.0 channel
// voice messages become their MIDI 1.0 equivalents (velocities and values
// scaled to 7 or 14 bits, a bank with a program change becomes bank select
// controllers, registered and assignable controllers become the RPN and NRPN
// controller sequences); per-note and relative controllers, utility messages
// and data messages without a MIDI 1.0 form are dropped. System exclusive
// pieces are put back together per group.
class UmpEncoder
{
public:
    // `words` holds whole messages back to back; a message cut short at the
    // end is dropped. `emit` gets each byte message.
    void Encode(std::span<const std::uint32_t> words,
                const std::function<void(std::span<const std::uint8_t> message)>& emit);
    void Reset();

private:
    void EncodeMessage(const std::uint32_t* words, const std::function<void(std::span<const std::uint8_t>)>& emit);
    void EncodeSysEx7(const std::uint32_t* words, const std::function<void(std::span<const std::uint8_t>)>& emit);

    std::array<std::vector<std::uint8_t>, 16> m_sysEx; // per group; empty = no message open
    std::array<bool, 16> m_sysExOverflow{};
};

// Scaling of MIDI 2.0 values down to MIDI 1.0, rounding to the nearest
// step, the exact inverse of how this program widens MIDI 1.0 values.
std::uint8_t Scale16To7(std::uint16_t value);
std::uint8_t Scale32To7(std::uint32_t value);
std::uint16_t Scale32To14(std::uint32_t value);

// Conveniences for tests and tools.
std::vector<std::uint32_t> Midi1BytesToUmp(std::span<const std::uint8_t> bytes);
std::vector<std::vector<std::uint8_t>> UmpToMidi1Messages(std::span<const std::uint32_t> words);

} // namespace Midi::Jack
