// The real program on a private JACK server routes a keyboard to a synth,
// another JACK program the user enabled as an output. A key is down and the
// synth sounds it; the synth's program quits, and a few milliseconds later
// (0, 5, 10 or 30) that key goes up and another goes down, at a moment the
// program may not have heard of the departure yet: the synth's program takes
// nothing more from the moment it quits, and its ports go at once or only a
// moment after the keys changed. The synth's program then opens again under
// its name. Whatever the synth got, across its runs, must end: every note it
// was played gets a note-off, through a plain route and through arpeggiators
// on the route's input and on its output.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "midi/JackBridge.h"
#include "midi/StringHash.h"
#include "model/Processor.h"
#include "model/Route.h"
#include "support/JackTestServer.h"
#include "support/TempAppData.h"

namespace {

using namespace ProgramTest;
using Message = JackTest::TestClient::Message;
using JackTest::IsNoteOn;
using JackTest::StillSounding;

std::uint64_t JackPortId(const std::string& fullPortName, bool source)
{
    return StringHash64(std::string(source ? "coremidi:source:" : "coremidi:destination:") +
                        std::to_string(Midi::Jack::MakeDeviceUniqueId(fullPortName)) + (source ? ":0:1" : ":0:2"));
}

Port EnabledPort(const std::string& fullName, bool source)
{
    Port port;
    port.uniqueId = JackPortId(fullName, source);
    port.endpointName = fullName;
    port.name = fullName;
    port.direction = source ? 1 : 2;
    port.enabled = true;
    return port;
}

std::string Describe(const std::vector<Message>& messages)
{
    std::string text;
    for (const Message& message : messages) {
        text += "\n  " + std::to_string(message.frame);
        for (const std::uint8_t byte : message.bytes) {
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", byte);
            text += hex;
        }
    }
    return text;
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A failure shows what the program saw.
struct LogOnFailure {
    std::filesystem::path path;
    ~LogOnFailure()
    {
        if (::testing::Test::HasFailure())
            std::cerr << "The program's log:\n" << ReadText(path);
    }
};

enum class Arpeggiator { None, OnInput, OnOutput };

class ReturningDeviceEndToEndTest : public ::testing::TestWithParam<Arpeggiator> {};

TEST_P(ReturningDeviceEndToEndTest, EveryNoteTheSynthGotEndsWhenKeysChangeAsItLeaves)
{
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";

    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    const std::string serverName = JackTest::TestServer::UniqueName();
    ASSERT_TRUE(jackd.Start(48000, 256, serverName)) << jackd.Error();
    JackTest::TestClient keys;
    auto synth = std::make_unique<JackTest::TestClient>();
    ASSERT_TRUE(keys.Open(serverName, "keys")) << keys.Error();
    ASSERT_TRUE(synth->Open(serverName, "synth")) << synth->Error();

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir / "presets");
    Route route;
    route.name = "Keys to the synth";
    route.inputs = {JackPortId("keys:out", true)};
    route.outputs = {JackPortId("synth:in", false)};
    if (GetParam() != Arpeggiator::None) {
        // Steps 0, 4, 7 and 12 semitones up at 1/16 on the internal clock.
        Tavrin::Processor arpeggiator;
        arpeggiator.sourcePortId = GetParam() == Arpeggiator::OnInput ? route.inputs[0] : route.outputs[0];
        route.processors = {arpeggiator};
    }
    std::ofstream(appDir / "presets" / "Synth.routes.json") << nlohmann::json{{"routes", {route}}}.dump(2);
    std::ofstream(appDir / "settings.json")
        << nlohmann::json{{"settings", {{"startupRoutePreset", "Synth"}, {"numEndpoints", 1}}}}.dump(2);
    std::ofstream(appDir / "config.json")
        << nlohmann::json{{"ports", {EnabledPort("keys:out", true), EnabledPort("synth:in", false)}}}.dump(2);

    const pid_t pid = Launch(ProgramPath(), root.path, {"JACK_DEFAULT_SERVER=" + serverName});
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    const LogOnFailure logOnFailure{logPath};
    const auto logCount = [&](const std::string& text) { return Occurrences(ReadText(logPath), text); };
    ASSERT_TRUE(keys.WaitForConnection("out", "Tavrin:from keys:out", std::chrono::seconds(120)))
        << "the program did not connect the keys";

    // What the synth got, over all its runs, in order.
    std::vector<Message> got;
    const auto everything = [&] {
        std::vector<Message> all = got;
        const std::vector<Message> now = synth->Received();
        all.insert(all.end(), now.begin(), now.end());
        return all;
    };
    const auto noteOnsSince = [&](std::size_t from) {
        const std::vector<Message> all = everything();
        return static_cast<std::size_t>(
            std::count_if(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end(), IsNoteOn));
    };
    // Waits (bounded: a loaded machine may hold the program back) until the
    // synth sounds nothing, and says what it sounds otherwise.
    const auto silent = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!StillSounding(everything()).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::vector<Message> all = everything();
        return StillSounding(all).empty() ? std::string() : "what the synth got:" + Describe(all);
    };

    // A probe key until the route carries it (the program's port to the
    // synth connects with its first message).
    const auto probeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (noteOnsSince(0) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), probeUntil) << "the route never carried a note";
        keys.Send({0x90, 40, 100}, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        keys.Send({0x80, 40, 0}, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_EQ(silent(), "") << "after the probe";

    struct Round
    {
        int delayMs;       // from the synth's quitting to the keys' change
        bool portsLinger;  // its ports go only a moment after the keys changed
    };
    std::vector<Round> rounds;
    for (const bool portsLinger : {false, true})
        for (const int delayMs : {0, 5, 10, 30})
            rounds.push_back({delayMs, portsLinger});
    for (const Round& round : rounds) {
        SCOPED_TRACE("keys change " + std::to_string(round.delayMs) + " ms after the synth quit" +
                     (round.portsLinger ? ", its ports going a moment later" : ""));
        // Key 60 down; the synth sounds it (or the arpeggiator's first steps).
        const std::size_t from = everything().size();
        ASSERT_TRUE(keys.Send({0x90, 60, 100}, 0));
        const auto heardUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (noteOnsSince(from) == 0 && std::chrono::steady_clock::now() < heardUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(noteOnsSince(from), 0u) << "the synth got no note";
        if (GetParam() != Arpeggiator::None)
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // a step or two

        // The synth's program quits: it takes nothing from here on.
        const std::size_t unavailable = logCount("synth:in is unavailable.");
        const std::size_t back = logCount("synth:in is available again.");
        jack_deactivate(synth->Client());
        got = everything();
        if (!round.portsLinger)
            synth->Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(round.delayMs));
        ASSERT_TRUE(keys.Send({0x80, 60, 0}, 0));
        ASSERT_TRUE(keys.Send({0x90, 64, 100}, 1));
        if (round.portsLinger) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            synth->Close();
        }
        ASSERT_TRUE(WaitWhileRunning(
            pid, [&] { return logCount("synth:in is unavailable.") > unavailable; },
            std::chrono::seconds(60)))
            << "the program did not see the synth go";

        // It opens again under its name.
        synth = std::make_unique<JackTest::TestClient>();
        ASSERT_TRUE(synth->Open(serverName, "synth")) << synth->Error();
        ASSERT_TRUE(WaitWhileRunning(
            pid, [&] { return logCount("synth:in is available again.") > back; }, std::chrono::seconds(60)))
            << "the program did not find the synth again";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        // Key 64 up: everything the synth got has ended.
        ASSERT_TRUE(keys.Send({0x80, 64, 0}, 0));
        ASSERT_EQ(silent(), "");
    }

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    // Ending the process takes a loaded machine many seconds: the bound only
    // catches a stop that hangs.
    EXPECT_TRUE(WaitForExit(pid, status, std::chrono::seconds(60))) << "the program did not stop on SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Routes, ReturningDeviceEndToEndTest,
                         ::testing::Values(Arpeggiator::None, Arpeggiator::OnInput, Arpeggiator::OnOutput),
                         [](const ::testing::TestParamInfo<Arpeggiator>& info) {
                             switch (info.param) {
                             case Arpeggiator::OnInput: return std::string("ArpeggiatorOnTheInput");
                             case Arpeggiator::OnOutput: return std::string("ArpeggiatorOnTheOutput");
                             default: return std::string("PlainRoute");
                             }
                         });

} // namespace
