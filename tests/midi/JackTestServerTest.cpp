// The private JACK server the tests run on waits for a client that a loaded
// machine holds back. jackd itself refuses a new client that answers its
// first notice more than two seconds late, and libjack, cancelling that
// client's notification thread mid-answer, can leave the lock every client of
// the process answers under taken: no client of that test program would open
// again.

#include "support/JackTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::atomic<bool> g_holdNextArrival{false};
std::atomic<int> g_held{0};

// libjack (of a verbose server) logs what a client is told of the clients
// there are, in the client's notification thread, under the lock it answers
// under. The server's own client ("system") is told of only to a client that
// arrives; that thread is held here as a loaded machine would hold it.
void HoldAnArrival(const char* message)
{
    if (std::strstr(message, "JackClient::AddClient name = system,") == nullptr ||
        !g_holdNextArrival.exchange(false))
        return;
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ++g_held;
}

void Quiet(const char*) {}

TEST(JackTestServerTest, AClientHeldBackLongerThanJackdWaitsStillOpensAndSoDoTheNext)
{
    if (JackTest::FindJackd().empty())
        GTEST_SKIP() << "jackd is not installed";
    // What an earlier run of this test (--gtest_repeat) held or left armed.
    g_holdNextArrival = false;
    g_held = 0;
    JackTest::TestServer server;
    ASSERT_TRUE(server.Start(48000, 256, {}, true)) << server.Error();
    // The first client brings the server's verbosity to libjack.
    auto first = std::make_unique<JackTest::TestClient>();
    ASSERT_TRUE(first->Open(server.Name(), "first")) << first->Error();

    jack_set_info_function(&HoldAnArrival);
    struct Quieten
    {
        ~Quieten() { jack_set_info_function(&Quiet); }
    } quieten;
    g_holdNextArrival = true;
    auto late = std::make_unique<JackTest::TestClient>();
    if (!late->Open(server.Name(), "late"))
    {
        // libjack may now hang closing any client of this process: they are
        // left for the process's end.
        const std::string why = late->Error();
        static_cast<void>(first.release());
        static_cast<void>(late.release());
        FAIL() << "the client held back was refused: " << why;
    }
    EXPECT_EQ(g_held.load(), 1) << "the client's answer was not held back";

    // Clients still open in this process, and the late one carries messages.
    JackTest::TestClient next;
    ASSERT_TRUE(next.Open(server.Name(), "next")) << next.Error();
    ASSERT_EQ(jack_connect(next.Client(), next.OutputPort().c_str(), late->InputPort().c_str()), 0);
    ASSERT_TRUE(next.WaitForConnection("out", late->InputPort()));
    ASSERT_TRUE(next.Send({0x90, 60, 100}));
    ASSERT_TRUE(late->WaitForReceived(1));
    EXPECT_EQ(late->Received().front().bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
}

} // namespace
