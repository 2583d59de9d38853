// Latency the program adds to MIDI that passes through it over JACK, counted in
// JACK cycles: a JACK client writes a note at some frame of a cycle into a
// device source, a route (with a transpose) carries it through the backend
// worker, and another JACK client reads it from a device destination. The
// aim is one cycle: the message leaves in the cycle after the one it arrived
// in, at the same frame offset. Runs its own jackd (dummy driver, 48 kHz,
// 256 frames a period); skipped when jackd is not installed.
//
// Counters: cycles_mean / cycles_max (latency in periods), next_cycle (the
// share of messages that left in the very next cycle).
//
// Two more measure the output side alone, sending from a client of the MIDI
// services straight to the device destination: BM_JackTimedSpacing sends two
// messages 10 ms apart (480 frames) and counts how far the frames between
// them stray from that (error_mean / error_max in frames), and
// BM_JackLiveBehindScheduled queues a message 10 ms ahead and then a live one
// and counts how long the live one takes to arrive (live_cycles_mean /
// live_cycles_max in periods: about one, never the 10 ms of the other).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/JackBridge.h"
#include "midi/MidiInput.h"
#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiSession.h"
#include "midi/StringHash.h"
#include "model/Modifier.h"
#include "model/Route.h"
#include "model/Settings.h"

// The test server and client are the midi tests' own.
#include "common/JackRigs.h"
#include "support/JackTestServer.h"

namespace
{

constexpr unsigned kPeriod = 256;

struct Rig
{
    JackTest::TestServer server;
    JackTest::TestClient keys;
    JackTest::TestClient synth;
    MidiServices::ClientRef client = 0;
    MidiServices::PortRef output = 0;
    MidiServices::EndpointRef synthIn = 0;
    bool ready = false;
    std::string error;

    // Sends one message at a host time (0: at once) to the synth's input.
    void SendToSynth(std::uint64_t time, std::uint32_t word)
    {
        MidiServices::EventListBuffer list;
        const std::uint32_t words[1] = {word};
        list.Add(time, words);
        MidiServices::SendEventList(output, synthIn, list.List());
    }

    Rig()
    {
        if (JackTest::FindJackd().empty())
        {
            error = "jackd is not installed";
            return;
        }
        if (!server.Start(48000, kPeriod))
        {
            error = server.Error();
            return;
        }
        if (!Midi::Jack::Start({server.Name(), "Tavrin"}) || !keys.Open(server.Name(), "keys") ||
            !synth.Open(server.Name(), "synth") || !Midi::Jack::Synchronize() || Midi::Init() != 0)
        {
            error = "could not set up the JACK bridge";
            return;
        }
        const auto sourceId = StringHash64("coremidi:source:" +
                                           std::to_string(Midi::Jack::MakeDeviceUniqueId("keys:out")) + ":0:1");
        const auto destinationId = StringHash64(
            "coremidi:destination:" + std::to_string(Midi::Jack::MakeDeviceUniqueId("synth:in")) + ":0:2");
        Midi::RefreshPorts();
        Midi::StartBackendWorker();
        for (Port& port : g_ports)
            if (port.uniqueId == sourceId || port.uniqueId == destinationId)
                port.enabled = true;
        UpdateBackendPortSnapshot();
        Midi::UpdateConnections();

        Route route;
        route.inputs = {sourceId};
        route.outputs = {destinationId};
        Tavrin::Modifier transpose;
        transpose.type = Tavrin::ModifierType::Transpose;
        transpose.transpose = 12;
        route.modifiers = {transpose};
        g_routes = {route};
        UpdateBackendRouteSnapshot(1);
        if (!Midi::Jack::Synchronize())
        {
            error = "the bridge did not answer";
            return;
        }
        // The first message opens the bridge's port to the synth.
        keys.Send({0x90, 60, 1});
        keys.Send({0x80, 60, 0});
        ready = synth.WaitForReceived(2);
        if (!ready)
        {
            error = "the warm-up note did not arrive";
            return;
        }
        for (std::size_t i = 0; i < MidiServices::GetNumberOfDestinations(); ++i)
        {
            std::string name;
            const auto endpoint = MidiServices::GetDestination(i);
            if (MidiServices::GetStringProperty(endpoint, MidiServices::Property::Name, &name) ==
                    MidiServices::kNoError &&
                name == "synth:in")
                synthIn = endpoint;
        }
        ready = synthIn != 0 && MidiServices::CreateClient("Bench", {}, &client) == MidiServices::kNoError &&
                MidiServices::CreateOutputPort(client, "Out", &output) == MidiServices::kNoError;
        if (!ready)
            error = "could not reach the synth's input";
    }

    ~Rig()
    {
        Midi::StopBackendWorker();
        Midi::Shutdown();
        Midi::Jack::Stop();
        keys.Close();
        synth.Close();
        server.Stop();
    }
};

Rig& SharedRig();

void BM_JackPassThroughCycles(benchmark::State& state)
{
    Rig* rig = &SharedRig();
    if (!rig->ready)
    {
        state.SkipWithError(rig->error.c_str());
        return;
    }
    std::size_t sent = rig->keys.Sent().size();
    std::size_t received = rig->synth.Received().size();
    double total = 0;
    double worst = 0;
    std::int64_t nextCycle = 0;
    std::int64_t count = 0;
    std::uint32_t offset = 0;
    for (auto _ : state)
    {
        offset = (offset + 37) % kPeriod;
        // Note on and note off of one key in turn, so every off has its on.
        const std::uint8_t note = static_cast<std::uint8_t>(40 + (count / 2) % 40);
        rig->keys.Send({static_cast<std::uint8_t>(count % 2 == 0 ? 0x90 : 0x80), note, 64}, offset);
        if (!rig->keys.WaitForSent(sent + 1) || !rig->synth.WaitForReceived(received + 1))
        {
            static std::string message;
            message = "message " + std::to_string(count) + " was lost";
            state.SkipWithError(message.c_str());
            return;
        }
        const auto out = rig->keys.Sent()[sent];
        const auto in = rig->synth.Received()[received];
        ++sent;
        ++received;
        const double cycles = static_cast<double>(in.frame - out.frame) / kPeriod;
        total += cycles;
        worst = std::max(worst, cycles);
        nextCycle += (in.frame / kPeriod == out.frame / kPeriod + 1) ? 1 : 0;
        ++count;
    }
    if (count > 0)
    {
        state.counters["cycles_mean"] = total / static_cast<double>(count);
        state.counters["cycles_max"] = worst;
        state.counters["next_cycle"] = static_cast<double>(nextCycle) / static_cast<double>(count);
    }
}
BENCHMARK(BM_JackPassThroughCycles)
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->Teardown(JackRigs::ReleaseAfter<benchmark::State>);

// The rig runs the bridge, the services and the worker in this process:
// each benchmark ends it (ReleaseAfter), so none of it runs under the
// benchmarks after it.
Rig& SharedRig()
{
    return JackRigs::Use<Rig>("pass-through", [] { return std::make_unique<Rig>(); });
}

void BM_JackTimedSpacing(benchmark::State& state)
{
    Rig& rig = SharedRig();
    if (!rig.ready)
    {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    constexpr double kExpectedFrames = 480; // 10 ms at 48 kHz
    std::size_t received = rig.synth.Received().size();
    double total = 0;
    double worst = 0;
    std::int64_t count = 0;
    for (auto _ : state)
    {
        const std::uint64_t start = MidiServices::GetHostTime() + 20'000'000ull;
        rig.SendToSynth(start, 0x20904064);
        rig.SendToSynth(start + 10'000'000ull, 0x20804000);
        if (!rig.synth.WaitForReceived(received + 2))
        {
            state.SkipWithError("a timed message was lost");
            return;
        }
        const auto messages = rig.synth.Received();
        const double error = std::abs(static_cast<double>(messages[received + 1].frame - messages[received].frame) -
                                      kExpectedFrames);
        received += 2;
        total += error;
        worst = std::max(worst, error);
        ++count;
    }
    if (count > 0)
    {
        state.counters["error_mean"] = total / static_cast<double>(count);
        state.counters["error_max"] = worst;
    }
}
BENCHMARK(BM_JackTimedSpacing)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->Teardown(JackRigs::ReleaseAfter<benchmark::State>);

void BM_JackLiveBehindScheduled(benchmark::State& state)
{
    Rig& rig = SharedRig();
    if (!rig.ready)
    {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    std::size_t received = rig.synth.Received().size();
    double total = 0;
    double worst = 0;
    std::int64_t count = 0;
    for (auto _ : state)
    {
        rig.SendToSynth(MidiServices::GetHostTime() + 10'000'000ull, 0x20904064); // an arpeggiator's next step
        const jack_nframes_t sentAt = jack_frame_time(rig.synth.Client());
        rig.SendToSynth(MidiServices::GetHostTime(), 0x20903C64); // a live note
        if (!rig.synth.WaitForReceived(received + 2))
        {
            state.SkipWithError("a message was lost");
            return;
        }
        const auto messages = rig.synth.Received();
        const auto& live = messages[received].bytes[1] == 60 ? messages[received] : messages[received + 1];
        const double cycles = static_cast<double>(static_cast<std::int64_t>(live.frame) - sentAt) / kPeriod;
        received += 2;
        total += cycles;
        worst = std::max(worst, cycles);
        ++count;
        rig.SendToSynth(0, 0x20803C00);
        rig.SendToSynth(0, 0x20804000);
        if (!rig.synth.WaitForReceived(received + 2))
        {
            state.SkipWithError("a note-off was lost");
            return;
        }
        received += 2;
    }
    if (count > 0)
    {
        state.counters["live_cycles_mean"] = total / static_cast<double>(count);
        state.counters["live_cycles_max"] = worst;
    }
}
BENCHMARK(BM_JackLiveBehindScheduled)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->Teardown(JackRigs::ReleaseAfter<benchmark::State>);

} // namespace
