// A private jackd for tests, and a plain JACK client on it.

#include "support/JackTestServer.h"

#include "support/ChildProcess.h"

#include <jack/midiport.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

extern char** environ;

namespace JackTest
{

namespace
{
// As long as a message JACK carries in one cycle (a MIDI port's buffer).
constexpr std::size_t kLongestMessage = 32768;

struct RecordHeader
{
    std::uint64_t frame;
    std::uint32_t offset;
    std::uint32_t size;
};

void Silent(const char*)
{
}

bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// The turn of this program among test programs that run JACK servers, of
// every user (JACK's shared memory registry is one for all): a Unix socket
// bound to a name in the abstract namespace, which one socket at a time can
// hold and which leaves no file behind. Every server of the program shares
// one holder, and the turn goes when the last of them stops. It goes with
// the process too, so a crashed test cannot leave it held.
std::mutex g_turnMutex;
int g_turnFd = -1;
int g_turnHolders = 0;

bool TakeTurn(std::string& error)
{
    std::lock_guard lock(g_turnMutex);
    if (g_turnHolders > 0)
    {
        ++g_turnHolders;
        return true;
    }
    static constexpr char kName[] = "tavrin-jack-tests";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kName, sizeof kName - 1); // a leading NUL: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + sizeof kName - 1);
    for (;;)
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            error = std::string("could not make a socket for the test servers' turn: ") + std::strerror(errno);
            return false;
        }
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
        {
            g_turnFd = fd;
            g_turnHolders = 1;
            return true;
        }
        const int failure = errno;
        close(fd);
        if (failure != EADDRINUSE)
        {
            error = std::string("could not take the test servers' turn: ") + std::strerror(failure);
            return false;
        }
        // Another test program's server runs: its turn may last minutes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void GiveTurn()
{
    std::lock_guard lock(g_turnMutex);
    if (g_turnHolders == 0 || --g_turnHolders > 0)
        return;
    close(g_turnFd); // gives the name back
    g_turnFd = -1;
}

// The names of this program's servers that run (under g_turnMutex).
std::set<std::string> g_runningNames;

// Whether a jackd of this name runs on the machine (as far as this process
// can see).
bool JackdRuns(const std::string& name)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');)
            args.push_back(arg);
        if (args.empty() || std::filesystem::path(args[0]).filename() != "jackd")
            continue;
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[i] == "-n" && args[i + 1] == name)
                return true;
    }
    return false;
}

// Test servers the user's JACK registry still lists although none of them
// runs: a server killed before it could stop (its test timed out) stays
// there, and jackd takes back such an entry only when a server of the same
// name starts. The registry holds eight servers; once it is full, no server
// starts any more.
std::vector<std::string> StaleTestServers()
{
    std::ifstream in("/dev/shm/jack-shm-registry", std::ios::binary);
    const std::string registry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string entry = "jack-" + std::to_string(getuid()) + ":";
    std::vector<std::string> names;
    for (std::size_t at = registry.find(entry + "tavrin-test-"); at != std::string::npos;
         at = registry.find(entry + "tavrin-test-", at + 1))
    {
        const std::size_t start = at + entry.size();
        const std::size_t end = registry.find(':', start);
        if (end == std::string::npos || end - start > 64)
            continue;
        const std::string name = registry.substr(start, end - start);
        if (g_runningNames.count(name) == 0 && !JackdRuns(name))
            names.push_back(name);
    }
    return names;
}

// A server killed under its clients (a test does so on purpose) leaves the
// semaphores of clients that never came back, and its sockets, in /dev/shm;
// jackd takes back only what a server or client of the same name uses again.
// Once a test server of ours has stopped, what still carries its name goes
// (its names are this process's own).
void RemoveWhatAKilledServerLeft(const std::string& name)
{
    if (name.rfind("tavrin-test-", 0) != 0)
        return;
    const std::string uid = std::to_string(getuid());
    const std::string semaphores = "jack_sem." + uid + "_" + name + "_";
    const std::string sockets = "jack_" + name + "_" + uid + "_";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", error))
    {
        const std::string file = entry.path().filename().string();
        if (file.rfind(semaphores, 0) == 0 || file.rfind(sockets, 0) == 0)
            std::filesystem::remove(entry.path(), error);
    }
}

bool WriteRecord(jack_ringbuffer_t* ring, std::uint64_t frame, std::uint32_t offset, const std::uint8_t* bytes,
                 std::size_t size)
{
    if (jack_ringbuffer_write_space(ring) < sizeof(RecordHeader) + size)
        return false;
    const RecordHeader header{frame, offset, static_cast<std::uint32_t>(size)};
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(&header), sizeof header);
    jack_ringbuffer_write(ring, reinterpret_cast<const char*>(bytes), size);
    return true;
}

// Reads one whole record; false when none is complete.
bool ReadRecord(jack_ringbuffer_t* ring, RecordHeader& header, std::uint8_t* bytes)
{
    if (jack_ringbuffer_read_space(ring) < sizeof header)
        return false;
    jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&header), sizeof header);
    if (jack_ringbuffer_read_space(ring) < sizeof header + header.size)
        return false;
    jack_ringbuffer_read_advance(ring, sizeof header);
    jack_ringbuffer_read(ring, reinterpret_cast<char*>(bytes), header.size);
    return true;
}
} // namespace

std::string FindJackd()
{
    return TavrinTest::FindOnPath("jackd");
}

// Whether the server `name` takes clients, asked by jack_wait (beside
// jackd) in a process of its own: a client that opens against a server
// still starting up can crash or hang inside libjack, and that must not take
// the test program with it. `envp` is the server's environment; a probe
// that does not answer within 20 s counts as a no.
bool ServerTakesClients(const std::string& jackd, const std::string& name, const std::vector<char*>& envp)
{
    std::string probe = std::filesystem::path(jackd).replace_filename("jack_wait").string();
    std::string serverFlag = "-s";
    std::string serverName = name;
    std::string checkFlag = "-c";
    std::vector<char*> argv = {probe.data(), serverFlag.data(), serverName.data(), checkFlag.data(), nullptr};
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0)
    {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(out[1], STDOUT_FILENO);
        if (devNull >= 0)
        {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (devNull >= 0)
        close(devNull);
    if (pid < 0)
    {
        close(out[0]);
        return false;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    // Read while it runs too, so a verbose probe never fills the pipe.
    std::string answer;
    const auto readAnswer = [&] {
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(out[0], buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<std::size_t>(got));
    };
    int status = 0;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ended && std::chrono::steady_clock::now() < deadline)
    {
        readAnswer();
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    readAnswer();
    close(out[0]);
    // It says "running" or "not running" on a line of its own, among
    // libjack's lines when the server is verbose.
    const bool running = answer.rfind("running\n", 0) == 0 || answer.find("\nrunning\n") != std::string::npos;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0 && running;
}

// --- ServerTurn -----------------------------------------------------------------

ServerTurn::ServerTurn()
{
    std::string error;
    m_held = TakeTurn(error);
}

ServerTurn::~ServerTurn()
{
    if (m_held)
        GiveTurn();
}

// --- TestServer -----------------------------------------------------------------

TestServer::~TestServer()
{
    Stop();
}

std::string TestServer::UniqueName()
{
    static std::atomic<int> counter{0};
    return "tavrin-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

bool TestServer::Start(unsigned sampleRate, unsigned periodFrames, const std::string& name, bool verbose)
{
    Stop();
    m_error.clear();
    // JACK servers of one user share state in /dev/shm (a registry of eight
    // servers, the metadata store): test servers of parallel test programs
    // take turns.
    if (!TakeTurn(m_error))
        return false;
    m_holdsTurn = true;
    // The metadata store of the user's servers (/dev/shm/jack_db-<uid>) is
    // shared with the user's own JACK session and is never deleted here; what
    // other servers left in it (port ids repeat from server to server) is for
    // the tests to live with. A stopping jackd deletes it by itself, so the
    // server runs with a library that keeps it while another server of the
    // user runs (tests/support/preload).
    if (!m_reclaiming)
    {
        // Stale entries go: a server of each name starts and stops once.
        std::vector<std::string> stale;
        {
            std::lock_guard lock(g_turnMutex);
            stale = StaleTestServers();
        }
        for (const std::string& staleName : stale)
        {
            // One of this name starting now takes its entry back itself
            // (and a server that starts and stops on the way would take the
            // metadata store along if it ran alone).
            if (staleName == name)
                continue;
            TestServer reclaim;
            reclaim.m_reclaiming = true;
            if (reclaim.Start(sampleRate, periodFrames, staleName))
                reclaim.Stop();
        }
    }
    m_sampleRate = sampleRate;
    m_periodFrames = periodFrames;
    m_name = name.empty() ? UniqueName() : name;
    const std::string jackd = FindJackd();
    if (jackd.empty())
    {
        m_error = "jackd is not installed";
        ReleaseLock();
        return false;
    }

    // Everything the child needs is prepared before fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    // A long client time-out: on a loaded machine (tests run in parallel) a
    // client may take a while to answer, and the default half second would
    // make the server drop it.
    // Synchronous mode: each cycle waits (up to that time-out) for every
    // client to finish. In the default asynchronous mode a client that the
    // loaded machine keeps from finishing a cycle in time makes the clients
    // after it read its port buffers of the wrong cycle: messages between
    // clients are then lost or read twice, whichever clients they are.
    std::vector<std::string> args = {jackd, "--no-realtime", "-S", "-t", "10000", "-n", m_name, "-d", "dummy", "-r",
                                     std::to_string(sampleRate), "-p", std::to_string(periodFrames)};
    if (m_asynchronous)
        args.erase(args.begin() + 2, args.begin() + 5);
    if (m_realtime)
        args.erase(args.begin() + 1);
    if (verbose)
        args.insert(args.begin() + 1, "-v");
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = {"JACK_NO_AUDIO_RESERVATION=1"};
#ifdef TAVRIN_JACKD_PRELOAD
    // Without it a server would run, but refuse a client a loaded machine
    // holds back (and leave that test program unable to open clients): a
    // test would fail far from the cause.
    if (!std::filesystem::exists(TAVRIN_JACKD_PRELOAD))
    {
        m_error = std::string("the test servers' library ") + TAVRIN_JACKD_PRELOAD +
                  " is not built (target tavrin_test_jackd)";
        ReleaseLock();
        return false;
    }
    environment.emplace_back(std::string("LD_PRELOAD=") + TAVRIN_JACKD_PRELOAD);
#endif
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "JACK_", 5) != 0 && std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* logDir = std::getenv("TAVRIN_JACKD_LOG_DIR");
    m_logPath = logDir != nullptr ? std::string(logDir) + "/" + m_name + ".log" : "";
    const int output =
        open(m_logPath.empty() ? "/dev/null" : m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid < 0)
    {
        m_error = std::string("fork failed: ") + std::strerror(errno);
        if (output >= 0)
            close(output);
        ReleaseLock();
        return false;
    }
    if (pid == 0)
        TavrinTest::RunQuietChild(parent, argv[0], argv.data(), envp.data(), output);
    if (output >= 0)
        close(output);
    m_pid = pid;

    // Wait until a client can connect: bounded, and given up at once when the
    // server exits.
    jack_set_error_function(&Silent);
    jack_set_info_function(&Silent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (Exited(m_pid))
        {
            m_pid = -1;
            m_error = "jackd exited during start-up";
            ReleaseLock();
            return false;
        }
        if (ServerTakesClients(jackd, m_name, envp))
        {
            std::lock_guard lock(g_turnMutex);
            g_runningNames.insert(m_name);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_error = "jackd did not accept clients within 60 s";
    Stop();
    return false;
}

void TestServer::ReleaseLock()
{
    if (m_holdsTurn)
        GiveTurn();
    m_holdsTurn = false;
}

void TestServer::Stop()
{
    if (m_pid <= 0)
    {
        ReleaseLock();
        return;
    }
    {
        std::lock_guard lock(g_turnMutex);
        g_runningNames.erase(m_name);
    }
    // A killed server stays in the user's JACK registry until one of its
    // name starts again (see StaleTestServers): it gets time to stop by
    // itself, and after a kill one of its name starts and stops once.
    kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool exited = false;
    while (!(exited = Exited(m_pid)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!exited)
    {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
    if (!exited && !m_reclaiming)
    {
        m_reclaiming = true;
        if (Start(m_sampleRate, m_periodFrames, m_name))
            Stop();
        m_reclaiming = false;
    }
    RemoveWhatAKilledServerLeft(m_name);
    ReleaseLock();
}

// --- TestClient -----------------------------------------------------------------

TestClient::~TestClient()
{
    Close();
}

bool TestClient::Open(const std::string& serverName, const std::string& clientName, bool activate)
{
    Close();
    jack_status_t status{};
    m_client = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                &status, serverName.c_str());
    if (m_client == nullptr)
    {
        char text[96];
        std::snprintf(text, sizeof text, "no client opened (status 0x%x)", static_cast<unsigned>(status));
        m_error = text;
        return false;
    }
    sem_init(&m_signal, 0, 0);
    m_semaphoreReady = true;
    m_toSend = jack_ringbuffer_create(1 << 18);
    m_received = jack_ringbuffer_create(1 << 18);
    m_sent = jack_ringbuffer_create(1 << 18);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (m_out == nullptr || m_in == nullptr || jack_set_process_callback(m_client, &Process, this) != 0 ||
        (activate && jack_activate(m_client) != 0))
    {
        Close();
        m_error = "the client opened, but its ports or its activation failed";
        return false;
    }
    m_error.clear();
    return true;
}

bool TestClient::Activate()
{
    return m_client != nullptr && jack_activate(m_client) == 0;
}

bool TestClient::Deactivate()
{
    return m_client != nullptr && jack_deactivate(m_client) == 0;
}

bool TestClient::RegisterOutputAgain()
{
    if (m_client == nullptr || m_out == nullptr)
        return false;
    // Once two cycles began after this, none uses the port any more.
    m_outAway.store(true, std::memory_order_release);
    const std::uint64_t cycles = m_cycles.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_cycles.load(std::memory_order_acquire) < cycles + 2)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    jack_port_unregister(m_client, m_out);
    m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    m_outAway.store(m_out == nullptr, std::memory_order_release);
    return m_out != nullptr;
}

void TestClient::Close()
{
    if (m_client != nullptr)
    {
        jack_deactivate(m_client);
        jack_client_close(m_client);
        m_client = nullptr;
    }
    for (jack_ringbuffer_t** ring : {&m_toSend, &m_received, &m_sent})
    {
        if (*ring != nullptr)
            jack_ringbuffer_free(*ring);
        *ring = nullptr;
    }
    if (m_semaphoreReady)
        sem_destroy(&m_signal);
    m_semaphoreReady = false;
    m_out = m_in = nullptr;
    std::lock_guard lock(m_mutex);
    m_receivedMessages.clear();
    m_sentMessages.clear();
}

std::string TestClient::OutputPort() const
{
    return m_out != nullptr ? jack_port_name(m_out) : "";
}

std::string TestClient::InputPort() const
{
    return m_in != nullptr ? jack_port_name(m_in) : "";
}

jack_nframes_t TestClient::BufferSize() const
{
    return m_client != nullptr ? jack_get_buffer_size(m_client) : 0;
}

bool TestClient::Send(const std::vector<std::uint8_t>& bytes, std::uint32_t frameOffset)
{
    if (m_toSend == nullptr || bytes.size() > kLongestMessage)
        return false;
    return WriteRecord(m_toSend, 0, frameOffset, bytes.data(), bytes.size());
}

int TestClient::Process(jack_nframes_t frames, void* arg)
{
    auto* self = static_cast<TestClient*>(arg);
    self->m_cycles.fetch_add(1, std::memory_order_release);
    const std::uint64_t base = jack_last_frame_time(self->m_client);
    bool signal = false;

    jack_nframes_t last = 0;
    RecordHeader header{};
    std::uint8_t bytes[kLongestMessage];
    const bool outAway = self->m_outAway.load(std::memory_order_acquire);
    void* out = outAway ? nullptr : jack_port_get_buffer(self->m_out, frames);
    if (out != nullptr)
        jack_midi_clear_buffer(out);
    while (out != nullptr && ReadRecord(self->m_toSend, header, bytes))
    {
        const jack_nframes_t at = std::max(last, std::min<jack_nframes_t>(header.offset, frames - 1));
        if (jack_midi_event_write(out, at, bytes, header.size) == 0)
        {
            last = at;
            WriteRecord(self->m_sent, base + at, at, bytes, header.size);
            signal = true;
        }
    }

    void* in = jack_port_get_buffer(self->m_in, frames);
    const std::uint32_t count = jack_midi_get_event_count(in);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, in, i) == 0 && event.size <= kLongestMessage)
        {
            WriteRecord(self->m_received, base + event.time, event.time, event.buffer, event.size);
            signal = true;
        }
    }
    if (signal)
        sem_post(&self->m_signal);
    return 0;
}

void TestClient::Collect()
{
    RecordHeader header{};
    std::uint8_t bytes[kLongestMessage];
    std::lock_guard lock(m_mutex);
    while (m_received != nullptr && ReadRecord(m_received, header, bytes))
        m_receivedMessages.push_back({header.frame, std::vector<std::uint8_t>(bytes, bytes + header.size)});
    while (m_sent != nullptr && ReadRecord(m_sent, header, bytes))
        m_sentMessages.push_back({header.frame, std::vector<std::uint8_t>(bytes, bytes + header.size)});
}

bool TestClient::WaitFor(std::size_t count, bool received, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::system_clock::now() + timeout;
    for (;;)
    {
        Collect();
        {
            std::lock_guard lock(m_mutex);
            if ((received ? m_receivedMessages.size() : m_sentMessages.size()) >= count)
                return true;
        }
        if (!m_semaphoreReady)
            return false;
        const auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(deadline);
        const timespec until{static_cast<time_t>(seconds.time_since_epoch().count()),
                             static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - seconds)
                                                   .count())};
        if (sem_timedwait(&m_signal, &until) != 0 && errno == ETIMEDOUT)
        {
            Collect();
            std::lock_guard lock(m_mutex);
            return (received ? m_receivedMessages.size() : m_sentMessages.size()) >= count;
        }
    }
}

bool TestClient::WaitForConnection(const std::string& ownPort, const std::string& other,
                                   std::chrono::milliseconds timeout)
{
    jack_port_t* port = ownPort == "out" ? m_out : ownPort == "in" ? m_in : nullptr;
    if (port == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Outside the process callback jackd answers from the graph the cycles
    // run, so this turns true once they run the connection.
    while (jack_port_connected_to(port, other.c_str()) == 0)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Two cycles that began after it, so both sides of the connection run it.
    const std::uint64_t seen = m_cycles.load(std::memory_order_acquire);
    while (m_cycles.load(std::memory_order_acquire) < seen + 2)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool TestClient::WaitForReceived(std::size_t count, std::chrono::milliseconds timeout)
{
    return WaitFor(count, true, timeout);
}

bool TestClient::WaitForSent(std::size_t count, std::chrono::milliseconds timeout)
{
    return WaitFor(count, false, timeout);
}

std::vector<TestClient::Message> TestClient::Received()
{
    Collect();
    std::lock_guard lock(m_mutex);
    return m_receivedMessages;
}

std::vector<TestClient::Message> TestClient::Sent()
{
    Collect();
    std::lock_guard lock(m_mutex);
    return m_sentMessages;
}

bool IsNoteOn(const TestClient::Message& message)
{
    return message.bytes.size() == 3 && (message.bytes[0] & 0xF0) == 0x90 && message.bytes[2] > 0;
}

bool IsNoteOff(const TestClient::Message& message)
{
    return message.bytes.size() == 3 &&
           ((message.bytes[0] & 0xF0) == 0x80 || ((message.bytes[0] & 0xF0) == 0x90 && message.bytes[2] == 0));
}

std::map<std::pair<int, int>, int> StillSounding(const std::vector<TestClient::Message>& messages)
{
    std::map<std::pair<int, int>, int> sounding;
    for (const TestClient::Message& message : messages) {
        if (IsNoteOn(message))
            ++sounding[{message.bytes[0] & 0x0F, message.bytes[1]}];
        else if (IsNoteOff(message))
            sounding.erase({message.bytes[0] & 0x0F, message.bytes[1]});
    }
    return sounding;
}

} // namespace JackTest
