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

#include "midi/TavrinMidi.h"

namespace Midi::Jack
{

// Longest system exclusive message kept whole, F0 and F7 included: what one
// JACK cycle carries on a port (jackd and PipeWire give a MIDI port 32 KiB a
// cycle, a few bytes of which the event takes), so bulk dumps of many
// kilobytes pass. A longer one is dropped rather than cut into pieces a
// receiver would misread. The routes take the same length.
inline constexpr std::size_t kMaxSysExBytes = kMaxSysExMessageBytes;

// Why a message did not cross the bridge.
enum class DropKind : std::uint8_t
{
    TooLong,     // a system exclusive message longer than one JACK cycle carries
    NoMidi1Form, // a MIDI 2.0 (or undefined) message with no MIDI 1.0 equivalent
    Incomplete,  // a system exclusive message whose start or end never came
    QueueFull,   // its queue between two threads was full
};
inline constexpr std::size_t kDropKindCount = 4;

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
// controller sequences); per-note and relative controllers, data messages
// and undefined messages have no MIDI 1.0 form and are dropped (utility
// messages are no MIDI and pass silently). System exclusive pieces are put
// back together per group.
class UmpEncoder
{
public:
    using Emit = std::function<void(std::span<const std::uint8_t> message)>;
    using Dropped = std::function<void(DropKind kind)>;

    // `words` holds whole messages back to back; a message cut short at the
    // end is dropped. `emit` gets each byte message, `dropped` (when given)
    // the reason for each message that cannot be sent.
    void Encode(std::span<const std::uint32_t> words, const Emit& emit, const Dropped& dropped = {});
    void Reset();

private:
    void EncodeMessage(const std::uint32_t* words, const Emit& emit, const Dropped& dropped);
    void EncodeSysEx7(const std::uint32_t* words, const Emit& emit, const Dropped& dropped);

    std::array<std::vector<std::uint8_t>, 16> m_sysEx; // per group; empty = no message open
    std::array<bool, 16> m_sysExOverflow{};
    std::array<bool, 16> m_sysExOrphaned{}; // continuations of a message whose start was lost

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
