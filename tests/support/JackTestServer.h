// A private JACK server for tests and benchmarks, and a plain JACK client that
// plays the part of another program on it.
//
// TestServer runs `jackd --no-realtime -n <unique name> -d dummy` (no sound
// hardware, runs as root too), waits until a client can connect (bounded),
// and stops it by its process id, never by name. Test servers of parallel
// test programs take turns (a name in the abstract socket namespace), since JACK
// servers of one user share state in /dev/shm where a test program has none
// of its own (tests/support/TestEnvironment.cpp); the servers of one program
// share its turn. The server never deletes the metadata store the user's
// servers share, and waits for a late client where jackd would refuse it
// (tests/support/preload). The server's own output is dropped unless
// $TAVRIN_JACKD_LOG_DIR names a folder for "<name>.log" (a server that
// starts again under its name adds to it).
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>
#include <semaphore.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace JackTest
{

// The jackd program on $PATH; empty when there is none.
std::string FindJackd();

// Holds this program's turn among test programs for as long as it lives, so
// a test that stops its server and starts it again keeps the turn between
// (otherwise another program's server may run meanwhile and leave its
// metadata on the ports of the next one). Taking it may wait for a turn.
class ServerTurn
{
public:
    ServerTurn();
    ~ServerTurn();
    ServerTurn(const ServerTurn&) = delete;
    ServerTurn& operator=(const ServerTurn&) = delete;
    bool Held() const { return m_held; }

private:
    bool m_held = false;
};

class TestServer
{
public:
    TestServer() = default;
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Starts the server and waits until it accepts clients. On failure the
    // reason is in Error() and nothing is left running. An empty name gives a
    // new unique one; a given name lets a server come back under its name.
    // A verbose server makes libjack report its steps to its clients.
    bool Start(unsigned sampleRate = 48000, unsigned periodFrames = 256, const std::string& name = {},
               bool verbose = false);
    // Servers start synchronous with a long client time-out and without
    // real-time scheduling, so that a test on a loaded machine loses nothing
    // between clients (see Start). For the next Start: asynchronous, with
    // jackd's default time-out, where a client late for its cycle is skipped
    // rather than waited for; and real-time scheduling for the server and
    // its clients' process threads where the user may have it (jackd's
    // default; without the right jackd warns and runs without it).
    void SetAsynchronous(bool asynchronous) { m_asynchronous = asynchronous; }
    void SetRealtime(bool realtime) { m_realtime = realtime; }
    // A name no other test server of this process or another one uses.
    static std::string UniqueName();
    void Stop();

    bool Running() const { return m_pid > 0; }
    const std::string& Name() const { return m_name; }
    const std::string& Error() const { return m_error; }
    pid_t Pid() const { return m_pid; }
    unsigned PeriodFrames() const { return m_periodFrames; }
    // Where the server's output goes (every life of its name, one after the
    // other); empty when it is dropped.
    const std::string& LogPath() const { return m_logPath; }

private:
    void ReleaseLock();

    std::string m_name;
    std::string m_error;
    std::string m_logPath;
    pid_t m_pid = -1;
    bool m_holdsTurn = false;
    bool m_asynchronous = false;
    bool m_realtime = false;
    bool m_reclaiming = false;
    unsigned m_sampleRate = 0;
    unsigned m_periodFrames = 0;
};

// One MIDI output port ("out") that sends what the test queues, and one MIDI
// input port ("in") that records what arrives, each with the absolute frame
// (JACK's frame clock) it was written or read at.
class TestClient
{
public:
    struct Message
    {
        std::uint64_t frame = 0; // absolute frame time of the event
        std::vector<std::uint8_t> bytes;
    };

    TestClient() = default;
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // `activate` false: the ports are registered but the client is not
    // active (as a program between registering its ports and running), so
    // the server refuses to connect them until Activate.
    // Error() says why an Open failed.
    bool Open(const std::string& serverName, const std::string& clientName, bool activate = true);
    void Close();
    const std::string& Error() const { return m_error; }
    // A program that pauses: its ports stay, their connections go.
    bool Activate();
    bool Deactivate();
    // A program that takes its port "out" away and registers it again while
    // it runs (jackd gives it the id it had); what is queued meanwhile waits.
    bool RegisterOutputAgain();

    std::string OutputPort() const; // full name of "out"
    std::string InputPort() const;  // full name of "in"
    jack_client_t* Client() const { return m_client; }

    // Queues a message; it is written in the next cycle at `frameOffset`
    // (messages queued together keep their order).
    bool Send(const std::vector<std::uint8_t>& bytes, std::uint32_t frameOffset = 0);
    // Waits (bounded) until at least `count` messages arrived since Open.
    bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits (bounded) until at least `count` queued messages were written.
    bool WaitForSent(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Waits (bounded) until the cycles run the connection of our port `ownPort`
    // ("out" or "in") with the port named `other`: the server reports a
    // connection before the cycles carry it, and what is sent before then is
    // lost.
    bool WaitForConnection(const std::string& ownPort, const std::string& other,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::vector<Message> Received();
    std::vector<Message> Sent();
    jack_nframes_t BufferSize() const;
    // How often the process callback ran since the client was made.
    std::uint64_t Cycles() const { return m_cycles.load(std::memory_order_acquire); }

private:
    static int Process(jack_nframes_t frames, void* self);
    void Collect();
    bool WaitFor(std::size_t count, bool received, std::chrono::milliseconds timeout);

    jack_client_t* m_client = nullptr;
    std::string m_error;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    jack_ringbuffer_t* m_toSend = nullptr;   // test -> process: queued messages
    jack_ringbuffer_t* m_received = nullptr; // process -> test
    jack_ringbuffer_t* m_sent = nullptr;     // process -> test
    sem_t m_signal{};
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<bool> m_outAway{false}; // the process callback leaves "out" alone
    bool m_semaphoreReady = false;
    std::mutex m_mutex;
    std::vector<Message> m_receivedMessages;
    std::vector<Message> m_sentMessages;
};

// A note-on (velocity above 0) or a note-off (also a note-on of velocity 0).
bool IsNoteOn(const TestClient::Message& message);
bool IsNoteOff(const TestClient::Message& message);
// What a synth that got these messages, in their order, still sounds: a
// note-off ends its note however often it was struck. Channel and note, with
// how often it was struck.
std::map<std::pair<int, int>, int> StillSounding(const std::vector<TestClient::Message>& messages);

} // namespace JackTest
