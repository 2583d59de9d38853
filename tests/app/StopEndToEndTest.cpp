// The real program routes a keyboard to a synth (another JACK program the
// user enabled as an output) and to its first loopback, which a monitor
// listens to. Keys 60 and 64 and the sustain pedal are down, and the keyboard
// plays on, when the program is stopped: by SIGTERM, SIGINT or SIGHUP, from
// its menu, or by the loss of its display. Whatever the synth and the monitor
// were sent must end there: before its ports go, the program sends the
// release of every note and pedal they still hold. The same on jackd and on
// PipeWire's JACK.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "model/Route.h"
#include "support/JackTestServer.h"
#include "support/PipeWireTestServer.h"
#include "support/TempAppData.h"
// Last: Xlib defines macros (None, Status, ...) that other headers would meet.
#include "RealInput.h"

namespace {

using namespace ProgramTest;
using Message = JackTest::TestClient::Message;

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

// What a receiver that got these messages, in their order, still sounds:
// its notes, and its sustain, sostenuto and soft pedals that are down. Empty
// when it is silent, else what it got.
std::string LeftSounding(const std::vector<Message>& messages)
{
    std::map<std::pair<int, int>, int> pedals; // (channel, controller) -> value
    for (const Message& message : messages)
        if (message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0xB0 &&
            (message.bytes[1] == 64 || message.bytes[1] == 66 || message.bytes[1] == 67))
            pedals[{message.bytes[0] & 0x0F, message.bytes[1]}] = message.bytes[2];
    const bool pedalDown =
        std::any_of(pedals.begin(), pedals.end(), [](const auto& pedal) { return pedal.second >= 64; });
    if (JackTest::StillSounding(messages).empty() && !pedalDown)
        return {};
    return "it got:" + Describe(messages);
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

// Sends note after note (keys 70 to 79 in turn, each on, then off a moment
// later) until it is told to stop, as a player who goes on playing while the
// program stops.
class Streaming {
public:
    explicit Streaming(JackTest::TestClient& keys)
        : m_thread([this, &keys] {
              for (int i = 0; !m_stop.load();) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 == 0 ? 2 : 3));
                  if (keys.Send(Streamed(i), 0))
                      ++i;
              }
          })
    {
    }
    ~Streaming() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The stream's message `i`.
    static std::vector<std::uint8_t> Streamed(int i)
    {
        const auto key = static_cast<std::uint8_t>(70 + i / 2 % 10);
        return i % 2 == 0 ? std::vector<std::uint8_t>{0x90, key, 42} : std::vector<std::uint8_t>{0x80, key, 0};
    }

    // Whether a receiver of the program's outputs missed some of the stream:
    // the program hands it on in order, up to the moment it takes nothing
    // more in (the release of a key struck last reads as its note-off), so
    // what arrives of it is the stream's beginning.
    static bool Missed(const std::vector<Message>& messages)
    {
        int next = 0;
        for (const Message& message : messages)
            if (message.bytes.size() == 3 && message.bytes[1] >= 70 && message.bytes[1] <= 79 &&
                message.bytes != Streamed(next++))
                return true;
        return false;
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

enum class StopKind { Sigterm, Sigint, Sighup, MenuQuit, DisplayLost };

struct StopCase {
    const char* name;
    StopKind kind;
};

const StopCase kEveryStop[] = {
    {"SIGTERM", StopKind::Sigterm},          {"SIGINT", StopKind::Sigint},
    {"SIGHUP", StopKind::Sighup},            {"Quit from the menu (Ctrl+Q)", StopKind::MenuQuit},
    {"the display lost", StopKind::DisplayLost},
};

// The server the program runs on, and the test's clients there.
struct Stage {
    std::vector<std::string> environment; // what the program needs to find the server
    // PipeWire does not wait for a client late for its cycle (as every
    // client here is now and then on a loaded machine: none runs with
    // real-time priority); what its peers wrote for it in that cycle is lost.
    bool dropsWhatALateClientMisses = false;
    JackTest::TestClient keys;
    JackTest::TestClient synth;
    JackTest::TestClient monitor;
};

// What the synth and the monitor still sound after a stop (empty: nothing),
// and whether they missed some of what they were sent.
struct Outcome {
    std::string synthLeft;
    std::string monitorLeft;
    bool synthMissed = false;
    bool monitorMissed = false;
};

// One run of the program, stopped in one way while the keys and the pedal
// are down and the keyboard plays on.
void RunAndStop(Stage& stage, const StopCase& stop, Outcome& outcome)
{
    PrivateXServer x;
    std::string error;
    ASSERT_TRUE(x.Start(error)) << error;
    // (Closed before the display goes: Xlib ends a process whose display is lost.)
    auto input = std::make_unique<RealInput::XTestInput>();
    ASSERT_TRUE(input->Open(x.display, error)) << error;

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    std::filesystem::create_directories(appDir / "presets");
    Route route;
    route.name = "Keys to the synth and the loopback";
    route.inputs = {JackPortId("keys:out", true)};
    route.outputs = {JackPortId("synth:in", false), LoopbackPortId(0, 2)};
    std::ofstream(appDir / "presets" / "Keys.routes.json") << nlohmann::json{{"routes", {route}}}.dump(2);
    std::ofstream(appDir / "settings.json") << nlohmann::json{{"settings",
                                                               {{"startupRoutePreset", "Keys"},
                                                                {"numEndpoints", 1},
                                                                {"hideWelcomeOnStartup", true}}}}
                                                   .dump(2);
    std::ofstream(appDir / "config.json")
        << nlohmann::json{{"ports", {EnabledPort("keys:out", true), EnabledPort("synth:in", false)}}}.dump(2);

    std::vector<std::string> extra = stage.environment;
    extra.insert(extra.end(), {"SDL_VIDEODRIVER=x11", "DISPLAY=" + x.display});
    const pid_t pid = Launch(ProgramPath(), root.path, extra);
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    const LogOnFailure logOnFailure{logPath};
    JackTest::TestClient& keys = stage.keys;
    JackTest::TestClient& synth = stage.synth;
    JackTest::TestClient& monitor = stage.monitor;
    ASSERT_TRUE(keys.WaitForConnection("out", "Tavrin:from keys:out", std::chrono::seconds(120)))
        << "the program did not connect the keys";

    // The messages of this run from the first of the probe on.
    const std::size_t synthFrom = synth.Received().size();
    const std::size_t monitorFrom = monitor.Received().size();
    const auto since = [](JackTest::TestClient& client, std::size_t from) {
        std::vector<Message> all = client.Received();
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())));
        return all;
    };
    const auto got = [&](JackTest::TestClient& client, std::size_t from, const std::vector<std::uint8_t>& bytes) {
        const std::vector<Message> all = since(client, from);
        return std::any_of(all.begin(), all.end(), [&](const Message& message) { return message.bytes == bytes; });
    };
    // A probe key until both carry it: the program's port to the synth
    // connects with its first message, and the monitor listens to the
    // loopback's port once it is there (asked again until it carries: a link
    // to the port of that name a former run had may linger a moment).
    const std::string loopOut = "Tavrin:Tavrin Pro 1 out";
    const auto probeUntil = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!got(synth, synthFrom, {0x80, 40, 0}) || !got(monitor, monitorFrom, {0x80, 40, 0})) {
        ASSERT_LT(std::chrono::steady_clock::now(), probeUntil)
            << "the route never carried a note (the synth got it: " << got(synth, synthFrom, {0x80, 40, 0})
            << ", the monitor: " << got(monitor, monitorFrom, {0x80, 40, 0}) << ")";
        if (!got(monitor, monitorFrom, {0x80, 40, 0}))
            jack_connect(monitor.Client(), loopOut.c_str(), monitor.InputPort().c_str());
        keys.Send({0x90, 40, 100}, 0);
        keys.Send({0x80, 40, 0}, 64);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Two keys and the pedal down, and both sound them (sent again where a
    // receiver missed them).
    const auto holding = [&] {
        for (const auto& [client, from] : {std::pair{&synth, synthFrom}, std::pair{&monitor, monitorFrom}})
            if (!got(*client, from, {0x90, 60, 42}) || !got(*client, from, {0x90, 64, 42}) ||
                !got(*client, from, {0xB0, 64, 127}))
                return false;
        return true;
    };
    const auto heldUntil = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holding()) {
        ASSERT_LT(std::chrono::steady_clock::now(), heldUntil) << "the keys and the pedal did not arrive";
        ASSERT_TRUE(keys.Send({0x90, 60, 42}, 0));
        ASSERT_TRUE(keys.Send({0x90, 64, 42}, 1));
        ASSERT_TRUE(keys.Send({0xB0, 64, 127}, 2));
        const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!holding() && std::chrono::steady_clock::now() < wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stop.kind == StopKind::MenuQuit) {
        const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!input->FocusWindowOf(pid)) {
            ASSERT_LT(std::chrono::steady_clock::now(), shown) << "no window of the program on the display";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // The player goes on as the program stops.
    Streaming streaming(keys);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    switch (stop.kind) {
    case StopKind::Sigterm: ASSERT_EQ(::kill(pid, SIGTERM), 0); break;
    case StopKind::Sigint: ASSERT_EQ(::kill(pid, SIGINT), 0); break;
    case StopKind::Sighup: ASSERT_EQ(::kill(pid, SIGHUP), 0); break;
    case StopKind::MenuQuit: input->Tap(XK_q, {XK_Control_L}); break;
    case StopKind::DisplayLost:
        input.reset();
        x.Kill();
        break;
    }
    int status = 0;
    // Ending the process takes a loaded machine many seconds: the bound only
    // catches a stop that hangs.
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(60)))
        << "the program did not stop; " << DescribeStuckProgram(pid, logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
    streaming.Stop();

    const std::vector<Message> atSynth = since(synth, synthFrom);
    const std::vector<Message> atMonitor = since(monitor, monitorFrom);
    outcome = {LeftSounding(atSynth), LeftSounding(atMonitor), Streaming::Missed(atSynth),
               Streaming::Missed(atMonitor)};
}

// Each kind of stop in turn, with the synth, the monitor and the keyboard on
// the server. A run whose receiver was left sounding having missed some of
// the stream, on a server that drops what a late client misses, says
// nothing of the program: that stop is tried again, up to three times.
void ExpectEveryStopReleasesWhatTheOutputsHold(Stage& stage)
{
    for (const StopCase& stop : kEveryStop) {
        SCOPED_TRACE(stop.name);
        for (int attempt = 1;; ++attempt) {
            Outcome outcome;
            RunAndStop(stage, stop, outcome);
            if (::testing::Test::HasFatalFailure())
                return;
            const bool lost = (!outcome.synthLeft.empty() && outcome.synthMissed) ||
                              (!outcome.monitorLeft.empty() && outcome.monitorMissed);
            if (stage.dropsWhatALateClientMisses && lost && attempt < 3) {
                std::printf("[stop] %s: a receiver missed messages (attempt %d); again\n", stop.name, attempt);
                continue;
            }
            EXPECT_EQ(outcome.synthLeft, "") << "at the synth";
            EXPECT_EQ(outcome.monitorLeft, "") << "at the monitor";
            break;
        }
    }
}

TEST(StopEndToEndTest, EveryKindOfStopReleasesTheNotesAndPedalsItsOutputsHold)
{
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";
    if (FindOnPath("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed: the menu's quit and the display's loss need an X server";

    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    const std::string serverName = JackTest::TestServer::UniqueName();
    ASSERT_TRUE(jackd.Start(48000, 256, serverName)) << jackd.Error();
    Stage stage;
    stage.environment = {"JACK_DEFAULT_SERVER=" + serverName};
    ASSERT_TRUE(stage.keys.Open(serverName, "keys")) << stage.keys.Error();
    ASSERT_TRUE(stage.synth.Open(serverName, "synth")) << stage.synth.Error();
    ASSERT_TRUE(stage.monitor.Open(serverName, "monitor")) << stage.monitor.Error();
    ExpectEveryStopReleasesWhatTheOutputsHold(stage);
}

TEST(StopEndToEndTest, OnPipeWiresJackEveryKindOfStopReleasesTheNotesAndPedalsItsOutputsHold)
{
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (FindOnPath("Xvfb").empty())
        GTEST_SKIP() << "Xvfb is not installed: the menu's quit and the display's loss need an X server";
    const std::string pipewire = FindOnPath("pipewire");
    const std::string libraryDir = PipeWireTest::JackLibraryDir();
    if (pipewire.empty() || libraryDir.empty())
        GTEST_SKIP() << "PipeWire's JACK is not installed (packages pipewire-bin and pipewire-jack)";
    if (!PipeWireTest::RunningOnItsJack()) {
        PipeWireTest::RunCurrentTestOnItsJack(std::chrono::seconds(300));
        return;
    }

    TavrinTest::TempDir runtime;
    ::chmod(runtime.path.c_str(), 0700);
    // The test's own clients and the program find this daemon only.
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.path.c_str(), 1);
    PipeWireTest::Daemon daemon(pipewire, runtime.path);
    std::string error;
    ASSERT_TRUE(daemon.Start(error)) << error;
    Stage stage;
    stage.environment = {"LD_LIBRARY_PATH=" + libraryDir, "PIPEWIRE_RUNTIME_DIR=" + runtime.path.string()};
    stage.dropsWhatALateClientMisses = true;
    // PipeWire's JACK ignores server names.
    ASSERT_TRUE(stage.keys.Open("default", "keys")) << stage.keys.Error();
    ASSERT_TRUE(stage.synth.Open("default", "synth")) << stage.synth.Error();
    ASSERT_TRUE(stage.monitor.Open("default", "monitor")) << stage.monitor.Error();
    ExpectEveryStopReleasesWhatTheOutputsHold(stage);
}

} // namespace
