// The script editor of a Lua modifier: a monospaced text field on the
// modifier's script, a button listing the helper functions scripts can call,
// and below the field the result of a test run of the script, made once per
// pause in typing (500 ms after the last edit) so that errors and the values
// each callback returns show while the user types. Main thread only, inside
// the modifier editor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/TavrinLua.h"
#include "model/Modifier.h"

// The edit buffer holds this many bytes of the script (and a terminating
// zero); a longer script is shown cut.
inline constexpr std::size_t kLuaScriptEditBytes = 32768;
// Quiet time after the last edit before the test run.
inline constexpr std::uint64_t kLuaTestDelayMs = 500;

// The style of the script field (input background, hovered and active frame
// colours, outline; rounding 4, border 1). The caller pops 4 colours and 2
// style values.
void PushModifierTextInputStyle();

// The question-mark button whose tooltip lists the script helpers.
void DrawLuaHelpersButton();

// The script's row of the property table: the label and the helpers button,
// then the field and, under the modifier edited last, the test result. An
// edit writes the buffer's text into `modifier.luaScript` and returns true.
bool DrawLuaScriptProperties(Tavrin::Modifier& modifier);

namespace LuaScriptEditor {

// The test run state shared by every editor: only the modifier edited last
// shows results.
struct TestState {
    std::uint64_t testModifierId = 0;
    std::uint64_t lastEditMs = 0; // Tavrin::ModelClock::SteadyMs
    bool testPending = false;
    bool testReady = false;
    bool testPassed = false;
    Tavrin::LuaModifierTestResult testResult;
    std::string testError;
};
const TestState& StateForTesting();
// The three result lines as shown after a passed run ("onNoteOn\n  ...").
std::string FormatTestResult(const Tavrin::LuaModifierTestResult& result);
void ResetForTesting();

} // namespace LuaScriptEditor
