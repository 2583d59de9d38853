// Program-wide state shared by the model, the frame and the MIDI worker: the
// live route set, the known ports, the three values the worker reads
// atomically (internal tempo, global scale mask and root) and whether the
// window can be seen. Everything but the atomics is owned by the main thread;
// the worker sees routes and ports only through the snapshots published from
// them. (The other program-wide values live beside the unit that owns their
// type: settings, editor state, hashes, snapshots, queues.)
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "model/Route.h"

// The live route set (main thread).
extern std::vector<Route> g_routes;
// The known ports (main thread). Holds the on-screen keyboard input from
// static initialisation on; start-up replaces the list with "config.json"
// and the port scan.
extern std::vector<Port> g_ports;

inline constexpr std::uint16_t kDefaultInternalClockBpm = 120;
inline constexpr std::uint16_t kMinInternalClockBpm = 20;
inline constexpr std::uint16_t kMaxInternalClockBpm = 300;
inline constexpr std::uint16_t kAllPitchClassesMask = 0x0FFF;

// Internal clock tempo; written by the main thread (exchange, then wake the
// worker when it changed), read by the worker.
extern std::atomic<std::uint16_t> g_internalClockBpm;
// The global scale: 12 pitch-class bits and the root 0..11.
extern std::atomic<std::uint16_t> g_globalScalePitchMask;
extern std::atomic<std::uint8_t> g_globalScaleRoot;

// The main window is visible (written by Tavrin::SetWindowVisible; main
// thread). True until the host says otherwise.
extern bool g_windowVisible;

namespace ProgramState {
// Empty routes and ports (tests build the port list they need, so the
// on-screen keyboard port of static initialisation is not put back), 120 bpm,
// all twelve pitch classes, root 0, window visible.
void ResetForTesting();
}
