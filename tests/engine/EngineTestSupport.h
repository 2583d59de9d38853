// Shared fixture of the backend worker, input dispatch and output chain
// tests: a clean engine, a fake steady clock, ports and routes published
// straight into the worker's snapshots, and recorders for everything the
// engine sends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/ActivityRecording.h"
#include "engine/BackendWorker.h"
#include "engine/InputDispatch.h"
#include "engine/OutputChain.h"
#include "engine/TavrinLua.h"
#include "midi/MidiTime.h"
#include "model/RemoteControl.h"
#include "model/Route.h"

namespace EngineTest
{

// A source is the endpoint hash a packet arrives with, while the ids below name ports in routes.
// InputPort ties the two together.
inline constexpr std::uint64_t kSourceA = 0xA0A0;
inline constexpr std::uint64_t kSourceB = 0xB0B0;
inline constexpr std::uint64_t kInA = 101;
inline constexpr std::uint64_t kInB = 102;
inline constexpr std::uint64_t kOut1 = 201;
inline constexpr std::uint64_t kOut2 = 202;
inline constexpr std::uint64_t kOut3 = 203;
// Stands where no particular id is meant: as the route argument of Receive and as the port of an
// unassigned macro slot.
inline constexpr std::uint64_t kNone = ~std::uint64_t{0};

// One packet that left the engine, through a send callback or the device
// sink.
struct Sent
{
    std::uint64_t inputId = 0;
    std::uint64_t outputId = 0;
    Midi::MIDIPacket packet;
    unsigned long wordCount = 0;
    std::uint64_t timestamp = 0;
    // Tells the two recorders apart: true for the send callback, false for the device sink.
    bool throughCallback = false;
    std::int64_t sentAtNs = 0; // the fake steady time when it left
};

// Returns a reference, so tests move time by assigning to it. The value is a plain integer in
// nanoseconds without locking, so a test with a running worker thread goes back to the real clock.
inline std::int64_t& FakeNowNs()
{
    static std::int64_t now = 0;
    return now;
}

// One list for the whole test program, in the order of sending. It has no lock and suits only
// sends made on the test thread.
inline std::vector<Sent>& SentPackets()
{
    static std::vector<Sent> sent;
    return sent;
}

// Passed as the send callback by Receive, so it sees what the dispatch sends directly.
inline void RecordCallbackSend(const Port&, const Route&, RouteEntry&, std::uint64_t inputId, std::uint64_t outputId,
                               Midi::MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp)
{
    SentPackets().push_back({inputId, outputId, packet, wordCount, timestamp, true, FakeNowNs()});
}

// Installed as the processed packet sink by the fixture; commands sent through
// SendBackendProcessedPacket end here.
inline void RecordDeviceSend(const Port&, RouteEntry&, std::uint64_t inputId, std::uint64_t outputId,
                             Midi::MIDIPacket packet, unsigned long wordCount, std::uint64_t timestamp)
{
    SentPackets().push_back({inputId, outputId, packet, wordCount, timestamp, false, FakeNowNs()});
}

inline std::int64_t FakeClock()
{
    return FakeNowNs();
}

inline Port InputPort(std::uint64_t id, std::uint64_t source, std::uint8_t group = 255)
{
    Port port;
    port.uniqueId = id;
    // Packets are matched to a port by this hash, so it must equal the source given to Receive or
    // to the command.
    port.endpointHash = source;
    port.direction = 1;
    port.group = group;
    port.available = true;
    port.enabled = true;
    return port;
}

inline Port OutputPort(std::uint64_t id, std::uint8_t group = 255)
{
    Port port;
    port.uniqueId = id;
    // Any hash will do that is unique and differs from the input sources; 201, 202 and 203 give
    // 1407, 1414 and 1421.
    port.endpointHash = id * 7;
    port.direction = 2;
    port.group = group;
    port.available = true;
    port.enabled = true;
    return port;
}

// Stores straight into the worker's snapshot. It goes past g_ports and leaves the signal alone, so
// tests can count wake-ups from 0 afterwards.
inline void PublishPorts(std::vector<Port> ports)
{
    g_backendPortSnapshot.Store(std::make_shared<const std::vector<Port>>(std::move(ports)));
}

inline void PublishRoutes(std::vector<Route> routes)
{
    // The stored list is a new constant object, so a snapshot loaded earlier keeps its old routes.
    // The stored route hash is not updated.
    g_backendRouteSnapshot.Store(std::make_shared<const std::vector<Route>>(std::move(routes)));
}

inline Route MakeRoute(std::uint64_t id, std::vector<std::uint64_t> inputs, std::vector<std::uint64_t> outputs)
{
    Route route;
    route.uniqueId = id;
    route.inputs = std::move(inputs);
    route.outputs = std::move(outputs);
    return route;
}

inline Midi::MIDIPacket Note(bool on, std::uint8_t note, double velocity, std::uint8_t channel = 0,
                             std::uint8_t group = 0)
{
    // The flag chooses the status nibble, 0x9 for a note-on and 0x8 for a note-off.
    return Midi::MIDIPacket::CreateNote(false, group, on ? 0x9 : 0x8, channel, note, velocity);
}

inline Midi::MIDIPacket ControlChange(std::uint8_t controller, double value, std::uint8_t channel = 0)
{
    return Midi::MIDIPacket::CreateControlChange(false, 0, channel, controller, value);
}

inline Midi::MIDIPacket Bytes(std::initializer_list<std::uint8_t> bytes)
{
    Midi::MIDIPacket packet;
    const std::vector<std::uint8_t> data(bytes);
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. Bytes that do
    // not parse fail the test but still return a packet.
    EXPECT_TRUE(Midi::MIDIPacket::TryFromMidi1(data, packet));
    return packet;
}

// A received packet as the receive path hands it over (for every route).
inline void Receive(const Midi::MIDIPacket& packet, std::uint64_t source = kSourceA, bool fromDevice = true)
{
    // Runs the dispatch at once on the calling thread, without the command queue. The fake time is
    // handed over in milliseconds, nanoseconds divided by 1e6.
    ProcessMidiPacketNow(source, packet, Midi::MIDIPacket::WordCount(packet.MessageType()), 0,
                         static_cast<double>(FakeNowNs()) / 1e6, kNone, fromDevice, &RecordCallbackSend);
}

inline Tavrin::Modifier Transpose(int semitones)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Transpose;
    // Stored in 8 bits, so the argument has to lie between -128 and 127.
    modifier.transpose = static_cast<std::int8_t>(semitones);
    return modifier;
}

inline Tavrin::Modifier ChannelTo(std::uint8_t channel)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Channel;
    modifier.channelOut = channel;
    return modifier;
}

// Lets note-ons through only from `lowest` upward.
inline Tavrin::Modifier KeyFilterFrom(std::uint8_t lowest)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Velocity;
    modifier.filterOnly = true;
    // Only the lower end is set; the upper end of the mask keeps its default.
    modifier.keyMask.min = lowest;
    return modifier;
}

// Notes of the sent list as (output, status nibble, channel, note) for easy
// comparison.
struct NoteSummary
{
    std::uint64_t outputId;
    std::uint8_t status;
    std::uint8_t channel;
    std::uint8_t note;
    // Lets whole vectors of summaries be compared with one EXPECT_EQ.
    bool operator==(const NoteSummary&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failed comparison would print raw bytes.
inline void PrintTo(const NoteSummary& note, std::ostream* os)
{
    *os << "{out " << note.outputId << ", " << (note.status == 9 ? "on" : "off") << ", ch " << int(note.channel)
        << ", note " << int(note.note) << "}";
}

inline std::vector<NoteSummary> SentNotes()
{
    std::vector<NoteSummary> notes;
    for (const Sent& sent : SentPackets()) {
        if (!sent.packet.IsNoteMessage())
            continue;
        // On or off is taken from the packet's own test for a starting note and written as 9 or 8,
        // not copied from its status bits.
        const bool on = sent.packet.StartsNote();
        notes.push_back({sent.outputId, static_cast<std::uint8_t>(on ? 9 : 8), sent.packet.Channel(),
                         sent.packet.Note()});
    }
    return notes;
}

// Base of the engine tests. The engine keeps its state in globals, so it is reset both before and
// after each test and nothing carries over in either direction.
class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override { ResetAll(); }
    void TearDown() override
    {
        ResetAll();
        // Has to follow ResetAll, which installs the fake clock and the recorder again; these two
        // calls then remove both.
        Midi::ResetTimeForTesting();
        Midi::SetProcessedPacketSink(nullptr);
    }

    static void ResetAll()
    {
        BackendWorker::ResetForTesting();
        InputDispatch::ResetForTesting();
        ActivityRecording::ResetForTesting();
        ProgramState::ResetForTesting();
        RemoteControl::ResetForTesting();
        for (std::size_t slot = 0; slot < kRemoteMacroSlotCount; ++slot) {
            g_remoteMacroCCNumbers[slot].store(-1);
            // No slot keeps a controller number or a port from an earlier test that could catch
            // the packets of this one.
            g_remoteMacroPortIds[slot].store(kNone);
        }
        Tavrin::ResetLuaForTesting();
        Tavrin::Logging::ResetForTesting();
        SentPackets().clear();
        // Each test starts at the same time, 1,000 seconds or 1,000,000 ms, well away from 0, so a
        // stored time of 0 cannot be mistaken for a recent one.
        FakeNowNs() = 1'000'000'000'000;
        Midi::SetSteadyClockForTesting(&FakeClock);
        Midi::SetProcessedPacketSink(&RecordDeviceSend);
    }
};

} // namespace EngineTest
