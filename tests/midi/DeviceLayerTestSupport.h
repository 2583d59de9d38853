// A fixture for the device layer: fresh MIDI services, engine queue, program
// state, settings and log for every test, with helpers to read back what the
// layer logged and queued, and to find ports and endpoints.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/Log.h"
#include "app/ProgramState.h"
#include "engine/BackendWorker.h"
#include "midi/MidiInput.h"
#include "midi/MidiLoopback.h"
#include "midi/MidiOutput.h"
#include "midi/MidiServices.h"
#include "midi/MidiServicesDevices.h"
#include "midi/MidiSession.h"
#include "midi/MidiTime.h"
#include "midi/StringHash.h"
#include "model/Settings.h"
#include "support/TempAppData.h"

namespace DeviceTest
{

// Atomic, so that a test can move the time while another thread reads it through the function
// below; inline, so that test files including this header share one value.
inline std::atomic<std::int64_t> g_fakeSteadyNs{0};
inline std::atomic<std::uint64_t> g_fakeHostTicks{0};

// A plain function reading a global, because UseFakeClocks installs the clock by the function's
// address and has no place for captured state.
inline std::int64_t FakeSteady()
{
    return g_fakeSteadyNs.load();
}

inline std::uint64_t FakeHost()
{
    return g_fakeHostTicks.load();
}

// Lists received by a handler on the service thread.
struct ListRecorder
{
    // Guards `packets` and `lists`. A test may also lock it and wait on `changed` with a condition
    // of its own, as Flush does when it looks for one particular word.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MidiServices::CapturedPacket> packets;
    // Take leaves this count alone, so it keeps growing while `packets` is emptied.
    std::size_t lists = 0; // deliveries so far

    // The handler keeps a bare pointer to this recorder, so the recorder must stay in place and
    // outlive every delivery made through it.
    MidiServices::ReceiveHandler Handler()
    {
        return [this](const MidiServices::EventList& list, void*) {
            // The list is unpacked before the lock is taken, so a waiting test is held up only for
            // the append.
            const auto received = MidiServices::EventListPackets(&list);
            std::lock_guard lock(mutex);
            ++lists;
            packets.insert(packets.end(), received.begin(), received.end());
            changed.notify_all();
        };
    }

    // Bounded guard for deliveries made by other threads (the worker).
    bool WaitForPackets(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // Counts the packets held now, not all that ever came: after a Take the count starts at 0
        // again, while without one a second single-packet message is awaited with 2. False after
        // 30 seconds.
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return packets.size() >= count; });
    }

    std::vector<MidiServices::CapturedPacket> Take()
    {
        std::lock_guard lock(mutex);
        // Swapping in an empty vector under the lock puts each packet into exactly one Take, even
        // while deliveries go on.
        return std::exchange(packets, {});
    }
};

class DeviceLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The worker stops before anything is reset, since it runs on its own thread and works
        // with the state cleared below.
        Midi::StopBackendWorker();
        Midi::ResetForTesting();
        MidiServices::ResetForTesting();
        BackendWorker::ResetForTesting();
        ProgramState::ResetForTesting();
        g_settings = Tavrin::Settings{};
        Tavrin::Logging::ResetForTesting();
        Midi::ResetTimeForTesting();
    }

    void TearDown() override
    {
        // The test's receivers are gone: a worker still running stops
        // without releasing to them what the outputs still sound.
        Midi::SetProcessedPacketStopRelease(nullptr);
        // Has to stay ahead of the resets, as in SetUp, and after the release handler is taken
        // away, because it is the stop that would call it.
        Midi::StopBackendWorker();
        Midi::ResetForTesting();
        MidiServices::ResetForTesting();
        BackendWorker::ResetForTesting();
        ProgramState::ResetForTesting();
        g_settings = Tavrin::Settings{};
        Tavrin::Logging::ResetForTesting();
        Midi::ResetTimeForTesting();
    }

    // Fake steady and host clocks (host time base 1/1 unless changed).
    static void UseFakeClocks(std::int64_t steadyNs, std::uint64_t hostTicks)
    {
        // The times are set before the clocks are installed, so the first reading already gives
        // the test's values and not those left by an earlier test.
        g_fakeSteadyNs = steadyNs;
        g_fakeHostTicks = hostTicks;
        Midi::SetSteadyClockForTesting(&FakeSteady);
        MidiServices::SetHostClockForTesting(&FakeHost);
    }

    // Polls every 10 ms, asking nothing of anyone meanwhile, until
    // `condition` holds; false after the bound.
    template <typename Condition>
    static bool Eventually(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        // Measured on the real clock, so the bound also runs out in a test that has frozen time
        // with UseFakeClocks.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        // The condition is tried before the deadline is looked at, so it runs at least once, even
        // with a bound of 0. It may do work of its own, such as a Synchronize, and a slow one can
        // overrun the bound.
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Empties the queue: a message counts for one call only, and a call whose result is dropped
    // clears what the set-up logged.
    static std::vector<PendingLogEntry> TakeLogs()
    {
        std::vector<PendingLogEntry> logs;
        PendingLogEntry entry;
        while (g_pendingLogEntries.TryDequeue(entry))
            logs.push_back(entry);
        return logs;
    }

    // The whole text must match, as must the level; CountLogsContaining takes a part of the text
    // at any level.
    static std::size_t CountLogs(const std::vector<PendingLogEntry>& logs, LogEntry::Level level,
                                 std::string_view message)
    {
        return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const PendingLogEntry& entry) {
            return entry.level == level && entry.message == message;
        }));
    }

    static std::size_t CountLogsContaining(const std::vector<PendingLogEntry>& logs, std::string_view part)
    {
        return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const PendingLogEntry& entry) {
            return entry.message.find(part) != std::string::npos;
        }));
    }

    // The commands queued for the worker (kind 0 only; wake-ups are skipped).
    static std::vector<BackendCommand> TakeCommands()
    {
        std::vector<BackendCommand> commands;
        BackendCommand command;
        // Commands of other kinds leave the queue here too, though they are not returned.
        while (g_backendCommands.TryDequeue(command)) {
            if (command.kind == kBackendCommandProcessPacket)
                commands.push_back(command);
        }
        return commands;
    }

    // Points at the entry in g_ports itself, so a test can set `enabled` through it; look the port
    // up again after the list changes. Null when no port has the id.
    static Port* FindPort(std::uint64_t id)
    {
        for (Port& port : g_ports) {
            if (port.uniqueId == id)
                return &port;
        }
        return nullptr;
    }

    static MidiServices::EndpointRef AddSource(const std::string& name, std::int32_t uniqueId = 0,
                                               const std::string& displayName = {})
    {
        MidiServices::EndpointRef ref = 0;
        // EXPECT and not ASSERT, which cannot be used in a function that returns a value: a
        // failure is recorded and the test goes on.
        EXPECT_EQ(MidiServices::AddDeviceSource({name, displayName, uniqueId}, &ref), MidiServices::kNoError);
        return ref;
    }

    static MidiServices::EndpointRef AddDestination(const std::string& name, std::int32_t uniqueId = 0,
                                                    MidiServices::ReceiveHandler handler = {})
    {
        MidiServices::EndpointRef ref = 0;
        EXPECT_EQ(MidiServices::AddDeviceDestination({name, {}, uniqueId}, std::move(handler), &ref),
                  MidiServices::kNoError);
        return ref;
    }

    // Must build the same text as the device layer does, or FindPort and the routes miss the port:
    // unique id 1 gives the hash of "coremidi:source:1:0:1".
    static std::uint64_t SourcePortId(std::int32_t uniqueId)
    {
        return StringHash64("coremidi:source:" + std::to_string(uniqueId) + ":0:1");
    }

    // The last number is the direction, 2 here against 1 for a source: unique id 2 gives
    // "coremidi:destination:2:0:2".
    static std::uint64_t DestinationPortId(std::int32_t uniqueId)
    {
        return StringHash64("coremidi:destination:" + std::to_string(uniqueId) + ":0:2");
    }

    // The port id of loopback slot k in the given direction.
    static std::uint64_t LoopbackPortId(int slot, std::uint8_t direction)
    {
        // to_string takes the direction as an int, so 2 adds the digit "2" and not a character of
        // that code.
        return StringHash64(Midi::MakeLoopbackEndpointId(slot) + ":0:" + std::to_string(direction));
    }

    // A system endpoint by its name (sources or destinations); 0 when none.
    static MidiServices::EndpointRef FindEndpointNamed(const std::string& name, bool source)
    {
        const std::size_t n = source ? MidiServices::GetNumberOfSources() : MidiServices::GetNumberOfDestinations();
        for (std::size_t i = 0; i < n; ++i) {
            const auto ref = source ? MidiServices::GetSource(i) : MidiServices::GetDestination(i);
            std::string value;
            // An endpoint whose name cannot be read is passed over; among several of the same name
            // the first is returned.
            if (MidiServices::GetStringProperty(ref, MidiServices::Property::Name, &value) == MidiServices::kNoError &&
                value == name)
                return ref;
        }
        return 0;
    }

    // The buffer goes to the caller, who keeps it in a variable while the services read what its
    // List() gives.
    static MidiServices::EventListBuffer OneList(std::uint64_t time, std::vector<std::uint32_t> words)
    {
        MidiServices::EventListBuffer buffer;
        EXPECT_TRUE(buffer.Add(time, words));
        return buffer;
    }

    // As a member it is made before SetUp and goes after TearDown, so it is there during both
    // rounds of resets.
    TavrinTest::TempAppData m_appData;
};

} // namespace DeviceTest
