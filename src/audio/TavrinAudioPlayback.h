// Piano playback of the monitored notes and pedals.
//
// The main thread's tick asks for playback to start or stop; a control thread
// of this unit opens and closes the audio output, the synthesiser and the
// sound font outside any lock the tick could wait on. Notes and pedals arrive
// through a lock-free queue of time-stamped events that the audio device's
// render callback consumes with sample-frame timing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tavrin {

// One playback event. status: 0-127 a note number; a pedal controller number
// with bit 7 set (0x80 | 64, 66 or 67); 0xFF release everything. value: the
// velocity (0 = note off) or the pedal value 0-127. sourceId identifies the
// source of a pedal (0 for notes).
struct TimedNote {
    double timeMs = 0.0; // steady-clock milliseconds, the MIDI engine's clock
    std::uint8_t status = 0;
    std::uint8_t value = 0;
    std::uint8_t channel = 0;
    std::uint64_t sourceId = 0;
};

namespace AudioPlayback {

// Playback states reported by GetState.
inline constexpr int kStateStopped = 0;
inline constexpr int kStateStarting = 1;
inline constexpr int kStateRunning = 2;
inline constexpr int kStateFailed = 3;

// Asks for playback with these settings. Cheap and idempotent: an equal
// request does nothing, a changed one (re)starts the device. `driver` is an
// SDL audio driver name ("" = system default), `device` an id from
// EnumerateOutputDrivers ("" = the driver's default device).
void RequestStart(std::string_view driver, std::string_view device, std::uint32_t bufferSize, bool exclusive);
// Asks for no playback; does nothing while no playback is requested.
void RequestStop();
// 0 stopped, 1 starting, 2 running, 3 failed.
int GetState();
// Number of successful device starts so far. A change means a new
// synthesiser that knows nothing of held notes and pedals.
std::uint64_t GetStartCount();
// Stops everything and joins the control thread. A later RequestStart
// starts a new control thread.
void Shutdown();
// Closes device, audio subsystem and synthesiser and empties the queue.
// Control thread and Shutdown only.
void StopDevice();

// Queueing calls (any thread; never block, never allocate). Each returns
// false, queueing nothing, when its arguments are out of range, no device is
// running, or the queue is full.
bool QueueNote(double timeMs, std::uint8_t note, std::uint8_t velocity, std::uint8_t channel);
bool QueuePedal(double timeMs, std::uint8_t channel, std::uint8_t controller, std::uint8_t value,
                std::uint64_t sourceId);
bool QueueReleaseAllNotes(double timeMs);

// ---- Output drivers and devices --------------------------------------------

struct OutputDevice {
    std::string id; // empty = the driver's default device
    std::string name;
    bool isDefault = false;
    bool supportsExclusive = false; // never on this platform
};

struct OutputDriver {
    std::string id; // SDL driver name; empty = the system default
    std::string name;
    std::vector<OutputDevice> devices; // the first entry is the default device
};

// The choosable drivers: "System Default" first, then each SDL driver that
// opens here (the "dummy" and "disk" drivers are accepted by RequestStart but
// never listed). Safe on any thread; never disturbs a running device.
std::vector<OutputDriver> EnumerateOutputDrivers();

// Test support: shuts playback down, forgets every test hook and counter.
void ResetForTesting();

} // namespace AudioPlayback
} // namespace Tavrin
