#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include <lua.hpp>

#include "LuaTestSupport.h"
#include "engine/LuaSandbox.h"

using TavrinTest::ApplyLuaNoteOn;
using TavrinTest::LuaNote;
using TavrinTest::Watchdog;

namespace {

class LuaSandbox : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tavrin::ResetLuaForTesting();
        TavrinTest::FreezeLuaClock();
    }
    void TearDown() override { Tavrin::ResetLuaForTesting(); }
};

struct Escape
{
    const char* name;
    std::string script;
    const char* error; // part of the error text; nullptr when the script must load and run
};

const char* const kForever = "while true do end";

std::string Cb(const std::string& body)
{
    return "function onNoteOn(note, velocity, channel)\n" + body + "\nreturn note, velocity, channel\nend";
}

} // namespace

// Every script here once ran for ever in a Lua 5.4 state with an instruction
// hook and a memory ceiling. Each run is guarded so that a regression fails
// the test instead of hanging it.
TEST_F(LuaSandbox, ScriptsCannotEscapeTheLimits)
{
    const std::string forever = kForever;
    const Escape escapes[] = {
        {"pcall swallowing the limit in the chunk",
         "while true do pcall(function() " + forever + " end) end\nfunction onNoteOn() end",
         "modifier instruction limit exceeded"},
        {"pcall swallowing the limit in a callback", Cb("while true do pcall(function() " + forever + " end) end"),
         "onNoteOn test: "},
        {"nested pcall around pcall", Cb("while true do pcall(pcall, pcall, function() " + forever + " end) end"),
         "modifier instruction limit exceeded"},
        {"xpcall handler that loops after the limit",
         Cb("xpcall(function() " + forever + " end, function() " + forever + " end)"),
         "modifier instruction limit exceeded"},
        {"xpcall handler that loops after an error", Cb("xpcall(error, function() " + forever + " end, 'x')"),
         "modifier instruction limit exceeded"},
        {"looping __gc finaliser", "setmetatable({}, {__gc = function() " + forever + " end})\nfunction onNoteOn() end",
         "__gc"},
        {"backtracking string.find", Cb("string.find(string.rep('a', 1000), 'a-a-a-a-b')"), "pattern is too complex"},
        {"backtracking method call", Cb("local s = ('a'):rep(1000) s:match('a*a*a*a*b')"), "pattern is too complex"},
        {"backtracking gmatch", Cb("for _ in string.gmatch(('a'):rep(1000), '.-.-.-.-b') do end"),
         "pattern is too complex"},
        {"backtracking gsub", Cb("string.gsub(('a'):rep(2000), '(a*)(a*)(a*)b', '%1')"), "pattern is too complex"},
        {"long plain find", Cb("local s = ('a'):rep(400000) s:find(('a'):rep(200000) .. 'b', 1, true)"),
         "pattern is too complex"},
        {"load reaching binary chunks", Cb("load(string.dump(function() end), 'x', 'b')"), "attempt to call a nil value"},
        {"empty string.rep", Cb("assert(string.rep('', 1 << 50) == '' and ('').rep('', 1 << 50, '') == '')"), nullptr},
        {"table.move over a huge empty range", Cb("table.move({}, 1, 1 << 50, 1)"), "too large"},
        {"table.insert below a huge length",
         Cb("table.insert(setmetatable({}, {__len = function() return 1 << 50 end}), 1, 0)"), "too large"},
        {"table.remove below a huge length",
         Cb("table.remove(setmetatable({}, {__len = function() return 1 << 50 end}), 1)"), "too large"},
        {"C functions as metamethods of a C loop",
         Cb("local t = setmetatable({}, {__index = table.concat, __len = rawlen})\n"
            "table.concat(t, '', 1, 100000)"),
         "modifier instruction limit exceeded"},
        {"retrying a refused allocation", Cb("while true do pcall(string.rep, 'x', 1 << 21) end"), "memory limit"},
        {"endless loop while a long string lives", "big = string.rep('x', 100000)\n" + Cb(forever),
         "modifier instruction limit exceeded"},
        {"table.move through a deep __index chain",
         "chain = {}\nfor i = 1, 900 do chain = setmetatable({}, {__index = chain}) end\n" +
             Cb("table.move(chain, 1, 100000, 1, {})"),
         "table operation is too large"},
        {"gsub looking matches up through a deep chain",
         "chain = {}\nfor i = 1, 900 do chain = setmetatable({}, {__index = chain}) end\n" +
             Cb("string.gsub(string.rep('a', 50000), '.', chain)"),
         "table operation is too large"},
        {"math.max over thousands of long strings",
         "list = {string.rep('\\0', 400000)}\nfor i = 1, 13 do table.move(list, 1, #list, #list + 1) end\n" +
             Cb("math.max(table.unpack(list))"),
         "arguments are too long"},
        {"string.char converting thousands of long numerals",
         "list = {string.rep(' ', 200000) .. '65'}\nfor i = 1, 12 do table.move(list, 1, #list, #list + 1) end\n" +
             Cb("string.char(table.unpack(list))"),
         "arguments are too long"},
        {"sorting long strings", "s = string.rep('\\0', 400000)\nlist = {s, s, s, s, s, s, s, s}\n" + Cb("table.sort(list)"),
         "table operation is too large"},
    };
    for (const Escape& escape : escapes)
    {
        SCOPED_TRACE(escape.name);
        Tavrin::LuaModifierTestResult result;
        std::string error;
        bool loaded;
        {
            Watchdog watchdog(escape.name);
            loaded = Tavrin::TestLuaModifier(escape.script, result, error);
        }
        if (escape.error == nullptr)
            EXPECT_TRUE(loaded) << error;
        else
        {
            EXPECT_FALSE(loaded);
            EXPECT_NE(error.find(escape.error), std::string::npos) << error;
        }
    }
}

TEST_F(LuaSandbox, EscapesOnTheMidiPathKeepTheEvent)
{
    const std::string forever = kForever;
    const std::string scripts[] = {
        Cb("while true do pcall(function() " + forever + " end) end"),
        Cb("xpcall(function() " + forever + " end, function() " + forever + " end)"),
        Cb("string.find(string.rep('a', 1000), 'a-a-a-a-b')"),
        "function onNoteOn(n, v, c) pcall(string.rep, 'x', 1 << 22) return n, 99, c end",
    };
    std::uint64_t key = 100;
    for (const std::string& script : scripts)
    {
        for (int call = 0; call < 3; ++call)
        {
            Watchdog watchdog(script);
            LuaNote e{64, 60, 0};
            EXPECT_TRUE(ApplyLuaNoteOn(key, script, e)) << script;
            EXPECT_EQ(e.velocity, 64) << script;
        }
        ++key;
    }
}

// Each pattern call alone fits the budget, but one run can make thousands of
// calls: the budget is shared by the whole run (seconds per event otherwise),
// and every run starts with a full one.
TEST_F(LuaSandbox, PatternWorkIsBoundedPerRunNotPerCall)
{
    constexpr std::size_t kSubject = 500;
    const double perCall = Tavrin::EstimateLuaPatternWork("a-b", 3, kSubject, true);
    ASSERT_LT(perCall, Tavrin::kLuaWorkBudget);
    const int allowed = static_cast<int>(Tavrin::kLuaWorkBudget / perCall);
    ASSERT_LT(allowed, 60);

    const std::string script = "local s = string.rep('a', " + std::to_string(kSubject) +
                               ")\n"
                               "function onNoteOn(n, v, c)\n"
                               "  local ok = 0\n"
                               "  for i = 1, 60 do if pcall(string.find, s, 'a-b') then ok = ok + 1 end end\n"
                               "  return ok, v, c\n"
                               "end";
    Watchdog watchdog("many affordable pattern calls in one run");
    for (int run = 0; run < 2; ++run)
    {
        LuaNote e;
        EXPECT_TRUE(ApplyLuaNoteOn(500, script, e));
        EXPECT_EQ(e.note, allowed) << "run " << run;
    }
}

TEST_F(LuaSandbox, FinalisersNeverRunWhenAStateCloses)
{
    // A __gc added to the metatable after setmetatable does not mark the
    // object: closing the state must not run it.
    const std::string script = "local mt = {}\nlocal t = setmetatable({}, mt)\n"
                               "mt.__gc = function() while true do end end\n"
                               "keep = t\nfunction onNoteOn(n, v, c) return n, v, c end";
    Tavrin::LuaModifierTestResult result;
    std::string error;
    Watchdog watchdog("closing a state with a late __gc");
    EXPECT_TRUE(Tavrin::TestLuaModifier(script, result, error)) << error;
    LuaNote e;
    EXPECT_TRUE(ApplyLuaNoteOn(200, script, e));
    Tavrin::ResetLuaForTesting(); // closes the cached state
}

// The collector settles tables with weak keys in one step no hook sees, and
// keys whose values lead to other keys make that step take a hundred
// milliseconds and more: no table of a script has weak keys, however its
// metatable got its mode. Weak values stay weak.
TEST_F(LuaSandbox, TablesKeepTheirKeysStronglyAndTheirValuesWeakly)
{
    const std::string script = R"(
weakKeys = setmetatable({}, {__mode = "k"})
weakKeys[{}] = true
lateMode = {}
late = setmetatable({}, lateMode)
lateMode.__mode = "k"
rawset(lateMode, "__mode", "k")
late[{}] = true
assert(getmetatable(late) == lateMode and lateMode.__mode == nil)
assert(not pcall(setmetatable, lateMode, {}))
parent = setmetatable({}, {})
inherited = setmetatable({}, parent)
parent.__mode = "k"
inherited[{}] = true
assert(getmetatable(inherited) == parent)
weakValues = setmetatable({}, {__mode = "kv"})
weakValues[1] = {}
function onNoteOn(n, v, c)
  for i = 1, 4 do local _ = string.rep("x", 60000) .. i end
  local keys, values = 0, 0
  for _, t in ipairs({weakKeys, late, inherited}) do
    for _ in pairs(t) do keys = keys + 1 end
  end
  for _ in pairs(weakValues) do values = values + 1 end
  return n, keys * 10 + values, c
end
)";
    Tavrin::LuaModifierTestResult result;
    std::string error;
    ASSERT_TRUE(Tavrin::TestLuaModifier(script, result, error)) << error;
    // Each call leaves half a megabyte behind: the collector runs full
    // cycles (the state holds at most 1 MiB).
    LuaNote e;
    for (int call = 0; call < 20; ++call)
    {
        e = LuaNote{};
        ASSERT_TRUE(ApplyLuaNoteOn(500, script, e));
    }
    EXPECT_EQ(e.velocity, 30); // three keys kept, the weak value collected
}

TEST_F(LuaSandbox, ALimitTrippedInOneCallDoesNotCarryOver)
{
    const std::string script = "calls = 0\nfunction onNoteOn(n, v, c)\n calls = calls + 1\n"
                               " if calls == 1 then while true do end end\n return n, 99, c\nend";
    Watchdog watchdog("a call after a tripped limit");
    LuaNote first;
    EXPECT_TRUE(ApplyLuaNoteOn(300, script, first));
    EXPECT_EQ(first.velocity, 64);
    LuaNote second;
    EXPECT_TRUE(ApplyLuaNoteOn(300, script, second));
    EXPECT_EQ(second.velocity, 99);
}

TEST_F(LuaSandbox, OnlyTextChunksLoad)
{
    // A compiled chunk made by a plain Lua state, handed over as script text.
    lua_State* L = luaL_newstate();
    ASSERT_EQ(luaL_loadstring(L, "function onNoteOn() return false end"), LUA_OK);
    std::string binary;
    lua_dump(
        L,
        [](lua_State*, const void* data, size_t size, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
            return 0;
        },
        &binary, 0);
    lua_close(L);

    Tavrin::LuaModifierTestResult result;
    std::string error;
    EXPECT_FALSE(Tavrin::TestLuaModifier(binary, result, error));
    EXPECT_NE(error.find("attempt to load a binary chunk"), std::string::npos) << error;
    LuaNote e;
    EXPECT_TRUE(ApplyLuaNoteOn(400, binary, e));
}

TEST_F(LuaSandbox, EverydayScriptFeaturesStillWork)
{
    const std::string script = R"(
local ok, msg = pcall(error, "oops")
assert(not ok and msg == "oops")
local ok2, handled = xpcall(function(a) error(a, 0) end, function(e) return "handled " .. e end, "x")
assert(not ok2 and handled == "handled x")
assert(select("#", xpcall(function(a, b) return a, b end, print or tostring, 1, 2)) == 3)
local t = setmetatable({}, {__index = function(_, k) return k * 2 end})
assert(t[21] == 42)
local list = {5, 3, 9}
table.insert(list, 1)
table.insert(list, 1, 7)
assert(table.remove(list) == 1 and #list == 4)
table.sort(list)
assert(table.concat(list, ",") == "3,5,7,9")
assert(table.unpack(table.move({1, 2, 3}, 1, 3, 2)) == 1)
assert(("C#3"):match("^(%a#?)(%-?%d+)$") == "C#")
assert(select(2, string.gsub("a b c", "%a", "%0%0")) == 3)
local n = 0 for w in string.gmatch("one two three", "%a+") do n = n + 1 end
assert(n == 3)
assert(string.find("x-y", "-", 1, true) == 2)
assert(("ab"):rep(3, ",") == "ab,ab,ab")
assert(utf8.len("déjà") == 4 and math.floor(2.5) == 2)
assert(math.max(3, 7, 5) == 7 and math.min(2, 1.5) == 1.5 and math.max("b", "a") == "b")
assert(string.char(72, 105) == "Hi")
assert(string.format("%d-%s", 3, "x") == "3-x" and utf8.char(233, 97) == "éa" and #string.pack("i4", 7) == 4)
function onNoteOn(n, v, c) return n, v, c end
)";
    Tavrin::LuaModifierTestResult result;
    std::string error;
    EXPECT_TRUE(Tavrin::TestLuaModifier(script, result, error)) << error;

    // table.sort is the sandbox's own: it must sort like Lua's.
    const std::string sorting = R"(
local r = {}
for i = 1, 200 do r[i] = (i * 7919) % 1009 end
table.sort(r)
for i = 2, #r do assert(r[i - 1] <= r[i]) end
local d = {}
for i = 1, 60 do d[i] = (i * 31) % 61 end
table.sort(d, function(a, b) return a > b end)
for i = 2, #d do assert(d[i - 1] >= d[i]) end
local w = {"pear", "apple", "fig", "apple"}
table.sort(w)
assert(table.concat(w, " ") == "apple apple fig pear")
local one = {5}
table.sort(one, 42)
assert(not pcall(table.sort, {3, "x", 1}))
assert(select(2, pcall(table.sort, {2, 1}, 5)):find("function expected"))
local proxy = setmetatable({}, {__index = w, __newindex = w, __len = function() return #w end})
w[1], w[4] = "zebra", "ant"
table.sort(proxy)
assert(w[1] == "ant" and w[4] == "zebra")
local calls = setmetatable({}, {__index = function(_, i) return i * 2 end})
assert(select(3, table.unpack(calls, 1, 3)) == 6 and table.concat(calls, ",", 1, 3) == "2,4,6")
function onNoteOn(n, v, c) return n, v, c end
)";
    EXPECT_TRUE(Tavrin::TestLuaModifier(sorting, result, error)) << error;
}

TEST(LuaPatternWork, BoundsGrowWithBacktrackingItems)
{
    const auto work = [](const char* pattern, std::size_t n, bool anchor = true) {
        return Tavrin::EstimateLuaPatternWork(pattern, std::strlen(pattern), n, anchor);
    };
    // A plain pattern costs its length per start; each quantifier multiplies.
    EXPECT_DOUBLE_EQ(work("abc", 9), 10 * 4);
    EXPECT_LT(work("a.*b", 1000), Tavrin::kLuaWorkBudget);
    EXPECT_GT(work("a-a-a-a-b", 1000), 1e12);
    EXPECT_LT(work("^a-a-a-b", 50), work("a-a-a-b", 50));
    EXPECT_EQ(work("^ab", 1000, false), work("^ab", 1000, false));
    EXPECT_GT(work("%d+%d+", 100), work("%d+", 100));
    EXPECT_GT(work("[%a_][%w_]*", 10), 10);
    // Malformed patterns are left to Lua's own error.
    EXPECT_GT(work("a*[", 10), 0);
}

// Time spent inside library functions is not counted by the instruction
// limit; the run's clock deadline stops a loop of such calls. The clock here
// moves 1 ms on every reading, so the deadline passes after a few hundred
// calls, long before the call limit.
TEST_F(LuaSandbox, RunsStopAtTheirTimeLimit)
{
    static std::uint64_t fakeNowNs = 0;
    fakeNowNs = 0;
    Tavrin::SetLuaClockForTesting([] { return fakeNowNs += 1'000'000; });
    const std::string script = "local s = string.rep('abc', 1000)\n" + Cb("while true do utf8.len(s) end");

    Tavrin::LuaModifierTestResult result;
    std::string error;
    {
        Watchdog watchdog("time limit");
        EXPECT_FALSE(Tavrin::TestLuaModifier(script, result, error));
    }
    EXPECT_NE(error.find("modifier time limit exceeded"), std::string::npos) << error;

    // A run that ends in time is not affected by the clock.
    EXPECT_TRUE(Tavrin::TestLuaModifier(Cb("local n = utf8.len('abc')"), result, error)) << error;
}

namespace {

// A script that spends `buildRuns` note-ons preparing (globals persist
// between runs, so a structure too big for one run's instruction limit can
// be built over several) and then does something that once held the worker
// for seconds inside a handful of instructions or a single library call.
struct Runaway
{
    const char* name;
    std::string setup;   // the chunk
    int buildRuns;       // note-ons that call build()
    std::string runaway; // body of the note-on after them
};

// An __index chain of 1990 tables (Lua follows 2000 at most), 995 a run.
const char* const kChainSetup = R"(
chain = {probe = 1}
depth = 0
function build()
  local t = chain
  for i = 1, 995 do t = setmetatable({}, {__index = t}) end
  chain = t
  depth = depth + 995
  assert(chain.probe == 1)
end
)";

std::string RunawayScript(const Runaway& r)
{
    return r.setup + "\nruns = 0\nfunction onNoteOn(n, v, c)\n  runs = runs + 1\n  if runs <= " +
           std::to_string(r.buildRuns) + " then build() return n, 99, c end\n" + r.runaway +
           "\n  return n, 99, c\nend";
}

std::uint64_t FrozenClock()
{
    return 0;
}

} // namespace

// Work done inside one instruction (comparing two long strings) or inside
// one library call that walks an __index chain for every element escapes
// instruction and call counting; each such run must still end, with an
// error that keeps the event, within the run's time limit on the real
// clock. The margin is generous: a loaded machine slows the run, but
// without the bounds each of these takes seconds.
TEST_F(LuaSandbox, RunawayScriptsEndWithinTheDeadline)
{
    const std::string nulStrings = "a = string.rep('\\0', 250000)\nb = string.rep('\\0', 250000)\n"
                                   "function build() end";
    const Runaway runaways[] = {
        {"comparing long strings in a loop", nulStrings, 0, "for i = 1, 3000 do local _ = a < b end"},
        {"comparing long strings in a sort comparator",
         "s = string.rep('\\0', 300000)\nlist = {}\nfor i = 1, 200 do list[i] = s end\nfunction build() end", 0,
         "table.sort(list, function(x, y) return x < y end)"},
        {"sorting long strings", "s = string.rep('\\0', 500000)\nlist = {}\nfor i = 1, 128 do list[i] = s end\n"
                                 "function build() end",
         0, "table.sort(list)"},
        {"table.move through a chain", kChainSetup, 2, "table.move(chain, 1, 131000, 1, {})"},
        {"table.insert below a long __len through a chain", kChainSetup, 2,
         "local t = setmetatable({}, {__len = function() return 131072 end, __index = chain})\n"
         "table.insert(t, 1, 0)"},
        {"table.unpack through a chain", kChainSetup, 2, "for i = 1, 25 do table.unpack(chain, 1, 8000) end"},
        {"table.concat through a chain",
         kChainSetup + std::string("chain = {string.byte(string.rep('a', 12000), 1, -1)}\nchain.probe = 1"), 2,
         "for i = 1, 20 do table.concat(chain, ',', 1, 12000) end"},
        {"math.max over thousands of long strings",
         "list = {string.rep('\\0', 400000)}\nfor i = 1, 13 do table.move(list, 1, #list, #list + 1) end\n"
         "function build() end",
         0, "math.max(table.unpack(list))"},
        {"gsub with a chain as replacement table", kChainSetup, 2,
         "local s = string.rep('a', 100000)\nfor i = 1, 3 do string.gsub(s, '.', chain) end"},
    };
    constexpr auto kBound = std::chrono::nanoseconds(Tavrin::kLuaRunTimeLimitNs) + std::chrono::milliseconds(1500);
    std::uint64_t key = 7000;
    for (const Runaway& r : runaways)
    {
        SCOPED_TRACE(r.name);
        const std::string script = RunawayScript(r);
        // Preparing runs on a stopped clock: a pause of the test thread must
        // not cut them short.
        Tavrin::SetLuaClockForTesting(FrozenClock);
        for (int run = 0; run < r.buildRuns; ++run)
        {
            LuaNote e;
            EXPECT_TRUE(ApplyLuaNoteOn(key, script, e));
            ASSERT_EQ(e.velocity, 99) << "preparing run " << run << " failed";
        }
        Tavrin::SetLuaClockForTesting(nullptr);
        // The worker meets the script on every note-on.
        for (int note = 0; note < 2; ++note)
        {
            Watchdog watchdog(r.name);
            LuaNote e;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_TRUE(ApplyLuaNoteOn(key, script, e));
            const auto elapsed = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(e.velocity, 64) << "the run was not stopped";
            EXPECT_LT(elapsed, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                                       << " ms";
        }
        ++key;
    }

    // Ordinary scripts go on as before, long strings and all.
    Tavrin::SetLuaClockForTesting(FrozenClock);
    const std::string ordinary = "codes = {string.byte(string.rep('x', 5000), 1, -1)}\n"
                                 "pad = string.rep('-', 10000)\n"
                                 "function onNoteOn(n, v, c)\n"
                                 "  local s = table.concat(codes) .. pad\n"
                                 "  table.sort(codes)\n"
                                 "  if #s == 25000 and s < 'x' then return n + 12, v, c end\nend";
    for (int note = 0; note < 2; ++note)
    {
        LuaNote e;
        EXPECT_TRUE(ApplyLuaNoteOn(key, ordinary, e));
        EXPECT_EQ(e.note, 72);
    }
}
