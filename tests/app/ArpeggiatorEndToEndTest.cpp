// An arpeggiator on the real program, through a route that transposes and
// shapes the velocity, removed while it plays: on its own X server and JACK
// server, with another JACK program playing. The arpeggiator is added in the
// route's configuration window with real X input; a second program on the
// same input already holds the chord's root, as one killed with its key
// down would. A chord is held, the arpeggiator removed mid-step: every note
// that came out is ended by a note-off of its own pitch, nothing sounds once
// the keys are up, and nothing plays after the removal. The machine is kept
// busy meanwhile, so the worker, the interface and the JACK cycles meet at
// awkward times.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/Modifier.h"
#include "model/Route.h"
#include "support/JackTestServer.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using namespace ProgramTest;
using RealInput::Dump;
using RealInput::DumpItem;
using RealInput::Tab;

constexpr std::uint64_t kRouteId = 0x5EED0001;

using JackTest::IsNoteOn;

bool IsNote(const JackTest::TestClient::Message& message)
{
    return message.bytes.size() == 3 && (message.bytes[0] & 0xE0) == 0x80;
}

// What the output still sounds after the messages it got, in the order of
// their frames, a note-off ending one note-on of its pitch: the pitches
// left, with how many note-ons each lacks a note-off for.
std::map<int, int> Sounding(const std::vector<JackTest::TestClient::Message>& received)
{
    std::vector<JackTest::TestClient::Message> notes;
    for (const auto& message : received)
        if (IsNote(message))
            notes.push_back(message);
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    std::map<int, int> sounding;
    for (const auto& note : notes) {
        int& count = sounding[note.bytes[1]];
        count = IsNoteOn(note) ? count + 1 : std::max(count - 1, 0);
    }
    std::erase_if(sounding, [](const auto& item) { return item.second == 0; });
    return sounding;
}

// The pitches left sounding, each with every message of its pitch (frame,
// bytes) for the failure message.
std::string Describe(const std::map<int, int>& sounding, const std::vector<JackTest::TestClient::Message>& received)
{
    std::string text;
    for (const auto& [note, count] : sounding) {
        text += "\n  " + std::to_string(note) + " lacks " + std::to_string(count) + " note-off(s):";
        for (const auto& message : received)
            if (IsNote(message) && message.bytes[1] == note)
                text += " " + std::to_string(message.frame) + (IsNoteOn(message) ? " on" : " off");
    }
    return text.empty() ? " nothing" : text;
}

using ArpeggiatorEndToEndTest = RealInput::DrivenProgramTest;

TEST_F(ArpeggiatorEndToEndTest, RemovedWhilePlayingThroughAChainLeavesNothingSounding)
{
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";
    JackTest::TestServer jack;
    bool jackRunning = false;
    for (int attempt = 0; attempt < 3 && !jackRunning; ++attempt)
        jackRunning = jack.Start();
    ASSERT_TRUE(jackRunning) << jack.Error();

    // The route: loopback 1 in -> transpose +12 -> velocity curve ->
    // loopback 2 out, loaded at start-up.
    std::filesystem::create_directories(AppDir() / "presets");
    Route route;
    route.uniqueId = kRouteId;
    route.inputs = {LoopbackPortId(0, 1)};
    route.outputs = {LoopbackPortId(1, 2)};
    route.modifiers.resize(2);
    route.modifiers[0].type = Tavrin::ModifierType::Transpose;
    route.modifiers[0].transpose = 12;
    route.modifiers[1].type = Tavrin::ModifierType::Velocity;
    route.modifiers[1].curveStrength = 0.4;
    std::ofstream(AppDir() / "presets" / "Default.routes.json") << nlohmann::json{{"routes", {route}}}.dump(2);
    std::ofstream(AppDir() / "settings.json")
        << R"({"settings": {"hideWelcomeOnStartup": true, "numEndpoints": 2, "startupRoutePreset": "Default"}})";

    ASSERT_TRUE(StartProgram({"JACK_DEFAULT_SERVER=" + jack.Name()}));
    RealInput::Driver& d = *driver;
    ASSERT_TRUE(d.WaitFor([](const Dump& dump) { return !dump.All("dock_tab").empty(); }, std::chrono::seconds(60)))
        << "no frame with the tool windows";
    ASSERT_TRUE(FocusProgramWindow());

    // The player plays into loopback 1 and listens to loopback 2; the other
    // program plays into loopback 1 too.
    JackTest::TestClient player;
    JackTest::TestClient other;
    ASSERT_TRUE(player.Open(jack.Name(), "player")) << player.Error();
    ASSERT_TRUE(other.Open(jack.Name(), "other")) << other.Error();
    const std::string loopIn = "Tavrin:Tavrin Pro 1 in";
    const std::string loopOut = "Tavrin:Tavrin Pro 2 out";
    const auto connect = [&](jack_client_t* client, const std::string& from, const std::string& to) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (jack_connect(client, from.c_str(), to.c_str()) != 0) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    };
    ASSERT_TRUE(connect(player.Client(), player.OutputPort(), loopIn)) << "no " << loopIn;
    ASSERT_TRUE(connect(other.Client(), other.OutputPort(), loopIn));
    ASSERT_TRUE(connect(player.Client(), loopOut, player.InputPort())) << "no " << loopOut;
    ASSERT_TRUE(player.WaitForConnection("out", loopIn));
    ASSERT_TRUE(other.WaitForConnection("out", loopIn));
    ASSERT_TRUE(player.WaitForConnection("in", loopOut));

    const auto noteOnsOf = [&](int note, std::size_t from = 0) {
        const std::vector<JackTest::TestClient::Message> received = player.Received();
        std::size_t count = 0;
        for (std::size_t i = from; i < received.size(); ++i)
            count += IsNoteOn(received[i]) && received[i].bytes[1] == note ? 1 : 0;
        return count;
    };
    // Holds `key` on the player for `ms`, then lets it go, until a note-on
    // of `expected` came back.
    const auto playUntilHeard = [&](std::uint8_t key, int ms, int expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            player.Send({0x90, key, 100});
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            player.Send({0x80, key, 0});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (noteOnsOf(expected) > 0)
                return true;
        }
        return false;
    };
    // Waits (bounded) until what the output still sounds is `expected`, and
    // says what it sounds otherwise. A loaded machine may hold the program
    // back for a while; a note left on never ends.
    const auto soundsOnly = [&](const std::map<int, int>& expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Sounding(player.Received()) != expected && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<JackTest::TestClient::Message> received = player.Received();
        const std::map<int, int> sounding = Sounding(received);
        return sounding == expected ? std::string() : Describe(sounding, received);
    };

    // The route carries notes, transposed.
    ASSERT_TRUE(playUntilHeard(48, 20, 60)) << "the route never carried a note";
    // The other program strikes the root and keeps it down.
    other.Send({0x90, 60, 90});
    const auto rootHeard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (noteOnsOf(72) == 0 && std::chrono::steady_clock::now() < rootHeard)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(noteOnsOf(72), 1u) << "the other program's key did not come through";

    // The arpeggiator, added in the route's configuration window with its
    // defaults: the route's input, four steps with pitch offsets 0, 4, 7
    // and 12 at 1/16 on the internal clock.
    const auto show = [&](const std::string& id) {
        const auto tab = d.WaitFor([&](const Dump& dump) { return Tab(dump, id) != nullptr; });
        ASSERT_TRUE(tab) << "no tab of " << id;
        ASSERT_TRUE(d.Click("dock_tab", Tab(*tab, id)->key));
    };
    show("routing");
    ASSERT_TRUE(d.Click("edit_route", kRouteId));
    const auto settings = d.WaitForItem("route_enabled", kRouteId);
    ASSERT_TRUE(settings) << "the configuration window did not open; " << d.DescribeLastFrame();
    // The processors' section starts folded.
    ASSERT_TRUE(d.ScrollTo("processors_section_header", 0, settings->x0 - 20.0f, settings->CenterY()));
    if (d.Last().Find("processors_section_header")->value != 1.0) {
        ASSERT_TRUE(d.Click("processors_section_header"));
    }
    ASSERT_TRUE(d.ScrollTo("route_processors", kRouteId, settings->x0 - 20.0f, settings->CenterY()));
    ASSERT_TRUE(d.Click("route_processors", kRouteId));
    const auto listed = d.WaitFor([](const Dump& dump) { return dump.FindText("filtered_popup_row", "Arpeggiator"); });
    ASSERT_TRUE(listed) << "the arpeggiator is not offered; " << d.DescribeLastFrame();
    const DumpItem* row = listed->FindText("filtered_popup_row", "Arpeggiator");
    ASSERT_TRUE(d.ClickAt(row->CenterX(), row->CenterY()));
    const auto added = d.WaitFor([](const Dump& dump) { return !dump.All("remove_processor").empty(); });
    ASSERT_TRUE(added) << "no processor row; " << d.DescribeLastFrame();
    const std::uint64_t processor = added->All("remove_processor")[0]->key;

    // Playing: a key held through two steps comes back as its second step,
    // 4 semitones up and transposed.
    ASSERT_TRUE(playUntilHeard(50, 400, 66)) << "the arpeggiator never played";
    ASSERT_EQ(soundsOnly({{72, 1}}), "") << "before the chord, besides the other program's root";

    // A busy machine from here on.
    const BusyThreads load(std::min(2, std::max(1, UsableProcessors() / 2)));
    const std::size_t chordFrom = player.Received().size();
    for (const std::uint8_t key : {60, 64, 67})
        player.Send({0x90, key, 100});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    std::size_t played = 0;
    for (const int note : {72, 80, 86, 84, 76, 83, 79, 88})
        played += noteOnsOf(note, chordFrom);
    ASSERT_GE(played, 8u) << "the chord was not arpeggiated";

    // Removed mid-step, the chord still held.
    ASSERT_TRUE(d.Click("remove_processor", processor));
    ASSERT_TRUE(d.WaitFor([&](const Dump& dump) { return dump.Find("remove_processor", processor) == nullptr; }))
        << "the processor stayed";
    EXPECT_EQ(soundsOnly({{72, 1}}), "") << "after the removal, besides the other program's root";
    const std::size_t removedAt = player.Received().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(player.Received().size(), removedAt) << "the arpeggiator played on after its removal";

    // Every key up: nothing sounds.
    for (const std::uint8_t key : {60, 64, 67})
        player.Send({0x80, key, 0});
    other.Send({0x80, 60, 0});
    EXPECT_EQ(soundsOnly({}), "") << "at the end";
    ASSERT_TRUE(StopProgram());
}

} // namespace
