// Program-wide state shared by the model, the frame and the MIDI worker: the
// live route set, the known ports and the three values the worker reads
// atomically (internal tempo, global scale mask and root). Everything but the
// atomics is owned by the main thread; the worker sees routes and ports only
// through the snapshots published from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "model/Route.h"

// The live route set (main thread).
extern std::vector<Route> g_routes;
// The known ports (main thread). Start-up puts the on-screen keyboard input
// in it before anything reads it.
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

namespace ProgramState {
// Back to the start-of-process values (empty routes and ports, 120 bpm, all
// twelve pitch classes, root 0).
void ResetForTesting();
}
