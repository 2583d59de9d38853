// MIDI 1.0 bytes <-> universal MIDI packets for the JACK bridge.

#include "midi/JackMidiConvert.h"

#include <algorithm>

namespace Midi::Jack
{

namespace
{
using WordEmit = std::function<void(std::span<const std::uint32_t>)>;
using ByteEmit = std::function<void(std::span<const std::uint8_t>)>;

// Data bytes that follow a status byte (channel voice and system common).
std::size_t DataBytesFor(std::uint8_t status)
{
    // Program change (0xC0 to 0xDF covers it and channel pressure) carries one data byte; the
    // other channel voice statuses carry two.
    if (status >= 0xC0 && status <= 0xDF)
        return 1;
    if (status < 0xF0)
        return 2;
    switch (status)
    {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    // Statuses with no data, such as 0xF6 and the real-time ones, land here, so a caller that adds
    // 1 gets just the status byte.
    default:
        return 0;
    }
}

// Packs a one-word packet with the group bits (24 to 27) left at zero. Nothing is masked, so the
// data bytes must already be below 0x80. Word(2, 0x90, 60, 100) gives 0x20903C64.
std::uint32_t Word(std::uint32_t type, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return (type << 28) | (static_cast<std::uint32_t>(status) << 16) | (static_cast<std::uint32_t>(data1) << 8) |
           data2;
}

// The span handed to `emit` covers a local array, so the receiver must copy the word if it needs
// it after returning.
void EmitWord(std::uint32_t word, const WordEmit& emit)
{
    const std::uint32_t words[1] = {word};
    emit(words);
}

void EmitBytes(std::initializer_list<std::uint8_t> bytes, const ByteEmit& emit)
{
    emit(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

void EmitController(std::uint8_t channel, std::uint8_t controller, std::uint8_t value, const ByteEmit& emit)
{
    EmitBytes({static_cast<std::uint8_t>(0xB0 | channel), controller, value}, emit);
}
} // namespace

std::uint8_t Scale16To7(std::uint16_t value)
{
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(value) * 127u + 32767u) / 65535u);
}

// Same rounding as Scale16To7, but the product with 127 needs up to 39 bits, hence the 64-bit
// arithmetic.
std::uint8_t Scale32To7(std::uint32_t value)
{
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) * 127u + 2147483647u) / 4294967295u);
}

// The centre 0x80000000 comes out as exactly 8192, the 14-bit centre, so a resting pitch bend
// stays at rest.
std::uint16_t Scale32To14(std::uint32_t value)
{
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(value) * 16383u + 2147483647u) / 4294967295u);
}

// --- MIDI 1.0 bytes -> packets ----------------------------------------------

void Midi1Parser::Reset()
{
    *this = Midi1Parser{};
}

// Sends the collected bytes as one two-word packet and empties the buffer for the next piece. A
// count of zero is valid: F0 directly followed by F7 becomes a complete message with no data.
void Midi1Parser::EmitSysExChunk(bool last, const WordEmit& emit)
{
    // 0 is a whole message in one packet, 1 a start, 2 a continuation, 3 an end. Eight data bytes
    // go out as a start with six and an end with two.
    const std::uint32_t status = !m_sysExStarted ? (last ? 0u : 1u) : (last ? 3u : 2u);
    std::array<std::uint8_t, 6> bytes{};
    for (std::size_t i = 0; i < m_sysExCount; ++i)
        bytes[i] = m_sysEx[i];
    const std::uint32_t words[2] = {
        (3u << 28) | (status << 20) | (static_cast<std::uint32_t>(m_sysExCount) << 16) |
            (static_cast<std::uint32_t>(bytes[0]) << 8) | bytes[1],
        (static_cast<std::uint32_t>(bytes[2]) << 24) | (static_cast<std::uint32_t>(bytes[3]) << 16) |
            (static_cast<std::uint32_t>(bytes[4]) << 8) | bytes[5],
    };
    emit(words);
    m_sysExStarted = !last;
    m_sysExCount = 0;
}

// Works byte by byte on state kept in the members, so a message may begin in one call and finish
// in a later one. Status bytes set that state up, and data bytes then go either to the system
// exclusive buffer or to the current status.
void Midi1Parser::Parse(std::span<const std::uint8_t> bytes, const WordEmit& emit)
{
    for (const std::uint8_t byte : bytes)
    {
        // Handled before everything else and without touching any member, so a clock byte between
        // two data bytes disturbs neither running status nor an open system exclusive message.
        if (byte >= 0xF8)
        {
            // Real-time bytes may appear anywhere, even inside other messages.
            if (byte != 0xF9 && byte != 0xFD)
                EmitWord(Word(1, byte, 0, 0), emit);
            continue;
        }
        if (byte == 0xF7)
        {
            // A stray F7 emits nothing, but it still cancels running status below.
            if (m_inSysEx)
                EmitSysExChunk(true, emit);
            m_inSysEx = false;
            m_status = 0;
            continue;
        }
        if (byte >= 0x80)
        {
            // Any other status byte ends an open system exclusive message.
            if (m_inSysEx)
                EmitSysExChunk(true, emit);
            // The open message has to be emitted before these resets, which would discard its
            // bytes. Clearing the status here also means that data after F4, F5 or F6 is skipped
            // instead of being read under an older running status.
            m_inSysEx = byte == 0xF0;
            m_sysExStarted = false;
            m_sysExCount = 0;
            m_dataCount = 0;
            m_status = 0;
            if (byte == 0xF0 || byte == 0xF4 || byte == 0xF5)
                continue;
            if (byte == 0xF6)
            {
                EmitWord(Word(1, byte, 0, 0), emit);
                continue;
            }
            m_status = byte;
            continue;
        }
        if (m_inSysEx)
        {
            // A full buffer is sent only when a seventh byte arrives, because until then it may be
            // the last piece. Six data bytes and F7 therefore make one complete packet, not a
            // start followed by an empty end.
            if (m_sysExCount == m_sysEx.size())
                EmitSysExChunk(false, emit);
            m_sysEx[m_sysExCount++] = byte;
            continue;
        }
        if (m_status == 0)
            continue; // a data byte without a status
        // The index stays below 2: no status needs more than two data bytes, and the count returns
        // to zero as soon as a message is complete.
        m_data[m_dataCount++] = byte;
        if (m_dataCount < DataBytesFor(m_status))
            continue;
        const std::uint32_t type = m_status >= 0xF0 ? 1u : 2u;
        // With a single data byte, m_data[1] may still hold a value from an earlier message, so
        // zero is sent in its place.
        EmitWord(Word(type, m_status, m_data[0], m_dataCount > 1 ? m_data[1] : 0), emit);
        // The channel status is kept for running status: 90 3C 64 3E 64 yields two note-on
        // packets.
        m_dataCount = 0;
        if (m_status >= 0xF0)
            m_status = 0; // system common messages set no running status
    }
}

// --- packets -> MIDI 1.0 bytes ----------------------------------------------

void UmpEncoder::Reset()
{
    // Messages still being collected are discarded without a drop report.
    for (auto& buffer : m_sysEx)
        buffer.clear();
    m_sysExOverflow = {};
    m_sysExOrphaned = {};
}

// Collects the pieces of one group in its own buffer, so messages on different groups may
// interleave. The leading F0 also marks the message as open, which is why an empty buffer means
// that none is.
void UmpEncoder::EncodeSysEx7(const std::uint32_t* words, const ByteEmit& emit, const Dropped& dropped)
{
    const auto drop = [&](DropKind kind) {
        if (dropped)
            dropped(kind);
    };
    const std::size_t group = (words[0] >> 24) & 0xF;
    const std::uint32_t status = (words[0] >> 20) & 0xF;
    // The count field can hold up to 15, but a packet has room for six bytes; the clamp keeps the
    // insert below inside the array.
    const std::size_t count = std::min<std::size_t>((words[0] >> 16) & 0xF, 6);
    const std::uint8_t bytes[6] = {
        static_cast<std::uint8_t>((words[0] >> 8) & 0x7F),  static_cast<std::uint8_t>(words[0] & 0x7F),
        static_cast<std::uint8_t>((words[1] >> 24) & 0x7F), static_cast<std::uint8_t>((words[1] >> 16) & 0x7F),
        static_cast<std::uint8_t>((words[1] >> 8) & 0x7F),  static_cast<std::uint8_t>(words[1] & 0x7F),
    };
    std::vector<std::uint8_t>& buffer = m_sysEx[group];
    if (status == 0 || status == 1)
    {
        // A new message replaces one that never ended.
        if (!buffer.empty())
            drop(m_sysExOverflow[group] ? DropKind::TooLong : DropKind::Incomplete);
        buffer.assign(1, 0xF0);
        m_sysExOverflow[group] = false;
    }
    else if (buffer.empty())
    {
        // A continuation without its start: the first piece of each message
        // whose start was lost tells of it.
        if (!m_sysExOrphaned[group])
            drop(DropKind::Incomplete);
        // Stays set while continuations follow, so a long message without its start is reported
        // once. Its end piece clears the flag, and the next such message is reported again.
        m_sysExOrphaned[group] = status == 2;
        return;
    }
    m_sysExOrphaned[group] = false;
    // The extra 1 reserves room for the closing F7. Once the limit is passed the buffer shrinks to
    // F0, but the flag stays set until the message ends or a new one starts, so later pieces are
    // not stored.
    if (buffer.size() + count + 1 > kMaxSysExBytes)
    {
        m_sysExOverflow[group] = true;
        // The bytes kept so far go; only the fact of the message stays.
        buffer.assign(1, 0xF0);
    }
    if (!m_sysExOverflow[group])
        buffer.insert(buffer.end(), bytes, bytes + count);
    if (status == 0 || status == 3)
    {
        if (!m_sysExOverflow[group])
        {
            // The receiver gets a view of the buffer, which is cleared right after, so it must
            // copy what it keeps.
            buffer.push_back(0xF7);
            emit(buffer);
        }
        else
            drop(DropKind::TooLong);
        buffer.clear();
        m_sysExOverflow[group] = false;
    }
}

// Reads words[1] for two-word types without checking, relying on Encode to pass an array of four
// words.
void UmpEncoder::EncodeMessage(const std::uint32_t* words, const ByteEmit& emit, const Dropped& dropped)
{
    const auto noMidi1Form = [&] {
        if (dropped)
            dropped(DropKind::NoMidi1Form);
    };
    const std::uint32_t type = words[0] >> 28;
    const auto statusByte = static_cast<std::uint8_t>((words[0] >> 16) & 0xFF);
    const auto data1 = static_cast<std::uint8_t>((words[0] >> 8) & 0x7F);
    const auto data2 = static_cast<std::uint8_t>(words[0] & 0x7F);
    switch (type)
    {
    case 1:
    {
        if (statusByte < 0xF1 || statusByte == 0xF7 || statusByte == 0xF4 || statusByte == 0xF5 ||
            statusByte == 0xF9 || statusByte == 0xFD)
        {
            noMidi1Form();
            return;
        }
        // All three bytes are filled in, and the length then cuts off those the status does not
        // use.
        const std::uint8_t message[3] = {statusByte, data1, data2};
        emit(std::span<const std::uint8_t>(message, 1 + DataBytesFor(statusByte)));
        return;
    }
    case 2:
    {
        if (statusByte < 0x80 || statusByte > 0xEF)
        {
            noMidi1Form();
            return;
        }
        const std::uint8_t message[3] = {statusByte, data1, data2};
        emit(std::span<const std::uint8_t>(message, 1 + DataBytesFor(statusByte)));
        return;
    }
    case 3:
        EncodeSysEx7(words, emit, dropped);
        return;
    case 4:
        break;
    case 0:
        return; // utility messages (no-ops, jitter reduction): not MIDI to send
    default:
        noMidi1Form(); // data, flex data and stream messages, reserved types
        return;
    }

    const auto channel = static_cast<std::uint8_t>((words[0] >> 16) & 0xF);
    const std::uint32_t value = words[1];
    switch ((words[0] >> 20) & 0xF)
    {
    case 0x8:
        // The velocity is the upper half of the second word; the lower half, the note attribute,
        // has no place in a MIDI 1.0 note and is left out.
        EmitBytes({static_cast<std::uint8_t>(0x80 | channel), data1, Scale16To7(static_cast<std::uint16_t>(value >> 16))},
                  emit);
        return;
    case 0x9:
    {
        // A MIDI 2.0 note on may carry velocity 0; in MIDI 1.0 that would be a note off.
        std::uint8_t velocity = Scale16To7(static_cast<std::uint16_t>(value >> 16));
        // Values up to 258 scale to 0: 258 * 127 + 32767 is 65533, just short of one step.
        if (velocity == 0)
            velocity = 1;
        EmitBytes({static_cast<std::uint8_t>(0x90 | channel), data1, velocity}, emit);
        return;
    }
    case 0xA:
        EmitBytes({static_cast<std::uint8_t>(0xA0 | channel), data1, Scale32To7(value)}, emit);
        return;
    case 0xB:
        EmitController(channel, data1, Scale32To7(value), emit);
        return;
    case 0xC:
        // The bank select controllers must go first, since a receiver applies the bank when the
        // program change arrives.
        if (words[0] & 1u) // bank valid
        {
            EmitController(channel, 0, static_cast<std::uint8_t>((value >> 8) & 0x7F), emit);
            EmitController(channel, 32, static_cast<std::uint8_t>(value & 0x7F), emit);
        }
        EmitBytes({static_cast<std::uint8_t>(0xC0 | channel), static_cast<std::uint8_t>((value >> 24) & 0x7F)}, emit);
        return;
    case 0xD:
        EmitBytes({static_cast<std::uint8_t>(0xD0 | channel), Scale32To7(value)}, emit);
        return;
    case 0xE:
    {
        // Pitch bend sends its low seven bits first: the centre 8192 becomes 0x00, 0x40.
        const std::uint16_t bend = Scale32To14(value);
        EmitBytes({static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(bend & 0x7F),
                   static_cast<std::uint8_t>(bend >> 7)},
                  emit);
        return;
    }
    case 0x2: // registered controller
    case 0x3: // assignable controller
    {
        const bool registered = ((words[0] >> 20) & 0xF) == 0x2;
        const std::uint16_t data = Scale32To14(value);
        // The parameter number has to be selected before the data entry controllers 6 and 38,
        // which act on the current selection. A value of 0x80000000 scales to 8192 and is sent as
        // 64, then 0.
        EmitController(channel, registered ? 101 : 99, data1, emit);
        EmitController(channel, registered ? 100 : 98, data2, emit);
        EmitController(channel, 6, static_cast<std::uint8_t>(data >> 7), emit);
        EmitController(channel, 38, static_cast<std::uint8_t>(data & 0x7F), emit);
        return;
    }
    default:
        noMidi1Form(); // per-note and relative controllers, per-note management
        return;
    }
}

void UmpEncoder::Encode(std::span<const std::uint32_t> words, const ByteEmit& emit, const Dropped& dropped)
{
    // Packet length in words, indexed by the message type in the top four bits. Types that are not
    // converted need their length too, so that the loop can step over them to the next packet.
    constexpr std::uint8_t kWordCounts[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    std::size_t position = 0;
    while (position < words.size())
    {
        const std::size_t count = kWordCounts[words[position] >> 28];
        // The leftover words are not kept for the next call, so a packet must not be split between
        // calls.
        if (words.size() - position < count)
            return;
        std::uint32_t message[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < count; ++i)
            message[i] = words[position + i];
        EncodeMessage(message, emit, dropped);
        position += count;
    }
}

// The parser lives only for this call: a system exclusive message without its F7 loses the bytes
// still waiting in the parser's buffer.
std::vector<std::uint32_t> Midi1BytesToUmp(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint32_t> out;
    Midi1Parser parser;
    parser.Parse(bytes, [&](std::span<const std::uint32_t> words) { out.insert(out.end(), words.begin(), words.end()); });
    return out;
}

std::vector<std::vector<std::uint8_t>> UmpToMidi1Messages(std::span<const std::uint32_t> words)
{
    std::vector<std::vector<std::uint8_t>> out;
    UmpEncoder encoder;
    // No `dropped` callback is given, so messages that cannot be converted are simply absent from
    // the result.
    encoder.Encode(words, [&](std::span<const std::uint8_t> message) { out.emplace_back(message.begin(), message.end()); });
    return out;
}

} // namespace Midi::Jack
