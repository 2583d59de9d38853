// The JACK bridge on PipeWire's JACK library, against a private PipeWire
// daemon, where that library differs from jackd's in what the bridge relies
// on. The test runs again in a copy of this test program that loads
// PipeWire's libjack.

#include "DeviceLayerTestSupport.h"
#include "support/ChildProcess.h"
#include "support/JackTestServer.h"
#include "support/PipeWireTestServer.h"

#include "midi/JackBridge.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <random>
#include <thread>

using namespace DeviceTest;

namespace
{

// Other programs' JACK clients, opened and closed in a process of their own
// on the test's word: PipeWire's libjack is not safe with a client that opens
// or closes while another client of the same process works (it can crash in
// jack_get_ports), and the program has only the one.
class PeerProcess
{
public:
    // Forked before this process loads anything of PipeWire's.
    bool Start()
    {
        int commands[2];
        int replies[2];
        // Not inherited by the daemon: a peer ends when its commands do.
        if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(replies, O_CLOEXEC) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0)
        {
            ::close(commands[1]);
            ::close(replies[0]);
            Serve(commands[0], replies[1]);
            ::_exit(0);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        m_commands = commands[1];
        m_replies = replies[0];
        return m_pid > 0;
    }

    ~PeerProcess()
    {
        if (m_pid <= 0)
            return;
        ::close(m_commands);
        ::close(m_replies);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (::waitpid(m_pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A client with the ports "in" and "out" (a former one closes first).
    bool Open(const std::string& name) { return Ask("open " + name); }
    // A note-on from its "out".
    bool SendNote() { return Ask("send"); }
    bool Close() { return Ask("close"); }

private:
    static bool ReadLine(int fd, std::string& line)
    {
        line.clear();
        char c = 0;
        while (::read(fd, &c, 1) == 1)
        {
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }

    static void Serve(int commands, int replies)
    {
        std::unique_ptr<JackTest::TestClient> client;
        std::string line;
        while (ReadLine(commands, line))
        {
            bool done = false;
            if (line.rfind("open ", 0) == 0)
            {
                client = std::make_unique<JackTest::TestClient>();
                done = client->Open("default", line.substr(5));
            }
            else if (line == "send")
                done = client && client->Send({0x90, 60, 100});
            else if (line == "close")
            {
                client.reset();
                done = true;
            }
            const char* reply = done ? "ok\n" : "no\n";
            if (::write(replies, reply, 3) != 3)
                break;
        }
    }

    bool Ask(const std::string& command)
    {
        const std::string line = command + "\n";
        std::string reply;
        return ::write(m_commands, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
               ReadLine(m_replies, reply) && reply == "ok";
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_replies = -1;
};

constexpr const char* kStopped = "The JACK server has stopped; MIDI ports of other programs are no longer available.";

class JackBridgeOnPipeWireTest : public DeviceLayerTest
{
protected:
    void TearDown() override
    {
        Midi::Jack::ResetForTesting();
        EXPECT_FALSE(Midi::Jack::LeftBehind()) << "a bridge thread is still inside libjack";
        DeviceLayerTest::TearDown();
    }

    // Whether the test goes on in this process: where PipeWire's JACK is
    // installed, it runs again on it (with `preload`, a library of the
    // test's), and goes on in that run only; elsewhere it is skipped.
    static bool OnItsJack(const std::string& preload = {})
    {
        if (TavrinTest::FindOnPath("pipewire").empty() || PipeWireTest::JackLibraryDir().empty())
        {
            [] { GTEST_SKIP() << "PipeWire's JACK is not installed (packages pipewire-bin and pipewire-jack)"; }();
            return false;
        }
        if (PipeWireTest::RunningOnItsJack())
            return true;
        PipeWireTest::RunCurrentTestOnItsJack(std::chrono::seconds(240), preload);
        return false;
    }

    // A private PipeWire daemon with the bridge joined to it; the processes
    // of other programs' clients start first.
    void StartDaemonAndBridge(std::initializer_list<PeerProcess*> peers)
    {
        ::chmod(m_runtime.path.c_str(), 0700);
        ::setenv("PIPEWIRE_RUNTIME_DIR", m_runtime.path.c_str(), 1);
        for (PeerProcess* peer : peers)
            ASSERT_TRUE(peer->Start());
        m_daemon = std::make_unique<PipeWireTest::Daemon>(TavrinTest::FindOnPath("pipewire"), m_runtime.path);
        std::string error;
        ASSERT_TRUE(m_daemon->Start(error)) << error;
        ASSERT_TRUE(Midi::Jack::Start({"", "Tavrin"}));
    }

    // The device source of a port of another program, once the bridge has
    // seen it (PipeWire's library lists a new port only some time after
    // its program opened); 0 after the bound.
    static MidiServices::EndpointRef SourceNamed(const std::string& port)
    {
        MidiServices::EndpointRef source = 0;
        Eventually([&] {
            Midi::Jack::Synchronize();
            source = FindEndpointNamed(port, true);
            return source != 0;
        });
        return source;
    }

    TavrinTest::TempDir m_runtime;
    // Stopped after the bridge (members go after TearDown).
    std::unique_ptr<PipeWireTest::Daemon> m_daemon;
};

// PipeWire's libjack calls the shutdown callback for every error its server
// sends back, also for "unknown resource" when the bridge connects to a port
// whose program is closing at that moment; the client goes on working. The
// bridge stays joined (said only in the detail of the log), its devices and
// routes work on, and a server that really stops is still noticed.
TEST_F(JackBridgeOnPipeWireTest, AnErrorTheServerSendsBackIsNoStopWhileTheServerStillAnswers)
{
    if (!OnItsJack())
        return;
    PeerProcess peers;
    ASSERT_NO_FATAL_FAILURE(StartDaemonAndBridge({&peers}));

    ListRecorder received;
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef input = 0;
    ASSERT_EQ(MidiServices::CreateClient("App", {}, &client), MidiServices::kNoError);
    ASSERT_EQ(MidiServices::CreateInputPort(client, "In", MidiServices::Protocol::Midi2, received.Handler(), &input),
              MidiServices::kNoError);
    TakeLogs();

    // A program closes just as the bridge connects to its port, until the
    // server has answered one of those connections with an error (one try
    // in some tens, as a rule; an answer may take the server seconds).
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> delayUs(0, 25'000);
    bool reported = false;
    int attempt = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (; attempt < 400 && !reported && std::chrono::steady_clock::now() < deadline; ++attempt)
    {
        const std::string name = "closing" + std::to_string(attempt);
        ASSERT_TRUE(peers.Open(name));
        const MidiServices::EndpointRef source = SourceNamed(name + ":out");
        ASSERT_NE(source, 0u);
        ASSERT_EQ(MidiServices::ConnectSource(input, source, nullptr), MidiServices::kNoError);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_TRUE(peers.Close());
        MidiServices::DisconnectSource(input, source);
        ASSERT_TRUE(Midi::Jack::Synchronize()) << "the bridge left the server (attempt " << attempt << ")";
        const auto logs = TakeLogs();
        ASSERT_EQ(CountLogs(logs, LogEntry::Level::Info, kStopped), 0u)
            << "an error the server sent back was taken for its end (attempt " << attempt << ")";
        reported = CountLogsContaining(logs, "reported an error and still answers") > 0;
    }
    if (!reported)
        GTEST_SKIP() << "the server sent back no error in " << attempt << " tries";
    EXPECT_TRUE(Midi::Jack::IsRunning());

    // Its devices work on.
    ASSERT_TRUE(peers.Open("keys"));
    const MidiServices::EndpointRef source = SourceNamed("keys:out");
    ASSERT_NE(source, 0u);
    ASSERT_EQ(MidiServices::ConnectSource(input, source, nullptr), MidiServices::kNoError);
    ASSERT_TRUE(Midi::Jack::Synchronize());
    received.Take();
    // The connection carries data a moment after it is reported: the note
    // goes again until it arrives.
    ASSERT_TRUE(Eventually([&] {
        peers.SendNote();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto packets = received.Take();
        return !packets.empty() && packets.front().words == std::vector<std::uint32_t>{0x20903C64};
    }));
    ASSERT_TRUE(peers.Close());

    // A server that stops is one.
    m_daemon->Stop();
    EXPECT_TRUE(Eventually([] { return !Midi::Jack::IsRunning(); }));
    EXPECT_EQ(CountLogs(TakeLogs(), LogEntry::Level::Info, kStopped), 1u);
}

// PipeWire's libjack sorts the ports jack_get_ports lists, and reads their
// names, after letting go of its lock, while its own thread takes away a
// port that goes: it gives the notice, then marks the port's record removed
// and may recycle it (clear it for reuse) at once. A record cleared under
// the sort crashed the program. A library loaded into the test widens either
// moment where that can happen: a listing of the bridge that is sorting when
// a port of its list goes, or a port's going that the library has told the
// bridge of but not finished when the bridge lists. The bridge lists on, and
// sees the port gone and new ones there.
enum class FirstOfTwo
{
    ListingThenGoing,
    GoingThenListing,
};

class JackBridgeOnPipeWireListingTest : public JackBridgeOnPipeWireTest,
                                        public ::testing::WithParamInterface<FirstOfTwo>
{
};

TEST_P(JackBridgeOnPipeWireListingTest, APortThatGoesMeanwhileIsSeenGoneAndTheListStaysWhole)
{
    if (!OnItsJack(TAVRIN_PIPEWIRE_PRELOAD))
        return;
    const auto holdNextList = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "tavrin_test_hold_next_port_list"));
    const auto holdNextGoing = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "tavrin_test_hold_next_going_port"));
    const auto held = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_DEFAULT, "tavrin_test_held"));
    const auto letGo = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_DEFAULT, "tavrin_test_let_go"));
    const auto recycledUnderList =
        reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "tavrin_test_record_recycled_under_list"));
    ASSERT_TRUE(holdNextList != nullptr && holdNextGoing != nullptr && held != nullptr && letGo != nullptr &&
                recycledUnderList != nullptr)
        << "the test's library is not loaded: " << TAVRIN_PIPEWIRE_PRELOAD;
    PeerProcess keys;
    PeerProcess pads;
    ASSERT_NO_FATAL_FAILURE(StartDaemonAndBridge({&keys, &pads}));
    ASSERT_TRUE(keys.Open("keys"));
    ASSERT_NE(SourceNamed("keys:out"), 0u);

    if (GetParam() == FirstOfTwo::ListingThenGoing)
    {
        holdNextList();
        // Another program's new ports make the bridge list the ports again.
        ASSERT_TRUE(pads.Open("pads"));
        ASSERT_EQ(held(60'000), 1) << "the bridge did not list the ports again";
        ASSERT_TRUE(keys.Close());
    }
    else
    {
        holdNextGoing();
        // The notice of a port that goes makes the bridge list the ports.
        ASSERT_TRUE(keys.Close());
        ASSERT_EQ(held(60'000), 1) << "no notice of a port that goes came";
        ASSERT_TRUE(pads.Open("pads"));
    }
    ASSERT_EQ(letGo(60'000), 1);
    EXPECT_EQ(recycledUnderList(), 0) << "the record of a port was recycled while the bridge listed it";

    EXPECT_NE(SourceNamed("pads:out"), 0u);
    EXPECT_TRUE(Eventually([] {
        Midi::Jack::Synchronize();
        return FindEndpointNamed("keys:out", true) == 0;
    }));
    EXPECT_TRUE(Midi::Jack::IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Moments, JackBridgeOnPipeWireListingTest,
                         ::testing::Values(FirstOfTwo::ListingThenGoing, FirstOfTwo::GoingThenListing),
                         [](const ::testing::TestParamInfo<FirstOfTwo>& info) {
                             return info.param == FirstOfTwo::ListingThenGoing ? "ListingThenGoing"
                                                                               : "GoingThenListing";
                         });

} // namespace
