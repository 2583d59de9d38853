// MIDI 1.0 bytes <-> universal MIDI packets, as the JACK bridge converts them.

#include "midi/JackMidiConvert.h"
#include "midi/TavrinMidi.h"

#include <gtest/gtest.h>

namespace
{

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<std::uint8_t>;
using Midi::Jack::DropKind;
using Midi::Jack::Midi1BytesToUmp;
using Midi::Jack::UmpToMidi1Messages;

// What an encoder makes of the words: the byte messages, and why it dropped
// what it did not send.
struct Encoded
{
    std::vector<Bytes> messages;
    // In the order the encoder reported them. The list doesn't say where a drop fell among the
    // messages, so a test compares the two lists separately.
    std::vector<DropKind> drops;
};

// Each call runs its own encoder from a clean state, so a system exclusive message left open by
// one list of words cannot leak into the next test case.
Encoded Encode(const Words& words)
{
    Encoded result;
    Midi::Jack::UmpEncoder encoder;
    // Both callbacks append to the result while the words are being read. A span owns no bytes, so
    // each message is copied before the callback returns.
    encoder.Encode(
        words, [&](std::span<const std::uint8_t> message) { result.messages.emplace_back(message.begin(), message.end()); },
        [&](DropKind kind) { result.drops.push_back(kind); });
    return result;
}

struct ParseCase
{
    // Printed when a comparison fails, since all cases share one loop.
    const char* what;
    Bytes bytes;
    Words words;
};

TEST(JackMidiConvert, BytesBecomeGroupZeroPackets)
{
    // In 0x20913C64 the 2 is the packet type, the 0 the group, and 91 3C 64 are the three bytes
    // sent. A system exclusive packet has type 3, then group, position (0 whole, 1 start, 2
    // middle, 3 end) and data byte count: 0x3031 is an end carrying one byte. F0 and F7 are not
    // stored, and unused bytes are zero. The clock comes out ahead of the note it interrupts,
    // because the note is complete only with its last byte.
    const ParseCase cases[] = {
        {"note on", {0x91, 60, 100}, {0x20913C64}},
        {"program change", {0xC2, 5}, {0x20C20500}},
        {"channel pressure", {0xD0, 64}, {0x20D04000}},
        {"running status", {0x90, 60, 100, 62, 0}, {0x20903C64, 0x20903E00}},
        {"clock inside a note", {0x90, 60, 0xF8, 100}, {0x10F80000, 0x20903C64}},
        {"song position", {0xF2, 0x10, 0x20}, {0x10F21020}},
        {"tune request clears running status", {0x90, 60, 1, 0xF6, 61, 1}, {0x20903C01, 0x10F60000}},
        {"stray data and undefined status", {0x40, 0xF4, 0x41, 0xF9, 0xFD}, {}},
        {"short sysex", {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0x30047E7F, 0x09010000}},
        {"sysex of exactly six", {0xF0, 1, 2, 3, 4, 5, 6, 0xF7}, {0x30060102, 0x03040506}},
        {"sysex in three pieces",
         {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xF7},
         {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0x00000000}},
        {"a status byte ends an open sysex", {0xF0, 1, 2, 0x90, 60, 1}, {0x30020102, 0x00000000, 0x20903C01}},
    };
    for (const auto& each : cases)
        EXPECT_EQ(Midi1BytesToUmp(each.bytes), each.words) << each.what;
}

TEST(JackMidiConvert, ParserKeepsStateAcrossEvents)
{
    Midi::Jack::Midi1Parser parser;
    Words words;
    const auto emit = [&](std::span<const std::uint32_t> part) { words.insert(words.end(), part.begin(), part.end()); };
    // Six data bytes alone don't tell whether their packet is a whole message or a start; the
    // seventh settles it as a start (0x3016) and is itself left waiting.
    const Bytes first{0xF0, 1, 2, 3, 4, 5, 6, 7};
    // The 8 joins the waiting 7 in an end packet of two bytes, 0x30320708. The event then breaks
    // off inside a controller message.
    const Bytes second{8, 0xF7, 0xB0, 7};
    // 99 completes controller 7, and 10, 20 form another controller message under the running
    // status B0 from the event before.
    const Bytes third{99, 10, 20};
    parser.Parse(first, emit);
    parser.Parse(second, emit);
    parser.Parse(third, emit);
    EXPECT_EQ(words, (Words{0x30160102, 0x03040506, 0x30320708, 0x00000000, 0x20B00763, 0x20B00A14}));
}

struct EncodeCase
{
    const char* what;
    Words words;
    std::vector<Bytes> messages;
    // A case that names no drops expects none, since the lists are compared for equality.
    std::vector<DropKind> drops = {};
};

TEST(JackMidiConvert, PacketsBecomeMidi1Bytes)
{
    // Wide values keep their top seven bits: a note off velocity of 0x8000 gives 64. Note on
    // velocity 0 becomes 1, because in MIDI 1.0 a note on with 0 means note off. The lowest bit of
    // a program change's first word says whether the bank in the second word counts. A MIDI 2.0
    // channel message takes two words, so a lone first word yields neither a message nor a drop.
    const EncodeCase cases[] = {
        {"MIDI 1.0 note", {0x25953C64}, {{0x95, 60, 100}}},
        {"MIDI 1.0 program change", {0x20C20500}, {{0xC2, 5}}},
        {"system messages", {0x10F80000, 0x10F21020, 0x10F30300}, {{0xF8}, {0xF2, 0x10, 0x20}, {0xF3, 3}}},
        {"MIDI 2.0 note on at full velocity", {0x40913C00, 0xFFFF0000}, {{0x91, 60, 127}}},
        {"MIDI 2.0 note on at velocity 0 stays a note on", {0x40903C00, 0x00000000}, {{0x90, 60, 1}}},
        {"MIDI 2.0 note off", {0x40803C00, 0x80000000}, {{0x80, 60, 64}}},
        {"MIDI 2.0 controller", {0x40B10700, 0xFFFFFFFF}, {{0xB1, 7, 127}}},
        {"MIDI 2.0 poly pressure", {0x40A03C00, 0x00000000}, {{0xA0, 60, 0}}},
        {"MIDI 2.0 channel pressure", {0x40D00000, 0xFFFFFFFF}, {{0xD0, 127}}},
        {"MIDI 2.0 pitch bend, top", {0x40E00000, 0xFFFFFFFF}, {{0xE0, 0x7F, 0x7F}}},
        {"MIDI 2.0 program change with bank",
         {0x40C00001, 0x05000203},
         {{0xB0, 0, 2}, {0xB0, 32, 3}, {0xC0, 5}}},
        {"MIDI 2.0 program change without bank", {0x40C00000, 0x05000203}, {{0xC0, 5}}},
        {"MIDI 2.0 registered controller",
         {0x40200001, 0xFFFFFFFF},
         {{0xB0, 101, 0}, {0xB0, 100, 1}, {0xB0, 6, 0x7F}, {0xB0, 38, 0x7F}}},
        {"MIDI 2.0 assignable controller",
         {0x40330203, 0x00000000},
         {{0xB3, 99, 2}, {0xB3, 98, 3}, {0xB3, 6, 0}, {0xB3, 38, 0}}},
        {"per-note and relative controllers have no MIDI 1.0 form",
         {0x40003C01, 1, 0x40403C01, 1, 0x40F03C00, 1},
         {},
         {DropKind::NoMidi1Form, DropKind::NoMidi1Form, DropKind::NoMidi1Form}},
        {"data and stream messages have none either; utility messages are no MIDI",
         {0x00000000, 0x50000000, 1, 2, 3, 0xF0000000, 0, 0, 0},
         {},
         {DropKind::NoMidi1Form, DropKind::NoMidi1Form}},
        {"undefined system and channel statuses", {0x10F40000, 0x10F90000, 0x20700000}, {},
         {DropKind::NoMidi1Form, DropKind::NoMidi1Form, DropKind::NoMidi1Form}},
        {"a message cut short is dropped", {0x25953C64, 0x40903C00}, {{0x95, 60, 100}}},
        {"sysex pieces are joined per group",
         {0x30160102, 0x03040506, 0x31110900, 0, 0x30320708, 0x00000000, 0x31310A00, 0},
         {{0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 0xF7}, {0xF0, 9, 10, 0xF7}}},
        {"a message whose start was lost is dropped once",
         {0x30220708, 0x00000000, 0x30220708, 0x00000000, 0x30320708, 0x00000000},
         {},
         {DropKind::Incomplete}},
        {"a new start drops a message that never ended",
         {0x30120102, 0, 0x30120304, 0, 0x30320506, 0},
         {{0xF0, 3, 4, 5, 6, 0xF7}},
         {DropKind::Incomplete}},
    };
    for (const auto& each : cases)
    {
        const Encoded encoded = Encode(each.words);
        EXPECT_EQ(encoded.messages, each.messages) << each.what;
        EXPECT_EQ(encoded.drops, each.drops) << each.what;
    }
}

TEST(JackMidiConvert, ValuesSurviveTheProgramsOwnWideningExactly)
{
    for (int value = 0; value <= 127; ++value)
    {
        const auto v = static_cast<std::uint8_t>(value);
        // The value stays below 128, so it fills only the lowest byte and leaves status and note
        // number untouched.
        const Midi::MIDIPacket note{{0x20903C00u | v, 0, 0, 0}};
        const Midi::MIDIPacket controller{{0x20B00700u | v, 0, 0, 0}};
        const Midi::MIDIPacket wideNote = note.ToMidi2();
        const Midi::MIDIPacket wideController = controller.ToMidi2();
        // Only the first two words are passed on, the length of a MIDI 2.0 channel message.
        const auto noteBack = UmpToMidi1Messages(Words{wideNote.words[0], wideNote.words[1]});
        const auto controllerBack = UmpToMidi1Messages(Words{wideController.words[0], wideController.words[1]});
        // Stops the test here if nothing came back, as element 0 is read below.
        ASSERT_EQ(noteBack.size(), 1u);
        ASSERT_EQ(controllerBack.size(), 1u);
        // A MIDI 1.0 note on with velocity 0 is widened to a note off.
        EXPECT_EQ(noteBack[0], (Bytes{static_cast<std::uint8_t>(value == 0 ? 0x80 : 0x90), 60, v})) << value;
        EXPECT_EQ(controllerBack[0], (Bytes{0xB0, 7, v})) << value;
    }
}

// A bulk dump of a few kilobytes passes whole; one longer than the limit is
// dropped whole (and said to be too long), and what follows it passes.
TEST(JackMidiConvert, SysexUpToTheLimitPassesWholeAndALongerOneIsDropped)
{
    // Builds one group 0 message; the size counts data bytes only, without F0 and F7.
    const auto sysex = [](std::size_t dataBytes) {
        Words words;
        for (std::size_t i = 0; i < dataBytes; i += 6)
        {
            const std::size_t count = std::min<std::size_t>(6, dataBytes - i);
            // With 13 data bytes the packets start at 0, 6 and 12 and get positions 1, 2 and 3;
            // with six or fewer, the single packet gets 0.
            const std::uint32_t status = i == 0 ? (count == dataBytes ? 0u : 1u) : (i + count == dataBytes ? 3u : 2u);
            // Cleared for each packet, so a short last one is padded with zeros.
            std::uint8_t b[6] = {};
            // The remainder keeps every data byte below 0x80, where status bytes begin.
            for (std::size_t j = 0; j < count; ++j)
                b[j] = static_cast<std::uint8_t>((i + j) % 128);
            words.push_back((3u << 28) | (status << 20) | (static_cast<std::uint32_t>(count) << 16) |
                            (static_cast<std::uint32_t>(b[0]) << 8) | b[1]);
            words.push_back((static_cast<std::uint32_t>(b[2]) << 24) | (static_cast<std::uint32_t>(b[3]) << 16) |
                            (static_cast<std::uint32_t>(b[4]) << 8) | b[5]);
        }
        return words;
    };
    Bytes dump{0xF0};
    for (std::size_t i = 0; i < 5998; ++i)
        dump.push_back(static_cast<std::uint8_t>(i % 128));
    dump.push_back(0xF7);
    // 5998 data bytes make 999 full packets and a last one of four; with F0 and F7 the message is
    // 6000 bytes long.
    const Encoded passed = Encode(sysex(5998));
    EXPECT_EQ(passed.messages, std::vector<Bytes>{dump});
    EXPECT_TRUE(passed.drops.empty());
    // The limit counts F0 and F7, so this message meets it exactly.
    EXPECT_EQ(Encode(sysex(Midi::Jack::kMaxSysExBytes - 2)).messages.at(0).size(), Midi::Jack::kMaxSysExBytes);

    // One data byte more puts the message one byte over the limit.
    Words words = sysex(Midi::Jack::kMaxSysExBytes - 1);
    // Sent through the same encoder, the note shows that dropping the long message does not block
    // later ones.
    words.push_back(0x20903C01);
    const Encoded overlong = Encode(words);
    EXPECT_EQ(overlong.messages, (std::vector<Bytes>{{0x90, 60, 1}}));
    // One entry stands for the whole message, however many packets carried it.
    EXPECT_EQ(overlong.drops, std::vector<DropKind>{DropKind::TooLong});
}

} // namespace
