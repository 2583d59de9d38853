// The real program and a JACK server that is not there when it starts, comes
// two seconds later, stops and comes back: the program joins it each time by
// itself, and its routes work again without anyone's help.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ProgramProcess.h"
#include "midi/JackBridge.h"
#include "midi/MidiLoopback.h"
#include "midi/StringHash.h"
#include "model/Modifier.h"
#include "model/Route.h"
#include "support/JackTestServer.h"
#include "support/TempAppData.h"

namespace {

using namespace ProgramTest;
using Bytes = std::vector<std::uint8_t>;

std::uint64_t LoopbackPortId(int slot, int direction)
{
    return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
}

std::uint64_t JackSourcePortId(const std::string& fullPortName)
{
    return StringHash64("coremidi:source:" + std::to_string(Midi::Jack::MakeDeviceUniqueId(fullPortName)) + ":0:1");
}

void WriteJsonFile(const std::filesystem::path& path, const nlohmann::json& value)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << value.dump(2);
}

std::size_t Occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// One round on a running server: a sequencer plays into the loopback input
// and listens to its output; its own output is also an input the user
// enabled, which the program connects by itself. Each note comes back twice:
// unchanged through the loopback's route, an octave up through the device's.
void RouteNotesThroughTheProgram(const std::string& serverName, const std::string& round)
{
    SCOPED_TRACE(round);
    JackTest::TestClient sequencer;
    ASSERT_TRUE(sequencer.Open(serverName, "sequencer"));
    const std::string loopIn = "Tavrin:Tavrin Pro 1 in";
    const std::string loopOut = "Tavrin:Tavrin Pro 1 out";
    // The program looks for a server every two seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (jack_port_by_name(sequencer.Client(), loopIn.c_str()) == nullptr ||
           jack_port_by_name(sequencer.Client(), loopOut.c_str()) == nullptr) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loopback ports did not appear";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(jack_connect(sequencer.Client(), sequencer.OutputPort().c_str(), loopIn.c_str()), 0);
    ASSERT_EQ(jack_connect(sequencer.Client(), loopOut.c_str(), sequencer.InputPort().c_str()), 0);
    ASSERT_TRUE(sequencer.WaitForConnection("out", loopIn));
    ASSERT_TRUE(sequencer.WaitForConnection("in", loopOut));
    ASSERT_TRUE(sequencer.WaitForConnection("out", "Tavrin:from sequencer:out", std::chrono::seconds(20)))
        << "the enabled input was not connected";

    ASSERT_TRUE(sequencer.Send({0x90, 60, 100}, 0));
    ASSERT_TRUE(sequencer.Send({0x80, 60, 0}, 64));
    ASSERT_TRUE(sequencer.WaitForReceived(4, std::chrono::seconds(10)))
        << "received " << sequencer.Received().size() << " of 4";
    std::vector<Bytes> received;
    for (const auto& message : sequencer.Received())
        received.push_back(message.bytes);
    std::sort(received.begin(), received.end());
    const std::vector<Bytes> expected = {{0x80, 60, 0}, {0x80, 72, 0}, {0x90, 60, 100}, {0x90, 72, 100}};
    EXPECT_EQ(received, expected);
}

TEST(JackEndToEndTest, AServerThatStartsLateOrRestartsIsJoinedAndRoutesAgain)
{
    const std::filesystem::path program = ProgramPath();
    if (program.empty() || !std::filesystem::exists(program))
        GTEST_SKIP() << "build the tavrin-pro target first";
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    const std::string serverName = JackTest::TestServer::UniqueName();

    // Two routes into the loopback's output, loaded at start-up: from its
    // input, and (an octave up) from the sequencer's output, an input the
    // user enabled while the sequencer was last seen.
    Tavrin::Modifier octave;
    octave.type = Tavrin::ModifierType::Transpose;
    octave.transpose = 12;
    Route fromLoopback;
    fromLoopback.name = "From the loopback";
    fromLoopback.inputs = {LoopbackPortId(0, 1)};
    fromLoopback.outputs = {LoopbackPortId(0, 2)};
    Route fromSequencer;
    fromSequencer.name = "From the sequencer";
    fromSequencer.inputs = {JackSourcePortId("sequencer:out")};
    fromSequencer.outputs = {LoopbackPortId(0, 2)};
    fromSequencer.modifiers = {octave};
    WriteJsonFile(appDir / "presets" / "Loop.routes.json", {{"routes", {fromLoopback, fromSequencer}}});
    WriteJsonFile(appDir / "settings.json", {{"settings", {{"startupRoutePreset", "Loop"}}}});
    Port sequencerOut;
    sequencerOut.uniqueId = JackSourcePortId("sequencer:out");
    sequencerOut.endpointName = "sequencer:out";
    sequencerOut.name = "sequencer:out";
    sequencerOut.direction = 1;
    sequencerOut.enabled = true;
    WriteJsonFile(appDir / "config.json", {{"ports", {sequencerOut}}});

    const pid_t pid = Launch(program, root.path, {"JACK_DEFAULT_SERVER=" + serverName});
    ASSERT_GT(pid, 0);
    const std::filesystem::path logPath = appDir / "application.log";
    const auto logSays = [&](const std::string& text) { return ReadText(logPath).find(text) != std::string::npos; };
    int status = 0;
    const bool started = WaitWhileRunning(
        pid, [&] { return logSays("No JACK server is running"); }, std::chrono::seconds(30), &status);
    if (!started)
        KillIfRunning(pid);
    ASSERT_TRUE(started) << "the program did not start without a server (exit status " << status << ")";

    // The server comes two seconds after the program.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    JackTest::TestServer server;
    ASSERT_TRUE(server.Start(48000, 256, serverName)) << server.Error();
    RouteNotesThroughTheProgram(serverName, "late start");

    // It stops and comes back under its name.
    server.Stop();
    EXPECT_TRUE(WaitWhileRunning(pid, [&] { return logSays("The JACK server has stopped"); }, std::chrono::seconds(15)));
    ASSERT_TRUE(server.Start(48000, 256, serverName)) << server.Error();
    RouteNotesThroughTheProgram(serverName, "restart");

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const bool exited = WaitForExit(pid, status, std::chrono::seconds(30));
    if (!exited)
        KillIfRunning(pid);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Quietly: one line for the missing server, one per join and per loss,
    // nothing repeated while it looked.
    const std::string log = ReadText(logPath);
    EXPECT_EQ(Occurrences(log, "[INFO] No JACK server is running"), 1u);
    EXPECT_EQ(Occurrences(log, "[INFO] Joined the JACK server as client Tavrin"), 2u);
    EXPECT_EQ(Occurrences(log, "[INFO] The JACK server has stopped"), 1u);
    // The only warnings: the enabled input is away while there is no server.
    EXPECT_EQ(Occurrences(log, "[WARNING]"),
              Occurrences(log, "[WARNING] Enabled MIDI port sequencer:out is unavailable."))
        << log;
    // The routes found their ports again: the device's id is the one stored.
    const nlohmann::json saved = nlohmann::json::parse(ReadText(appDir / "config.json"));
    const auto stored = std::find_if(saved.at("ports").begin(), saved.at("ports").end(), [](const nlohmann::json& port) {
        return port.at("uniqueId").get<std::uint64_t>() == JackSourcePortId("sequencer:out");
    });
    ASSERT_NE(stored, saved.at("ports").end());
    EXPECT_TRUE(stored->at("enabled").get<bool>());
    EXPECT_EQ(stored->at("endpointName").get<std::string>(), "sequencer:out");
}

} // namespace
