#pragma once

// Lua modifier scripts: one sandboxed Lua state per script, cached per thread
// and per modifier, the callbacks onNoteOn, onCC and onAftertouch, the
// built-in note helpers, the 32 macro values that remote-control controllers
// set, and the test run of the script editor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Route;

namespace Tavrin {

inline constexpr std::size_t kLuaScriptMaxBytes = 32768;
inline constexpr std::size_t kLuaStateMaxBytes = 1048576;
// Lua instructions per run of the chunk or per callback call; the same number
// bounds the function calls (C functions included) of one run.
inline constexpr int kLuaInstructionLimit = 10000;
// A run may also not take longer than this on the clock: the instruction
// limit does not see time spent inside library functions (utf8.len over a
// long string, say), and a callback runs on the MIDI path.
inline constexpr std::uint64_t kLuaRunTimeLimitNs = 50'000'000;
inline constexpr std::size_t kLuaMacroCount = 32;

// What the editor's test run of a script produced on its fixed samples.
// Channels are 1-based here.
struct LuaModifierTestResult
{
    std::uint8_t noteOnNote = 60;
    double noteOnVelocity = 64.0;
    std::uint8_t noteOnChannel = 1;
    std::uint8_t ccNumber = 74;
    double ccValue = 64.0;
    std::uint8_t ccChannel = 1;
    std::uint8_t aftertouchNote = 60;
    double aftertouchPressure = 64.0;
    std::uint8_t aftertouchChannel = 4;
    bool noteOnDropped = false;
    bool ccDropped = false;
    bool aftertouchDropped = false;
};

// Macro slot `index` (0..31) = value clamped to 0..127; other indexes and
// values that are not finite are ignored. Any thread.
void SetLuaMacroValue(unsigned long index, double value);
// The slot's value; 0 for an index of 32 or more. Any thread.
double GetLuaMacroValue(unsigned long index);

// Why a script let an event pass unchanged without deciding so itself.
enum class LuaScriptFailure : std::uint8_t
{
    None,
    LoadFailed,       // the script does not load (or defines no callback)
    InstructionLimit, // stopped at its instruction limit
    MemoryLimit,      // stopped at its memory ceiling
    TimeLimit,        // stopped at its time limit
    RuntimeError,     // its callback raised an error
    InvalidResult,    // its callback returned values that are neither numbers nor nil
};

struct LuaScriptFailureReport
{
    LuaScriptFailure cause = LuaScriptFailure::None;
    const char* callback = nullptr; // "onNoteOn", "onCC" or "onAftertouch"; null for a load failure
    std::string detail;             // the script's error text, where there is one
};

// What a report says of the script, in the words of the log: "exceeded its
// instruction limit", "failed: <error>", and so on.
std::string DescribeLuaScriptFailure(const LuaScriptFailureReport& report);

// Runs the script of modifier `key` on one event in this thread's cached
// state (rebuilt when the text changes). Only an explicit false drops the
// event; every failure keeps it unchanged. channel is 0-based (0..15).
// Given `failure`, the first failure of each kind that the script (this text
// of it, in this thread's state) meets is described there, once: the MIDI
// path tells the user once, not at every message.
bool ApplyLuaModifier(std::uint64_t key, const std::string& script, unsigned long inputOrder, bool isNoteOn,
                      std::uint8_t* controllerNumber, double* controllerValue, double& value, std::uint8_t& note,
                      std::uint8_t& channel, double* aftertouchValue, LuaScriptFailureReport* failure = nullptr);

// Periodic work of a thread that runs scripts (the worker when it picks up a
// new route snapshot, the main thread when it publishes one): closes this
// thread's script states whose modifier is no longer a Lua modifier of any
// chain of `routes`. Each state holds up to a megabyte, and every preset
// loaded with fresh ids would otherwise add its own for good. Returns how many
// were closed. Never call it on the MIDI path.
std::size_t ReleaseUnusedLuaScriptStates(const std::vector<Route>& routes);

// Loads the script in a fresh state and runs each defined callback once on
// fixed samples: onNoteOn(60, 64, 1, 1), onCC(74, 64, 4, 1),
// onAftertouch(60, 64, 4, 1). False with a readable reason in `error` when
// the script does not load, a callback fails or returns values of the wrong
// kind.
bool TestLuaModifier(const std::string& script, LuaModifierTestResult& result, std::string& error);

// Test hooks: macro values back to 0 and this thread's script cache emptied.
void ResetLuaForTesting();
// Test hook: the clock of the run time limit (monotonic nanoseconds); null
// restores the steady clock. ResetLuaForTesting restores it too.
using LuaClockFunction = std::uint64_t (*)();
void SetLuaClockForTesting(LuaClockFunction clock);
std::size_t GetLuaScriptCacheSizeForTesting();

} // namespace Tavrin
