#pragma once

// The universal MIDI packet: the one message type of the whole MIDI path.
// Every value accessor presents velocities, controller values and pressures on
// the engine's common 0..127 scale, whatever resolution the packet stores.

// The C library declares its assertion handler only while NDEBUG is unset:
// include the header once that way, then again as the build asked, so the
// ordinary assert keeps its meaning for everyone else.
#pragma push_macro("NDEBUG")
#undef NDEBUG
#include <assert.h>
#pragma pop_macro("NDEBUG")
#include <assert.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

// Broken preconditions are programming errors. They stop the program through
// the C library's assertion handler in every build type (plain assert would
// vanish under NDEBUG), naming the operation, this header and the condition.
#define TAVRIN_MIDI_REQUIRE(condition)                                                                                 \
    ((condition) ? static_cast<void>(0) : __assert_fail(#condition, "TavrinMidi.h", __LINE__, __PRETTY_FUNCTION__))

namespace Midi
{

// The longest system exclusive message the program passes on, F0 and F7
// included: what one JACK cycle gives a MIDI port (32 KiB), so bulk dumps of
// many kilobytes pass. A longer one is dropped whole, never cut short.
inline constexpr std::size_t kMaxSysExMessageBytes = 32768;

struct MIDIPacket
{
    std::uint32_t words[4] = {0, 0, 0, 0};

    // Words of a message by its message type (the top four bits of word 0).
    static constexpr std::uint32_t WordCount(std::uint32_t messageType)
    {
        constexpr std::uint8_t kCounts[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
        return kCounts[messageType & 0xFu];
    }

    // --- Kind ------------------------------------------------------------
    std::uint8_t MessageType() const { return static_cast<std::uint8_t>(words[0] >> 28); }
    bool IsMidi1() const { return MessageType() == 2; }
    bool IsMidi2() const { return MessageType() == 4; }
    bool IsSupportedChannelVoice() const { return IsMidi1() || IsMidi2(); }
    bool IsNoteMessage() const { return IsSupportedChannelVoice() && (StatusBits() == 0x8 || StatusBits() == 0x9); }
    bool IsControlChange() const { return IsSupportedChannelVoice() && StatusBits() == 0xB; }
    bool IsProgramChange() const { return IsSupportedChannelVoice() && StatusBits() == 0xC; }
    bool IsPolyphonicAftertouch() const { return IsSupportedChannelVoice() && StatusBits() == 0xA; }
    bool IsAftertouch() const { return IsSupportedChannelVoice() && (StatusBits() == 0xA || StatusBits() == 0xD); }
    bool CanConvertToMidi2() const { return IsMidi1() && (IsNoteMessage() || IsControlChange() || IsAftertouch()); }
    // A note on that starts a note. Each protocol has its own rule: a MIDI
    // 1.0 note on of velocity 0 is a note off, while a MIDI 2.0 note on is a
    // note on whatever its velocity (a receiver of MIDI 1.0 gets velocity 1).
    bool StartsNote() const
    {
        return IsNoteMessage() && StatusBits() == 0x9 && (IsMidi2() || Data2() > 0);
    }

    // --- Routing fields (no checks) ----------------------------------------
    std::uint8_t Group() const { return static_cast<std::uint8_t>((words[0] >> 24) & 0xFu); }
    void SetGroup(std::uint8_t group) { words[0] = (words[0] & ~0x0F000000u) | ((group & 0xFu) << 24); }
    std::uint8_t Channel() const { return static_cast<std::uint8_t>((words[0] >> 16) & 0xFu); }
    void SetChannel(std::uint8_t channel) { words[0] = (words[0] & ~0x000F0000u) | ((channel & 0xFu) << 16); }

    // --- Channel-voice fields ----------------------------------------------
    std::uint8_t Status() const
    {
        TAVRIN_MIDI_REQUIRE(IsSupportedChannelVoice());
        return StatusBits();
    }

    // Only a note can be turned into a note on or a note off.
    void SetStatus(std::uint8_t status)
    {
        TAVRIN_MIDI_REQUIRE(IsSupportedChannelVoice());
        TAVRIN_MIDI_REQUIRE(status == 0x8u || status == 0x9u);
        words[0] = (words[0] & ~0x00F00000u) | (static_cast<std::uint32_t>(status & 0xFu) << 20);
    }

    bool IsNoteOn() const
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        return StatusBits() == 0x9;
    }

    std::uint8_t Note() const
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        return Data1();
    }

    void SetNote(std::uint8_t note)
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        SetData1(note);
    }

    double Velocity() const
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        if (MessageType() == 4)
            return static_cast<double>(static_cast<std::uint64_t>(words[1] >> 16) * 127u) / 65535.0;
        TAVRIN_MIDI_REQUIRE(IsMidi1());
        return static_cast<double>(Data2());
    }

    // A note on with a positive velocity never rounds down to 0, so it cannot
    // turn into a MIDI 1.0 note off on the way.
    void SetVelocity(double velocity)
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        const double v = ClampValue(velocity);
        const bool keepAudible = StatusBits() == 0x9 && v > 0.0;
        if (MessageType() == 4)
        {
            auto stored = static_cast<std::uint32_t>(std::round(65535.0 * v / 127.0));
            if (keepAudible && stored < 1)
                stored = 1;
            words[1] = (words[1] & 0x0000FFFFu) | (stored << 16);
            return;
        }
        TAVRIN_MIDI_REQUIRE(IsMidi1());
        auto stored = static_cast<std::uint8_t>(std::round(v));
        if (keepAudible && stored < 1)
            stored = 1;
        SetData2(stored);
    }

    std::uint16_t Velocity16() const
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        if (MessageType() == 4)
            return static_cast<std::uint16_t>(words[1] >> 16);
        TAVRIN_MIDI_REQUIRE(IsMidi1());
        return static_cast<std::uint16_t>((static_cast<std::uint32_t>(Data2()) * 65535u + 63u) / 127u);
    }

    void SetVelocity16(std::uint16_t velocity)
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage());
        TAVRIN_MIDI_REQUIRE(IsMidi2());
        words[1] = (words[1] & 0x0000FFFFu) | (static_cast<std::uint32_t>(velocity) << 16);
    }

    std::uint8_t CCNumber() const
    {
        TAVRIN_MIDI_REQUIRE(IsControlChange());
        return Data1();
    }

    void SetCCNumber(std::uint8_t controller)
    {
        TAVRIN_MIDI_REQUIRE(IsControlChange());
        SetData1(controller);
    }

    double CCValue() const
    {
        TAVRIN_MIDI_REQUIRE(IsControlChange());
        return IsMidi2() ? Read32(words[1]) : static_cast<double>(Data2());
    }

    void SetCCValue(double value)
    {
        TAVRIN_MIDI_REQUIRE(IsControlChange());
        if (IsMidi2())
            words[1] = Scale32(value);
        else
            SetData2(Scale7(value));
    }

    std::uint8_t AftertouchNote() const
    {
        TAVRIN_MIDI_REQUIRE(IsPolyphonicAftertouch());
        return Data1();
    }

    void SetAftertouchNote(std::uint8_t note)
    {
        TAVRIN_MIDI_REQUIRE(IsPolyphonicAftertouch());
        SetData1(note);
    }

    // MIDI 1.0 channel pressure lives in data 1, polyphonic pressure in data 2.
    double AftertouchValue() const
    {
        TAVRIN_MIDI_REQUIRE(IsAftertouch());
        if (IsMidi2())
            return Read32(words[1]);
        return static_cast<double>(StatusBits() == 0xD ? Data1() : Data2());
    }

    void SetAftertouchValue(double value)
    {
        TAVRIN_MIDI_REQUIRE(IsAftertouch());
        if (IsMidi2())
            words[1] = Scale32(value);
        else if (StatusBits() == 0xD)
            SetData1(Scale7(value));
        else
            SetData2(Scale7(value));
    }

    std::uint8_t ProgramChangeNumber() const
    {
        TAVRIN_MIDI_REQUIRE(IsProgramChange());
        if (IsMidi2())
            return static_cast<std::uint8_t>((words[1] >> 24) & 0x7Fu);
        return Data1();
    }

    // --- Builders ----------------------------------------------------------
    static MIDIPacket CreateNote(bool isMidi2, std::uint8_t group, std::uint8_t status, std::uint8_t channel,
                                 std::uint8_t note, double velocity)
    {
        TAVRIN_MIDI_REQUIRE(status == 0x8u || status == 0x9u);
        MIDIPacket packet;
        packet.words[0] = ChannelVoiceWord0(isMidi2, group, status, channel, note);
        packet.SetVelocity(velocity);
        return packet;
    }

    static MIDIPacket CreateControlChange(bool isMidi2, std::uint8_t group, std::uint8_t channel,
                                          std::uint8_t controller, double value)
    {
        MIDIPacket packet;
        packet.words[0] = ChannelVoiceWord0(isMidi2, group, 0xB, channel, controller);
        packet.SetCCValue(value);
        return packet;
    }

    // One MIDI 1.0 byte message (a channel-voice message, or a lone clock,
    // start, continue or stop byte) as a group 0 packet; `out` is untouched on
    // false.
    static bool TryFromMidi1(std::span<const std::uint8_t> bytes, MIDIPacket& out)
    {
        if (bytes.empty())
            return false;
        const std::uint8_t status = bytes[0];
        if (status >= 0x80 && status <= 0xEF)
        {
            const std::size_t needed = (status >= 0xC0 && status <= 0xDF) ? 2 : 3;
            if (bytes.size() < needed)
                return false;
            MIDIPacket packet;
            packet.words[0] = 0x20000000u + static_cast<std::uint32_t>(status) * 65536u +
                              static_cast<std::uint32_t>(bytes[1]) * 256u +
                              (needed == 3 ? static_cast<std::uint32_t>(bytes[2]) : 0u);
            out = packet;
            return true;
        }
        if (bytes.size() == 1 && (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC))
        {
            MIDIPacket packet;
            packet.words[0] = 0x10000000u + static_cast<std::uint32_t>(status) * 65536u;
            out = packet;
            return true;
        }
        return false;
    }

    MIDIPacket ToMidi2() const
    {
        TAVRIN_MIDI_REQUIRE(IsNoteMessage() || IsControlChange() || IsAftertouch());
        if (IsMidi2())
            return *this;
        MIDIPacket result = *this;
        result.words[0] = (result.words[0] & 0x0FFFFFFFu) | 0x40000000u;
        if (IsNoteMessage())
        {
            if (StatusBits() == 0x9 && Data2() == 0)
                result.words[0] = (result.words[0] & ~0x00F00000u) | 0x00800000u;
            result.words[0] &= ~0x000000FFu; // attribute type: none
            result.words[1] = static_cast<std::uint32_t>(Velocity16()) << 16;
        }
        else if (IsControlChange())
        {
            result.words[0] &= ~0x000000FFu;
            result.words[1] = 0;
            result.SetCCValue(CCValue());
        }
        else
        {
            result.words[0] &= (StatusBits() == 0xD) ? ~0x0000FFFFu : ~0x000000FFu;
            result.words[1] = 0;
            result.SetAftertouchValue(AftertouchValue());
        }
        return result;
    }

    MIDIPacket ToMidi2IfSupported() const { return CanConvertToMidi2() ? ToMidi2() : *this; }

    friend bool operator==(const MIDIPacket&, const MIDIPacket&) = default;

private:
    std::uint8_t StatusBits() const { return static_cast<std::uint8_t>((words[0] >> 20) & 0xFu); }
    std::uint8_t Data1() const { return static_cast<std::uint8_t>((words[0] >> 8) & 0x7Fu); }
    std::uint8_t Data2() const { return static_cast<std::uint8_t>(words[0] & 0x7Fu); }
    void SetData1(std::uint8_t value) { words[0] = (words[0] & ~0x00007F00u) | (static_cast<std::uint32_t>(value & 0x7Fu) << 8); }
    void SetData2(std::uint8_t value) { words[0] = (words[0] & ~0x0000007Fu) | (value & 0x7Fu); }

    // NaN counts as 0: a broken curve must not produce arbitrary bytes.
    static double ClampValue(double value)
    {
        if (!(value > 0.0))
            return 0.0;
        return value > 127.0 ? 127.0 : value;
    }

    static std::uint8_t Scale7(double value) { return static_cast<std::uint8_t>(std::round(ClampValue(value))); }

    static std::uint32_t Scale32(double value)
    {
        return static_cast<std::uint32_t>(std::round(4294967295.0 * ClampValue(value) / 127.0));
    }

    static double Read32(std::uint32_t stored) { return static_cast<double>(stored) * 127.0 / 4294967295.0; }

    static std::uint32_t ChannelVoiceWord0(bool isMidi2, std::uint8_t group, std::uint8_t status, std::uint8_t channel,
                                           std::uint8_t data1)
    {
        return ((isMidi2 ? 4u : 2u) << 28) | ((group & 0xFu) << 24) | ((status & 0xFu) << 20) |
               ((channel & 0xFu) << 16) | ((data1 & 0x7Fu) << 8);
    }
};

static_assert(sizeof(MIDIPacket) == 16, "a universal MIDI packet is four 32-bit words");

} // namespace Midi
