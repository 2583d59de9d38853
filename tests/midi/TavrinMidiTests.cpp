/*
 * Checks the packet type's bit layout, value scaling and conversions by comparing whole 32-bit
 * words with hand-written hexadecimal. Packets come from one helper, go through a setter, factory
 * or conversion, and are then compared as raw words or read back through the getters. The scaling
 * test uses a second, independent decoder, so a setter and getter that share the same mistake
 * still fail. The tests share constants but no mutable state, so they can run in any order.
 */
#include "midi/TavrinMidi.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using Midi::MIDIPacket;

namespace
{
// Words left out are zero, so an expected packet spells out just the words that carry data, and a
// stray bit elsewhere shows up as a difference.
MIDIPacket Packet(std::uint32_t w0, std::uint32_t w1 = 0, std::uint32_t w2 = 0, std::uint32_t w3 = 0)
{
    MIDIPacket packet;
    packet.words[0] = w0;
    packet.words[1] = w1;
    packet.words[2] = w2;
    packet.words[3] = w3;
    return packet;
}

// Picks the getter and setter pair for a table row, so one loop can drive velocity, controller and
// pressure.
enum class Field
{
    Velocity,
    Controller,
    Pressure,
};

// Where the stored value of a field lives, read straight from the words.
std::uint32_t StoredValue(const MIDIPacket& p, Field field)
{
    // The top four bits hold the message type and bits 20 to 23 the status: 0x40B00700 gives type
    // 4 and status 0xB.
    const std::uint32_t type = p.words[0] >> 28;
    const std::uint32_t status = (p.words[0] >> 20) & 0xF;
    // In type 4 the velocity fills the upper half of word 1, while controller and pressure values
    // take all 32 bits of it.
    if (type == 4)
        return field == Field::Velocity ? p.words[1] >> 16 : p.words[1];
    // Channel pressure has its value in the first data byte, bits 8 to 14; the other MIDI 1.0
    // values read here sit in bits 0 to 6.
    if (field == Field::Pressure && status == 0xD)
        return (p.words[0] >> 8) & 0x7F;
    return p.words[0] & 0x7F;
}

double ReadValue(const MIDIPacket& p, Field field)
{
    switch (field)
    {
    case Field::Velocity:
        return p.Velocity();
    case Field::Controller:
        return p.CCValue();
    case Field::Pressure:
        return p.AftertouchValue();
    }
    // Reached only with a value outside the enumerators. No table row expects -1, so it would fail
    // the comparison.
    return -1;
}

void WriteValue(MIDIPacket& p, Field field, double value)
{
    switch (field)
    {
    case Field::Velocity:
        p.SetVelocity(value);
        break;
    case Field::Controller:
        p.SetCCValue(value);
        break;
    case Field::Pressure:
        p.SetAftertouchValue(value);
        break;
    }
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint32_t kMidi1NoteOn = 0x20903C00;  // channel 0, note 60
constexpr std::uint32_t kMidi1NoteOff = 0x20803C00;
constexpr std::uint32_t kMidi2NoteOn = 0x40903C00;
constexpr std::uint32_t kMidi2NoteOff = 0x40803C00;
constexpr std::uint32_t kMidi1Cc = 0x20B00700;       // controller 7
constexpr std::uint32_t kMidi2Cc = 0x40B00700;
constexpr std::uint32_t kMidi1Channel = 0x20D00000;  // channel pressure
constexpr std::uint32_t kMidi1Poly = 0x20A03C00;     // polyphonic pressure, note 60
constexpr std::uint32_t kMidi2Channel = 0x40D00000;
} // namespace

// Writes each value through the public setter, then checks both the raw bits and the value read
// back. Checking both separates a wrong store from a wrong read.
TEST(MidiPacket, ScalesValuesBothWays)
{
    struct Case
    {
        const char* what;
        std::uint32_t word0;
        Field field;
        double written;
        std::uint32_t stored;
        double read;
    };
    // Values are clamped to 0..127, scaled and rounded, with halves going up: 64 * 65535 / 127 is
    // about 33025.5 and is stored as 33026. A note on differs for small positive values: 0.3 would
    // round to 0, which in MIDI 1.0 means a release, so it is stored as 1. A note off has no such
    // floor and stores 0. NaN counts as 0.
    const Case cases[] = {
        // MIDI 1.0 velocity, with the note-on rule
        {"1.0 on 0.3", kMidi1NoteOn, Field::Velocity, 0.3, 1, 1},
        {"1.0 on 0.5", kMidi1NoteOn, Field::Velocity, 0.5, 1, 1},
        {"1.0 on 63.5", kMidi1NoteOn, Field::Velocity, 63.5, 64, 64},
        {"1.0 on 200", kMidi1NoteOn, Field::Velocity, 200, 127, 127},
        {"1.0 on -5", kMidi1NoteOn, Field::Velocity, -5, 0, 0},
        {"1.0 on NaN", kMidi1NoteOn, Field::Velocity, kNaN, 0, 0},
        {"1.0 off 0.3", kMidi1NoteOff, Field::Velocity, 0.3, 0, 0},
        {"1.0 off 1.5", kMidi1NoteOff, Field::Velocity, 1.5, 2, 2},
        // MIDI 2.0 velocity
        {"2.0 on 0.0005", kMidi2NoteOn, Field::Velocity, 0.0005, 1, 127.0 / 65535.0},
        {"2.0 on 64", kMidi2NoteOn, Field::Velocity, 64, 33026, 33026.0 * 127.0 / 65535.0},
        {"2.0 on 127", kMidi2NoteOn, Field::Velocity, 127, 65535, 127},
        {"2.0 on 1000", kMidi2NoteOn, Field::Velocity, 1000, 65535, 127},
        {"2.0 on NaN", kMidi2NoteOn, Field::Velocity, kNaN, 0, 0},
        {"2.0 off 0.0005", kMidi2NoteOff, Field::Velocity, 0.0005, 0, 0},
        // controllers
        {"1.0 cc 63.5", kMidi1Cc, Field::Controller, 63.5, 64, 64},
        {"1.0 cc 0.3", kMidi1Cc, Field::Controller, 0.3, 0, 0},
        {"2.0 cc 127", kMidi2Cc, Field::Controller, 127, 4294967295u, 127},
        {"2.0 cc 63.5", kMidi2Cc, Field::Controller, 63.5, 2147483648u, 2147483648.0 * 127.0 / 4294967295.0},
        {"2.0 cc 0", kMidi2Cc, Field::Controller, 0, 0, 0},
        {"2.0 cc 500", kMidi2Cc, Field::Controller, 500, 4294967295u, 127},
        {"2.0 cc -1", kMidi2Cc, Field::Controller, -1, 0, 0},
        {"2.0 cc NaN", kMidi2Cc, Field::Controller, kNaN, 0, 0},
        // pressure
        {"1.0 channel 100", kMidi1Channel, Field::Pressure, 100, 100, 100},
        {"1.0 poly 100", kMidi1Poly, Field::Pressure, 100, 100, 100},
        {"2.0 channel 127", kMidi2Channel, Field::Pressure, 127, 4294967295u, 127},
        {"2.0 channel NaN", kMidi2Channel, Field::Pressure, kNaN, 0, 0},
    };
    for (const auto& c : cases)
    {
        // A fresh packet for each row keeps bits written by one row out of the next.
        MIDIPacket p = Packet(c.word0);
        WriteValue(p, c.field, c.written);
        EXPECT_EQ(StoredValue(p, c.field), c.stored) << c.what;
        EXPECT_DOUBLE_EQ(ReadValue(p, c.field), c.read) << c.what;
    }

    // A note on written with a negative value stays a note on, silent.
    MIDIPacket on = Packet(kMidi1NoteOn);
    on.SetVelocity(-5);
    EXPECT_TRUE(on.IsNoteOn());
    // The whole word is compared, so sign bits of -5 spilling into the note or status would show
    // as well.
    EXPECT_EQ(on.words[0], kMidi1NoteOn);
}

// Builds the words by hand and calls just the getters, so these expectations do not depend on the
// setters.
TEST(MidiPacket, ReadsStoredValuesWithTheirOwnResolution)
{
    EXPECT_DOUBLE_EQ(Packet(kMidi2NoteOn, 33026u << 16).Velocity(), 33026.0 * 127 / 65535);
    // The 16-bit value is not rounded to a 7-bit step: 33026 reads as slightly more than 64.
    EXPECT_NEAR(Packet(kMidi2NoteOn, 33026u << 16).Velocity(), 64.0009, 0.0001);
    EXPECT_EQ(Packet(kMidi2Cc, 0xFFFFFFFFu).CCValue(), 127.0);
    // MIDI 1.0 channel pressure is data 1, polyphonic pressure data 2.
    EXPECT_EQ(Packet(0x20D05A11).AftertouchValue(), 0x5A);
    EXPECT_EQ(Packet(0x20A03C11).AftertouchValue(), 0x11);
    EXPECT_EQ(Packet(0x20A03C11).AftertouchNote(), 60);

    struct Case
    {
        std::uint8_t velocity;
        std::uint16_t view;
    };
    // The 16-bit view of a MIDI 1.0 velocity is a rounded linear scale, not a shift: 1 gives 516,
    // where a shift by 9 would give 512, and 127 reaches the full 65535.
    for (const Case c : {Case{0, 0}, Case{1, 516}, Case{64, 33026}, Case{127, 65535}})
        EXPECT_EQ(Packet(kMidi1NoteOn | c.velocity).Velocity16(), c.view) << int(c.velocity);
    // The lower half of word 1 is not part of the velocity and must not leak into it.
    EXPECT_EQ(Packet(kMidi2NoteOn, 0x1234ABCD).Velocity16(), 0x1234);

    EXPECT_EQ(Packet(0x20C52A00).ProgramChangeNumber(), 0x2A);
    // MIDI 2.0 keeps the program number in the top byte of word 1, not in word 0 as MIDI 1.0 does.
    EXPECT_EQ(Packet(0x40C50000, 0x2A000000).ProgramChangeNumber(), 0x2A);
}

// Starts from packets with nearly all bits set, so a setter that clears too much is caught as
// surely as one that writes too much.
TEST(MidiPacket, SettersTouchOnlyTheirBits)
{
    struct Case
    {
        const char* what;
        MIDIPacket before;
        std::function<void(MIDIPacket&)> change;
        MIDIPacket after;
    };
    const std::uint32_t w0 = 0x2F9FFFFF; // every other bit set: group, channel, bit 15 and bit 7 too
    // Oversized arguments are masked to the width of the field: group 0x13 becomes 3. Bits 7 and
    // 15 lie outside the 7-bit data fields and survive, which is why velocity 5 leaves 0x85 in the
    // low byte. The trailing words 2, 3 or 7, 8 show that the rest of the packet is left alone.
    const Case cases[] = {
        {"group", Packet(w0, 1, 2, 3), [](MIDIPacket& p) { p.SetGroup(0x13); }, Packet(0x239FFFFF, 1, 2, 3)},
        {"channel", Packet(w0, 1, 2, 3), [](MIDIPacket& p) { p.SetChannel(0x25); }, Packet(0x2F95FFFF, 1, 2, 3)},
        {"status", Packet(w0), [](MIDIPacket& p) { p.SetStatus(0x8); }, Packet(0x2F8FFFFF)},
        {"note", Packet(w0), [](MIDIPacket& p) { p.SetNote(0x85); }, Packet(0x2F9F85FF)},
        {"1.0 velocity", Packet(w0), [](MIDIPacket& p) { p.SetVelocity(5); }, Packet(0x2F9FFF85)},
        {"2.0 velocity", Packet(0x4F9FFFFF, 0xFFFF1234, 7, 8), [](MIDIPacket& p) { p.SetVelocity16(0xABCD); },
         Packet(0x4F9FFFFF, 0xABCD1234, 7, 8)},
        {"2.0 scaled velocity", Packet(0x4F9FFFFF, 0xFFFF1234), [](MIDIPacket& p) { p.SetVelocity(0); },
         Packet(0x4F9FFFFF, 0x00001234)},
        {"cc number", Packet(0x2FBFFFFF), [](MIDIPacket& p) { p.SetCCNumber(0xFF); }, Packet(0x2FBFFFFF)},
        {"cc number 2", Packet(0x2FBF80FF), [](MIDIPacket& p) { p.SetCCNumber(0x81); }, Packet(0x2FBF81FF)},
        {"1.0 cc value", Packet(0x2FBFFFFF), [](MIDIPacket& p) { p.SetCCValue(0); }, Packet(0x2FBFFF80)},
        {"2.0 cc value", Packet(0x4FBFFFFF, 5, 6, 7), [](MIDIPacket& p) { p.SetCCValue(0); },
         Packet(0x4FBFFFFF, 0, 6, 7)},
        {"1.0 channel pressure", Packet(0x2FDFFFFF), [](MIDIPacket& p) { p.SetAftertouchValue(1); },
         Packet(0x2FDF81FF)},
        {"1.0 poly pressure", Packet(0x2FAFFFFF), [](MIDIPacket& p) { p.SetAftertouchValue(1); },
         Packet(0x2FAFFF81)},
        {"poly note", Packet(0x2FAFFFFF), [](MIDIPacket& p) { p.SetAftertouchNote(2); }, Packet(0x2FAF82FF)},
    };
    for (const auto& c : cases)
    {
        MIDIPacket p = c.before;
        c.change(p);
        EXPECT_EQ(p, c.after) << c.what << ": " << std::hex << p.words[0] << " " << p.words[1];
    }
}

TEST(MidiPacket, WordCountFollowsTheMessageType)
{
    // Indexed by message type, from 0 to 15; each entry is the packet length in 32-bit words.
    const std::uint32_t expected[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
    for (std::uint32_t type = 0; type < 16; ++type)
    {
        EXPECT_EQ(MIDIPacket::WordCount(type), expected[type]) << type;
        // Callers pass the top four bits of word 0; nothing above them counts.
        EXPECT_EQ(MIDIPacket::WordCount((type << 28 | 0x0ABCDEF) >> 28), expected[type]) << type;
    }
    // Also requires the function to be usable in constant expressions.
    static_assert(MIDIPacket::WordCount(4) == 2);
}

TEST(MidiPacket, BuildsNotesAndControllers)
{
    // The arguments after the MIDI 2.0 flag are group, status, channel, note and velocity; the
    // next case shows the order, with 2, 8 and 3 landing in separate nibbles.
    EXPECT_EQ(MIDIPacket::CreateNote(false, 0, 9, 0, 60, 100), Packet(0x20903C64));
    // Group, channel and note are masked; a MIDI 2.0 note has no attribute.
    EXPECT_EQ(MIDIPacket::CreateNote(true, 0x12, 8, 0x13, 0xBC, 127), Packet(0x42833C00, 0xFFFF0000));
    EXPECT_EQ(MIDIPacket::CreateControlChange(false, 3, 4, 64, 127), Packet(0x23B4407F));
    // 63.5 is exactly half of 127, so the 32-bit value is 2147483647.5 and rounds up to
    // 0x80000000.
    EXPECT_EQ(MIDIPacket::CreateControlChange(true, 0, 0, 1, 63.5), Packet(0x40B00100, 0x80000000));
}

TEST(MidiPacket, TriesMidi1ByteMessages)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::uint32_t word0;
    };
    // The status byte decides how many bytes are needed: two for 0xC and 0xD, three for the other
    // channel messages here. Surplus bytes after a channel message are ignored, but a clock byte
    // must stand alone. A leading data byte such as 0x3C is refused, as there is no running
    // status.
    const Case cases[] = {
        {{}, false, 0},
        {{0x90, 60}, false, 0},
        {{0x90, 60, 100}, true, 0x20903C64},
        {{0x90, 60, 100, 5}, true, 0x20903C64},
        {{0xC5, 7}, true, 0x20C50700},
        {{0xD1, 99, 1}, true, 0x20D16300},
        {{0xC5}, false, 0},
        {{0xEF, 0x7F, 0x7F}, true, 0x20EF7F7F},
        {{0xF8}, true, 0x10F80000},
        {{0xFA}, true, 0x10FA0000},
        {{0xFB}, true, 0x10FB0000},
        {{0xFC}, true, 0x10FC0000},
        {{0xF8, 0xF8}, false, 0},
        {{0xFE}, false, 0},
        {{0xF9}, false, 0},
        {{0xF0, 0x7E, 0xF7}, false, 0},
        {{0xF2, 0, 0}, false, 0},
        {{0x3C}, false, 0},
    };
    for (const auto& c : cases)
    {
        // Filled with a recognisable pattern: a refused message must leave it intact, and an
        // accepted one must also clear words 1 to 3.
        MIDIPacket out = Packet(0xDEADBEEF, 1, 2, 3);
        EXPECT_EQ(MIDIPacket::TryFromMidi1(c.bytes, out), c.ok) << std::hex << (c.bytes.empty() ? 0 : c.bytes[0]);
        EXPECT_EQ(out, c.ok ? Packet(c.word0) : Packet(0xDEADBEEF, 1, 2, 3));
    }
}

// Group, channel and note carry over, and the 7-bit value is scaled into word 1: velocity 100
// becomes 51602. A note on with velocity 0 changes status as well, because in MIDI 2.0 it would no
// longer mean a release.
TEST(MidiPacket, ConvertsToMidi2)
{
    struct Case
    {
        const char* what;
        MIDIPacket in;
        MIDIPacket out;
    };
    const Case cases[] = {
        {"note on 100 ch 3 group 5", Packet(0x25933C64), Packet(0x45933C00, 51602u << 16)},
        {"note on 0 becomes note off", Packet(0x20903C00), Packet(0x40803C00, 0)},
        {"note off keeps velocity", Packet(0x20803C40), Packet(0x40803C00, 33026u << 16)},
        {"cc 127", Packet(0x20B0077F), Packet(0x40B00700, 0xFFFFFFFF)},
        {"channel pressure", Packet(0x20D07F00), Packet(0x40D00000, 0xFFFFFFFF)},
        {"poly pressure", Packet(0x20A03C7F), Packet(0x40A03C00, 0xFFFFFFFF)},
        {"2.0 note stays", Packet(0x40903C03, 0x12345678), Packet(0x40903C03, 0x12345678)},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.in.ToMidi2(), c.out) << c.what;
        // Where a conversion exists, both entry points must agree.
        EXPECT_EQ(c.in.ToMidi2IfSupported(), c.out) << c.what;
    }

    // No conversion exists for these: they pass unchanged.
    for (const MIDIPacket& p : {Packet(0x20E01234), Packet(0x20C50700), Packet(0x10F80000), Packet(0x30010203, 4)})
    {
        // Callers need this check before ToMidi2, which stops the program on a pitch bend;
        // ToMidi2IfSupported is the form that accepts any of these packets.
        EXPECT_FALSE(p.CanConvertToMidi2());
        EXPECT_EQ(p.ToMidi2IfSupported(), p);
    }
}

TEST(MidiPacket, PredicatesLookAtTypeAndStatus)
{
    // A note status nibble in a type other than 2 or 4 is not a note.
    EXPECT_FALSE(Packet(0x30903C64).IsNoteMessage());
    EXPECT_FALSE(Packet(0x30903C64).IsSupportedChannelVoice());
    EXPECT_TRUE(Packet(0x40903C00).IsNoteMessage());
    EXPECT_TRUE(Packet(0x20D00000).IsAftertouch());
    EXPECT_FALSE(Packet(0x20D00000).IsPolyphonicAftertouch());
    EXPECT_TRUE(Packet(0x20A00000).IsPolyphonicAftertouch());
    EXPECT_TRUE(Packet(0x20C00000).IsProgramChange());
    EXPECT_TRUE(Packet(0x40B00000).IsControlChange());
    // This one is MIDI 2.0 already, so there is nothing left to convert.
    EXPECT_FALSE(Packet(0x40B00000).CanConvertToMidi2());
    EXPECT_TRUE(Packet(0x20A00000).CanConvertToMidi2());
    // Status 9 sits between group 0xA and channel 0xB, so reading the wrong nibble gives a wrong
    // number.
    EXPECT_EQ(Packet(0x2A9B0000).Group(), 0xA);
    EXPECT_EQ(Packet(0x2A9B0000).Channel(), 0xB);
}

TEST(MidiPacketDeathTest, BrokenPreconditionsStopTheProgram)
{
    // This style runs the test binary again for the child process instead of continuing from a
    // bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const MIDIPacket note = Packet(0x20903C64);
    // The pattern wants the file, the function and the failed condition in the message, so a crash
    // for another reason does not pass.
    EXPECT_DEATH(note.CCValue(), "TavrinMidi.h.*CCValue.*IsControlChange\\(\\)");
    // The status can change between note on and note off, but a note cannot be turned into a
    // controller this way.
    EXPECT_DEATH(
        {
            MIDIPacket p = note;
            p.SetStatus(0xB);
        },
        "SetStatus.*status == 0x8u \\|\\| status == 0x9u");
    EXPECT_DEATH(Packet(0x20B00000).Note(), "IsNoteMessage\\(\\)");
    // Writing the 16-bit velocity needs a MIDI 2.0 packet, although reading it also works on MIDI
    // 1.0.
    EXPECT_DEATH(
        {
            MIDIPacket p = note;
            p.SetVelocity16(1);
        },
        "IsMidi2\\(\\)");
    EXPECT_DEATH(Packet(0x20E00000).ToMidi2(), "IsNoteMessage\\(\\) \\|\\| IsControlChange\\(\\) \\|\\| IsAftertouch\\(\\)");
    EXPECT_DEATH(Packet(0x10F80000).Status(), "IsSupportedChannelVoice\\(\\)");
}
