// What MIDI through the real program costs: the program itself (its window
// hidden, the tick running) on a private JACK server (dummy driver, 48 kHz,
// 128 frames a period), one route from the loopback input "Tavrin Pro 1 in"
// to the loopback output "Tavrin Pro 2 out" with a transpose and a velocity
// curve. A JACK client of the benchmark writes a fixed number of messages
// into every cycle (note-on and note-off pairs spread over the period) and
// reads what comes back.
//
// Every message carries its identity: its pair's number is spread over the
// channel, the note and the velocity. The route's velocity curve is a fixed
// monotone map, so a calibration pass at start-up learns what each velocity
// comes back as and keeps the velocities that stay apart. What comes back is
// matched to the latest message with its identity sent no later than the
// frame it was read at, so a latency is never negative, and whatever cannot
// be matched (a message the program changed beyond recognition, or one that
// came back twice) is counted, as is one that came back after a message sent
// later than it. See README.md ("Measuring the MIDI path") for the counters.
//
// The machine's load matters for latency and loss; CPU time per thread much
// less. Skipped when jackd or the program is missing.

#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ProgramProcess.h"
#include "common/JackRigs.h"
#include "midi/MidiLoopback.h"
#include "midi/StringHash.h"
#include "model/Modifier.h"
#include "model/Route.h"
#include "support/JackTestServer.h"
#include "support/SessionBus.h"

namespace
{

constexpr unsigned kPeriod = 128;
constexpr unsigned kSampleRate = 48000;
constexpr double kPeriodNs = 1e9 * kPeriod / kSampleRate;
constexpr std::size_t kLogCapacity = std::size_t{1} << 22;
constexpr std::size_t kScriptCapacity = std::size_t{1} << 17; // a power of two
// Keys 21 to 96: the modifiers' default key range is 21 to 108, and an
// octave up they stay in it.
constexpr int kLowestTrafficNote = 21;
constexpr int kTrafficNotes = 76;
constexpr int kTranspose = 12;
constexpr int kHeldDepth = 32;

std::uint64_t LoopbackPortId(int slot, int direction)
{
    return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
}

using Bytes = std::array<std::uint8_t, 3>;

// A message that came back: the frame it was read at (from the start of the
// log) and its bytes.
struct ReceivedRecord
{
    std::uint32_t frame = 0;
    Bytes bytes{};
};

// How the traffic's messages carry their identity. Message `sequence` belongs
// to pair sequence / 2 (the note-on first, then its note-off); the pair's
// number modulo Size() is spread over the channel (`channels` of them), the
// key and a velocity digit: digit d is sent as onVelocity[d] / offVelocity[d]
// and comes back as a velocity that onDigit / offDigit map back to d.
struct TrafficCode
{
    int channels = 1;
    std::vector<std::uint8_t> onVelocity{100};
    std::vector<std::uint8_t> offVelocity{0};
    std::array<std::int16_t, 128> onDigit{};
    std::array<std::int16_t, 128> offDigit{};

    std::uint64_t Digits() const { return onVelocity.size(); }
    std::uint64_t Size() const { return static_cast<std::uint64_t>(channels) * kTrafficNotes * Digits(); }

    Bytes Message(std::uint64_t sequence) const
    {
        const std::uint64_t code = (sequence / 2) % Size();
        const bool on = sequence % 2 == 0;
        const auto channel = static_cast<std::uint8_t>(code % channels);
        const auto note = static_cast<std::uint8_t>(kLowestTrafficNote + (code / channels) % kTrafficNotes);
        const std::uint64_t digit = code / (static_cast<std::uint64_t>(channels) * kTrafficNotes);
        return {static_cast<std::uint8_t>((on ? 0x90 : 0x80) | channel), note,
                on ? onVelocity[digit] : offVelocity[digit]};
    }

    // What a message read back says about its pair: the pair's number modulo
    // `modulus`, and whether it is the note-on. Nothing for a message the
    // traffic cannot have caused.
    struct Identity
    {
        std::uint64_t residue = 0;
        std::uint64_t modulus = 1;
        bool on = false;
    };
    std::optional<Identity> Identify(const Bytes& bytes) const
    {
        const int type = bytes[0] & 0xF0;
        if (type != 0x80 && type != 0x90)
            return std::nullopt;
        const bool on = type == 0x90 && bytes[2] > 0;
        const int channel = bytes[0] & 0x0F;
        const int key = bytes[1] - kTranspose - kLowestTrafficNote;
        if (channel >= channels || key < 0 || key >= kTrafficNotes)
            return std::nullopt;
        const std::int16_t digit = (on ? onDigit : offDigit)[bytes[2] & 0x7F];
        if (digit < 0)
            return std::nullopt;
        const std::uint64_t position = static_cast<std::uint64_t>(channel) + static_cast<std::uint64_t>(channels) * key;
        return Identity{position + static_cast<std::uint64_t>(channels) * kTrafficNotes * digit, Size(), on};
    }
};

// The other program: writes the traffic, reads the result. Its process
// callback only touches memory prepared beforehand.
class Traffic
{
public:
    bool Open(const std::string& server)
    {
        jack_status_t status{};
        m_client = jack_client_open("bench", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                    server.c_str());
        if (m_client == nullptr)
            return false;
        m_sent.assign(kLogCapacity, 0);
        m_received.assign(kLogCapacity, {});
        m_script.assign(kScriptCapacity, {});
        m_out = jack_port_register(m_client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        m_in = jack_port_register(m_client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        return m_out != nullptr && m_in != nullptr && jack_set_process_callback(m_client, &Process, this) == 0 &&
               jack_activate(m_client) == 0;
    }

    void Close()
    {
        if (m_client != nullptr) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
        m_client = nullptr;
    }

    ~Traffic() { Close(); }

    jack_client_t* Client() const { return m_client; }
    std::string OutputPort() const { return jack_port_name(m_out); }
    std::string InputPort() const { return jack_port_name(m_in); }

    // Only while nothing is being sent.
    void SetCode(const TrafficCode& code) { m_code = code; }
    const TrafficCode& Code() const { return m_code; }

    // Starts a new log (empty from the next cycle on) and, with `rate`, writes
    // that many messages into every cycle from then on.
    void Start(int rate)
    {
        m_restart.store(true, std::memory_order_release);
        m_rate.store(rate, std::memory_order_release);
    }
    void StopSending() { m_rate.store(0, std::memory_order_release); }

    // Sends `messages` in order, `perCycle` a cycle, beside the traffic and
    // outside the log of what was sent. Waits for an earlier script first.
    void Script(const std::vector<Bytes>& messages, int perCycle)
    {
        WaitForScript();
        std::size_t end = m_scriptEnd.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (i > 0 && i % (kScriptCapacity / 2) == 0) {
                m_scriptEnd.store(end, std::memory_order_release);
                WaitForScript();
            }
            m_script[end++ % kScriptCapacity] = messages[i];
        }
        m_scriptPerCycle.store(perCycle, std::memory_order_relaxed);
        m_scriptEnd.store(end, std::memory_order_release);
    }
    void WaitForScript() const
    {
        while (m_scriptNext.load(std::memory_order_acquire) != m_scriptEnd.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    void WaitCycles(std::uint64_t cycles) const
    {
        const std::uint64_t until = Cycles() + cycles;
        while (Cycles() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    std::size_t SentCount() const { return m_sentCount.load(std::memory_order_acquire); }
    std::size_t ReceivedCount() const { return m_receivedCount.load(std::memory_order_acquire); }
    std::uint64_t Cycles() const { return m_cycles.load(std::memory_order_acquire); }
    // The frame each message of the log was written at, by its sequence number.
    const std::vector<std::uint32_t>& Sent() const { return m_sent; }
    const std::vector<ReceivedRecord>& Received() const { return m_received; }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Traffic*>(arg);
        const jack_nframes_t now = jack_last_frame_time(self->m_client);
        if (self->m_restart.exchange(false, std::memory_order_acquire)) {
            self->m_logStart = now;
            self->m_sequence = 0;
            self->m_sentCount.store(0, std::memory_order_release);
            self->m_receivedCount.store(0, std::memory_order_release);
        }
        const std::uint32_t base = now - self->m_logStart;

        void* out = jack_port_get_buffer(self->m_out, frames);
        jack_midi_clear_buffer(out);
        const std::size_t scriptEnd = self->m_scriptEnd.load(std::memory_order_acquire);
        std::size_t next = self->m_scriptNext.load(std::memory_order_relaxed);
        const int perCycle = self->m_scriptPerCycle.load(std::memory_order_relaxed);
        for (int i = 0; i < perCycle && next != scriptEnd; ++i, ++next) {
            const Bytes& bytes = self->m_script[next % kScriptCapacity];
            jack_midi_event_write(out, 0, bytes.data(), bytes.size());
        }
        self->m_scriptNext.store(next, std::memory_order_release);

        const int rate = self->m_rate.load(std::memory_order_acquire);
        std::size_t sent = self->m_sentCount.load(std::memory_order_relaxed);
        for (int i = 0; i < rate && sent < kLogCapacity; ++i) {
            const jack_nframes_t frame = static_cast<jack_nframes_t>(static_cast<std::uint64_t>(i) * frames / rate);
            const Bytes bytes = self->m_code.Message(self->m_sequence);
            if (jack_midi_event_write(out, frame, bytes.data(), bytes.size()) != 0)
                break; // the port buffer is full: what is logged is what left
            ++self->m_sequence;
            self->m_sent[sent++] = base + frame;
        }
        self->m_sentCount.store(sent, std::memory_order_release);

        void* in = jack_port_get_buffer(self->m_in, frames);
        const std::uint32_t count = jack_midi_get_event_count(in);
        std::size_t received = self->m_receivedCount.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < count && received < kLogCapacity; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0 || event.size != 3)
                continue;
            self->m_received[received++] = {base + event.time, {event.buffer[0], event.buffer[1], event.buffer[2]}};
        }
        self->m_receivedCount.store(received, std::memory_order_release);
        self->m_cycles.fetch_add(1, std::memory_order_release);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    TrafficCode m_code;
    std::atomic<int> m_rate{0};
    std::atomic<bool> m_restart{false};
    std::vector<Bytes> m_script;
    std::atomic<std::size_t> m_scriptEnd{0};
    std::atomic<std::size_t> m_scriptNext{0};
    std::atomic<int> m_scriptPerCycle{0};
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<std::size_t> m_sentCount{0};
    std::atomic<std::size_t> m_receivedCount{0};
    jack_nframes_t m_logStart = 0;
    std::uint64_t m_sequence = 0;
    std::vector<std::uint32_t> m_sent;
    std::vector<ReceivedRecord> m_received;
};

// What came back, matched to what was sent.
struct Matching
{
    std::vector<double> latencyCycles; // sorted
    std::size_t matched = 0;
    std::size_t unmatched = 0; // not the traffic's, or its message a second time
    std::size_t reordered = 0; // came back after a message sent later than it
    std::size_t inverted = 0;  // a note-off that came back before its own note-on
    double reorderSpanCycles = 0.0; // the longest a message was overtaken by, in sent time
};

// Each message read back is the latest message with its identity that was
// sent at or before the frame it was read at. As long as no message takes
// longer than Size() pairs' worth of cycles, that is the one; one that takes
// longer is taken for a later one, which then comes back twice and is counted.
Matching Match(const TrafficCode& code, const std::uint32_t* sentFrames, std::size_t sent,
               const ReceivedRecord* received, std::size_t receivedCount)
{
    Matching result;
    result.latencyCycles.reserve(receivedCount);
    std::vector<bool> seen(sent, false);
    std::size_t latest = 0;
    bool any = false;
    for (std::size_t r = 0; r < receivedCount; ++r) {
        const ReceivedRecord& in = received[r];
        const auto identity = code.Identify(in.bytes);
        const std::size_t before = static_cast<std::size_t>(std::upper_bound(sentFrames, sentFrames + sent, in.frame) - sentFrames);
        const std::size_t parity = identity && identity->on ? 0 : 1;
        if (!identity || before < parity + 1) {
            ++result.unmatched;
            continue;
        }
        const std::uint64_t lastPair = (before - 1 - parity) / 2;
        const std::uint64_t back = (lastPair % identity->modulus + identity->modulus - identity->residue) % identity->modulus;
        if (back > lastPair) {
            ++result.unmatched;
            continue;
        }
        const std::size_t message = static_cast<std::size_t>((lastPair - back) * 2 + parity);
        if (seen[message]) {
            ++result.unmatched;
            continue;
        }
        seen[message] = true;
        ++result.matched;
        if (parity == 0 && message + 1 < sent && seen[message + 1])
            ++result.inverted;
        if (any && message < latest) {
            ++result.reordered;
            result.reorderSpanCycles = std::max(
                result.reorderSpanCycles, static_cast<double>(sentFrames[latest] - sentFrames[message]) / kPeriod);
        } else
            latest = message;
        any = true;
        result.latencyCycles.push_back(static_cast<double>(in.frame - sentFrames[message]) / kPeriod);
    }
    std::sort(result.latencyCycles.begin(), result.latencyCycles.end());
    return result;
}

// CPU time of every thread of a process, by thread id.
struct ThreadTime
{
    std::string name;
    std::uint64_t ns = 0;
    std::uint64_t runs = 0; // times the thread was put on a CPU
};

std::map<int, ThreadTime> ReadThreadTimes(pid_t pid)
{
    std::map<int, ThreadTime> times;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        std::ifstream schedstat(entry.path() / "schedstat");
        std::ifstream comm(entry.path() / "comm");
        ThreadTime time;
        std::uint64_t waitNs = 0;
        if (!(schedstat >> time.ns >> waitNs >> time.runs))
            continue;
        std::getline(comm, time.name);
        times[tid] = time;
    }
    return times;
}

// Whether the program keeps its services thread and worker on one processor
// (it does while that processor has room; TAVRIN_MIDI_THREADS_TOGETHER=0
// turns it off, to compare).
bool PathKeptTogether(pid_t pid, const std::map<int, ThreadTime>& threads)
{
    std::set<std::string> masks;
    for (const auto& [tid, time] : threads) {
        if (time.name != "MIDI Services" && time.name != "TRN MIDI")
            continue;
        std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Cpus_allowed_list:", 0) == 0)
                masks.insert(line.substr(line.find_first_not_of(" \t", 18)));
    }
    return masks.size() == 1 && masks.begin()->find_first_of(",-") == std::string::npos;
}

// The thread groups the counters name.
std::string ThreadGroup(pid_t pid, int tid, const std::string& name)
{
    if (tid == pid)
        return "main";
    if (name == "TRN MIDI")
        return "worker";
    if (name == "MIDI Services")
        return "services";
    if (name == "JACK Bridge")
        return "bridge";
    if (name == "tavrin-pro")
        return "jack"; // libjack's process thread keeps the program's name
    return "other";
}

// CPU nanoseconds (or, with runs, times put on a CPU) of each thread group
// between two readings.
std::map<std::string, double> GroupDelta(pid_t pid, const std::map<int, ThreadTime>& before,
                                         const std::map<int, ThreadTime>& after, bool runs = false)
{
    std::map<std::string, double> groups;
    for (const auto& [tid, time] : after) {
        const auto old = before.find(tid);
        const std::uint64_t start = old == before.end() ? 0 : runs ? old->second.runs : old->second.ns;
        groups[ThreadGroup(pid, tid, time.name)] += static_cast<double>((runs ? time.runs : time.ns) - start);
    }
    return groups;
}

void WriteJson(const std::filesystem::path& path, const nlohmann::json& value)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << value.dump(2);
}

std::vector<Bytes> EveryKey(int depth, bool on)
{
    std::vector<Bytes> messages;
    for (int d = 0; d < depth; ++d)
        for (int key = 0; key < 128; ++key)
            messages.push_back({static_cast<std::uint8_t>(on ? 0x90 : 0x80), static_cast<std::uint8_t>(key),
                                static_cast<std::uint8_t>(on ? 90 : 0)});
    return messages;
}

struct Rig
{
    // A desktop with a tray, so that the program started hidden really is
    // (without one it shows its window minimised).
    std::unique_ptr<TavrinTest::PrivateSessionBus> bus;
    std::unique_ptr<TavrinTest::FakeStatusNotifierWatcher> watcher;
    JackTest::TestServer server;
    Traffic traffic;
    std::filesystem::path root;
    pid_t pid = -1;
    bool ready = false;
    bool holding = false;
    std::string error;
    // The identities: over every channel, and over the first alone (the
    // held keys are on it).
    TrafficCode wide;
    TrafficCode narrow;

    // The tests' server by default: synchronous, where each cycle waits for
    // every client (up to ten seconds), without real-time scheduling. As
    // users run jackd: asynchronous with its default time-out, and real-time
    // where allowed (see JackTestServer.h).
    Rig(bool asynchronous, bool realtime)
    {
        server.SetAsynchronous(asynchronous);
        server.SetRealtime(realtime);
        const std::filesystem::path program = ProgramTest::ProgramPath();
        if (program.empty() || !std::filesystem::exists(program)) {
            error = "build the tavrin-pro target first";
            return;
        }
        if (JackTest::FindJackd().empty()) {
            error = "jackd is not installed";
            return;
        }
        if (!TavrinTest::PrivateSessionBus::DaemonInstalled()) {
            error = "dbus-daemon is not installed";
            return;
        }
        bus = std::make_unique<TavrinTest::PrivateSessionBus>();
        watcher = std::make_unique<TavrinTest::FakeStatusNotifierWatcher>(bus->Address());
        if (bus->Address().empty() || !watcher->Running()) {
            error = "no private session bus";
            return;
        }
        if (!server.Start(kSampleRate, kPeriod)) {
            error = server.Error();
            return;
        }
        char pattern[] = "/tmp/tavrin-e2e-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "no temporary folder";
            return;
        }
        root = pattern;
        ProgramTest::PrepareRoot(root);
        const std::filesystem::path appDir = root / "data" / "Tavrin Pro";

        Route route;
        route.name = "Bench";
        route.inputs = {LoopbackPortId(0, 1)};
        route.outputs = {LoopbackPortId(1, 2)};
        Tavrin::Modifier transpose;
        transpose.type = Tavrin::ModifierType::Transpose;
        transpose.transpose = kTranspose;
        Tavrin::Modifier curve;
        curve.type = Tavrin::ModifierType::Velocity;
        curve.curveType = Tavrin::CurveType::Power;
        curve.curveStrength = 0.4;
        route.modifiers = {transpose, curve};
        WriteJson(appDir / "presets" / "Bench.routes.json", {{"routes", {route}}});
        WriteJson(appDir / "settings.json", {{"settings",
                                              {{"startupRoutePreset", "Bench"},
                                               {"numEndpoints", 2},
                                               {"hideOnStartup", true},
                                               {"hideWelcomeOnStartup", true},
                                               {"checkForUpdatesOnStartup", false}}}});

        std::vector<std::string> environment = {"JACK_DEFAULT_SERVER=" + server.Name(),
                                                "DBUS_SESSION_BUS_ADDRESS=" + bus->Address()};
        // To compare with the path's threads spread over the processors.
        if (const char* together = std::getenv("TAVRIN_MIDI_THREADS_TOGETHER"))
            environment.push_back(std::string("TAVRIN_MIDI_THREADS_TOGETHER=") + together);
        pid = ProgramTest::Launch(program, root, environment);
        if (pid <= 0 || !traffic.Open(server.Name())) {
            error = "could not start the program or the benchmark's client";
            return;
        }
        const std::string loopIn = "Tavrin:Tavrin Pro 1 in";
        const std::string loopOut = "Tavrin:Tavrin Pro 2 out";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (jack_port_by_name(traffic.Client(), loopIn.c_str()) == nullptr ||
               jack_port_by_name(traffic.Client(), loopOut.c_str()) == nullptr) {
            if (std::chrono::steady_clock::now() > deadline) {
                error = "the loopback ports did not appear";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (jack_connect(traffic.Client(), traffic.OutputPort().c_str(), loopIn.c_str()) != 0 ||
            jack_connect(traffic.Client(), loopOut.c_str(), traffic.InputPort().c_str()) != 0) {
            error = "could not connect to the loopback ports";
            return;
        }
        // The route set is loaded by the first tick; notes pass once it is.
        bool passing = false;
        while (!passing && std::chrono::steady_clock::now() < deadline) {
            traffic.Start(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            traffic.StopSending();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            passing = traffic.ReceivedCount() > 0;
        }
        if (!passing) {
            error = "no message came through the route";
            return;
        }
        WaitForQuiet();
        // The identities depend on the route alone: a rig after the first
        // takes them from it. (On an asynchronous server a loaded machine
        // loses messages at any rate, and the calibration needs them all.)
        if (std::optional<std::pair<TrafficCode, TrafficCode>>& learned = LearnedCodes()) {
            wide = learned->first;
            narrow = learned->second;
            traffic.SetCode(wide);
        } else if (Calibrate()) {
            learned = std::make_pair(wide, narrow);
        } else {
            return;
        }
        ready = true;
    }

    static std::optional<std::pair<TrafficCode, TrafficCode>>& LearnedCodes()
    {
        static std::optional<std::pair<TrafficCode, TrafficCode>> codes;
        return codes;
    }

    ~Rig()
    {
        traffic.Close();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            int status = 0;
            if (!ProgramTest::WaitForExit(pid, status, std::chrono::seconds(20)))
                ProgramTest::KillIfRunning(pid);
        }
        server.Stop();
        if (!root.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root, ignored);
        }
    }

    // Learns what every velocity of a note-on and of a note-off comes back
    // as (one pair a cycle, each velocity once), keeps the velocities whose
    // results all differ as the digits, and checks the identities on a
    // short run of each.
    bool Calibrate()
    {
        std::array<int, 128> onOut{};
        std::array<int, 128> offOut{};
        bool learned = false;
        for (int attempt = 0; attempt < 3 && !learned; ++attempt) {
            traffic.Start(0);
            traffic.WaitCycles(2);
            std::vector<Bytes> pairs;
            for (int v = 1; v < 128; ++v) {
                pairs.push_back({0x90, 60, static_cast<std::uint8_t>(v)});
                pairs.push_back({0x80, 60, static_cast<std::uint8_t>(v)});
            }
            traffic.Script(pairs, 2);
            traffic.WaitForScript();
            WaitForQuiet();
            if (traffic.ReceivedCount() != pairs.size())
                continue;
            learned = true;
            for (std::size_t i = 0; i < pairs.size() && learned; ++i) {
                const Bytes& b = traffic.Received()[i].bytes;
                const bool on = (b[0] & 0xF0) == 0x90 && b[2] > 0;
                learned = b[1] == 60 + kTranspose && on == (i % 2 == 0);
                (on ? onOut : offOut)[i / 2 + 1] = b[2];
            }
        }
        if (!learned) {
            error = "the velocity calibration did not come back whole";
            return false;
        }
        TrafficCode code;
        code.onVelocity.clear();
        code.offVelocity.clear();
        code.onDigit.fill(-1);
        code.offDigit.fill(-1);
        // A note-off whose velocity does not come back carries no digit; the
        // digits then come from the note-ons alone, and a note-off is told
        // apart only from pairs at least Digits() apart.
        const bool offCarries = std::any_of(offOut.begin() + 2, offOut.end(), [&](int v) { return v != offOut[1]; });
        for (int v = 1; v < 128; ++v) {
            if (code.onDigit[onOut[v]] >= 0 || (offCarries && code.offDigit[offOut[v]] >= 0))
                continue;
            const auto digit = static_cast<std::int16_t>(code.onVelocity.size());
            code.onDigit[onOut[v]] = digit;
            code.onVelocity.push_back(static_cast<std::uint8_t>(v));
            code.offVelocity.push_back(static_cast<std::uint8_t>(offCarries ? v : 1));
            if (offCarries)
                code.offDigit[offOut[v]] = digit;
        }
        if (!offCarries) {
            error = "note-off velocities do not come back; the identities need them";
            return false;
        }
        wide = code;
        wide.channels = 16;
        narrow = code;
        narrow.channels = 1;
        for (const TrafficCode* check : {&wide, &narrow}) {
            traffic.SetCode(*check);
            const std::size_t sent = 400;
            traffic.Start(4);
            while (traffic.SentCount() < sent)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            traffic.StopSending();
            WaitForQuiet();
            const Matching matching = Match(*check, traffic.Sent().data(), traffic.SentCount(),
                                            traffic.Received().data(), traffic.ReceivedCount());
            if (matching.matched != traffic.SentCount() || matching.unmatched != 0) {
                error = "the traffic's identities do not come back at a low rate: " + std::to_string(matching.matched) +
                        " of " + std::to_string(traffic.SentCount()) + " matched, " +
                        std::to_string(matching.unmatched) + " unmatched";
                return false;
            }
        }
        traffic.SetCode(wide);
        return true;
    }

    // Every key held `kHeldDepth` deep on the first channel, or released again.
    void Hold(bool hold)
    {
        if (holding == hold)
            return;
        traffic.StopSending();
        traffic.Script(EveryKey(kHeldDepth, hold), 128);
        traffic.WaitForScript();
        WaitForQuiet();
        holding = hold;
    }

    // Waits until nothing more arrives (a quiet 100 ms), at most 3 s.
    void WaitForQuiet()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        std::size_t seen = traffic.ReceivedCount();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::size_t now = traffic.ReceivedCount();
            if (now == seen)
                return;
            seen = now;
        }
    }
};

Rig& GetRig(bool asynchronous = false, bool realtime = false)
{
    const std::string key = std::string("end-to-end") + (asynchronous ? ", asynchronous" : "") +
                            (realtime ? ", real-time" : "");
    return JackRigs::Use<Rig>(key, [=] { return std::make_unique<Rig>(asynchronous, realtime); });
}

struct RunResult
{
    std::size_t sent = 0;
    std::size_t matched = 0;
    std::size_t unmatched = 0;
    std::size_t reordered = 0;
    std::size_t inverted = 0;
    double reorderSpanCycles = 0.0;
    std::map<std::string, double> nsPerMessage; // by thread group, idle subtracted
    std::map<std::string, double> runsPerCycle; // by thread group, idle subtracted
    double p99Cycles = 0.0;
    double maxCycles = 0.0;
    bool together = false; // the path's threads on one processor at the end

    std::size_t Lost() const { return sent - std::min(sent, matched); }
    double TotalNs() const
    {
        double total = 0.0;
        for (const auto& [group, ns] : nsPerMessage)
            total += ns;
        return total;
    }
};

RunResult Run(Rig& rig, const TrafficCode& code, int rate, std::chrono::milliseconds duration, bool measureCpu)
{
    RunResult result;
    using Clock = std::chrono::steady_clock;
    rig.traffic.SetCode(code);

    std::map<std::string, double> idleRate;    // ns of CPU per ns of wall time
    std::map<std::string, double> idleRunRate; // runs per ns of wall time
    if (measureCpu) {
        const auto idleStart = ReadThreadTimes(rig.pid);
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto idleEnd = ReadThreadTimes(rig.pid);
        const double wall = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        for (const auto& [group, ns] : GroupDelta(rig.pid, idleStart, idleEnd))
            idleRate[group] = ns / wall;
        for (const auto& [group, runs] : GroupDelta(rig.pid, idleStart, idleEnd, true))
            idleRunRate[group] = runs / wall;
    }

    const auto before = ReadThreadTimes(rig.pid);
    const auto t0 = Clock::now();
    rig.traffic.Start(rate);
    std::this_thread::sleep_for(duration);
    rig.traffic.StopSending();
    rig.WaitForQuiet();
    const auto after = ReadThreadTimes(rig.pid);
    const double wall = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    result.together = PathKeptTogether(rig.pid, after);

    result.sent = rig.traffic.SentCount();
    if (measureCpu && result.sent > 0) {
        for (const auto& [group, ns] : GroupDelta(rig.pid, before, after))
            result.nsPerMessage[group] = (ns - idleRate[group] * wall) / static_cast<double>(result.sent);
        const double cycles = wall / kPeriodNs;
        for (const auto& [group, runs] : GroupDelta(rig.pid, before, after, true))
            result.runsPerCycle[group] = (runs - idleRunRate[group] * wall) / cycles;
    }
    const Matching matching = Match(code, rig.traffic.Sent().data(), result.sent, rig.traffic.Received().data(),
                                    rig.traffic.ReceivedCount());
    result.matched = matching.matched;
    result.unmatched = matching.unmatched;
    result.reordered = matching.reordered;
    result.inverted = matching.inverted;
    result.reorderSpanCycles = matching.reorderSpanCycles;
    const std::vector<double>& cycles = matching.latencyCycles;
    if (!cycles.empty()) {
        result.p99Cycles = cycles[std::min(cycles.size() - 1, cycles.size() * 99 / 100)];
        result.maxCycles = cycles.back();
    }
    return result;
}

// The first run at a new rate tends to cost more than the ones after it:
// one second of the traffic, not measured.
void WarmUp(Rig& rig, const TrafficCode& code, int rate)
{
    Run(rig, code, rate, std::chrono::seconds(1), false);
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// The medians of several runs: CPU per message and wakes a cycle by thread
// group, the total, the latency; loss in every run.
void ReportRuns(benchmark::State& state, const std::vector<RunResult>& runs, const std::string& prefix = {})
{
    if (runs.empty())
        return;
    std::map<std::string, std::vector<double>> us;
    std::map<std::string, std::vector<double>> wakes;
    std::vector<double> totals;
    std::vector<double> p99;
    double maxCycles = 0.0;
    std::size_t sent = 0;
    std::size_t lost = 0;
    std::size_t unmatched = 0;
    std::size_t reordered = 0;
    std::size_t inverted = 0;
    double reorderSpan = 0.0;
    double together = 0.0;
    std::ostringstream lostPerRun;
    std::ostringstream totalPerRun;
    for (const RunResult& run : runs) {
        for (const auto& [group, ns] : run.nsPerMessage)
            us[group].push_back(ns / 1000.0);
        for (const auto& [group, count] : run.runsPerCycle)
            wakes[group].push_back(count);
        totals.push_back(run.TotalNs() / 1000.0);
        p99.push_back(run.p99Cycles);
        maxCycles = std::max(maxCycles, run.maxCycles);
        sent += run.sent;
        lost += run.Lost();
        unmatched += run.unmatched;
        reordered += run.reordered;
        inverted += run.inverted;
        reorderSpan = std::max(reorderSpan, run.reorderSpanCycles);
        together += run.together ? 1.0 : 0.0;
        lostPerRun << (&run == &runs.front() ? "" : "/") << run.Lost();
        totalPerRun << (&run == &runs.front() ? "" : "/") << static_cast<int>(run.TotalNs() / 10.0) / 100.0;
    }
    if (!totals.empty() && !runs.front().nsPerMessage.empty()) {
        for (const auto& [group, values] : us)
            state.counters[prefix + "us_" + group] = Median(values);
        for (const auto& [group, values] : wakes)
            state.counters[prefix + "wakes_" + group] = Median(values);
        state.counters[prefix + "us_total"] = Median(totals);
    }
    state.counters[prefix + "sent"] = static_cast<double>(sent);
    state.counters[prefix + "lost"] = static_cast<double>(lost);
    state.counters[prefix + "lost_share"] = sent > 0 ? static_cast<double>(lost) / static_cast<double>(sent) : 0.0;
    state.counters[prefix + "unmatched"] = static_cast<double>(unmatched);
    state.counters[prefix + "reordered"] = static_cast<double>(reordered);
    state.counters[prefix + "inverted"] = static_cast<double>(inverted);
    state.counters[prefix + "reorder_span_cycles"] = reorderSpan;
    state.counters[prefix + "p99_cycles"] = Median(p99);
    state.counters[prefix + "max_cycles"] = maxCycles;
    state.counters[prefix + "together"] = together / static_cast<double>(runs.size());
    state.SetLabel(prefix + "lost per run " + lostPerRun.str() +
                   (runs.front().nsPerMessage.empty() ? "" : ", us_total per run " + totalPerRun.str()));
}

// One rate, several runs in a row over every channel, nothing held; the
// counters are medians over the runs (see ReportRuns).
void BM_EndToEnd(benchmark::State& state)
{
    Rig& rig = GetRig();
    if (!rig.ready) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.Hold(false);
    const int rate = static_cast<int>(state.range(0));
    const int runs = static_cast<int>(state.range(1));
    std::vector<RunResult> results;
    for (auto _ : state) {
        WarmUp(rig, rig.wide, rate);
        for (int i = 0; i < runs; ++i)
            results.push_back(Run(rig, rig.wide, rate, std::chrono::seconds(2), true));
    }
    ReportRuns(state, results);
}
BENCHMARK(BM_EndToEnd)
    ->ArgNames({"per_cycle", "runs"})
    ->Args({20, 5})
    ->Args({200, 5})
    ->Args({1000, 3})
    ->Args({2000, 3})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Rising rates, three one-second runs each, until two rates in a row lose.
// A rate counts as lossless when its median run lost nothing (a run that
// loses under a burst of load from other programs does not decide it);
// highest_lossless_every_run asks it of every run. The loss of every run is
// in the label. On the synchronous server of the other benchmarks (async 0)
// a late client delays the cycle, and nothing is lost until the machine
// cannot keep up at all: throughput. On an asynchronous server, as users run
// jackd (async 1), a client late for the period's deadline is skipped, and
// what passes between clients that cycle is lost or read twice: whether the
// deadline is kept, which depends on how busy the machine is, and far more
// without real-time scheduling (realtime 0: a user without the right) than
// with it (realtime 1, jackd's default).
void BM_EndToEndHighestLosslessRate(benchmark::State& state)
{
    Rig& rig = GetRig(state.range(0) != 0, state.range(1) != 0);
    if (!rig.ready) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    rig.Hold(false);
    constexpr int kRunsPerRate = 3;
    int highest = 0;
    int highestEveryRun = 0;
    int firstLossy = 0;
    double lossAtFirstLossy = 0.0;
    std::size_t unmatched = 0;
    std::size_t reordered = 0;
    std::size_t inverted = 0;
    std::ostringstream label;
    for (auto _ : state) {
        bool below = true;         // every lower rate counted as lossless
        bool belowEveryRun = true; // every run of every lower rate lost nothing
        int lossyInARow = 0;
        for (const int rate : {20, 50, 100, 200, 500, 800, 1000, 1200, 1500, 2000, 3000, 4000}) {
            std::size_t sent = 0;
            std::size_t lost = 0;
            int losingRuns = 0;
            label << (rate == 20 ? "" : " ") << rate << ":";
            for (int i = 0; i < kRunsPerRate; ++i) {
                const RunResult result = Run(rig, rig.wide, rate, std::chrono::seconds(1), false);
                sent += result.sent;
                lost += result.Lost();
                losingRuns += result.Lost() > 0 || result.sent == 0 ? 1 : 0;
                unmatched += result.unmatched;
                reordered += result.reordered;
                inverted += result.inverted;
                label << (i == 0 ? "" : "/") << result.Lost();
            }
            const bool lossless = losingRuns <= kRunsPerRate / 2;
            below = below && lossless;
            belowEveryRun = belowEveryRun && losingRuns == 0;
            if (below)
                highest = rate;
            if (belowEveryRun)
                highestEveryRun = rate;
            if (!lossless && firstLossy == 0) {
                firstLossy = rate;
                lossAtFirstLossy = sent > 0 ? static_cast<double>(lost) / static_cast<double>(sent) : 1.0;
            }
            lossyInARow = lossless ? 0 : lossyInARow + 1;
            if (lossyInARow == 2)
                break; // past the edge
        }
    }
    state.counters["highest_lossless_per_cycle"] = highest;
    state.counters["highest_lossless_every_run"] = highestEveryRun;
    state.counters["first_lossy_per_cycle"] = firstLossy;
    state.counters["lost_share_there"] = lossAtFirstLossy;
    state.counters["unmatched"] = static_cast<double>(unmatched);
    state.counters["reordered"] = static_cast<double>(reordered);
    state.counters["inverted"] = static_cast<double>(inverted);
    state.SetLabel("lost per run " + label.str());
}
BENCHMARK(BM_EndToEndHighestLosslessRate)
    ->ArgNames({"async", "realtime"})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// CPU per message with every key held 32 deep on the first channel against
// nothing held, the traffic on that channel in both: runs alternate between
// the two (several of each, in one program run, so that a change in the
// machine's load reaches both alike), and the ratio is that of the medians.
void BM_EndToEndHeldRatio(benchmark::State& state)
{
    Rig& rig = GetRig();
    if (!rig.ready) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    const int rate = static_cast<int>(state.range(0));
    const int rounds = static_cast<int>(state.range(1));
    std::vector<RunResult> free;
    std::vector<RunResult> held;
    for (auto _ : state) {
        rig.Hold(false);
        WarmUp(rig, rig.narrow, rate);
        for (int i = 0; i < rounds; ++i) {
            rig.Hold(false);
            free.push_back(Run(rig, rig.narrow, rate, std::chrono::seconds(2), true));
            rig.Hold(true);
            held.push_back(Run(rig, rig.narrow, rate, std::chrono::seconds(2), true));
        }
    }
    rig.Hold(false);
    ReportRuns(state, free, "free_");
    ReportRuns(state, held, "held_");
    std::vector<double> freeTotals;
    std::vector<double> heldTotals;
    std::ostringstream label;
    label << "us_total free/held per round";
    for (std::size_t i = 0; i < free.size(); ++i) {
        freeTotals.push_back(free[i].TotalNs() / 1000.0);
        heldTotals.push_back(held[i].TotalNs() / 1000.0);
        label << " " << static_cast<int>(freeTotals.back() * 100) / 100.0 << "/"
              << static_cast<int>(heldTotals.back() * 100) / 100.0;
    }
    const double freeMedian = Median(freeTotals);
    state.counters["ratio"] = freeMedian > 0.0 ? Median(heldTotals) / freeMedian : 0.0;
    state.SetLabel(label.str());
}
BENCHMARK(BM_EndToEndHeldRatio)
    ->ArgNames({"per_cycle", "rounds"})
    ->Args({20, 5})
    ->Args({200, 5})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The asynchronous servers' rates come last, so the benchmarks before them
// share one rig; the last rig goes with them, so an idle program and server
// do not run under the benchmarks after them.
BENCHMARK(BM_EndToEndHighestLosslessRate)
    ->ArgNames({"async", "realtime"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Teardown(JackRigs::ReleaseAfter<benchmark::State>);

} // namespace
