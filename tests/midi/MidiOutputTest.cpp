#include "DeviceLayerTestSupport.h"

#include <functional>

using namespace DeviceTest;
using Level = LogEntry::Level;
using MidiServices::CapturedPacket;

namespace
{

constexpr std::uint32_t kNoteOn = 0x20903C64; // MIDI 1.0 note on, note 60, velocity 100
constexpr std::uint64_t kHostNow = 777'000'000ull;
constexpr std::int64_t kSteadyNowNs = 42'000'900'000; // 42000.9 ms

Midi::MIDIPacket Words(std::uint32_t w0, std::uint32_t w1 = 0)
{
    return Midi::MIDIPacket{{w0, w1, 0, 0}};
}

// A session with one capturing device destination and one loopback whose
// source a peer program listens to.
class MidiOutputTest : public DeviceLayerTest
{
protected:
    void SetUp() override
    {
        DeviceLayerTest::SetUp();
        UseFakeClocks(kSteadyNowNs, kHostNow);
        ASSERT_EQ(Midi::Init(), 0);
        m_synth = AddDestination("Synth", 50);
        Midi::RefreshPorts();
        m_device = *FindPort(DestinationPortId(50));
        m_loopback = *FindPort(LoopbackPortId(0, 2));

        ASSERT_EQ(MidiServices::CreateClient("Peer", {}, &m_peer), MidiServices::kNoError);
        ASSERT_EQ(MidiServices::CreateInputPort(m_peer, "Peer In", MidiServices::Protocol::Midi2,
                                                m_listener.Handler(), &m_peerPort),
                  MidiServices::kNoError);
        ASSERT_EQ(MidiServices::ConnectSource(m_peerPort, Midi::g_loopbacks[0]->source, nullptr),
                  MidiServices::kNoError);
        TakeLogs();
    }

    void Send(const Port& port, Midi::MIDIPacket packet, std::uint64_t timestamp)
    {
        Midi::SendProcessedPacket(port, m_entry, kInputId, port.uniqueId, packet, 1, timestamp);
    }

    std::vector<CapturedPacket> TakeListened()
    {
        EXPECT_TRUE(MidiServices::WaitUntilIdle());
        return m_listener.Take();
    }

    static constexpr std::uint64_t kInputId = 0x1111;
    MidiServices::EndpointRef m_synth = 0;
    MidiServices::ClientRef m_peer = 0;
    MidiServices::PortRef m_peerPort = 0;
    ListRecorder m_listener;
    Port m_device;
    Port m_loopback;
    RouteEntry m_entry;
};

TEST_F(MidiOutputTest, DeviceGetsTheWordsUnchangedAtTheEnginesTime)
{
    Send(m_device, Words(kNoteOn), 0);
    Send(m_device, Words(kNoteOn), 123456);
    const std::vector<CapturedPacket> expected{{0, {kNoteOn}}, {123456, {kNoteOn}}};
    EXPECT_EQ(MidiServices::TakeCapturedPackets(m_synth), expected);
    EXPECT_TRUE(TakeListened().empty());

    EXPECT_EQ(m_entry.lastActivityMs, 42000u);
    EXPECT_EQ(m_entry.inputActivityMs.at(kInputId), 42000u);
    EXPECT_EQ(m_entry.outputActivityMs.at(m_device.uniqueId), 42000u);
}

TEST_F(MidiOutputTest, LoopbackListenersGetMidi2WhereAConversionExists)
{
    struct Case
    {
        Midi::MIDIPacket sent;
        Midi::MIDIPacket heard;
        std::uint32_t heardWords;
    };
    const Midi::MIDIPacket noteOn = Words(kNoteOn);
    const Case cases[] = {
        {noteOn, noteOn.ToMidi2(), 2},
        {Words(0x20B10740), Words(0x20B10740).ToMidi2(), 2},            // control change
        {Words(0x20D25000), Words(0x20D25000).ToMidi2(), 2},            // channel pressure
        {Words(0x20E00040), Words(0x20E00040), 1},                      // pitch bend stays MIDI 1.0
        {Words(0x20C00500), Words(0x20C00500), 1},                      // program change too
        {Words(0x40903C00, 0x80000000), Words(0x40903C00, 0x80000000), 2}, // already MIDI 2.0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.words[0]);
        Send(m_loopback, c.sent, 0);
        const auto heard = TakeListened();
        ASSERT_EQ(heard.size(), 1u);
        // Untimed sends to a loopback carry the host time of the send.
        EXPECT_EQ(heard[0].timeStamp, kHostNow);
        const std::vector<std::uint32_t> words(c.heard.words, c.heard.words + c.heardWords);
        EXPECT_EQ(heard[0].words, words);
    }
    EXPECT_EQ(Words(kNoteOn).ToMidi2().words[1] >> 16, 0xC992u); // velocity 100 on the 16-bit scale
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());

    // A timed send keeps its time.
    Send(m_loopback, noteOn, kHostNow + 5000);
    const auto heard = TakeListened();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].timeStamp, kHostNow + 5000);
    EXPECT_EQ(m_entry.outputActivityMs.at(m_loopback.uniqueId), 42000u);
}

TEST_F(MidiOutputTest, FailedTimedSendIsRetriedOnceThenWarned)
{
    // Timed, failing once: the retry goes out now and nothing is logged.
    MidiServices::FailNextCall(MidiServices::Call::SendEventList, -10);
    Send(m_device, Words(kNoteOn), 5000);
    EXPECT_EQ(MidiServices::TakeCapturedPackets(m_synth), (std::vector<CapturedPacket>{{0, {kNoteOn}}}));
    EXPECT_EQ(CountLogsContaining(TakeLogs(), "send failed"), 0u);
    EXPECT_EQ(m_entry.lastActivityMs, 42000u);

    // Failing twice: one warning, nothing stamped.
    m_entry = RouteEntry{};
    MidiServices::FailNextCall(MidiServices::Call::SendEventList, -10, 2);
    Send(m_device, Words(kNoteOn), 5000);
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    auto logs = TakeLogs();
    EXPECT_EQ(CountLogs(logs, Level::Warning, "CoreMIDI send failed with status -10"), 1u);
    EXPECT_EQ(logs.size(), 1u);
    EXPECT_EQ(m_entry.lastActivityMs, 0u);
    EXPECT_TRUE(m_entry.inputActivityMs.empty());
    EXPECT_TRUE(m_entry.outputActivityMs.empty());

    // Untimed: no retry; the one failure is the final one.
    MidiServices::FailNextCall(MidiServices::Call::SendEventList, -11);
    Send(m_device, Words(kNoteOn), 0);
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_EQ(CountLogs(TakeLogs(), Level::Warning, "CoreMIDI send failed with status -11"), 1u);

    // A loopback send is always timed, so it is retried at the host time now.
    MidiServices::FailNextCall(MidiServices::Call::ReceivedEventList, -12);
    Send(m_loopback, Words(kNoteOn), 0);
    const auto heard = TakeListened();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].timeStamp, kHostNow);
    EXPECT_TRUE(TakeLogs().empty());
}

// Inside a worker's pass the sends wait for its end, then go to each
// destination as one list in their order; failures are handled per list.
TEST_F(MidiOutputTest, APassHandsItsSendsOnTogetherWhenItEnds)
{
    const Midi::MIDIPacket noteOff = Words(0x20803C00);
    {
        const Midi::SendPass pass;
        Send(m_loopback, Words(kNoteOn), kHostNow + 10);
        Send(m_device, Words(kNoteOn), 0);
        Send(m_loopback, noteOff, kHostNow + 20);
        Send(m_loopback, Words(0x10F80000), kHostNow + 30); // a clock pulse stamps nothing
        EXPECT_TRUE(TakeListened().empty());
        EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
        EXPECT_EQ(m_entry.lastActivityMs, 0u) << "nothing is active before it leaves";
    }
    const auto heard = TakeListened();
    EXPECT_EQ(m_listener.lists, 1u);
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[0].timeStamp, kHostNow + 10);
    const Midi::MIDIPacket heardOff = noteOff.ToMidi2();
    EXPECT_EQ(heard[1].words, (std::vector<std::uint32_t>(heardOff.words, heardOff.words + 2)));
    EXPECT_EQ(heard[1].timeStamp, kHostNow + 20);
    EXPECT_EQ(heard[2].words, (std::vector<std::uint32_t>{0x10F80000}));
    EXPECT_EQ(MidiServices::TakeCapturedPackets(m_synth), (std::vector<CapturedPacket>{{0, {kNoteOn}}}));
    EXPECT_EQ(m_entry.outputActivityMs.at(m_loopback.uniqueId), 42000u);
    EXPECT_EQ(m_entry.outputActivityMs.at(m_device.uniqueId), 42000u);

    // A refused list is tried again at the host time now; refused twice, it
    // warns once and stamps nothing.
    m_entry = RouteEntry{};
    MidiServices::FailNextCall(MidiServices::Call::ReceivedEventList, -12);
    {
        const Midi::SendPass pass;
        Send(m_loopback, Words(kNoteOn), kHostNow + 10);
        Send(m_loopback, noteOff, kHostNow + 20);
    }
    // (Messages of one time stamp share a packet.)
    const auto retried = TakeListened();
    std::size_t retriedWords = 0;
    for (const CapturedPacket& packet : retried) {
        EXPECT_EQ(packet.timeStamp, kHostNow);
        retriedWords += packet.words.size();
    }
    EXPECT_EQ(retriedWords, 4u);
    EXPECT_TRUE(TakeLogs().empty());

    m_entry = RouteEntry{};
    MidiServices::FailNextCall(MidiServices::Call::SendEventList, -10, 2);
    {
        const Midi::SendPass pass;
        Send(m_device, Words(kNoteOn), 5000);
    }
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_EQ(CountLogs(TakeLogs(), Level::Warning, "CoreMIDI send failed with status -10"), 1u);
    EXPECT_EQ(m_entry.lastActivityMs, 0u);
}

// A device that goes away while it sounds notes and holds a pedal misses
// their releases: the orphan release hands them over while the port is away,
// or a key goes up just after the device went, before the port list noticed,
// and the send is refused. Once the device is back under its key, it gets
// each release it missed once, ahead of anything else sent to it; and only
// those of what it still held when it went (here it goes a while after what
// it was sent last: see the next test for what it is sent in its last
// moments).
TEST_F(MidiOutputTest, ADeviceThatWasAwayGetsTheReleasesItMissedOnceWhenItIsBack)
{
    const Midi::MIDIPacket noteOn = Words(kNoteOn);
    const Midi::MIDIPacket noteOff = Words(0x20803C00);       // note 60
    const Midi::MIDIPacket otherOn = Words(0x20903E64);       // note 62
    const Midi::MIDIPacket otherOff = Words(0x20803E00);      // note 62
    const Midi::MIDIPacket pedalDown = Words(0x20B0407F);     // sustain 127
    const Midi::MIDIPacket pedalUp = Words(0x20B04000);       // sustain 0
    const Midi::MIDIPacket otherChannelOn = Words(0x20913C64);  // note 60, channel 2
    const Midi::MIDIPacket otherChannelOff = Words(0x20813C00); // note 60, channel 2
    // (Messages of one time stamp share a packet: compared message by message.)
    using TimedWord = std::pair<std::uint64_t, std::uint32_t>;
    const auto received = [&] {
        std::vector<TimedWord> messages;
        for (const CapturedPacket& packet : MidiServices::TakeCapturedPackets(m_synth))
            for (const std::uint32_t word : packet.words)
                messages.emplace_back(packet.timeStamp, word);
        return messages;
    };
    const auto pass = [&](std::initializer_list<Midi::MIDIPacket> packets) {
        const Midi::SendPass held;
        for (const Midi::MIDIPacket& packet : packets)
            Send(m_device, packet, 5000);
    };
    // The device goes, a while after it was last sent anything (the port list
    // told of it, or not yet), and comes back under its key.
    const auto goAway = [&](bool scanned) {
        g_fakeHostTicks += 2 * Midi::kUnnoticedDepartureNs;
        EXPECT_EQ(MidiServices::RemoveDevice(m_synth), MidiServices::kNoError);
        if (scanned)
            Midi::RefreshPorts();
    };
    const auto comeBack = [&] {
        m_synth = AddDestination("Synth", 50);
        Midi::RefreshPorts();
    };
    struct Case
    {
        const char* name;
        bool scannedWhileAway; // the port list saw the device go before the releases were sent
    };
    for (const Case c : {Case{"releases sent while the port is away", true},
                         Case{"releases refused before the port list noticed", false}}) {
        SCOPED_TRACE(c.name);
        pass({noteOn, otherOn, pedalDown, otherChannelOn});
        received();
        goAway(c.scannedWhileAway);
        // Each release kept once, whatever sends it again; a note-on cannot
        // wait.
        pass({noteOff, otherOff, pedalUp, noteOn});
        pass({noteOff, otherChannelOff});
        pass({});
        EXPECT_EQ(CountLogsContaining(TakeLogs(), "send failed"), c.scannedWhileAway ? 0u : 2u);

        // Back under the same key: the releases go out with the next pass,
        // in the order they were missed, sent now.
        comeBack();
        pass({});
        const std::vector<TimedWord> missed{
            {0, noteOff.words[0]}, {0, otherOff.words[0]}, {0, pedalUp.words[0]}, {0, otherChannelOff.words[0]}};
        EXPECT_EQ(received(), missed);

        // Once: neither a later pass nor another return sends them again.
        pass({});
        goAway(true);
        comeBack();
        pass({});
        EXPECT_TRUE(received().empty());
    }

    // A key struck again on the device that is back never loses its note to
    // the release of its former press: that release goes first, stamped no
    // later than the press (a destination that writes by time keeps it first).
    pass({noteOn});
    received();
    goAway(true);
    pass({noteOff});
    comeBack();
    pass({noteOn});
    // (The press came in long before the releases of the rounds above went:
    // it carries when they went.)
    const std::vector<TimedWord> pressedAgain = received();
    ASSERT_EQ(pressedAgain.size(), 2u);
    EXPECT_EQ(pressedAgain[0].second, noteOff.words[0]);
    EXPECT_EQ(pressedAgain[1].second, noteOn.words[0]);
    EXPECT_EQ(pressedAgain[0].first, pressedAgain[1].first);
    // Also outside a pass.
    goAway(true);
    Send(m_device, noteOff, 0);
    comeBack();
    Send(m_device, noteOn, 0);
    EXPECT_EQ(received(), (std::vector<TimedWord>{{0, noteOff.words[0]}, {0, noteOn.words[0]}}));
    // The releases go in a pass of their own (the endpoints changed, nothing
    // to send): a press that came in before then but is handed on after them
    // carries no earlier time than when they went, however early it came.
    goAway(true);
    pass({noteOff});
    comeBack();
    pass({});
    EXPECT_EQ(received(), (std::vector<TimedWord>{{0, noteOff.words[0]}}));
    const std::uint64_t releasesWent = g_fakeHostTicks;
    ASSERT_GT(releasesWent, 5000u);
    g_fakeHostTicks += 1000;
    pass({noteOn});
    Send(m_device, noteOff, 5000);
    EXPECT_EQ(received(),
              (std::vector<TimedWord>{{releasesWent, noteOn.words[0]}, {releasesWent, noteOff.words[0]}}));
    // Later times are left alone.
    Send(m_device, noteOn, releasesWent + 10);
    EXPECT_EQ(received(), (std::vector<TimedWord>{{releasesWent + 10, noteOn.words[0]}}));

    // Nothing of what it did not hold: a note struck while it was away never
    // reached it, and one it had let go before it went is not let go again.
    const Midi::MIDIPacket strayOn = Words(0x20903D64); // note 61
    const Midi::MIDIPacket strayOff = Words(0x20803D00);
    for (const Case c : {Case{"port away", true}, Case{"port list not told yet", false}}) {
        SCOPED_TRACE(c.name);
        pass({noteOff, otherOn, otherOff});
        received();
        goAway(c.scannedWhileAway);
        pass({strayOn, noteOff, otherOff, strayOff, pedalUp});
        comeBack();
        pass({});
        EXPECT_TRUE(received().empty());
    }

    // What it holds is what it plays by the time stamps: a note struck again
    // sounds on though the note-off of its former press, stamped before it,
    // was sent after it; and its release is not played ahead of it.
    const std::uint64_t now = g_fakeHostTicks;
    {
        const Midi::SendPass held;
        Send(m_device, noteOn, now + 40);
        Send(m_device, noteOff, now + 30);
    }
    received();
    EXPECT_EQ(MidiServices::RemoveDevice(m_synth), MidiServices::kNoError);
    Midi::RefreshPorts();
    pass({noteOff});
    comeBack();
    pass({});
    EXPECT_EQ(received(), (std::vector<TimedWord>{{now + 41, noteOff.words[0]}}));
}

// A device that leaves is gone some moments before the services hear of it
// (its program closed; a bridge to another sound server is told a little
// later): what they took for it meanwhile it never got, though it counts as
// delivered. Key 60 and the pedal are held; as the device goes, 60 and the
// pedal go up and 64 goes down, before the services hear of it, before the
// port list does, or after. Back under its key, the device gets the release
// of every note and pedal it may still hold, once: what it held, and what was
// let go in its last moments (a release of a note it never got is harmless);
// nothing let go long before.
TEST_F(MidiOutputTest, ADeviceBackAfterLeavingUnnoticedGetsTheReleaseOfEverythingItMayHold)
{
    const Midi::MIDIPacket on60 = Words(kNoteOn);
    const Midi::MIDIPacket off60 = Words(0x20803C00);
    const Midi::MIDIPacket on64 = Words(0x20904064);
    const Midi::MIDIPacket off64 = Words(0x20804000);
    const Midi::MIDIPacket pedalDown = Words(0x20B0407F);
    const Midi::MIDIPacket pedalUp = Words(0x20B04000);
    constexpr std::int64_t kMs = 1'000'000;
    const auto received = [&] {
        std::vector<std::uint32_t> words;
        for (const CapturedPacket& packet : MidiServices::TakeCapturedPackets(m_synth))
            for (const std::uint32_t word : packet.words)
                words.push_back(word);
        return words;
    };
    const auto pass = [&](std::initializer_list<Midi::MIDIPacket> packets) {
        const Midi::SendPass held;
        for (const Midi::MIDIPacket& packet : packets)
            Send(m_device, packet, 0);
    };

    // Times in ms from the device's departure. The engine sends to the port
    // while the port list has it: the key change, then the orphan release
    // of what is still down once the port list saw the device go; later key
    // changes go nowhere (60's and the pedal's releases were the orphan
    // release's, 64 never reached the port).
    struct Case
    {
        const char* name;
        std::int64_t keysMs;     // 60 and the pedal up, 64 down
        std::int64_t servicesMs; // the services hear the device went
        std::int64_t portListMs; // the port list sees it go (not when it is back by then)
        std::int64_t backMs;     // back under its key
        std::vector<std::uint32_t> owed;  // what it gets when it is back
        std::vector<std::uint32_t> after; // what it gets when 64 goes up
    };
    const std::vector<std::uint32_t> all{off60.words[0], pedalUp.words[0], off64.words[0]};
    const std::vector<std::uint32_t> held{off60.words[0], pedalUp.words[0]};
    const Case cases[] = {
        {"keys change as it goes", 0, 20, 25, 1000, all, {}},
        {"5 ms later", 5, 20, 25, 1000, all, {}},
        {"10 ms later", 10, 20, 25, 1000, all, {}},
        {"refused: after the services heard, before the port list", 22, 20, 25, 1000, held, {}},
        {"30 ms later: after the port list saw it go", 30, 20, 25, 1000, held, {}},
        {"the port list scans seconds later", 10, 20, 4000, 6000, all, {}},
        {"gone and back before the port list looked", 10, 40, 40, 40, held, {off64.words[0]}},
        {"the device back at once, the port list later", 0, 15, 5000, 20, held, {off64.words[0]}},
        {"keys changed long before it went", -2000, 20, 25, 1000, {off64.words[0]}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t departure = g_fakeHostTicks + 5000 * kMs;
        pass({on60, pedalDown});
        ASSERT_EQ(received(), (std::vector<std::uint32_t>{on60.words[0], pedalDown.words[0]}));
        const bool portListSawItGo = c.portListMs < c.backMs;
        const bool keysWhilePortListed = c.keysMs < c.portListMs;
        std::vector<std::pair<std::int64_t, std::function<void()>>> steps{
            // What the device got before it went.
            {0, [&] { EXPECT_EQ(received(), c.keysMs < 0 ? (std::vector<std::uint32_t>{
                                                                    off60.words[0], pedalUp.words[0], on64.words[0]})
                                                              : std::vector<std::uint32_t>{}); }},
            {c.keysMs, [&] { if (keysWhilePortListed) pass({off60, pedalUp, on64}); }},
            {c.servicesMs, [&] {
                 received(); // lost: nobody there
                 EXPECT_EQ(MidiServices::RemoveDevice(m_synth), MidiServices::kNoError);
             }},
            {c.portListMs, [&] {
                 if (!portListSawItGo)
                     return;
                 Midi::RefreshPorts();
                 if (keysWhilePortListed)
                     pass({off64});
                 else
                     pass({off60, pedalUp});
             }},
            {c.backMs, [&] {
                 m_synth = AddDestination("Synth", 50);
                 Midi::RefreshPorts();
                 pass({});
                 EXPECT_EQ(received(), c.owed);
             }},
        };
        std::stable_sort(steps.begin(), steps.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [atMs, step] : steps) {
            g_fakeHostTicks = static_cast<std::uint64_t>(static_cast<std::int64_t>(departure) + atMs * kMs);
            step();
        }
        // 64 goes up: the orphan release took it where the port list saw
        // the device go.
        g_fakeHostTicks += 100 * kMs;
        if (keysWhilePortListed && !portListSawItGo)
            pass({off64});
        EXPECT_EQ(received(), c.after);
        // Nothing else, whatever comes later.
        g_fakeHostTicks += 100 * kMs;
        pass({});
        EXPECT_TRUE(received().empty());
    }

    // A release it was sent for a time still to come goes for that time
    // again: it cannot end its note sooner than the first would have.
    g_fakeHostTicks += 5000 * kMs;
    const std::uint64_t now = g_fakeHostTicks;
    {
        const Midi::SendPass held;
        Send(m_device, on60, now + 40 * kMs);
        Send(m_device, off60, now + 80 * kMs);
    }
    received();
    EXPECT_EQ(MidiServices::RemoveDevice(m_synth), MidiServices::kNoError);
    m_synth = AddDestination("Synth", 50);
    Midi::RefreshPorts();
    pass({});
    EXPECT_EQ(MidiServices::TakeCapturedPackets(m_synth),
              (std::vector<CapturedPacket>{{now + 80 * kMs, {off60.words[0]}}}));
}

// As the worker stops, every destination gets the release of what it still
// sounds: each note it was sent and not released and each sustain,
// sostenuto, soft and hold-2 pedal it holds, in the form of the press (a
// loopback's as MIDI 2.0), notes first, never stamped before a press timed
// ahead. What the pass under way holds back leaves first, and is released
// too. What was released already, other controllers, and a second stop get
// nothing.
TEST_F(MidiOutputTest, AStopReleasesEveryNoteAndPedalTheOutputsStillHold)
{
    // Each message apart (messages of one time stamp share a packet).
    using TimedMessage = std::pair<std::uint64_t, std::vector<std::uint32_t>>;
    const auto split = [](const std::vector<CapturedPacket>& packets) {
        std::vector<TimedMessage> messages;
        for (const CapturedPacket& packet : packets)
            for (std::size_t at = 0; at < packet.words.size();) {
                const std::size_t count = Midi::MIDIPacket::WordCount(packet.words[at] >> 28);
                messages.emplace_back(packet.timeStamp, std::vector<std::uint32_t>(packet.words.begin() + at,
                                                                                 packet.words.begin() + at + count));
                at += count;
            }
        return messages;
    };
    const Midi::MIDIPacket midi2On = Midi::MIDIPacket::CreateNote(true, 1, 0x9, 2, 64, 100.0);
    for (const Midi::MIDIPacket& packet :
         {Words(kNoteOn), Words(0x20903E64), Words(0x20803E00), midi2On, Words(0x20B0407F), Words(0x20B0427F),
          Words(0x20B04200), Words(0x20B04364), Words(0x20B0457F), Words(0x20B0017F)})
        Send(m_device, packet, 0);
    Send(m_device, Words(0x20904364), kHostNow + 5000); // note 67, timed ahead
    ASSERT_EQ(MidiServices::TakeCapturedPackets(m_synth).size(), 11u);
    {
        const Midi::SendPass pass;
        Send(m_loopback, Words(kNoteOn), 0);
        Send(m_loopback, Words(0x20B0407F), 0);
        Midi::ReleaseEverythingHeld();
    }

    const std::vector<TimedMessage> released{
        {0, {0x20803C00}},
        {kHostNow + 5001, {0x20804300}},
        {0, {Midi::MIDIPacket::CreateNote(true, 1, 0x8, 2, 64, 0.0).words[0], 0}},
        {0, {0x20B04000}},
        {0, {0x20B04300}},
        {0, {0x20B04500}},
    };
    EXPECT_EQ(split(MidiServices::TakeCapturedPackets(m_synth)), released);
    const Midi::MIDIPacket loopOn = Words(kNoteOn).ToMidi2();
    const Midi::MIDIPacket loopPedal = Words(0x20B0407F).ToMidi2();
    const Midi::MIDIPacket loopOff = Words(0x20803C00).ToMidi2();
    const Midi::MIDIPacket loopPedalUp = Words(0x20B04000).ToMidi2();
    const std::vector<TimedMessage> looped{
        {kHostNow, {loopOn.words[0], loopOn.words[1]}},
        {kHostNow, {loopPedal.words[0], loopPedal.words[1]}},
        {kHostNow, {loopOff.words[0], loopOff.words[1]}},
        {kHostNow, {loopPedalUp.words[0], loopPedalUp.words[1]}},
    };
    EXPECT_EQ(split(TakeListened()), looped);

    Midi::ReleaseEverythingHeld();
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_TRUE(TakeListened().empty());
}

TEST_F(MidiOutputTest, ClockPulsesAreSentButStampNothing)
{
    for (std::uint32_t clock : {0x10F80000u, 0x13F80000u}) {
        Send(m_device, Words(clock), 0);
        EXPECT_EQ(MidiServices::TakeCapturedPackets(m_synth), (std::vector<CapturedPacket>{{0, {clock}}}));
    }
    EXPECT_EQ(m_entry.lastActivityMs, 0u);
    EXPECT_TRUE(m_entry.outputActivityMs.empty());

    Send(m_device, Words(0x10FA0000), 0); // start
    EXPECT_EQ(m_entry.lastActivityMs, 42000u);
    EXPECT_EQ(m_entry.outputActivityMs.size(), 1u);
}

TEST_F(MidiOutputTest, PortsWithoutTargetSendNothing)
{
    Port gone = m_device;
    gone.endpointId = "coremidi:destination:404";
    Send(gone, Words(kNoteOn), 0);

    // Loopback indices outside 0..31 (possible in a hand-edited file) name no slot.
    for (std::int32_t index : {32, 40, 1000, -7}) {
        Port odd = m_loopback;
        odd.loopbackIndex = index;
        odd.endpointId = Midi::MakeLoopbackEndpointId(index);
        Send(odd, Words(kNoteOn), 0);
    }
    Port freeSlot = m_loopback;
    freeSlot.loopbackIndex = 5;
    Send(freeSlot, Words(kNoteOn), 0);

    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_TRUE(TakeListened().empty());
    EXPECT_TRUE(TakeLogs().empty());
    EXPECT_EQ(m_entry.lastActivityMs, 0u);

    // A list that cannot be built: given up silently.
    MidiServices::FailNextCall(MidiServices::Call::EventListAdd, -1);
    Send(m_device, Words(kNoteOn), 0);
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_TRUE(TakeLogs().empty());
}

TEST_F(MidiOutputTest, NothingIsSentWithoutAnOutputPort)
{
    const auto snapshot = Midi::LoadMacMidiOutputSnapshot(); // keeps both targets alive
    const auto port = Midi::g_outputPort;
    Midi::g_outputPort = 0;
    Send(m_device, Words(kNoteOn), 0);
    Send(m_loopback, Words(kNoteOn), 0);
    Midi::g_outputPort = port;
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
    EXPECT_TRUE(TakeListened().empty());
    EXPECT_EQ(m_entry.lastActivityMs, 0u);

    Midi::Shutdown();
    Send(m_device, Words(kNoteOn), 0);
    EXPECT_TRUE(MidiServices::TakeCapturedPackets(m_synth).empty());
}

TEST_F(MidiOutputTest, ASnapshotKeepsARemovedLoopbackAlive)
{
    Midi::MacMidiOutputSnapshotPtr held = Midi::LoadMacMidiOutputSnapshot();
    const auto source = Midi::g_loopbacks[0]->source;
    Midi::RemoveLoopbackEndpoint(0);
    EXPECT_FALSE(Midi::g_loopbacks[0]);
    EXPECT_FALSE(Midi::LoadMacMidiOutputSnapshot()->loopbacks[0]);

    // The endpoint lives on while the old snapshot holds it, and a send made
    // with it still reaches the listener.
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", true), source);
    auto list = OneList(kHostNow, {kNoteOn});
    EXPECT_EQ(MidiServices::ReceivedEventList(held->loopbacks[0]->source, list.List()), MidiServices::kNoError);
    EXPECT_EQ(TakeListened().size(), 1u);

    // A send after the new snapshot was published goes nowhere.
    Send(m_loopback, Words(kNoteOn), 0);
    EXPECT_TRUE(TakeListened().empty());

    held.reset();
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", true), 0u);
    EXPECT_EQ(FindEndpointNamed("Tavrin Pro 1", false), 0u);
}

} // namespace
