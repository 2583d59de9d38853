/*
 * Types into the Lua script field of a drawn modifier section and checks what the editor stores
 * and what its test run reports. An edit reaches the modifier at once, while the test run waits
 * for a pause in typing and happens in a later drawn frame. Two clocks are in play: the toolkit's,
 * which governs clicks, and the model's, which governs that delay. The fixture resets the Lua
 * state around a test and freezes the sandbox's clock.
 */
#include "ui/editors/LuaScriptEditor.h"

#include <gtest/gtest.h>

#include <SDL_scancode.h>

#include <algorithm>
#include <string>

#include "engine/LuaTestSupport.h"
#include "ui/editors/ModifierSectionTestSupport.h"

namespace {

using Tavrin::Modifier;
using Tavrin::ModifierType;

Modifier LuaModifier(std::string script, std::uint32_t number = 1)
{
    Modifier m;
    m.type = Tavrin::ModifierType::Lua;
    m.number = number;
    m.luaScript = std::move(script);
    return m;
}

class LuaScriptEditorTest : public TavrinTest::ModifierSectionTest {
protected:
    void SetUp() override
    {
        ModifierSectionTest::SetUp();
        Tavrin::ResetLuaForTesting();
        // The sandbox's own clock must not cut a run short on a busy machine:
        // its other limits decide.
        TavrinTest::FreezeLuaClock();
    }
    void TearDown() override
    {
        Tavrin::ResetLuaForTesting();
        ModifierSectionTest::TearDown();
    }

    static const LuaScriptEditor::TestState& Test() { return LuaScriptEditor::StateForTesting(); }

    // Clicks into the script field of `id`, once the layout has settled and
    // well after any earlier click (no double click), and types `text`.
    // The toolkit's clock is not the model clock the test run follows.
    void TypeInto(std::uint64_t id, const char* text)
    {
        ui->Advance(1.0);
        Settle();
        ui->Click(TavrinTest::ProbeCenter("lua_script", id), DrawFrame);
        ui->AddText(text);
        ui->Frame(DrawFrame);
    }
    // The delay is checked while drawing, so moving the clock needs a frame after it to have an
    // effect.
    void After(std::uint64_t ms)
    {
        TavrinTest::g_modifierSectionNowMs += ms;
        ui->Frame(DrawFrame);
    }
};

TEST_F(LuaScriptEditorTest, OneTestRunPerPauseInTyping)
{
    const Modifier lua = LuaModifier("function onNoteOn(n, v, c) return n + 12, v, c end\n"
                                     "function onCC(n, v, c) return false end\n");
    UseChain({lua});
    Settle();
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("lua_test_result", lua.uniqueId)) << "nothing before an edit";

    // On the model clock the two keys fall at 0 and 300 ms, so the run is due at 300 + 500 = 800
    // ms: still pending at 799, done at 800. Counted from the first key it would have run at 500.
    TypeInto(lua.uniqueId, " ");
    After(300);
    TypeInto(lua.uniqueId, " ");
    EXPECT_TRUE(Test().testPending);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("lua_test_result", lua.uniqueId));
    After(499);
    EXPECT_TRUE(Test().testPending) << "499 ms after the last key";
    EXPECT_FALSE(Test().testReady);
    After(1);
    EXPECT_FALSE(Test().testPending);
    ASSERT_TRUE(Test().testReady);
    EXPECT_TRUE(Test().testPassed) << Test().testError;
    // The script adds 12 to the sample note 60 and drops the controller event by returning false.
    // It defines no onAftertouch, so that sample comes back unchanged.
    EXPECT_EQ(LuaScriptEditor::FormatTestResult(Test().testResult),
              "onNoteOn\n  note 72, velocity 64, channel 1\n"
              "onCC\n  dropped\n"
              "onAftertouch\n  note 60, pressure 64, channel 4");
    EXPECT_EQ(Chain()[0].luaScript.size(), lua.luaScript.size() + 2);
}

TEST_F(LuaScriptEditorTest, FailingScriptsShowTheirErrorAndAreKept)
{
    // The error field is a fragment to look for in the message. In the second script four lazy
    // repeats search 1000 letters for a b that is not there; with the clock frozen, the limit on
    // pattern complexity has to stop it.
    const struct {
        const char* name;
        const char* script;
        const char* error;
    } cases[] = {
        {"syntax error", "function onNoteOn(n, v, c\n", "expected"},
        {"runaway pattern",
         "function onNoteOn(n, v, c) string.find(string.rep('a', 1000), 'a-a-a-a-b') return n, v, c end\n",
         "pattern is too complex"},
        {"wrong kind of value", "function onCC(n, v, c) return {} end\n", "onCC must return numbers"},
    };
    for (const auto& c : cases) {
        const Modifier lua = LuaModifier(c.script);
        UseChain({lua});
        Settle();
        TypeInto(lua.uniqueId, " ");
        // Taken after typing and before the run, so comparing with it later shows that a failing
        // run leaves the script as typed. The last check of the loop shows that the key press
        // arrived at all.
        const std::string typed = Chain()[0].luaScript;
        {
            TavrinTest::Watchdog watchdog(c.name);
            After(kLuaTestDelayMs);
        }
        ASSERT_TRUE(Test().testReady) << c.name;
        EXPECT_FALSE(Test().testPassed) << c.name;
        EXPECT_NE(Test().testError.find(c.error), std::string::npos) << c.name << ": " << Test().testError;
        EXPECT_EQ(Chain()[0].luaScript, typed) << c.name;
        EXPECT_NE(typed, c.script) << c.name;
    }
}

TEST_F(LuaScriptEditorTest, OnlyTheLastEditedScriptShowsResults)
{
    const Modifier first = LuaModifier(Tavrin::kDefaultModifierLuaScript, 1);
    const Modifier second = LuaModifier(Tavrin::kDefaultModifierLuaScript, 2);
    UseChain({first, second});
    Settle();
    TypeInto(first.uniqueId, "-- a");
    After(kLuaTestDelayMs);
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("lua_test_result", first.uniqueId));

    TypeInto(second.uniqueId, "-- b");
    Settle();
    // There is one result, and it belongs to the modifier edited last. The first one's result
    // disappears although its own script has not changed since.
    EXPECT_FALSE(ItemProbe::DrawnInLastFrame("lua_test_result", first.uniqueId));
    EXPECT_TRUE(ItemProbe::DrawnInLastFrame("lua_test_result", second.uniqueId));
    EXPECT_EQ(Test().testModifierId, second.uniqueId);
    EXPECT_TRUE(Test().testPassed);
}

TEST_F(LuaScriptEditorTest, LongScriptsAreShownCutAndTabsAreTyped)
{
    const Modifier lua = LuaModifier(std::string(40000, '-'));
    UseChain({lua});
    Settle();
    EXPECT_EQ(Chain()[0].luaScript.size(), 40000u) << "drawing keeps the whole script";

    // The buffer is full: a deletion stores the cut text, and Tab types a
    // tab into the room it made instead of moving the focus.
    ui->Click(TavrinTest::ProbeCenter("lua_script", lua.uniqueId), DrawFrame);
    ui->PressKey(SDL_SCANCODE_BACKSPACE, DrawFrame);
    // The field holds kLuaScriptEditBytes of the 40000 characters. The first edit stores that
    // shortened text less the deleted character, and the rest is gone from the chain.
    EXPECT_EQ(Chain()[0].luaScript, std::string(kLuaScriptEditBytes - 1, '-'));
    ui->PressKey(SDL_SCANCODE_TAB, DrawFrame);
    const std::string& stored = Chain()[0].luaScript;
    EXPECT_EQ(stored.size(), kLuaScriptEditBytes);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), '\t'), 1);
}

} // namespace
