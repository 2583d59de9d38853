// The real program with all 32 loopbacks and a JACK server that is not there
// when it starts, comes two seconds later, stops and comes back twice: the
// program joins it each time by itself, and its routes work again without
// anyone's help; a SIGTERM then stops it within seconds, its files written,
// and leaves the server answering. All of it while busy threads of the test's
// own load the machine. The same on jackd and on PipeWire's JACK, whose
// library differs in what matters here: it reports a stop only to
// jack_on_shutdown, its connection queries take a lock, and its links carry
// data only some time after they are reported.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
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
#include "support/PipeWireTestServer.h"
#include "support/TempAppData.h"

#include <jack/metadata.h>

namespace {

using namespace ProgramTest;
using Bytes = std::vector<std::uint8_t>;

std::uint64_t JackSourcePortId(const std::string& fullPortName)
{
    return StringHash64("coremidi:source:" + std::to_string(Midi::Jack::MakeDeviceUniqueId(fullPortName)) + ":0:1");
}

std::uint64_t JackDestinationPortId(const std::string& fullPortName)
{
    return StringHash64("coremidi:destination:" + std::to_string(Midi::Jack::MakeDeviceUniqueId(fullPortName)) +
                        ":0:2");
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

constexpr int kLoopbacks = 32;

// The files a stop writes.
const char* const kStopFiles[] = {"settings.json", "config.json", "editor.json", "remote-control.json"};

// The program's loopback ports on the server, as another client sees them.
std::size_t CountLoopbackPorts(jack_client_t* client)
{
    std::size_t count = 0;
    if (const char** names = jack_get_ports(client, "^Tavrin:Tavrin Pro [0-9]+ (in|out)$", JACK_DEFAULT_MIDI_TYPE, 0)) {
        while (names[count] != nullptr)
            ++count;
        jack_free(names);
    }
    return count;
}

// A port's pretty name in the user's metadata store; empty when it has none.
std::string PrettyName(jack_uuid_t uuid)
{
    char* value = nullptr;
    char* type = nullptr;
    std::string name;
    if (jack_get_property(uuid, JACK_METADATA_PRETTY_NAME, &value, &type) == 0 && value != nullptr)
        name = value;
    jack_free(value);
    jack_free(type);
    return name;
}

jack_uuid_t PortUuid(jack_client_t* client, const std::string& port)
{
    jack_port_t* found = jack_port_by_name(client, port.c_str());
    return found != nullptr ? jack_port_uuid(found) : 0;
}

// Takes the pretty names a test set, or left over, out of the user's store
// as it goes, however the test ends (where they still read `name`).
struct PrettyNamesGo {
    std::string server;
    std::string name;
    std::vector<jack_uuid_t> uuids;
    ~PrettyNamesGo()
    {
        if (uuids.empty())
            return;
        JackTest::TestClient tidy;
        if (!tidy.Open(server, "tidy"))
            return;
        for (const jack_uuid_t uuid : uuids)
            if (PrettyName(uuid) == name)
                jack_remove_property(tidy.Client(), uuid, JACK_METADATA_PRETTY_NAME);
    }
};

// How a test starts and stops the server the program should find.
struct ServerControl {
    // For the test's own clients.
    std::string name;
    // What the program needs to find it.
    std::vector<std::string> programEnvironment;
    std::function<bool(std::string& error)> start;
    std::function<void()> stop;
    // The server's process and what it printed, for a failure message.
    std::function<std::string()> describe = [] { return std::string(); };
    // PipeWire does not wait for a client that misses its cycle, as happens
    // to every client here now and then on a loaded machine (none runs with
    // real-time priority): what its peers wrote for it in that cycle is
    // overwritten before it reads it. jackd, which the tests run
    // synchronously, waits for every client instead, so nothing may be lost
    // there.
    bool dropsWhatALateClientMisses = false;
    // Port metadata can be set (not on the tests' PipeWire daemon, which
    // runs without a session manager: jack_set_property fails there).
    bool keepsMetadata = true;
};

// The server's threads, their stacks and the end of its output.
std::string DescribeJackd(const JackTest::TestServer& jackd)
{
    if (!jackd.Running())
        return "jackd is not running\n";
    std::string text = "jackd's " + DescribeThreads(jackd.Pid()) + ThreadStacks(jackd.Pid());
    if (jackd.LogPath().empty())
        return text + "(jackd's output is dropped; $TAVRIN_JACKD_LOG_DIR keeps it)\n";
    const std::string log = ReadText(jackd.LogPath());
    return text + "the end of jackd's output (all lives of its name):\n" +
           log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
}

// A jackd of the tests' own, started and stopped under a name of its own.
ServerControl OnTestServer(JackTest::TestServer& jackd)
{
    ServerControl control;
    control.name = JackTest::TestServer::UniqueName();
    control.programEnvironment = {"JACK_DEFAULT_SERVER=" + control.name};
    control.start = [&jackd, name = control.name](std::string& error) {
        if (jackd.Start(48000, 256, name))
            return true;
        error = jackd.Error();
        return false;
    };
    control.stop = [&jackd] { jackd.Stop(); };
    control.describe = [&jackd] { return DescribeJackd(jackd); };
    return control;
}

// One round on a running server: a sequencer plays into the loopback input
// and listens to its output; its own ports are also an input and an output
// the user enabled, which the program connects by itself. Each note comes
// back three times: unchanged through the loopback's route, an octave up from
// the sequencer's output to the loopback's, and two octaves up from the
// loopback's input to the sequencer's input (whose port of ours holds the
// first messages until the connection carries them).
//
// The sequencer's ports carry the pretty name of the program's first
// loopback, as a name a server that stopped under a copy of the program left
// in the store does: the program names them by their JACK names all the
// same. A test may bring a sequencer of its own.
//
// The notes of a round are numbered (its takes, below) from `firstTake` on,
// and the rounds of one program take numbers of their own: a returning
// device is owed the releases of what it was sent just before it went, so a
// round may also receive note-offs of the round before, which those numbers
// tell apart from its own.
constexpr int kMostTakes = 6;

// The program a round runs against, for a failure message.
struct ProgramUnderTest {
    pid_t pid = -1;
    std::filesystem::path log;
};

// A port as the server lists it, with its connections in the graph the
// server's cycles run.
std::string ListedConnections(jack_client_t* client, const std::string& port)
{
    jack_port_t* found = jack_port_by_name(client, port.c_str());
    if (found == nullptr)
        return "  " + port + ": not listed\n";
    std::string text = "  " + port + ":";
    if (const char** peers = jack_port_get_all_connections(client, found)) {
        for (const char** peer = peers; *peer != nullptr; ++peer)
            text += std::string(" -- ") + *peer;
        jack_free(peers);
    } else {
        text += " no connection";
    }
    return text + "\n";
}

// Asks the server for each connection again, on a thread of its own: a
// server whose request thread is stuck never answers, and what was found
// before must still be told. Empty when it did not answer within a bound.
std::vector<int> AskAgain(jack_client_t* client, const std::vector<std::pair<std::string, std::string>>& asked)
{
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        std::vector<int> results;
        bool finished = false;
    };
    auto answers = std::make_shared<Answers>();
    std::thread([client, asked, answers] {
        std::vector<int> results;
        for (const auto& [from, to] : asked)
            results.push_back(jack_connect(client, from.c_str(), to.c_str()));
        const std::lock_guard lock(answers->mutex);
        answers->results = std::move(results);
        answers->finished = true;
        answers->done.notify_all();
    }).detach();
    std::unique_lock lock(answers->mutex);
    answers->done.wait_for(lock, std::chrono::seconds(30), [&] { return answers->finished; });
    return answers->results;
}

// Why a connection between the sequencer and the program never reached the
// cycles (`asked`: those asked for, from output to input), so that a failure
// tells the server's stall from the program's:
// - whether the server still runs cycles: its frame clock, which it moves at
//   each cycle's start, and the sequencer's process callback;
// - what the server lists of the ports and their connections (the graph its
//   cycles run), and whether its next graph holds each connection (asked for
//   again: "already there" while the cycles have not switched to it, made
//   anew when it went);
// - the threads and stacks of the server, of this test (the sequencer's
//   process thread among them) and of the program, the server's output and
//   the program's log.
std::string DescribeMissingConnection(const ServerControl& server, const ProgramUnderTest& program,
                                      JackTest::TestClient& sequencer,
                                      const std::vector<std::pair<std::string, std::string>>& asked,
                                      std::chrono::steady_clock::time_point roundStart)
{
    using std::chrono::duration_cast;
    std::ostringstream text;
    text << "\n--- " << duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - roundStart).count()
         << " s into the round:\n";
    jack_client_t* client = sequencer.Client();
    if (client == nullptr)
        return text.str() + "the sequencer has no client\n" + server.describe();
    const jack_nframes_t framesBefore = jack_last_frame_time(client);
    const std::uint64_t cyclesBefore = sequencer.Cycles();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const jack_nframes_t framesMoved = jack_last_frame_time(client) - framesBefore;
    text << "In two seconds the server's frame clock moved " << framesMoved << " frames ("
         << 2 * jack_get_sample_rate(client) << " at full speed) and the sequencer's process callback ran "
         << sequencer.Cycles() - cyclesBefore << " times (" << sequencer.Cycles()
         << " in all); the sequencer received " << sequencer.Received().size() << " messages and sent "
         << sequencer.Sent().size() << ".\n";

    text << "The server lists (the graph its cycles run):\n";
    std::vector<std::string> ports = {sequencer.OutputPort(), sequencer.InputPort()};
    for (const auto& [from, to] : asked)
        for (const std::string& port : {from, to})
            if (std::find(ports.begin(), ports.end(), port) == ports.end())
                ports.push_back(port);
    for (const std::string& port : ports)
        text << ListedConnections(client, port);
    std::size_t programPorts = 0;
    if (const char** names = jack_get_ports(client, "^Tavrin:", nullptr, 0)) {
        for (const char** name = names; *name != nullptr; ++name, ++programPorts)
            if (std::find(ports.begin(), ports.end(), *name) == ports.end() &&
                (std::strstr(*name, ":Tavrin Pro ") == nullptr ||
                 jack_port_connected(jack_port_by_name(client, *name)) > 0))
                text << ListedConnections(client, *name);
        jack_free(names);
    }
    text << "  (" << programPorts << " ports of the program; its loopback ports without a connection left out)\n";

    const std::vector<int> again = AskAgain(client, asked);
    if (again.size() != asked.size())
        text << "Asked for the connections again, the server did not answer within 30 s.\n";
    for (std::size_t i = 0; i < again.size(); ++i)
        text << "Asked again for " << asked[i].first << " -> " << asked[i].second << ": "
             << (again[i] == EEXIST ? "already there (the server's next graph holds it)"
                 : again[i] == 0    ? "made anew (it had gone)"
                                    : "refused (" + std::to_string(again[i]) + ")")
             << "\n";
    if (framesMoved == 0)
        text << "So: the server's cycles stand still (a synchronous server waits for every client to finish its "
                "cycle: which one did not, jackd's output and the program's stacks below tell).\n";
    else if (std::find(again.begin(), again.end(), 0) != again.end())
        text << "So: the server runs cycles, and a connection was taken away after it was made.\n";
    else if (!asked.empty())
        text << "So: the server runs cycles; a connection that its next graph holds waits for the cycles to switch "
                "to that graph (which a client that has not finished a cycle holds back, up to the server's "
                "time-out).\n";
    text << server.describe();
    // The sequencer's process thread is one of this test's own.
    text << "This test's " << DescribeThreads(::getpid()) << ThreadStacks(::getpid());
    if (program.pid > 0)
        text << "The program's " << DescribeStuckProgram(program.pid, program.log);
    return text.str();
}

void RouteNotesThroughTheProgram(const ServerControl& server, const ProgramUnderTest& program, const std::string& round,
                                 int firstTake, JackTest::TestClient* broughtSequencer = nullptr,
                                 int loopbacks = kLoopbacks)
{
    SCOPED_TRACE(round);
    const auto roundStart = std::chrono::steady_clock::now();
    const std::string& serverName = server.name;
    // The names stay until the sequencer's ports go (with them, on jackd).
    PrettyNamesGo planted{serverName, "Tavrin Pro 1", {}};
    JackTest::TestClient ownSequencer;
    JackTest::TestClient& sequencer = broughtSequencer != nullptr ? *broughtSequencer : ownSequencer;
    // On a loaded 2-core machine a server without real-time scheduling can
    // take more than a minute to register the 64 ports and their names.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    if (broughtSequencer == nullptr) {
        while (!sequencer.Open(serverName, "sequencer")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no client on the server";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (const std::string& port : {sequencer.OutputPort(), sequencer.InputPort()}) {
            if (!server.keepsMetadata)
                break;
            const jack_uuid_t uuid = PortUuid(sequencer.Client(), port);
            planted.uuids.push_back(uuid);
            ASSERT_EQ(jack_set_property(sequencer.Client(), uuid, JACK_METADATA_PRETTY_NAME, planted.name.c_str(),
                                        nullptr),
                      0);
        }
    }
    const std::string loopIn = "Tavrin:Tavrin Pro 1 in";
    const std::string loopOut = "Tavrin:Tavrin Pro 1 out";
    // The program looks for a server every two seconds; every loopback is a
    // pair of ports.
    const auto why = [&](const std::vector<std::pair<std::string, std::string>>& asked) {
        return DescribeMissingConnection(server, program, sequencer, asked, roundStart);
    };
    while (CountLoopbackPorts(sequencer.Client()) < 2 * static_cast<std::size_t>(loopbacks)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline)
            << "the loopback ports did not appear (" << CountLoopbackPorts(sequencer.Client()) << " of "
            << 2 * loopbacks << ")" << why({});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // None of the ports the program opened only to make room for its own is left.
    if (const char** room = jack_get_ports(sequencer.Client(), "^Tavrin:room [0-9]+$", nullptr, 0)) {
        ADD_FAILURE() << "a port made for room is left: " << room[0];
        jack_free(room);
    }
    const std::pair<std::string, std::string> toLoop{sequencer.OutputPort(), loopIn};
    const std::pair<std::string, std::string> fromLoop{loopOut, sequencer.InputPort()};
    const std::pair<std::string, std::string> enabledInput{sequencer.OutputPort(), "Tavrin:from sequencer:out"};
    ASSERT_EQ(jack_connect(sequencer.Client(), toLoop.first.c_str(), toLoop.second.c_str()), 0) << why({});
    ASSERT_EQ(jack_connect(sequencer.Client(), fromLoop.first.c_str(), fromLoop.second.c_str()), 0) << why({});
    ASSERT_TRUE(sequencer.WaitForConnection("out", loopIn))
        << "the sequencer's connection into the program never reached the cycles" << why({toLoop, fromLoop});
    ASSERT_TRUE(sequencer.WaitForConnection("in", loopOut))
        << "the sequencer's connection from the program never reached the cycles" << why({toLoop, fromLoop});
    ASSERT_TRUE(sequencer.WaitForConnection("out", enabledInput.second, std::chrono::seconds(60)))
        << "the enabled input was not connected" << why({toLoop, fromLoop, enabledInput});

    // A connection carries data only once the server's graph holds it in
    // every client, which a loaded machine reports a few cycles early. So a
    // probe note (key 50) goes round until each of the three paths brought a
    // copy back; then the notes that count are played, and only their
    // copies are compared.
    // The note-ons and note-offs received for these keys.
    const auto notesOf = [&](std::initializer_list<std::uint8_t> keys) {
        std::vector<Bytes> found;
        for (const auto& message : sequencer.Received())
            if (message.bytes.size() == 3 && (message.bytes[0] & 0xE0) == 0x80 &&
                std::find(keys.begin(), keys.end(), message.bytes[1]) != keys.end())
                found.push_back(message.bytes);
        return found;
    };
    const auto probed = [&] {
        for (const std::uint8_t key : {50, 62, 74}) {
            const std::vector<Bytes> notes = notesOf({key});
            if (std::none_of(notes.begin(), notes.end(), [](const Bytes& note) { return note[0] == 0x90; }))
                return false;
        }
        return true;
    };
    const auto probeDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!probed()) {
        ASSERT_LT(std::chrono::steady_clock::now(), probeDeadline)
            << "the connections never carried a note" << why({toLoop, fromLoop, enabledInput});
        ASSERT_TRUE(sequencer.Send({0x90, 50, 1}, 0));
        ASSERT_TRUE(sequencer.Send({0x80, 50, 0}, 64));
        const auto wait = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!probed() && std::chrono::steady_clock::now() < wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The notes that count: each copy must come back exact, the three paths
    // each once. Where the server drops what a late client missed, a note may
    // be lost with its copies on any of the clients' cycles; then it is
    // played again, as a new take whose velocities (on 100 + take, off take)
    // tell its copies apart from those of an earlier take still on its way,
    // until one take came back whole. Release velocities 0 to 127 - 100 hold
    // the rounds' takes.
    const auto takeOf = [](const Bytes& copy) { return copy[0] == 0x90 ? copy[2] - 100 : copy[2]; };
    const auto expectedTake = [](int take) {
        const auto on = static_cast<std::uint8_t>(100 + take);
        const auto off = static_cast<std::uint8_t>(take);
        return std::vector<Bytes>{{0x80, 60, off}, {0x80, 72, off}, {0x80, 84, off},
                                  {0x90, 60, on},  {0x90, 72, on},  {0x90, 84, on}};
    };
    const auto copiesOf = [&](int take) {
        std::vector<Bytes> copies;
        for (const Bytes& copy : notesOf({60, 72, 84}))
            if (takeOf(copy) == take)
                copies.push_back(copy);
        std::sort(copies.begin(), copies.end());
        return copies;
    };
    // A take every five seconds, and the last one has five seconds too.
    const int takes = server.dropsWhatALateClientMisses ? kMostTakes : 1;
    ASSERT_LE(100 + firstTake + kMostTakes, 128);
    int played = 0;
    const auto whole = [&] {
        for (int take = firstTake; take < firstTake + played; ++take)
            if (copiesOf(take) == expectedTake(take))
                return true;
        return false;
    };
    const auto notesDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto nextTake = std::chrono::steady_clock::now();
    while (!whole() && std::chrono::steady_clock::now() < notesDeadline) {
        if (played < takes && std::chrono::steady_clock::now() >= nextTake) {
            const int take = firstTake + played;
            ASSERT_TRUE(sequencer.Send({0x90, 60, static_cast<std::uint8_t>(100 + take)}, 0));
            ASSERT_TRUE(sequencer.Send({0x80, 60, static_cast<std::uint8_t>(take)}, 64));
            ++played;
            nextTake = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::vector<Bytes> received = notesOf({60, 72, 84});
    EXPECT_TRUE(whole()) << "none of " << played << " takes came back whole; the first brought back "
                         << ::testing::PrintToString(copiesOf(firstTake));
    // Nothing but copies of the takes played, none twice; besides them only
    // releases of an earlier round's notes.
    for (int take = firstTake; take < firstTake + played; ++take) {
        const std::vector<Bytes> copies = copiesOf(take);
        const std::vector<Bytes> expected = expectedTake(take);
        EXPECT_TRUE(std::includes(expected.begin(), expected.end(), copies.begin(), copies.end()))
            << "take " << take << ": " << ::testing::PrintToString(copies);
    }
    EXPECT_TRUE(std::all_of(received.begin(), received.end(), [&](const Bytes& copy) {
        const int take = takeOf(copy);
        return (take >= firstTake && take < firstTake + played) || (copy[0] == 0x80 && take >= 0 && take < firstTake);
    })) << ::testing::PrintToString(received);
    // Those releases are owed to the sequencer as a returning device and go
    // ahead of whatever is sent to it after its return: they come through the
    // program's port to the sequencer (key 84) before the first probe
    // through it (key 74), however long that port waited for its connection.
    std::vector<Bytes> order;
    for (const auto& message : sequencer.Received())
        order.push_back(message.bytes);
    const auto firstProbe = std::find_if(order.begin(), order.end(), [](const Bytes& message) {
        return message.size() == 3 && message[0] == 0x90 && message[1] == 74;
    });
    EXPECT_TRUE(std::none_of(firstProbe, order.end(), [&](const Bytes& message) {
        return message.size() == 3 && message[0] == 0x80 && message[1] == 84 && message[2] < firstTake;
    })) << ::testing::PrintToString(order);
}

Tavrin::Modifier Transpose(int semitones)
{
    Tavrin::Modifier modifier;
    modifier.type = Tavrin::ModifierType::Transpose;
    modifier.transpose = static_cast<std::int8_t>(semitones);
    return modifier;
}

// What a test of the program on jackd lacks here; empty when nothing.
std::string MissingProgramOrJackd()
{
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
        return "build the tavrin-pro target first";
    if (JackTest::FindJackd().empty())
        return "jackd is not installed";
    return {};
}

// A failure shows what the program saw: its log, and what it (or the JACK
// library it runs) printed on its error output, when the test failed.
struct LogOnFailure {
    std::filesystem::path path;
    std::filesystem::path errors;
    ~LogOnFailure()
    {
        if (!::testing::Test::HasFailure())
            return;
        std::cerr << "The program's log:\n" << ReadText(path);
        if (!errors.empty())
            std::cerr << "Its error output:\n" << ReadText(errors);
    }
};

Port EnabledPort(const std::string& fullName, std::uint64_t id, std::uint8_t direction)
{
    Port port;
    port.uniqueId = id;
    port.endpointName = fullName;
    port.name = fullName;
    port.direction = direction;
    port.enabled = true;
    return port;
}

// Whether a client can still open on the server and finds none of the
// program's ports; a server that no longer answers fails it after a bound
// (and is stopped, so nothing waits on it for ever).
void ExpectTheServerAnswersWithoutTheProgram(const ServerControl& server)
{
    auto answered = std::async(std::launch::async, [name = server.name] {
        JackTest::TestClient after;
        if (!after.Open(name, "after"))
            return std::string("no client could open");
        const std::size_t left = CountLoopbackPorts(after.Client());
        return left == 0 ? std::string() : std::to_string(left) + " of the program's ports are left";
    });
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        server.stop();
        ADD_FAILURE() << "the server no longer answers a client";
        return;
    }
    EXPECT_EQ(answered.get(), "");
}

// The sequencer's ports carried a pretty name of the program's: the log never
// named them by it, and config.json holds their JACK names (the routes found
// them again: the ids are the ones stored), still enabled.
void ExpectTheSequencerKeptItsNames(const std::string& log, const std::filesystem::path& appDir)
{
    EXPECT_EQ(Occurrences(log, "MIDI port Tavrin Pro 1"), 0u) << log;
    EXPECT_EQ(Occurrences(log, "(Tavrin Pro 1)"), 0u) << log;
    const nlohmann::json saved = nlohmann::json::parse(ReadText(appDir / "config.json"));
    for (const auto& [name, id] : {std::pair{std::string("sequencer:out"), JackSourcePortId("sequencer:out")},
                                   std::pair{std::string("sequencer:in"), JackDestinationPortId("sequencer:in")}}) {
        SCOPED_TRACE(name);
        const auto stored = std::find_if(saved.at("ports").begin(), saved.at("ports").end(),
                                         [id = id](const nlohmann::json& port) {
                                             return port.at("uniqueId").get<std::uint64_t>() == id;
                                         });
        ASSERT_NE(stored, saved.at("ports").end());
        EXPECT_TRUE(stored->at("enabled").get<bool>());
        EXPECT_EQ(stored->at("endpointName").get<std::string>(), name);
        EXPECT_EQ(stored->at("name").get<std::string>(), name);
        EXPECT_EQ(stored->at("customName").get<std::string>(), "");
    }
}

// The three routes of the tests below, loaded at start-up, with the
// sequencer's ports as the user enabled them while it was last seen.
void WriteSequencerRoutes(const std::filesystem::path& appDir, int loopbacks)
{
    const Tavrin::Modifier octave = Transpose(12);
    const Tavrin::Modifier twoOctaves = Transpose(24);
    Route loopToLoop;
    loopToLoop.name = "From the loopback";
    loopToLoop.inputs = {LoopbackPortId(0, 1)};
    loopToLoop.outputs = {LoopbackPortId(0, 2)};
    Route sequencerToLoop;
    sequencerToLoop.name = "From the sequencer";
    sequencerToLoop.inputs = {JackSourcePortId("sequencer:out")};
    sequencerToLoop.outputs = {LoopbackPortId(0, 2)};
    sequencerToLoop.modifiers = {octave};
    Route loopToSequencer;
    loopToSequencer.name = "To the sequencer";
    loopToSequencer.inputs = {LoopbackPortId(0, 1)};
    loopToSequencer.outputs = {JackDestinationPortId("sequencer:in")};
    loopToSequencer.modifiers = {twoOctaves};
    WriteJsonFile(appDir / "presets" / "Loop.routes.json",
                  {{"routes", {loopToLoop, sequencerToLoop, loopToSequencer}}});
    WriteJsonFile(appDir / "settings.json",
                  {{"settings", {{"startupRoutePreset", "Loop"}, {"numEndpoints", loopbacks}}}});
    WriteJsonFile(appDir / "config.json",
                  {{"ports",
                    {EnabledPort("sequencer:out", JackSourcePortId("sequencer:out"), 1),
                     EnabledPort("sequencer:in", JackDestinationPortId("sequencer:in"), 2)}}});
}

// The program starts without a server; one starts two seconds later, notes
// pass; it stops and starts again, notes pass again, twice. Then the program
// stops on SIGTERM.
void RunLateStartAndRestart(const ServerControl& server)
{
    // A loaded machine, half its processors busy: the stop and the rejoins
    // must not depend on a prompt notification thread.
    const BusyThreads load(std::min(3, std::max(1, UsableProcessors() / 2)));
    const std::filesystem::path program = ProgramPath();
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";

    WriteSequencerRoutes(appDir, kLoopbacks);

    const std::filesystem::path errorsPath = root.path / "errors.txt";
    const pid_t pid = Launch(program, root.path, server.programEnvironment, errorsPath);
    ASSERT_GT(pid, 0);
    // Whatever ends the test early does not leave the program running.
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    const LogOnFailure logOnFailure{logPath, errorsPath};
    const auto logSays = [&](const std::string& text) { return ReadText(logPath).find(text) != std::string::npos; };
    // Several programs that start at once on a loaded machine take their
    // time (the software renderer builds its shaders at a first start).
    int status = -1;
    const bool started = WaitWhileRunning(
        pid, [&] { return logSays("No JACK server is running"); }, std::chrono::seconds(90), &status);
    ASSERT_TRUE(started) << "the program did not start without a server: "
                         << (status < 0 ? DescribeStuckProgram(pid, logPath) : "exit status " + std::to_string(status));

    // The server comes two seconds after the program.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    const ProgramUnderTest underTest{pid, logPath};
    RouteNotesThroughTheProgram(server, underTest, "late start", 0);
    if (::testing::Test::HasFatalFailure())
        return;

    // It stops and comes back, twice.
    constexpr std::size_t kRestarts = 2;
    for (std::size_t restart = 1; restart <= kRestarts; ++restart) {
        server.stop();
        EXPECT_TRUE(WaitWhileRunning(
            pid, [&] { return Occurrences(ReadText(logPath), "The JACK server has stopped") >= restart; },
            std::chrono::seconds(60)))
            << "the stop was not noticed";
        ASSERT_TRUE(server.start(error)) << error;
        RouteNotesThroughTheProgram(server, underTest, "restart " + std::to_string(restart),
                                    static_cast<int>(restart) * kMostTakes);
        if (::testing::Test::HasFatalFailure())
            return;
    }

    // A stop leaves the server promptly and writes every file.
    for (const char* file : kStopFiles)
        std::filesystem::remove(appDir / file);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    // Past the files and the server, ending the process takes a loaded
    // machine many seconds (the software renderer's threads, the memory
    // given back): the bound only catches a stop that hangs.
    const bool exited = WaitForExit(pid, status, std::chrono::seconds(60));
    ASSERT_TRUE(exited) << "the program did not stop on SIGTERM; " << DescribeStuckProgram(pid, logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
    for (const char* file : kStopFiles)
        EXPECT_TRUE(nlohmann::json::accept(ReadText(appDir / file))) << file << " was not written";
    ExpectTheServerAnswersWithoutTheProgram(server);

    // Quietly: one line for the missing server, one per join and per loss,
    // nothing repeated while it looked.
    const std::string log = ReadText(logPath);
    EXPECT_EQ(Occurrences(log, "[INFO] No JACK server is running"), 1u);
    EXPECT_EQ(Occurrences(log, "[INFO] Joined the JACK server as client Tavrin"), 1u + kRestarts);
    EXPECT_EQ(Occurrences(log, "[INFO] The JACK server has stopped"), kRestarts);
    EXPECT_EQ(Occurrences(log, "[INFO] Stopping on SIGTERM."), 1u);
    // The only warnings: the enabled ports are away while there is no server
    // (or no sequencer).
    EXPECT_EQ(Occurrences(log, "[WARNING]"), Occurrences(log, "[WARNING] Enabled MIDI port sequencer:"))
        << log;
    ExpectTheSequencerKeptItsNames(log, appDir);
}

TEST(JackEndToEndTest, AServerThatStartsLateOrRestartsIsJoinedAndRoutesAgain)
{
    if (const std::string missing = MissingProgramOrJackd(); !missing.empty())
        GTEST_SKIP() << missing;

    // The server stops and starts again: no other test's server runs between.
    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    RunLateStartAndRestart(OnTestServer(jackd));
}

// jackd keeps the pretty names of ports in one store for all servers of a
// user, keyed by port ids that repeat from server to server. A server killed
// while the program is joined (SIGKILL, as a crash) keeps the names of the
// program's loopback ports there; on the next server of that name the
// sequencer registers first (the program is held meanwhile), so its ports get
// those ids and names. The program then names them by their JACK names, takes
// its names back from them as it joins, and its routes carry every note
// once.
TEST(JackEndToEndTest, AServerKilledUnderTheProgramLeavesNoNameOfOursOnAnotherProgramsPorts)
{
    if (const std::string missing = MissingProgramOrJackd(); !missing.empty())
        GTEST_SKIP() << missing;

    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    const ServerControl control = OnTestServer(jackd);
    std::string error;
    ASSERT_TRUE(control.start(error)) << error;

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    WriteSequencerRoutes(appDir, 1);
    const std::filesystem::path errorsPath = root.path / "errors.txt";
    const pid_t pid = Launch(ProgramPath(), root.path, {"JACK_DEFAULT_SERVER=" + control.name}, errorsPath);
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    const LogOnFailure logOnFailure{logPath, errorsPath};
    const auto joins = [&] { return Occurrences(ReadText(logPath), "Joined the JACK server as client Tavrin"); };

    // Joined, its loopback ports named, the first client ports of the
    // server (seen by a client without ports of its own).
    ASSERT_TRUE(WaitWhileRunning(pid, [&] { return joins() == 1; }, std::chrono::seconds(120)));
    PrettyNamesGo leftovers{control.name, "Tavrin Pro 1", {}};
    {
        jack_status_t status{};
        jack_client_t* observer = jack_client_open(
            "observer", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, control.name.c_str());
        ASSERT_NE(observer, nullptr);
        for (const char* port : {"Tavrin:Tavrin Pro 1 in", "Tavrin:Tavrin Pro 1 out"}) {
            const bool named = WaitWhileRunning(
                pid, [&] { return PrettyName(PortUuid(observer, port)) == "Tavrin Pro 1"; }, std::chrono::seconds(120));
            leftovers.uuids.push_back(PortUuid(observer, port));
            EXPECT_TRUE(named) << port;
        }
        jack_client_close(observer);
    }
    if (::testing::Test::HasFailure())
        return;

    ASSERT_EQ(::kill(jackd.Pid(), SIGKILL), 0);
    ASSERT_TRUE(WaitWhileRunning(
        pid, [&] { return ReadText(logPath).find("The JACK server has stopped") != std::string::npos; },
        std::chrono::seconds(60)));
    // The next server, and the sequencer on it, before the program looks.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    ASSERT_TRUE(control.start(error)) << error;
    JackTest::TestClient sequencer;
    ASSERT_TRUE(sequencer.Open(control.name, "sequencer")) << sequencer.Error();
    const std::vector<jack_uuid_t> sequencerPorts = {PortUuid(sequencer.Client(), sequencer.OutputPort()),
                                                     PortUuid(sequencer.Client(), sequencer.InputPort())};
    EXPECT_TRUE(std::is_permutation(sequencerPorts.begin(), sequencerPorts.end(), leftovers.uuids.begin(),
                                    leftovers.uuids.end()))
        << "the sequencer did not get the ids of the program's ports";
    for (const jack_uuid_t uuid : sequencerPorts)
        ASSERT_EQ(PrettyName(uuid), "Tavrin Pro 1") << "the killed server kept no name on " << uuid;
    ASSERT_EQ(::kill(pid, SIGCONT), 0);

    RouteNotesThroughTheProgram(control, {pid, logPath}, "after the kill", 0, &sequencer, 1);
    if (::testing::Test::HasFatalFailure())
        return;
    EXPECT_EQ(joins(), 2u);
    // The program took its names back from the sequencer's ports.
    for (const jack_uuid_t uuid : sequencerPorts)
        EXPECT_EQ(PrettyName(uuid), "") << uuid;

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(60)))
        << "the program did not stop on SIGTERM; " << DescribeStuckProgram(pid, logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
    const std::string log = ReadText(logPath);
    // The only warnings: the sequencer's ports are away while it is.
    EXPECT_EQ(Occurrences(log, "[WARNING]"), Occurrences(log, "[WARNING] Enabled MIDI port sequencer:")) << log;
    ExpectTheSequencerKeptItsNames(log, appDir);
}

// A server that answers nothing (stopped here with SIGSTOP) cannot hold the
// program: SIGTERM ends it within seconds all the same, its files written and
// why it stopped in the log, and once the server runs again the client is
// gone with the process.
TEST(JackEndToEndTest, AServerThatNoLongerAnswersDoesNotHoldTheStop)
{
    if (const std::string missing = MissingProgramOrJackd(); !missing.empty())
        GTEST_SKIP() << missing;

    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    // As users run it: a synchronous server with the tests' long client
    // time-out would itself wait minutes, after it resumes, for the client
    // that went while it was stopped.
    jackd.SetAsynchronous(true);
    ASSERT_TRUE(jackd.Start(48000, 256)) << jackd.Error();
    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    WriteJsonFile(appDir / "settings.json", {{"settings", {{"numEndpoints", kLoopbacks}}}});
    const pid_t pid = Launch(ProgramPath(), root.path, {"JACK_DEFAULT_SERVER=" + jackd.Name()});
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    ASSERT_TRUE(WaitWhileRunning(
        pid, [&] { return ReadText(logPath).find("Joined the JACK server") != std::string::npos; },
        std::chrono::seconds(60)));
    {
        JackTest::TestClient observer;
        ASSERT_TRUE(observer.Open(jackd.Name(), "observer")) << observer.Error();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (CountLoopbackPorts(observer.Client()) < 2 * kLoopbacks) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the loopback ports did not appear";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    ASSERT_EQ(::kill(jackd.Pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{jackd.Pid()};
    for (const char* file : kStopFiles)
        std::filesystem::remove(appDir / file);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_TRUE(WaitForExit(pid, status, std::chrono::seconds(20)))
        << "the program did not stop on SIGTERM; " << DescribeStuckProgram(pid, logPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << DescribeExitStatus(status);
    for (const char* file : kStopFiles)
        EXPECT_TRUE(nlohmann::json::accept(ReadText(appDir / file))) << file << " was not written";
    const std::string log = ReadText(logPath);
    EXPECT_EQ(Occurrences(log, "[INFO] Stopping on SIGTERM."), 1u) << log;
    EXPECT_EQ(Occurrences(log, "[WARNING] The JACK library did not let the MIDI bridge go"), 1u) << log;

    ::kill(jackd.Pid(), SIGCONT);
    ServerControl control;
    control.name = jackd.Name();
    control.stop = [&] { jackd.Stop(); };
    ExpectTheServerAnswersWithoutTheProgram(control);
}

// The program routes keys to a synth and to a monitor. Two keys and the
// sustain pedal are down when the synth's program closes; they go up while it
// is away (the monitor shows the program took them), and the synth's program
// opens again under its name: the synth gets their releases, once.
TEST(JackEndToEndTest, ASynthThatRestartsWhileKeysAreDownGetsTheirReleasesOnce)
{
    if (const std::string missing = MissingProgramOrJackd(); !missing.empty())
        GTEST_SKIP() << missing;

    const JackTest::ServerTurn turn;
    JackTest::TestServer jackd;
    const std::string serverName = JackTest::TestServer::UniqueName();
    ASSERT_TRUE(jackd.Start(48000, 256, serverName)) << jackd.Error();
    JackTest::TestClient keys;
    JackTest::TestClient monitor;
    auto synth = std::make_unique<JackTest::TestClient>();
    ASSERT_TRUE(keys.Open(serverName, "keys")) << keys.Error();
    ASSERT_TRUE(monitor.Open(serverName, "monitor")) << monitor.Error();
    ASSERT_TRUE(synth->Open(serverName, "synth")) << synth->Error();

    TavrinTest::TempDir root;
    PrepareRoot(root.path);
    const std::filesystem::path appDir = root.path / "data" / "Tavrin Pro";
    Route route;
    route.name = "Keys to the synth";
    route.inputs = {JackSourcePortId("keys:out")};
    route.outputs = {JackDestinationPortId("synth:in"), JackDestinationPortId("monitor:in")};
    route.modifiers = {Transpose(5)};
    WriteJsonFile(appDir / "presets" / "Restart.routes.json", {{"routes", {route}}});
    WriteJsonFile(appDir / "settings.json", {{"settings", {{"startupRoutePreset", "Restart"}, {"numEndpoints", 1}}}});
    WriteJsonFile(appDir / "config.json",
                  {{"ports",
                    {EnabledPort("keys:out", JackSourcePortId("keys:out"), 1),
                     EnabledPort("synth:in", JackDestinationPortId("synth:in"), 2),
                     EnabledPort("monitor:in", JackDestinationPortId("monitor:in"), 2)}}});

    const std::filesystem::path errorsPath = root.path / "errors.txt";
    const pid_t pid = Launch(ProgramPath(), root.path, {"JACK_DEFAULT_SERVER=" + serverName}, errorsPath);
    ASSERT_GT(pid, 0);
    const KillAtScopeEnd reaper{pid};
    const std::filesystem::path logPath = appDir / "application.log";
    const LogOnFailure logOnFailure{logPath, errorsPath};
    const auto logSays = [&](const std::string& text) { return ReadText(logPath).find(text) != std::string::npos; };
    ASSERT_TRUE(keys.WaitForConnection("out", "Tavrin:from keys:out", std::chrono::seconds(120)))
        << "the program did not connect the keys";

    // The messages of one key at a client, in order.
    const auto of = [](const std::vector<JackTest::TestClient::Message>& messages, std::uint8_t key) {
        std::vector<Bytes> found;
        for (const auto& message : messages)
            if (message.bytes.size() == 3 && message.bytes[1] == key)
                found.push_back(message.bytes);
        return found;
    };
    // A probe key goes round until both outputs carry it (the program's
    // ports to them connect with their first message).
    const auto probe = [&](std::uint8_t key) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (of(synth->Received(), key + 5).size() < 2 || of(monitor.Received(), key + 5).size() < 2) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (of(synth->Received(), key + 5).empty() || of(monitor.Received(), key + 5).empty()) {
                keys.Send({0x90, key, 1}, 0);
                keys.Send({0x80, key, 0}, 64);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    ASSERT_TRUE(probe(40)) << "the route never carried a note";

    ASSERT_TRUE(keys.Send({0x90, 60, 90}, 0));
    ASSERT_TRUE(keys.Send({0x90, 64, 90}, 1));
    ASSERT_TRUE(keys.Send({0xB0, 64, 127}, 2));
    const auto sounding = [&] {
        return of(synth->Received(), 65).size() == 1 && of(synth->Received(), 69).size() == 1 &&
               of(synth->Received(), 64).size() == 1;
    };
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sounding() && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(sounding());

    // The synth's program closes; the keys and the pedal go up meanwhile.
    synth->Close();
    ASSERT_TRUE(WaitWhileRunning(pid, [&] { return logSays("Enabled MIDI port synth:in is unavailable."); },
                                 std::chrono::seconds(60)));
    const std::size_t monitored = monitor.Received().size();
    ASSERT_TRUE(keys.Send({0xB0, 64, 0}, 0));
    ASSERT_TRUE(keys.Send({0x80, 60, 0}, 1));
    ASSERT_TRUE(keys.Send({0x80, 64, 0}, 2));
    ASSERT_TRUE(monitor.WaitForReceived(monitored + 3)) << "the program did not take the releases";

    // It opens again under its name: the releases it missed arrive, once.
    synth = std::make_unique<JackTest::TestClient>();
    ASSERT_TRUE(synth->Open(serverName, "synth")) << synth->Error();
    ASSERT_TRUE(WaitWhileRunning(pid, [&] { return logSays("MIDI port synth:in is available again."); },
                                 std::chrono::seconds(60)));
    ASSERT_TRUE(synth->WaitForReceived(3, std::chrono::seconds(60))) << synth->Received().size() << " messages";
    ASSERT_TRUE(probe(90)) << "the route stopped carrying notes";
    // (Leaving out the probes' notes: the first probe's note-off may come
    // again, let go in the moment before the synth went.)
    std::vector<Bytes> released;
    for (const auto& message : synth->Received())
        if (message.bytes.size() == 3 && message.bytes[1] != 45 && message.bytes[1] != 95)
            released.push_back(message.bytes);
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<Bytes>{{0x80, 65, 0}, {0x80, 69, 0}, {0xB0, 64, 0}}));

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    EXPECT_TRUE(WaitForExit(pid, status, std::chrono::seconds(20))) << "the program did not stop on SIGTERM";
}

TEST(JackEndToEndTest, OnPipeWiresJackAServerThatStartsLateOrRestartsIsJoinedAndRoutesAgain)
{
    if (ProgramPath().empty() || !std::filesystem::exists(ProgramPath()))
        GTEST_SKIP() << "build the tavrin-pro target first";
    const std::string pipewire = FindOnPath("pipewire");
    const std::string libraryDir = PipeWireTest::JackLibraryDir();
    if (pipewire.empty() || libraryDir.empty())
        GTEST_SKIP() << "PipeWire's JACK is not installed (packages pipewire-bin and pipewire-jack)";

    if (!PipeWireTest::RunningOnItsJack()) {
        // This test program runs jackd's libjack; the test runs again in a
        // copy of it that loads PipeWire's, as pw-jack would start it.
        PipeWireTest::RunCurrentTestOnItsJack(std::chrono::seconds(240));
        return;
    }

    TavrinTest::TempDir runtime;
    ::chmod(runtime.path.c_str(), 0700);
    // The test's own clients and the program find this daemon only.
    ::setenv("PIPEWIRE_RUNTIME_DIR", runtime.path.c_str(), 1);
    PipeWireTest::Daemon daemon(pipewire, runtime.path);
    ServerControl control;
    control.name = "default"; // PipeWire's JACK ignores server names
    control.programEnvironment = {"LD_LIBRARY_PATH=" + libraryDir, "PIPEWIRE_RUNTIME_DIR=" + runtime.path.string()};
    control.start = [&](std::string& error) { return daemon.Start(error); };
    control.stop = [&] { daemon.Stop(); };
    control.describe = [&] { return "PipeWire's " + DescribeThreads(daemon.Pid()); };
    control.dropsWhatALateClientMisses = true;
    control.keepsMetadata = false;
    RunLateStartAndRestart(control);
}

} // namespace
