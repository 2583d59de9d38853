/*
 * Runs Lua scripts that rewrite or drop MIDI notes, controllers and aftertouch. ApplyLuaModifier
 * finds or compiles the script in a cache owned by the calling thread, picks the callback for the
 * event, runs it through CallCallback and writes the accepted results back. Each script has its
 * own Lua state, whose allocator and debug hook share a LuaScriptState to enforce the memory,
 * instruction and time limits. BeginRun and EndRun must enclose script code for the hook to count
 * it. A failed script leaves the event unchanged, and each kind of failure is reported once per
 * compiled script.
 */
#include "engine/TavrinLua.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>

#include "app/Utf8Text.h"
#include "engine/LuaSandbox.h"
#include "engine/LuaShim.h"
#include "model/Route.h"
#include "ui/NoteNames.h"

namespace Tavrin {

namespace {

// Shared by all threads' scripts. Relaxed access is enough because each value stands alone and
// orders no other data.
std::array<std::atomic<double>, kLuaMacroCount> g_macroValues{};

constexpr const char* kInstructionLimitMessage = "modifier instruction limit exceeded";
constexpr const char* kMemoryLimitMessage = "modifier memory limit exceeded";
constexpr const char* kTimeLimitMessage = "modifier time limit exceeded";

// The clock is read on every 16th call and every 100th instruction: cheap
// enough for the MIDI path, and often enough that no stretch of calls or
// instructions between two readings can take long. While the state holds a
// long string, a single instruction can (a comparison of two such strings
// takes up to milliseconds), and the clock is read after every instruction.
constexpr int kCallsPerClockCheck = 16;
constexpr int kInstructionsPerClockCheck = 100;
// As long as the stride stays the same during a run, the count then lands exactly on the limit
// instead of stepping over it.
static_assert(kLuaInstructionLimit % kInstructionsPerClockCheck == 0);

std::uint64_t SteadyClockNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Replaceable so that tests can control time. Readings are compared with a deadline taken from the
// same clock, so a swap in the middle of a run would mix two time bases.
std::atomic<LuaClockFunction> g_luaClock{&SteadyClockNs};

// One compiled script in its own Lua state.
struct LuaScriptState
{
    // Bytes the allocator has handed out and not yet taken back, compared with the ceiling before
    // a block may grow.
    std::size_t allocatedBytes = 0;
    // Still null while the state is being created, although the allocator is already being called
    // then.
    lua_State* L = nullptr;
    // The text this state was built from, kept even when loading fails: ApplyLuaModifier compares
    // it to notice an edit, and so does not compile a broken script again for each event.
    std::string script;
    std::string error;
    bool hasOnNoteOn = false;
    bool hasOnCC = false;
    bool hasOnAftertouch = false;
    bool ready = false;

    // Sandbox bookkeeping of the run in progress.
    bool running = false;
    // Stays set until the run ends. The memory and time flags beside it only tell which limit was
    // the cause; with neither set, it was the instruction or call count.
    bool limitTripped = false;
    bool memoryTripped = false;
    int calls = 0;
    int instructions = 0;
    // The number of instructions one count event stands for. It has to match the count given to
    // lua_sethook, or the total would be wrong.
    int instructionsPerHook = kInstructionsPerClockCheck;
    bool timeTripped = false;
    std::uint64_t runDeadlineNs = 0;
    // Not reset between runs, because strings kept in the script's globals outlive the run that
    // made them.
    LuaLongStrings longStrings;
    // Why the last run failed, and the failures already reported (one bit
    // per LuaScriptFailure).
    LuaScriptFailure lastRunFailure = LuaScriptFailure::None;
    // Lives and goes with the compiled script, so an edited script can report its failures afresh.
    std::uint32_t reportedFailures = 0;

    LuaScriptState() = default;
    // Copying is ruled out because Lua holds this object's address as its allocator's user data.
    LuaScriptState(const LuaScriptState&) = delete;
    LuaScriptState& operator=(const LuaScriptState&) = delete;
    // Closing the state calls the allocator for every block left, which still uses the byte count
    // and the long-string record; both members outlive the destructor's body.
    ~LuaScriptState()
    {
        if (L != nullptr)
            lua_close(L);
    }

    bool Load(const std::string& text);
    void BeginRun();
    void EndRun();
};

// The allocator's user data is the LuaScriptState itself, so hooks can get back to it from the Lua
// state without a global table.
LuaScriptState* StateOf(lua_State* L)
{
    void* userData = nullptr;
    lua_getallocf(L, &userData);
    return static_cast<LuaScriptState*>(userData);
}

void SandboxHook(lua_State* L, lua_Debug* ar);

// Once a limit has tripped, every instruction and every call raises the error
// again, so no pcall inside the script can swallow it and carry on.
void TripLimit(LuaScriptState& state)
{
    state.limitTripped = true;
    // The stride field is left alone here, because nothing is counted any more once the limit has
    // tripped.
    lua_sethook(state.L, SandboxHook, LUA_MASKCOUNT | LUA_MASKCALL, 1);
}

void SetInstructionsPerHook(LuaScriptState& state, int count)
{
    state.instructionsPerHook = count;
    lua_sethook(state.L, SandboxHook, LUA_MASKCOUNT | LUA_MASKCALL, count);
}

bool PastDeadline(const LuaScriptState& state)
{
    return g_luaClock.load(std::memory_order_relaxed)() > state.runDeadlineNs;
}

// Called by Lua for count events and for calls. It returns while the run is within its limits;
// otherwise it trips the sticky limit and raises the error. When the allocator has already tripped
// the limit, it goes straight to the error.
void SandboxHook(lua_State* L, lua_Debug* ar)
{
    LuaScriptState& state = *StateOf(L);
    if (!state.limitTripped)
    {
        if (ar->event == LUA_HOOKCOUNT)
        {
            // One event stands for the whole stride: with 100 instructions per event, the third
            // event brings the total to 300.
            state.instructions += state.instructionsPerHook;
            if (state.instructions < kLuaInstructionLimit)
            {
                if (!PastDeadline(state))
                {
                    // The stride follows the strings: it goes back to the coarse one once the last
                    // long string has been released.
                    const int wanted = state.longStrings.Any() ? 1 : kInstructionsPerClockCheck;
                    if (wanted != state.instructionsPerHook)
                        SetInstructionsPerHook(state, wanted);
                    return;
                }
                state.timeTripped = true;
            }
        }
        else if (++state.calls <= kLuaInstructionLimit)
        {
            // Calls 1 to 15 pass without a clock reading and call 16 takes one. Calls have their
            // own counter with the same maximum as instructions, and exceeding it gives the
            // instruction-limit message.
            if (state.calls % kCallsPerClockCheck != 0 || !PastDeadline(state))
                return;
            state.timeTripped = true;
        }
        TripLimit(state);
    }
    // luaL_error does not return; it unwinds to the nearest protected call. Memory is tested
    // first, then time, so the message names the limit that tripped.
    luaL_error(L, state.memoryTripped ? kMemoryLimitMessage
                  : state.timeTripped ? kTimeLimitMessage
                                      : kInstructionLimitMessage);
}

// Keeps one state under the memory ceiling. A refused request during a run
// also trips the sticky limit: each refusal costs Lua a full collection, and
// a script retrying under pcall could otherwise spend seconds on them.
void* SandboxAllocator(void* userData, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& state = *static_cast<LuaScriptState*>(userData);
    // For a new block oldSize carries an object kind rather than a size, so it must not enter the
    // byte count.
    const std::size_t previous = block != nullptr ? oldSize : 0;
    // Long strings are told apart by address; a pointer is not looked at
    // again once free or realloc has taken it.
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(block);
    if (newSize == 0)
    {
        std::free(block);
        // Capped at the current total, so the unsigned counter cannot wrap below zero.
        state.allocatedBytes -= std::min(previous, state.allocatedBytes);
        state.longStrings.NoteRelease(address, previous);
        return nullptr;
    }
    if (newSize > previous)
    {
        const std::size_t room =
            state.allocatedBytes < kLuaStateMaxBytes ? kLuaStateMaxBytes - state.allocatedBytes : 0;
        // Only the growth needs room: going from 100 to 160 bytes asks for 60. Shrinking skips
        // this check and works even at the ceiling.
        if (newSize - previous > room)
        {
            // An allocator must not raise a Lua error, so it only arms the hook, and the next
            // instruction or call raises it. Outside a run the refusal is a plain allocation
            // failure.
            if (state.running && state.L != nullptr && !state.limitTripped)
            {
                state.memoryTripped = true;
                TripLimit(state);
            }
            return nullptr;
        }
    }
    // With a null block this acts as malloc. If it fails, the old block stays valid and the byte
    // count has not been touched yet.
    void* resized = std::realloc(block, newSize);
    if (resized == nullptr)
        return nullptr;
    if (address != 0)
        state.longStrings.NoteRelease(address, previous);
    // For a new block Lua passes the kind of object in oldSize. From the
    // first long string on, the clock is read after every instruction (the
    // instructions already run in the current stretch go uncounted).
    else if (state.longStrings.NoteNewObject(reinterpret_cast<std::uintptr_t>(resized), static_cast<int>(oldSize),
                                             newSize) &&
             state.running && !state.limitTripped && state.instructionsPerHook != 1)
        SetInstructionsPerHook(state, 1);
    // Booked only after the allocation has succeeded, so the total matches the blocks Lua really
    // holds.
    if (newSize >= previous)
        state.allocatedBytes += newSize - previous;
    else
        state.allocatedBytes -= std::min(previous - newSize, state.allocatedBytes);
    return resized;
}

// Gives the run fresh counters, a new deadline and a new work budget. The hook is installed last,
// when the values it reads are in place.
void LuaScriptState::BeginRun()
{
    running = true;
    limitTripped = false;
    memoryTripped = false;
    timeTripped = false;
    calls = 0;
    instructions = 0;
    runDeadlineNs = g_luaClock.load(std::memory_order_relaxed)() + kLuaRunTimeLimitNs;
    ResetLuaWorkBudget(L);
    // Strings left over from earlier runs call for the fine stride from the first instruction on.
    SetInstructionsPerHook(*this, longStrings.Any() ? 1 : kInstructionsPerClockCheck);
}

// Takes the hook off, so that work between runs is not counted, and clears the flags. Callers that
// need the cause of a failure must read the flags before this.
void LuaScriptState::EndRun()
{
    lua_sethook(L, nullptr, 0, 0);
    running = false;
    limitTripped = false;
    memoryTripped = false;
    timeTripped = false;
    calls = 0;
    instructions = 0;
}

// The shared argument check of the note functions. luaL_argerror does not return, so callers get a
// value in 0..127 and can use it as a table index. A number with a fraction, such as 60.5, is
// refused by luaL_checkinteger.
lua_Integer CheckNote(lua_State* L)
{
    const lua_Integer note = luaL_checkinteger(L, 1);
    if (note < 0 || note > 127)
        luaL_argerror(L, 1, "MIDI note must be between 0 and 127");
    return note;
}

bool IsBlackPitchClass(lua_Integer pitchClass)
{
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}

int LuaIsBlackKey(lua_State* L)
{
    lua_pushboolean(L, IsBlackPitchClass(CheckNote(L) % 12));
    return 1;
}

int LuaIsWhiteKey(lua_State* L)
{
    lua_pushboolean(L, !IsBlackPitchClass(CheckNote(L) % 12));
    return 1;
}

int LuaToNoteString(lua_State* L)
{
    lua_pushstring(L, KeyboardNoteNames()[CheckNote(L)]);
    return 1;
}

int LuaPitchClass(lua_State* L)
{
    lua_pushinteger(L, CheckNote(L) % 12);
    return 1;
}

int LuaNoteOctave(lua_State* L)
{
    // Octaves start at -2: note 0 gives -2, note 60 gives 3 and note 127 gives 8.
    lua_pushinteger(L, CheckNote(L) / 12 - 2);
    return 1;
}

int LuaMidiNoteToFrequency(lua_State* L)
{
    const lua_Integer note = CheckNote(L);
    // Equal temperament around note 69 at 440 Hz; twelve notes lower, note 57 gives 220 Hz.
    lua_pushnumber(L, 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0));
    return 1;
}

int LuaMacro(lua_State* L)
{
    const lua_Integer index = luaL_checkinteger(L, 1);
    if (index < 1 || index > static_cast<lua_Integer>(kLuaMacroCount))
        luaL_argerror(L, 1, "macro index is out of range");
    // Scripts count macros from 1 and the array from 0, so macro(1) reads entry 0.
    lua_pushnumber(L, GetLuaMacroValue(static_cast<unsigned long>(index - 1)));
    return 1;
}

// Opens the allowed libraries and installs the built-ins; runs protected, so
// a failure here is an error result rather than a panic.
int OpenSandboxLibraries(lua_State* L)
{
    luaL_requiref(L, "_G", luaopen_base, 1);
    luaL_requiref(L, LUA_MATHLIBNAME, luaopen_math, 1);
    luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
    luaL_requiref(L, LUA_TABLIBNAME, luaopen_table, 1);
    luaL_requiref(L, LUA_UTF8LIBNAME, luaopen_utf8, 1);
    // Each luaL_requiref leaves its module on the stack as well as in a global; the copies are not
    // needed.
    lua_settop(L, 0);

    // These globals come with the base library, so they can only be removed after it has been
    // opened.
    for (const char* name : {"dofile", "loadfile", "load", "collectgarbage", "print"})
    {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }

    const std::pair<const char*, lua_CFunction> builtins[] = {
        {"isBlackKey", LuaIsBlackKey},   {"isWhiteKey", LuaIsWhiteKey},
        {"toNoteString", LuaToNoteString}, {"pitchClass", LuaPitchClass},
        {"noteOctave", LuaNoteOctave},   {"midiNoteToFrequency", LuaMidiNoteToFrequency},
        {"macro", LuaMacro},
    };
    for (const auto& [name, function] : builtins)
    {
        lua_pushcclosure(L, function, 0);
        lua_setglobal(L, name);
    }
    InstallLuaSandboxFunctions(L);
    return 0;
}

std::string ErrorText(lua_State* L, const char* fallback)
{
    // A script can raise any value, a table for instance; only a real string is used. Testing the
    // exact type also avoids converting a number in place, which could allocate outside a
    // protected call.
    if (lua_gettop(L) > 0 && lua_type(L, -1) == LUA_TSTRING)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        return std::string(text, length);
    }
    return fallback;
}

// Which callbacks the script defined; runs protected (looking a name up may
// allocate, and the state may sit at its memory ceiling).
int DetectCallbacks(lua_State* L)
{
    // A script may have given _G a metatable: look at its own fields only.
    lua_pushglobaltable(L);
    for (const char* name : {"onNoteOn", "onCC", "onAftertouch"})
    {
        // The name is replaced by the field's value and that by a boolean, so each turn adds one
        // entry above the globals table at index 1. The top three are returned in the order of the
        // names.
        lua_pushstring(L, name);
        lua_pushboolean(L, lua_rawget(L, 1) == LUA_TFUNCTION);
        lua_replace(L, -2);
    }
    return 3;
}

// Protected trampoline: argument 1 is the callback's name (light user data),
// then its four arguments. Looks the callback up without metamethods and
// calls it for three results.
int InvokeCallback(lua_State* L)
{
    // The stack goes from name and four arguments to function and four arguments: the function
    // found takes the name's place at index 1, and the globals table is popped. If the script has
    // since removed the callback, the call raises an ordinary runtime error.
    const char* name = static_cast<const char*>(lua_touserdata(L, 1));
    lua_pushglobaltable(L);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_replace(L, 1);
    lua_pop(L, 1);
    lua_call(L, 4, 3);
    return 3;
}

// Builds the state in stages: size checks, libraries, the script's top-level code, then the search
// for callbacks. Any failure leaves `ready` false and a text in `error`. Call it once per object,
// since a second call would replace L without closing the first state.
bool LuaScriptState::Load(const std::string& text)
{
    script = text;
    if (text.empty())
    {
        error = "Script is empty.";
        return false;
    }
    if (text.size() > kLuaScriptMaxBytes)
    {
        error = "Script exceeds the 32 KiB limit.";
        return false;
    }
    L = NewSeededLuaState(SandboxAllocator, this, 0);
    if (L == nullptr)
    {
        error = "Unable to create Lua state.";
        return false;
    }
    // Done before BeginRun, so setting up the libraries does not use up the script's instructions
    // or time; the memory ceiling applies already.
    lua_pushcfunction(L, OpenSandboxLibraries);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK)
    {
        error = ErrorText(L, "Unable to create Lua state.");
        lua_settop(L, 0);
        return false;
    }

    BeginRun();
    // Mode "t" accepts source text only and refuses precompiled chunks. Compiling and running the
    // top level share one budget.
    int status = luaL_loadbufferx(L, text.data(), text.size(), "modifier", "t");
    if (status == LUA_OK)
        status = lua_pcall(L, 0, 0, 0);
    EndRun();
    if (status != LUA_OK)
    {
        // The error value is still on the stack, so its text has to be copied before the stack is
        // cleared.
        error = ErrorText(L, "Unable to load Lua script.");
        lua_settop(L, 0);
        return false;
    }

    lua_settop(L, 0);
    lua_pushcfunction(L, DetectCallbacks);
    if (lua_pcall(L, 0, 3, 0) != LUA_OK)
    {
        error = ErrorText(L, "Unable to load Lua script.");
        lua_settop(L, 0);
        return false;
    }
    hasOnNoteOn = lua_toboolean(L, 1) != 0;
    hasOnCC = lua_toboolean(L, 2) != 0;
    hasOnAftertouch = lua_toboolean(L, 3) != 0;
    lua_settop(L, 0);
    if (!hasOnNoteOn && !hasOnCC && !hasOnAftertouch)
    {
        error = "Script must define at least one of onNoteOn, onCC, or onAftertouch.";
        return false;
    }
    ready = true;
    return true;
}

enum class Callback
{
    NoteOn,
    CC,
    Aftertouch,
};

// Returns string literals, which stay valid for the whole program: the pointer travels through Lua
// as light user data and is also stored in failure reports.
const char* CallbackName(Callback callback)
{
    switch (callback)
    {
    case Callback::NoteOn:
        return "onNoteOn";
    case Callback::CC:
        return "onCC";
    default:
        return "onAftertouch";
    }
}

// The callback's three results, read from the stack.
struct CallbackResult
{
    // A boolean as first result decides by itself whether the event is kept, and the other two
    // results are then not looked at. Otherwise `present` marks the values that were given; a nil
    // leaves the matching part of the event as it was.
    bool isBoolean = false;
    bool keep = true;
    bool valid = true;
    bool present[3] = {false, false, false};
    double values[3] = {0.0, 0.0, 0.0};
};

// Calls the callback with its four arguments; false on a Lua error (the
// message is then on top of the stack).
bool CallCallback(LuaScriptState& state, Callback callback, bool firstIsNil, double first, double second,
                  double channel, double inputIndex, CallbackResult& result)
{
    // On success the three results stay on the stack, and on failure the error value does. The
    // caller clears the stack after taking what it needs.
    lua_State* L = state.L;
    lua_settop(L, 0);
    // Nothing pushed here allocates; everything that may runs protected.
    lua_pushcfunction(L, InvokeCallback);
    lua_pushlightuserdata(L, const_cast<char*>(CallbackName(callback)));
    // Key, channel and input index reach the script as integers, while the second value is passed
    // as a float so that it keeps its fraction.
    if (firstIsNil)
        lua_pushnil(L);
    else
        lua_pushinteger(L, static_cast<lua_Integer>(first));
    lua_pushnumber(L, second);
    lua_pushinteger(L, static_cast<lua_Integer>(channel));
    lua_pushinteger(L, static_cast<lua_Integer>(inputIndex));
    state.BeginRun();
    // Five arguments: the callback's name, which InvokeCallback consumes, and the four values
    // meant for the script.
    const int status = lua_pcall(L, 5, 3, 0);
    // (A tripped memory or time limit trips the instruction limit too.)
    state.lastRunFailure = status == LUA_OK                                  ? LuaScriptFailure::None
                           : state.memoryTripped || status == LUA_ERRMEM    ? LuaScriptFailure::MemoryLimit
                           : state.timeTripped                              ? LuaScriptFailure::TimeLimit
                           : state.limitTripped                             ? LuaScriptFailure::InstructionLimit
                                                                            : LuaScriptFailure::RuntimeError;
    // Clears the flags from which the cause was worked out just above, so the two steps cannot
    // change places.
    state.EndRun();
    if (status != LUA_OK)
        return false;

    if (lua_type(L, 1) == LUA_TBOOLEAN)
    {
        result.isBoolean = true;
        result.keep = lua_toboolean(L, 1) != 0;
        return true;
    }
    for (int i = 0; i < 3; ++i)
    {
        const int type = lua_type(L, i + 1);
        if (type == LUA_TNIL)
            continue;
        // Only real numbers count: a string such as "72" is not a note.
        if (type != LUA_TNUMBER)
        {
            result.valid = false;
            return true;
        }
        const double v = lua_tonumberx(L, i + 1, nullptr);
        // NaN and infinities are refused here, since NaN would pass through the later clamping and
        // has no rounded value.
        if (!std::isfinite(v))
        {
            result.valid = false;
            return true;
        }
        result.present[i] = true;
        result.values[i] = v;
    }
    return true;
}

std::uint8_t ClampToMidiByte(double v)
{
    // Clamping comes before rounding, so the result fits the byte: 72.5 becomes 73 and 300 becomes
    // 127.
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 127.0)));
}

// Works on channels as scripts see them, 1 to 16. Callers that store channels from 0 subtract one
// themselves.
std::uint8_t ClampToChannel(double v)
{
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 1.0, 16.0)));
}

double ClampValue(double v)
{
    return std::clamp(v, 0.0, 127.0);
}

// A note-on keeps a velocity of at least 1: a script's 0 must not turn it
// into a note-off.
double ClampNoteOnVelocity(double v)
{
    return std::clamp(v, 1.0, 127.0);
}

// An error text as a log line shows it: at most a couple of hundred bytes,
// cut between characters.
std::string ShortErrorText(std::string text)
{
    constexpr std::size_t kMaxBytes = 200;
    if (text.size() <= kMaxBytes)
        return text;
    CutUtf8(text, kMaxBytes);
    return text + "...";
}

// Fills the report with the first failure of its kind that the script meets;
// `detail` is asked for only then.
template <typename Detail>
void ReportFailure(LuaScriptState& state, LuaScriptFailure cause, const char* callback, Detail detail,
                   LuaScriptFailureReport* report)
{
    const std::uint32_t bit = 1u << static_cast<unsigned>(cause);
    // Without a report to fill, the bit stays clear, so a later call that passes one still learns
    // of the failure.
    if (report == nullptr || (state.reportedFailures & bit) != 0)
        return;
    state.reportedFailures |= bit;
    report->cause = cause;
    report->callback = callback;
    report->detail = ShortErrorText(detail());
}

using ScriptCache = std::unordered_map<std::uint64_t, std::unique_ptr<LuaScriptState>>;

ScriptCache& ThreadScriptCache()
{
    // One cache per thread means that a Lua state is used only by the thread that created it and
    // needs no lock.
    thread_local ScriptCache cache;
    return cache;
}

} // namespace

void SetLuaMacroValue(unsigned long index, double value)
{
    // NaN has to be turned away before clamping, which would let it through.
    if (index >= kLuaMacroCount || !std::isfinite(value))
        return;
    g_macroValues[index].store(std::clamp(value, 0.0, 127.0), std::memory_order_relaxed);
}

double GetLuaMacroValue(unsigned long index)
{
    if (index >= kLuaMacroCount)
        return 0.0;
    return g_macroValues[index].load(std::memory_order_relaxed);
}

// Returns false only when the callback returned the boolean false, which means dropping the event.
// Load errors, failed runs and invalid results return true and leave all values untouched.
bool ApplyLuaModifier(std::uint64_t key, const std::string& script, unsigned long inputOrder, bool isNoteOn,
                      std::uint8_t* controllerNumber, double* controllerValue, double& value, std::uint8_t& note,
                      std::uint8_t& channel, double* aftertouchValue, LuaScriptFailureReport* failure)
{
    if (key == 0 || script.empty() || script.size() > kLuaScriptMaxBytes)
        return true;

    ScriptCache& cache = ThreadScriptCache();
    auto& entry = cache[key];
    if (!entry || entry->script != script)
    {
        // Frees the state of the old text before the new one is built. If that allocation fails,
        // the empty entry makes the next event try again.
        entry.reset();
        try
        {
            entry = std::make_unique<LuaScriptState>();
        }
        catch (const std::bad_alloc&)
        {
            return true;
        }
        entry->Load(script);
    }
    LuaScriptState& state = *entry;
    // A script that failed to load stays in the cache in this condition until its text changes or
    // the entry is released.
    if (!state.ready) {
        ReportFailure(state, LuaScriptFailure::LoadFailed, nullptr, [&] { return state.error; }, failure);
        return true;
    }

    Callback callback;
    // The pointers passed in select the callback: aftertouch first, then a controller when both of
    // its pointers are set, then a note-on. Anything else, such as a note-off, passes without
    // running the script.
    if (aftertouchValue != nullptr)
        callback = Callback::Aftertouch;
    else if (controllerNumber != nullptr && controllerValue != nullptr)
        callback = Callback::CC;
    else if (isNoteOn)
        callback = Callback::NoteOn;
    else
        return true;
    const bool defined = callback == Callback::NoteOn ? state.hasOnNoteOn
                         : callback == Callback::CC   ? state.hasOnCC
                                                      : state.hasOnAftertouch;
    if (!defined)
        return true;

    double first = note;
    double second = value;
    bool firstIsNil = false;
    if (callback == Callback::CC)
    {
        first = *controllerNumber;
        second = *controllerValue;
    }
    else if (callback == Callback::Aftertouch)
    {
        // A note of 255 stands for aftertouch without a key. The script gets nil for it, and a
        // note it returns is ignored further down.
        firstIsNil = note == 255;
        second = *aftertouchValue;
    }

    CallbackResult result;
    // Channels are stored from 0 and shown to scripts from 1, so stored channel 9 arrives as 10.
    const bool ran = CallCallback(state, callback, firstIsNil, first, second, channel + 1.0,
                                  static_cast<double>(inputOrder), result);
    if (!ran)
        ReportFailure(state, state.lastRunFailure, CallbackName(callback),
                      [&] { return ErrorText(state.L, "Lua callback execution failed."); }, failure);
    else if (!result.valid)
        ReportFailure(state, LuaScriptFailure::InvalidResult, CallbackName(callback), [] { return std::string(); },
                      failure);
    // Must follow the reporting above, which reads the error text from the top of the stack.
    lua_settop(state.L, 0);
    if (!ran || !result.valid)
        return true;
    if (result.isBoolean)
        return result.keep;

    // Writes back only the results that were given. For a note-on, returning 72, nil, 3 sets the
    // note to 72, keeps the velocity and stores channel 2.
    switch (callback)
    {
    case Callback::NoteOn:
        if (result.present[0])
            note = ClampToMidiByte(result.values[0]);
        if (result.present[1])
            value = ClampNoteOnVelocity(result.values[1]);
        break;
    case Callback::CC:
        if (result.present[0])
            *controllerNumber = ClampToMidiByte(result.values[0]);
        if (result.present[1])
            *controllerValue = ClampValue(result.values[1]);
        break;
    case Callback::Aftertouch:
        if (result.present[0] && note != 255)
            note = ClampToMidiByte(result.values[0]);
        if (result.present[1])
            *aftertouchValue = ClampValue(result.values[1]);
        break;
    }
    if (result.present[2])
        channel = static_cast<std::uint8_t>(ClampToChannel(result.values[2]) - 1);
    return true;
}

// Drops the calling thread's states whose key is no longer the id of a Lua modifier in the given
// routes, and returns how many went. Modifiers of disabled routes count as used, so enabling a
// route again needs no new compile.
std::size_t ReleaseUnusedLuaScriptStates(const std::vector<Route>& routes)
{
    ScriptCache& cache = ThreadScriptCache();
    if (cache.empty())
        return 0;
    std::vector<std::uint64_t> live;
    auto collect = [&](const std::vector<Modifier>& chain) {
        for (const Modifier& modifier : chain)
            if (modifier.type == ModifierType::Lua)
                live.push_back(modifier.uniqueId);
    };
    for (const Route& route : routes)
    {
        collect(route.modifiers);
        for (const auto& [port, chain] : route.inputModifiers)
            collect(chain);
        for (const auto& [port, chain] : route.outputModifiers)
            collect(chain);
    }
    // The binary search below needs the ids in order; duplicates do no harm.
    std::sort(live.begin(), live.end());
    return std::erase_if(cache, [&](const auto& item) {
        return !std::binary_search(live.begin(), live.end(), item.first);
    });
}

// Tries a script in a temporary state, outside the cache, with one sample event per defined
// callback. The samples share that state, so globals set by onNoteOn are visible to onCC. The
// first error ends the test.
bool TestLuaModifier(const std::string& script, LuaModifierTestResult& result, std::string& error)
{
    error.clear();
    try
    {
        LuaScriptState state;
        state.Load(script);
        if (!state.ready)
        {
            error = state.error.empty() ? "Unable to load Lua script." : state.error;
            return false;
        }
        // Reset only after a successful load, so a script that does not load leaves the caller's
        // result as it was.
        result = LuaModifierTestResult{};

        struct Sample
        {
            Callback callback;
            bool defined;
            double first, second, channel;
            const char* invalidText;
        };
        const Sample samples[] = {
            {Callback::NoteOn, state.hasOnNoteOn, 60, 64, 1,
             "onNoteOn must return numbers or nil for note, velocity, and channel."},
            {Callback::CC, state.hasOnCC, 74, 64, 4,
             "onCC must return numbers or nil for CC number, CC value, and channel."},
            {Callback::Aftertouch, state.hasOnAftertouch, 60, 64, 4,
             "onAftertouch must return numbers or nil for note, pressure, and channel."},
        };
        for (const Sample& sample : samples)
        {
            if (!sample.defined)
                continue;
            CallbackResult r;
            if (!CallCallback(state, sample.callback, false, sample.first, sample.second, sample.channel, 1, r))
            {
                error = std::string(CallbackName(sample.callback)) + " test: " +
                        ErrorText(state.L, "Lua callback execution failed.");
                return false;
            }
            lua_settop(state.L, 0);
            if (r.isBoolean)
            {
                bool& dropped = sample.callback == Callback::NoteOn ? result.noteOnDropped
                                : sample.callback == Callback::CC   ? result.ccDropped
                                                                    : result.aftertouchDropped;
                // A returned true also ends up here: the event is kept and the fields of this
                // sample keep their defaults.
                dropped = !r.keep;
                continue;
            }
            if (!r.valid)
            {
                error = sample.invalidText;
                return false;
            }
            switch (sample.callback)
            {
            case Callback::NoteOn:
                if (r.present[0])
                    result.noteOnNote = ClampToMidiByte(r.values[0]);
                if (r.present[1])
                    result.noteOnVelocity = ClampNoteOnVelocity(r.values[1]);
                if (r.present[2])
                    result.noteOnChannel = ClampToChannel(r.values[2]);
                break;
            case Callback::CC:
                if (r.present[0])
                    result.ccNumber = ClampToMidiByte(r.values[0]);
                if (r.present[1])
                    result.ccValue = ClampValue(r.values[1]);
                // A nil channel keeps the channel the sample was sent on, as
                // the engine would.
                result.ccChannel = r.present[2] ? ClampToChannel(r.values[2]) : static_cast<std::uint8_t>(sample.channel);
                break;
            case Callback::Aftertouch:
                if (r.present[0])
                    result.aftertouchNote = ClampToMidiByte(r.values[0]);
                if (r.present[1])
                    result.aftertouchPressure = ClampValue(r.values[1]);
                if (r.present[2])
                    result.aftertouchChannel = ClampToChannel(r.values[2]);
                break;
            }
        }
        return true;
    }
    catch (...)
    {
        // Turns any C++ exception, such as running out of memory, into an ordinary test failure.
        error = "Unable to test Lua modifier.";
        return false;
    }
}

// Returns a phrase that starts with a verb, for the caller to put after the script's name. A cause
// of None gives an empty string.
std::string DescribeLuaScriptFailure(const LuaScriptFailureReport& report)
{
    const std::string in = report.callback != nullptr ? std::string(" in ") + report.callback : std::string();
    switch (report.cause)
    {
    case LuaScriptFailure::LoadFailed:
        return "could not be loaded (" + report.detail + ")";
    case LuaScriptFailure::InstructionLimit:
        return "was stopped" + in + " at its limit of " + std::to_string(kLuaInstructionLimit) + " instructions";
    case LuaScriptFailure::MemoryLimit:
        return "was stopped" + in + " at its memory limit of " + std::to_string(kLuaStateMaxBytes / 1048576) +
               " MiB";
    case LuaScriptFailure::TimeLimit:
        return "was stopped" + in + " at its time limit of " + std::to_string(kLuaRunTimeLimitNs / 1000000) + " ms";
    case LuaScriptFailure::RuntimeError:
        return "failed" + in + " (" + report.detail + ")";
    case LuaScriptFailure::InvalidResult:
        return "returned values" + (report.callback != nullptr ? std::string(" from ") + report.callback : "") +
               " that are neither numbers nor nil";
    case LuaScriptFailure::None:
        break;
    }
    return {};
}

void ResetLuaForTesting()
{
    for (auto& value : g_macroValues)
        value.store(0.0, std::memory_order_relaxed);
    // Clears only the calling thread's cache, while the macro values and the clock are reset for
    // all threads.
    ThreadScriptCache().clear();
    g_luaClock.store(&SteadyClockNs, std::memory_order_relaxed);
}

void SetLuaClockForTesting(LuaClockFunction clock)
{
    g_luaClock.store(clock != nullptr ? clock : &SteadyClockNs, std::memory_order_relaxed);
}

std::size_t GetLuaScriptCacheSizeForTesting()
{
    // Counts the calling thread's entries, including scripts that failed to load.
    return ThreadScriptCache().size();
}

} // namespace Tavrin
