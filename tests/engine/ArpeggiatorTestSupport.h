// Fixture of the arpeggiator runtime and route clock tests: the engine
// fixture plus a host clock that follows the fake steady clock (so a MIDI time
// stamp is the steady time in nanoseconds), a route with one arpeggiator, and
// helpers to receive notes, run worker passes and read what was sent.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/ArpeggiatorRuntime.h"
#include "engine/ArpeggiatorSteps.h"
#include "engine/RouteClock.h"
#include "midi/MidiServicesDevices.h"

namespace ArpTest
{

using namespace EngineTest;

inline constexpr std::uint64_t kRouteId = 77;
inline constexpr std::uint64_t kArpId = 9001;
inline constexpr std::uint64_t kClockIn = 103;
inline constexpr std::uint64_t kClockSource = 0xC0C0;

inline std::uint64_t FakeHostClock()
{
    return static_cast<std::uint64_t>(FakeNowNs());
}

inline double NowMs()
{
    return static_cast<double>(FakeNowNs()) / 1e6;
}

inline void SetNowMs(double ms)
{
    FakeNowNs() = std::llround(ms * 1e6);
}

// The time stamp of a steady time, as the host clock above makes it.
inline std::uint64_t Stamp(double ms)
{
    return static_cast<std::uint64_t>(std::llround(ms * 1e6));
}

// Plain arpeggiator settings: 1/16, up, `steps` steps, no pitch offsets.
inline Tavrin::ArpeggiatorSettings PlainSettings(std::uint32_t steps = 4)
{
    Tavrin::ArpeggiatorSettings settings;
    settings.stepCount = steps;
    settings.stepOffsets.assign(steps, 0);
    settings.EnsureStepStorage(steps);
    return settings;
}

inline Tavrin::Processor Arp(std::uint64_t id, std::uint64_t sourcePort,
                             Tavrin::ArpeggiatorSettings settings = PlainSettings())
{
    Tavrin::Processor processor;
    processor.uniqueId = id;
    processor.sourcePortId = sourcePort;
    processor.settings = std::move(settings);
    return processor;
}

// One sent note with its time stamp in ms.
struct TimedNote
{
    bool on;
    int note;
    std::uint64_t outputId;
    double ms;
};

inline std::vector<TimedNote> SentTimedNotes()
{
    std::vector<TimedNote> notes;
    for (const Sent& sent : SentPackets()) {
        if (!sent.packet.IsNoteMessage())
            continue;
        notes.push_back({sent.packet.StartsNote(), sent.packet.Note(), sent.outputId,
                         static_cast<double>(sent.timestamp) / 1e6});
    }
    return notes;
}

class ArpeggiatorFixture : public EngineFixture
{
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        MidiServices::SetHostClockForTesting(&FakeHostClock);
        // A whole number of 125 ms steps (120 bpm, 1/16): on the grid.
        SetNowMs(1'000'000.0);
        PublishPorts({InputPort(kInA, kSourceA), InputPort(kInB, kSourceB), InputPort(kClockIn, kClockSource),
                      OutputPort(kOut1), OutputPort(kOut2), OutputPort(kOut3)});
    }

    void TearDown() override
    {
        MidiServices::SetHostClockForTesting(nullptr);
        EngineFixture::TearDown();
    }

    // A route from input A to the given outputs with the given processors.
    static Route ArpRoute(std::vector<Tavrin::Processor> processors, std::vector<std::uint64_t> outputs = {kOut1})
    {
        Route route = MakeRoute(kRouteId, {kInA, kInB}, std::move(outputs));
        route.processors = std::move(processors);
        return route;
    }

    static void Publish(const Route& route) { PublishRoutes({route}); }

    static RouteEntry& Entry() { return GetRouteEntry(kRouteId); }

    // One arpeggiator pass of the worker at the current fake time.
    static double Service()
    {
        const BackendRouteSnapshot routes = LoadBackendRouteSnapshot();
        return Midi::ServiceArpeggiators(*routes, NowMs(), &RecordCallbackSend);
    }

    // Passes at every wake-up the worker would choose, up to `untilMs`.
    static void RunUntil(double untilMs)
    {
        for (int guard = 0; guard < 100000; ++guard) {
            const double wake = Service();
            const double next = std::max(wake, NowMs() + 1.0);
            if (!(next <= untilMs))
                break;
            SetNowMs(next);
        }
        SetNowMs(untilMs);
        Service();
    }

    static void NoteOn(int note, double velocity = 100.0, std::uint64_t source = kSourceA, std::uint8_t channel = 0)
    {
        Receive(Note(true, static_cast<std::uint8_t>(note), velocity, channel), source);
    }

    static void NoteOff(int note, std::uint64_t source = kSourceA, std::uint8_t channel = 0)
    {
        Receive(Note(false, static_cast<std::uint8_t>(note), 0.0, channel), source);
    }

    static void Clock(std::uint8_t status)
    {
        Receive(Bytes({status}), kClockSource);
    }
};

} // namespace ArpTest
