// What MIDI through the real program costs: the program itself (its window
// hidden, the tick running) on a private JACK server (dummy driver, 48 kHz,
// 128 frames a period), one route from the loopback input "Tavrin Pro 1 in"
// to the loopback output "Tavrin Pro 2 out" with a transpose and a velocity
// curve. A JACK client of the benchmark writes a fixed number of messages
// into every cycle (note-ons and note-offs in turn, spread over the period)
// and reads what comes back.
//
// Counters of each rate (argument 0: messages a cycle; argument 1: 1 = every
// key held 32 deep on the route's output first):
// - us_total and us_<thread>: CPU time per message, from the program's
//   threads' schedstat, the idle rate measured just before subtracted;
// - lost: messages sent that never came back (lost_share of them);
// - p99_cycles / max_cycles: latency from the frame a message was written at
//   to the frame it was read at, in periods.
// BM_EndToEndHighestLosslessRate tries rising rates and reports the highest
// one that lost nothing.
//
// The machine's load matters for latency and loss; CPU time per thread much
// less. Skipped when jackd or the program is missing.

#include <benchmark/benchmark.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ProgramProcess.h"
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
constexpr std::size_t kLogCapacity = std::size_t{1} << 22;
// Keys 21 to 96: the modifiers' default key range is 21 to 108, and an
// octave up they stay in it.
constexpr int kLowestTrafficNote = 21;
constexpr int kTrafficNotes = 76;
constexpr int kHeldDepth = 32;

std::uint64_t LoopbackPortId(int slot, int direction)
{
    return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
}

// One logged message: the frame (from the start of the log) and which
// message it was (note, and 0x80 for a note-on).
struct LogRecord
{
    std::uint32_t frame = 0;
    std::uint16_t tag = 0;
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
        m_sent.assign(kLogCapacity, {});
        m_received.assign(kLogCapacity, {});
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

    // Starts a new log and writes `rate` messages into every cycle from the next one.
    void Start(int rate)
    {
        m_restart.store(true);
        m_rate.store(rate);
    }
    void StopSending() { m_rate.store(0); }
    // Note-ons that stay held: every key once, `depth` times over.
    void Hold(int depth) { m_holdPending.store(128 * depth); }
    int HoldPending() const { return m_holdPending.load(); }

    std::size_t SentCount() const { return m_sentCount.load(std::memory_order_acquire); }
    std::size_t ReceivedCount() const { return m_receivedCount.load(std::memory_order_acquire); }
    std::uint64_t Cycles() const { return m_cycles.load(std::memory_order_acquire); }
    const std::vector<LogRecord>& Sent() const { return m_sent; }
    const std::vector<LogRecord>& Received() const { return m_received; }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<Traffic*>(arg);
        const jack_nframes_t now = jack_last_frame_time(self->m_client);
        if (self->m_restart.exchange(false)) {
            self->m_logStart = now;
            self->m_sequence = 0;
            self->m_sentCount.store(0, std::memory_order_release);
            self->m_receivedCount.store(0, std::memory_order_release);
        }
        const std::uint32_t base = now - self->m_logStart;

        void* out = jack_port_get_buffer(self->m_out, frames);
        jack_midi_clear_buffer(out);
        int hold = self->m_holdPending.load(std::memory_order_relaxed);
        if (hold > 0) {
            // A cycle's worth of held keys at a time; they are not logged.
            for (int i = 0; i < 128 && hold > 0; ++i, --hold) {
                const std::uint8_t bytes[3] = {0x90, static_cast<std::uint8_t>(hold % 128), 90};
                jack_midi_event_write(out, 0, bytes, 3);
            }
            self->m_holdPending.store(hold, std::memory_order_relaxed);
        }
        const int rate = self->m_rate.load(std::memory_order_relaxed);
        std::size_t sent = self->m_sentCount.load(std::memory_order_relaxed);
        for (int i = 0; i < rate && sent < kLogCapacity; ++i) {
            const jack_nframes_t frame = static_cast<jack_nframes_t>(static_cast<std::uint64_t>(i) * frames / rate);
            const std::uint64_t message = self->m_sequence;
            const bool on = message % 2 == 0;
            const auto note = static_cast<std::uint8_t>(kLowestTrafficNote + (message / 2) % kTrafficNotes);
            const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(on ? 0x90 : 0x80), note,
                                           static_cast<std::uint8_t>(on ? 100 : 0)};
            if (jack_midi_event_write(out, frame, bytes, 3) != 0)
                break; // the port buffer is full: what is logged is what left
            ++self->m_sequence;
            self->m_sent[sent++] = {base + frame, static_cast<std::uint16_t>(note | (on ? 0x80 : 0))};
        }
        self->m_sentCount.store(sent, std::memory_order_release);

        void* in = jack_port_get_buffer(self->m_in, frames);
        const std::uint32_t count = jack_midi_get_event_count(in);
        std::size_t received = self->m_receivedCount.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < count && received < kLogCapacity; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0 || event.size != 3)
                continue;
            const bool on = (event.buffer[0] & 0xF0) == 0x90 && event.buffer[2] > 0;
            const int note = event.buffer[1] - 12;
            if (note < 0)
                continue;
            self->m_received[received++] = {base + event.time,
                                            static_cast<std::uint16_t>((note & 0x7F) | (on ? 0x80 : 0))};
        }
        self->m_receivedCount.store(received, std::memory_order_release);
        self->m_cycles.fetch_add(1, std::memory_order_release);
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_out = nullptr;
    jack_port_t* m_in = nullptr;
    std::atomic<int> m_rate{0};
    std::atomic<bool> m_restart{false};
    std::atomic<int> m_holdPending{0};
    std::atomic<std::uint64_t> m_cycles{0};
    std::atomic<std::size_t> m_sentCount{0};
    std::atomic<std::size_t> m_receivedCount{0};
    jack_nframes_t m_logStart = 0;
    std::uint64_t m_sequence = 0;
    std::vector<LogRecord> m_sent;
    std::vector<LogRecord> m_received;
};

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

    Rig()
    {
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
        transpose.transpose = 12;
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

        pid = ProgramTest::Launch(program, root,
                                  {"JACK_DEFAULT_SERVER=" + server.Name(), "DBUS_SESSION_BUS_ADDRESS=" + bus->Address()});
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
        while (std::chrono::steady_clock::now() < deadline) {
            traffic.Start(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            traffic.StopSending();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (traffic.ReceivedCount() > 0) {
                ready = true;
                break;
            }
        }
        if (!ready)
            error = "no message came through the route";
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

    void HoldEveryKey()
    {
        if (holding)
            return;
        traffic.Hold(kHeldDepth);
        while (traffic.HoldPending() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        holding = true;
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

Rig& GetRig()
{
    static auto rig = std::make_unique<Rig>();
    return *rig;
}

struct RunResult
{
    std::size_t sent = 0;
    std::size_t received = 0;
    std::map<std::string, double> nsPerMessage; // by thread group, idle subtracted
    std::map<std::string, double> runsPerCycle; // by thread group, idle subtracted
    double p99Cycles = 0.0;
    double maxCycles = 0.0;
};

// Latencies of the messages that came back, matched to what was sent in
// order (a lost message is skipped over by its tag).
std::vector<double> Latencies(const Traffic& traffic, std::size_t sent, std::size_t received)
{
    std::vector<double> cycles;
    cycles.reserve(received);
    std::size_t s = 0;
    for (std::size_t r = 0; r < received; ++r) {
        const LogRecord& in = traffic.Received()[r];
        std::size_t match = s;
        while (match < sent && traffic.Sent()[match].tag != in.tag)
            ++match;
        if (match == sent)
            continue;
        cycles.push_back(static_cast<double>(in.frame - traffic.Sent()[match].frame) / kPeriod);
        s = match + 1;
    }
    std::sort(cycles.begin(), cycles.end());
    return cycles;
}

RunResult Run(Rig& rig, int rate, std::chrono::milliseconds duration, bool measureCpu)
{
    RunResult result;
    using Clock = std::chrono::steady_clock;

    std::map<std::string, double> idleRate;     // ns of CPU per ns of wall time
    std::map<std::string, double> idleRunRate;  // runs per ns of wall time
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

    result.sent = rig.traffic.SentCount();
    result.received = rig.traffic.ReceivedCount();
    if (measureCpu && result.sent > 0) {
        for (const auto& [group, ns] : GroupDelta(rig.pid, before, after))
            result.nsPerMessage[group] = (ns - idleRate[group] * wall) / static_cast<double>(result.sent);
        const double cycles = wall / (1e9 * kPeriod / kSampleRate);
        for (const auto& [group, runs] : GroupDelta(rig.pid, before, after, true))
            result.runsPerCycle[group] = (runs - idleRunRate[group] * wall) / cycles;
    }
    const std::vector<double> cycles = Latencies(rig.traffic, result.sent, result.received);
    if (!cycles.empty()) {
        result.p99Cycles = cycles[std::min(cycles.size() - 1, cycles.size() * 99 / 100)];
        result.maxCycles = cycles.back();
    }
    return result;
}

void BM_EndToEnd(benchmark::State& state)
{
    Rig& rig = GetRig();
    if (!rig.ready) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    if (state.range(1) != 0)
        rig.HoldEveryKey();
    const int rate = static_cast<int>(state.range(0));
    RunResult result;
    for (auto _ : state)
        result = Run(rig, rate, std::chrono::seconds(2), true);

    double total = 0.0;
    for (const auto& [group, ns] : result.nsPerMessage) {
        state.counters["us_" + group] = ns / 1000.0;
        total += ns;
    }
    state.counters["us_total"] = total / 1000.0;
    for (const auto& [group, runs] : result.runsPerCycle)
        state.counters["wakes_" + group] = runs;
    state.counters["sent"] = static_cast<double>(result.sent);
    state.counters["lost"] = static_cast<double>(result.sent - std::min(result.sent, result.received));
    state.counters["lost_share"] =
        result.sent > 0 ? static_cast<double>(result.sent - std::min(result.sent, result.received)) / result.sent : 0.0;
    state.counters["p99_cycles"] = result.p99Cycles;
    state.counters["max_cycles"] = result.maxCycles;
}
BENCHMARK(BM_EndToEnd)
    ->ArgNames({"per_cycle", "held"})
    ->Args({20, 0})
    ->Args({200, 0})
    ->Args({1000, 0})
    ->Args({2000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_EndToEndHighestLosslessRate(benchmark::State& state)
{
    Rig& rig = GetRig();
    if (!rig.ready) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    int highest = 0;
    int firstLossy = 0;
    double lossAtFirstLossy = 0.0;
    for (auto _ : state) {
        for (const int rate : {100, 200, 500, 1000, 1500, 2000, 3000}) {
            const RunResult result = Run(rig, rate, std::chrono::seconds(1), false);
            if (result.received >= result.sent && result.sent > 0) {
                highest = rate;
                continue;
            }
            firstLossy = rate;
            lossAtFirstLossy = result.sent > 0 ? static_cast<double>(result.sent - result.received) / result.sent : 0;
            break;
        }
    }
    state.counters["highest_lossless_per_cycle"] = highest;
    state.counters["first_lossy_per_cycle"] = firstLossy;
    state.counters["lost_share_there"] = lossAtFirstLossy;
}
BENCHMARK(BM_EndToEndHighestLosslessRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Last: the keys stay held for the rest of the run.
BENCHMARK(BM_EndToEnd)
    ->Name("BM_EndToEndHeld")
    ->ArgNames({"per_cycle", "held"})
    ->Args({20, 1})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
