/*
 * Checks how Lua scripts change, drop or pass note-on, controller and aftertouch events.
 * ApplyLuaModifier, partly reached through ApplyLuaNoteOn, is the live path: it keeps a Lua state
 * per modifier key and thread, and lets the event through when a script fails. TestLuaModifier is
 * the trial run for a script and reports failures as text instead. Cached states and macro values
 * outlive a single call, so the fixture resets Lua around each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "LuaTestSupport.h"
#include "model/Modifier.h"

using TavrinTest::ApplyLuaNoteOn;
using TavrinTest::LuaNote;

namespace {

// The reset matters for the checks below that expect an absolute cache size or a macro still at 0.
class LuaModifier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tavrin::ResetLuaForTesting();
        TavrinTest::FreezeLuaClock();
    }
    void TearDown() override { Tavrin::ResetLuaForTesting(); }
};

// Builds a note-on callback around a list of return expressions, which may use the four parameter
// names. The text ends without a newline, so a caller that appends to it has to add one.
std::string NoteOnReturning(const std::string& results)
{
    return "function onNoteOn(note, velocity, channel, input_index)\n  return " + results + "\nend";
}

} // namespace

TEST_F(LuaModifier, NoteOnResultsAreClampedOrRejected)
{
    // The fields after the script are what the event must look like afterwards; the first of them
    // is whether it is kept at all.
    struct Case
    {
        const char* results;
        bool keep;
        int note;
        double velocity;
        int channel; // 0-based
    };
    // Scripts see channels as 1 to 16 while the event stores 0 to 15. A returned 40 is limited to
    // 16 and stored as 15, and 9.5 is rounded to 10 and stored as 9. Note 60.5 becomes 61, but
    // velocity keeps its fraction. Nil leaves a value as it was, and only false drops the event.
    // With "true, 1, 1" velocity and channel stay unchanged too, so a wrong type in the first
    // place discards the other results.
    const Case cases[] = {
        {"note, velocity, channel", true, 60, 64, 2},
        {"note + 12, velocity, channel", true, 72, 64, 2},
        {"200, 300, 40", true, 127, 127, 15},
        {"-5, -5, 0", true, 0, 1, 0}, // a note-on keeps a velocity of at least 1
        {"60.5, 12.25, 9.5", true, 61, 12.25, 9},
        {"nil, nil, 10", true, 60, 64, 9},
        {"nil", true, 60, 64, 2},
        {"false", false, 60, 64, 2},
        {"true, 1, 1", true, 60, 64, 2},
        {"\"72\", velocity, channel", true, 60, 64, 2}, // a string is not a note
        {"note, {}, channel", true, 60, 64, 2},
        {"note, 0/0, channel", true, 60, 64, 2},
        {"note, math.huge, channel", true, 60, 64, 2},
    };
    // A new key per case gives each script its own state.
    std::uint64_t key = 1;
    for (const Case& c : cases)
    {
        LuaNote e{64, 60, 2};
        EXPECT_EQ(ApplyLuaNoteOn(key++, NoteOnReturning(c.results), e), c.keep) << c.results;
        EXPECT_EQ(e.note, c.note) << c.results;
        EXPECT_DOUBLE_EQ(e.velocity, c.velocity) << c.results;
        EXPECT_EQ(e.channel, c.channel) << c.results;
    }
}

TEST_F(LuaModifier, EachEventKindReachesItsCallback)
{
    const std::string script = "function onNoteOn(n, v, c, i) return n, v, i end\n"
                               "function onCC(n, v, c, i) return n + 1, v / 2, c + 1 end\n"
                               "function onAftertouch(n, p, c, i) if n == nil then return nil, 99 end "
                               "return n - 1, p, c end";
    LuaNote e{64, 60, 0};
    EXPECT_TRUE(ApplyLuaNoteOn(5, script, e, 7));
    EXPECT_EQ(e.channel, 6); // input index 7 returned as channel 7

    double value = 0;
    // 255 marks an event without a note, which a script sees as nil. Channel 3 reaches the script
    // as 4, comes back as 5 and is stored as 4.
    std::uint8_t note = 255, channel = 3, ccNumber = 74;
    double ccValue = 100;
    // The pointers select the callback: controller pointers lead to onCC, and a pressure pointer
    // leads to onAftertouch.
    EXPECT_TRUE(Tavrin::ApplyLuaModifier(5, script, 1, false, &ccNumber, &ccValue, value, note, channel, nullptr));
    EXPECT_EQ(ccNumber, 75);
    EXPECT_DOUBLE_EQ(ccValue, 50);
    EXPECT_EQ(channel, 4);

    double pressure = 10;
    channel = 0;
    // The nil branch of the script runs here. It returns nil for the note, so 255 stays in place
    // while the pressure becomes 99.
    EXPECT_TRUE(Tavrin::ApplyLuaModifier(5, script, 1, false, nullptr, nullptr, value, note, channel, &pressure));
    EXPECT_DOUBLE_EQ(pressure, 99);
    EXPECT_EQ(note, 255);
    note = 64;
    EXPECT_TRUE(Tavrin::ApplyLuaModifier(5, script, 1, false, nullptr, nullptr, value, note, channel, &pressure));
    EXPECT_EQ(note, 63);

    // Note-offs and other events pass without a call.
    const std::string dropAll = "function onNoteOn() return false end function onCC() return false end";
    double velocity = 0;
    note = 60;
    EXPECT_TRUE(Tavrin::ApplyLuaModifier(6, dropAll, 1, false, nullptr, nullptr, velocity, note, channel, nullptr));
    // An undefined callback keeps the event.
    EXPECT_TRUE(Tavrin::ApplyLuaModifier(6, dropAll, 1, false, nullptr, nullptr, value, note, channel, &pressure));
}

TEST_F(LuaModifier, StatesAreCachedPerModifierAndRebuiltOnEdit)
{
    // The count is a global in the Lua state and is returned as the velocity. The velocity
    // therefore tells how many calls this one state has served.
    const std::string counter = "count = 0\nfunction onNoteOn(n, v, c) count = count + 1 return n, count, c end";
    LuaNote e;
    ApplyLuaNoteOn(10, counter, e);
    ApplyLuaNoteOn(10, counter, e);
    EXPECT_EQ(e.velocity, 2);
    ApplyLuaNoteOn(11, counter, e);
    EXPECT_EQ(e.velocity, 1) << "two modifiers with the same text share a state";
    // One added newline is enough to count as an edit. The new state replaces the old one under
    // key 10, so the cache holds two entries, for keys 10 and 11, and not three.
    ApplyLuaNoteOn(10, counter + "\n", e);
    EXPECT_EQ(e.velocity, 1) << "an edited script kept its old state";
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 2u);

    // Another thread has states of its own.
    double seen = 0;
    // The thread uses key 10 with the original text and still starts counting at 1. It sees a
    // cache of size 1, its own, and the join makes it valid to read the result afterwards.
    std::thread([&] {
        LuaNote other;
        ApplyLuaNoteOn(10, counter, other);
        seen = other.velocity;
        EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 1u);
    }).join();
    EXPECT_EQ(seen, 1);

    // Key 0, empty and oversized texts keep the event without a state.
    LuaNote untouched;
    // Had the counter script run, the velocity would be a small count instead of the default 64.
    EXPECT_TRUE(ApplyLuaNoteOn(0, counter, untouched));
    EXPECT_TRUE(ApplyLuaNoteOn(12, "", untouched));
    EXPECT_TRUE(ApplyLuaNoteOn(13, std::string(Tavrin::kLuaScriptMaxBytes + 1, ' '), untouched));
    EXPECT_EQ(untouched.velocity, 64);
    EXPECT_EQ(Tavrin::GetLuaScriptCacheSizeForTesting(), 2u);
}

TEST_F(LuaModifier, FailingScriptsLetEventsThrough)
{
    // In the sandbox print and load are nil, so calling them raises an error before the false is
    // returned. The endless loop has to be cut off for the test to finish at all.
    const char* scripts[] = {
        "function onNoteOn(n, v, c) error('boom') end",
        "function onNoteOn(n, v, c) print(n) return false end",
        "function onNoteOn(n, v, c) return load('return false')() end",
        "function onNoteOn(n, v, c) while true do end end",
        "this is not lua",
        "x = 1", // no callback
    };
    std::uint64_t key = 20;
    for (const char* script : scripts)
    {
        // The second call meets whatever the first failure left behind for this key, and must let
        // the event through just the same.
        for (int call = 0; call < 2; ++call)
        {
            LuaNote e{64, 60, 0};
            EXPECT_TRUE(ApplyLuaNoteOn(key, script, e)) << script;
            EXPECT_EQ(e.note, 60) << script;
            EXPECT_EQ(e.velocity, 64) << script;
        }
        ++key;
    }
}

TEST_F(LuaModifier, MacroValues)
{
    // Values are limited to 0 to 127, so 500 is stored as 127 and -3 as 0. NaN cannot be limited
    // and leaves the earlier 50 in place. Slots run from 0 to 31, so writing slot 32 has no effect
    // and reading it gives 0.
    Tavrin::SetLuaMacroValue(0, 100);
    Tavrin::SetLuaMacroValue(1, 500);
    Tavrin::SetLuaMacroValue(2, -3);
    Tavrin::SetLuaMacroValue(3, 50);
    Tavrin::SetLuaMacroValue(3, std::nan(""));
    Tavrin::SetLuaMacroValue(32, 70);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(0), 100);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(1), 127);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(2), 0);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(3), 50);
    EXPECT_EQ(Tavrin::GetLuaMacroValue(32), 0);

    LuaNote e;
    // Lua counts macros from 1, so macro(1) reads slot 0.
    EXPECT_TRUE(ApplyLuaNoteOn(30, NoteOnReturning("note, macro(1), channel"), e));
    EXPECT_EQ(e.velocity, 100);
    // A new value is seen by the running state at once.
    Tavrin::SetLuaMacroValue(0, 20.5);
    // Key and text are the same as before, so the cached state is reused and has to read the macro
    // at call time, not when it was built.
    EXPECT_TRUE(ApplyLuaNoteOn(30, NoteOnReturning("note, macro(1), channel"), e));
    EXPECT_EQ(e.velocity, 20.5);
}

TEST_F(LuaModifier, BuiltInFunctions)
{
    Tavrin::SetLuaMacroValue(31, 42);
    // The asserts stand in the script body and run while it loads; one that fails makes the trial
    // run return false with its message. The callback at the end is needed because a script
    // without one is refused. Note names put 60 at C3: 127 is 10 * 12 + 7, and 10 - 2 gives octave
    // 8, hence G8.
    const std::string script = R"(
assert(isBlackKey(61) and isBlackKey(70) and not isBlackKey(60) and not isBlackKey(64))
assert(isWhiteKey(60) and not isWhiteKey(66))
assert(toNoteString(60) == "C3" and toNoteString(0) == "C-2" and toNoteString(127) == "G8")
assert(toNoteString(61) == "C#3" and toNoteString(11) == "B-2")
assert(pitchClass(62) == 2 and math.type(pitchClass(62)) == "integer")
assert(noteOctave(60) == 3 and noteOctave(0) == -2)
assert(midiNoteToFrequency(69) == 440 and math.abs(midiNoteToFrequency(81) - 880) < 1e-9)
assert(macro(32) == 42 and macro(1) == 0)
assert(print == nil and load == nil and dofile == nil and loadfile == nil and collectgarbage == nil)
assert(io == nil and os == nil and package == nil and debug == nil and require == nil and coroutine == nil)
assert(("C3"):match("^(%a#?)(%-?%d+)$") == "C")
function onNoteOn(n, v, c) return n, v, c end
)";
    Tavrin::LuaModifierTestResult result;
    std::string error;
    EXPECT_TRUE(Tavrin::TestLuaModifier(script, result, error)) << error;

    struct Failure
    {
        const char* call;
        const char* message;
    };
    // Helpers raise an error for bad arguments instead of limiting them. The integer message is
    // Lua's own, the others come from the helpers.
    for (const Failure& f : {Failure{"isBlackKey(128)", "MIDI note must be between 0 and 127"},
                             Failure{"toNoteString(-1)", "MIDI note must be between 0 and 127"},
                             Failure{"pitchClass(60.5)", "number has no integer representation"},
                             Failure{"macro(0)", "macro index is out of range"},
                             Failure{"macro(33)", "macro index is out of range"}})
    {
        // The call sits inside the callback, so the script loads and the error carries the name of
        // the callback that failed.
        const std::string failing = std::string("function onNoteOn(n, v, c) ") + f.call + " return n, v, c end";
        EXPECT_FALSE(Tavrin::TestLuaModifier(failing, result, error)) << f.call;
        EXPECT_NE(error.find("onNoteOn test: "), std::string::npos) << error;
        EXPECT_NE(error.find(f.message), std::string::npos) << error;
    }
}

TEST_F(LuaModifier, TestRunReportsResults)
{
    Tavrin::LuaModifierTestResult result;
    // Filled beforehand to show that a successful run empties the text.
    std::string error = "stale";
    ASSERT_TRUE(Tavrin::TestLuaModifier(Tavrin::kDefaultModifierLuaScript, result, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(result.noteOnNote, 60);
    EXPECT_EQ(result.noteOnVelocity, 64);
    EXPECT_EQ(result.noteOnChannel, 1);
    EXPECT_EQ(result.ccNumber, 74);
    EXPECT_EQ(result.ccValue, 64);
    EXPECT_EQ(result.ccChannel, 4);
    EXPECT_EQ(result.aftertouchNote, 60);
    EXPECT_EQ(result.aftertouchChannel, 4);

    // Trial results get the same limits as live ones, but channels stay 1-based: 99 becomes 16.
    // The input index is 1, so note 60 gives 61, and velocity 0 is raised to 1. Nil keeps
    // controller 74 and channel 4.
    const std::string script = "function onNoteOn(n, v, c, i) return n + i, 0, 99 end\n"
                               "function onCC(n, v, c) return nil, 300, nil end\n"
                               "function onAftertouch() return false end";
    ASSERT_TRUE(Tavrin::TestLuaModifier(script, result, error)) << error;
    EXPECT_EQ(result.noteOnNote, 61);
    EXPECT_EQ(result.noteOnVelocity, 1);
    EXPECT_EQ(result.noteOnChannel, 16);
    EXPECT_EQ(result.ccNumber, 74);
    EXPECT_EQ(result.ccValue, 127);
    EXPECT_EQ(result.ccChannel, 4);
    EXPECT_FALSE(result.noteOnDropped);
    // Dropping an event is a valid outcome of a trial run: it is reported in the result and is not
    // an error.
    EXPECT_TRUE(result.aftertouchDropped);
}

TEST_F(LuaModifier, TestRunErrorTexts)
{
    struct Case
    {
        std::string script;
        std::string error; // expected text, or a part of it
        bool exact;
    };
    const std::string padded = NoteOnReturning("note, velocity, channel") + "\n--";
    // The trial run is stricter than the live path: a string or table result, which would leave a
    // live event unchanged, is an error here. A call to error() without a value has no text to
    // show and gets the general message. In the last case no string exceeds 1 MiB by itself. The
    // first nine take 60000 bytes and the later ones 120000, so the total passes the limit at the
    // 14th at the latest.
    const Case cases[] = {
        {"", "Script is empty.", true},
        {std::string(Tavrin::kLuaScriptMaxBytes + 1, ' '), "Script exceeds the 32 KiB limit.", true},
        {"x = 1", "Script must define at least one of onNoteOn, onCC, or onAftertouch.", true},
        {"function onNoteOn(", "[string \"modifier\"]:1:", false},
        {"function onNoteOn() error() end", "onNoteOn test: Lua callback execution failed.", true},
        {"function onCC() error('bad') end", "onCC test: [string \"modifier\"]:1: bad", true},
        {"function onNoteOn() return 'x' end", "onNoteOn must return numbers or nil for note, velocity, and channel.",
         true},
        {"function onCC() return 1, 2, '3' end", "onCC must return numbers or nil for CC number, CC value, and channel.",
         true},
        {"function onAftertouch() return {}, 2 end",
         "onAftertouch must return numbers or nil for note, pressure, and channel.", true},
        // The 1 MiB ceiling: "not enough memory", or the sandbox's "modifier memory limit exceeded"
        // when the refusal is noticed while the error unwinds.
        {"local s = string.rep('x', 2 * 1024 * 1024) function onNoteOn() end", "memory", false},
        {"local t = {} for i = 1, 20 do t[i] = string.rep(tostring(i), 60000) end function onNoteOn() end", "memory",
         false},
    };
    for (const Case& c : cases)
    {
        Tavrin::LuaModifierTestResult result;
        std::string error;
        EXPECT_FALSE(Tavrin::TestLuaModifier(c.script, result, error)) << c.script.substr(0, 60);
        // Texts that come partly from Lua are only searched for the expected part, while the fixed
        // texts must match completely.
        if (c.exact)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }

    // Exactly 32768 bytes still load.
    std::string exact = NoteOnReturning("note, velocity, channel") + "\n--";
    // The script ends in an opened comment, so the padding becomes part of that comment and the
    // script stays valid at exactly the limit. One byte more is refused in the cases above.
    exact.resize(Tavrin::kLuaScriptMaxBytes, 'x');
    Tavrin::LuaModifierTestResult result;
    std::string error;
    EXPECT_TRUE(Tavrin::TestLuaModifier(exact, result, error)) << error;
}
