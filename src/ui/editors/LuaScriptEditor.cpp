/*
 * Turns edits of a Lua modifier's script into a delayed test run and shows the outcome under the
 * text field. On each draw the script is copied into one shared buffer, the field works on that
 * buffer, and only a change is copied back, which also restarts the wait. A single test state
 * serves all editors and is bound by modifier id to the script edited last. The wait is checked
 * from the drawing code, so a pending test runs only while that modifier's row is being drawn.
 */
#include "ui/editors/LuaScriptEditor.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "app/Localization.h"
#include "app/Redraw.h"
#include "model/ModelClock.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiSetup.h"
#include "ui/ItemProbe.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

namespace {

// Not localised: these are the names scripts call. Every "--" starts in
// column 28.
constexpr std::array<const char*, 7> kLuaHelperLines = {
    "isBlackKey(note)           -- boolean",
    "isWhiteKey(note)           -- boolean",
    "toNoteString(note)         -- e.g. C3",
    "pitchClass(note)           -- 0 to 11",
    "noteOctave(note)           -- octave",
    "midiNoteToFrequency(note)  -- Hz",
    "macro(index)               -- 0 to 127",
};

// Shared by every script field: it is refilled from the drawn modifier's
// script right before its field.
std::array<char, kLuaScriptEditBytes + 1> g_editBuffer{};

// Written by DrawLuaScriptProperties on an edit and by RunPendingTest on a run; DrawTestResult
// only reads it.
LuaScriptEditor::TestState g_test;

void PushLogFont()
{
    // PopLogFont makes the same check, so the pair stays balanced as long as g_logFont does not
    // change between the two calls.
    if (g_logFont != nullptr)
        ImGui::PushFont(g_logFont);
}

void PopLogFont()
{
    if (g_logFont != nullptr)
        ImGui::PopFont();
}

// The test run, once the user has paused for long enough.
void RunPendingTest(const std::string& script)
{
    if (!g_test.testPending)
        return;
    const std::uint64_t now = Tavrin::ModelClock::SteadyMs();
    // The first comparison guards the unsigned subtraction: a stamp later than now would wrap to a
    // huge age and start the run at once. With the last edit at 1000 and now at 1200, 200 ms have
    // passed, so a redraw is requested in 0.3 s; with a later stamp the full 500 ms is waited.
    if (now < g_test.lastEditMs || now - g_test.lastEditMs < kLuaTestDelayMs) {
        // The run waits for the typing to pause: a frame when it may start.
        const std::uint64_t waitMs = now < g_test.lastEditMs ? kLuaTestDelayMs : kLuaTestDelayMs - (now - g_test.lastEditMs);
        Tavrin::RequestRedrawIn(static_cast<double>(waitMs) / 1000.0);
        return;
    }
    // The result and the error are only read after a run that filled them.
    Tavrin::LuaModifierTestResult result;
    std::string error;
    g_test.testPassed = Tavrin::TestLuaModifier(script, result, error);
    g_test.testResult = result;
    g_test.testError = std::move(error);
    // Cleared whether the script passed or failed, so a failing script is run once per pause and
    // not again on each frame.
    g_test.testPending = false;
    g_test.testReady = true;
    // The script's own texts may reach the result (an error quotes it).
    Tavrin::Ui::NoteUiText(g_test.testError);
    Tavrin::Ui::NoteUiText(LuaScriptEditor::FormatTestResult(g_test.testResult));
    // The result's lines change the layout below the field.
    Tavrin::RequestRedraw();
}

void DrawTestResult()
{
    PushLogFont();
    // Pending is tested first, so the waiting text replaces any earlier outcome. Before a first
    // edit none of the branches applies and nothing is drawn.
    if (g_test.testPending) {
        DrawWrappedText(Tavrin::Localization::Get("modifier.lua_test_pending"), g_uiColors.warning);
    } else if (g_test.testReady && g_test.testPassed) {
        DrawWrappedText(LuaScriptEditor::FormatTestResult(g_test.testResult), g_uiColors.success);
    } else if (g_test.testReady) {
        DrawWrappedText(g_test.testError, g_uiColors.error);
    }
    ItemProbe::Note("lua_test_result", g_test.testModifierId);
    PopLogFont();
}

} // namespace

void PushModifierTextInputStyle()
{
    ImGui::PushStyleColor(ImGuiCol_FrameBg, g_uiColors.inputBackground);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, g_uiColors.frameHovered);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, g_uiColors.frameActive);
    ImGui::PushStyleColor(ImGuiCol_Border, g_uiColors.outline);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
}

void DrawLuaHelpersButton()
{
    ImGui::PushID("lua_helpers");
    DrawKnobButton("##lua_helpers_button", Icons::kCircleQuestion, KnobMode::Inline, 0.0f, false, nullptr, "", "");
    ItemProbe::Note("lua_helpers_button");
    // The list is built only while the button is hovered, and EndWindow is called only after
    // BeginWindow has returned true.
    if (ImGui::IsItemHovered() && Tooltip::BeginWindow(0)) {
        DrawWrappedText(Tavrin::Localization::Get("modifier.lua_helpers_title"));
        DrawUiSeparator();
        PushLogFont();
        for (const char* line : kLuaHelperLines)
            DrawWrappedText(line);
        PopLogFont();
        Tooltip::EndWindow();
    }
    ImGui::PopID();
}

bool DrawLuaScriptProperties(Tavrin::Modifier& modifier)
{
    // The buffer has one byte more than the limit: a script of 40000 bytes copies 32768, and the
    // terminator lands on the last element, index 32768.
    const std::size_t length = std::min(modifier.luaScript.size(), kLuaScriptEditBytes);
    std::memcpy(g_editBuffer.data(), modifier.luaScript.data(), length);
    g_editBuffer[length] = '\0';

    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    DrawPropertyLabel("modifier.lua_script");
    ImGui::SameLine();
    DrawLuaHelpersButton();

    ImGui::TableSetColumnIndex(1);
    PushModifierTextInputStyle();
    PushLogFont();
    // Follows the font size, here that of the log font pushed just above: 180 pixels at size 16,
    // 225 at size 20.
    const float height = 180.0f / 16.0f * ImGui::GetFontSize();
    const bool changed =
        ImGui::InputTextMultiline("##lua_script", g_editBuffer.data(), g_editBuffer.size(),
                                  ImVec2(ImGui::GetContentRegionAvail().x, height), ImGuiInputTextFlags_AllowTabInput);
    ItemProbe::Note("lua_script", modifier.uniqueId);
    PopLogFont();
    // These counts must match the pushes in PushModifierTextInputStyle, or the style leaks into
    // the widgets drawn afterwards.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(4);

    if (changed) {
        modifier.luaScript = g_editBuffer.data();
        // Takes the shared test state over from whichever modifier had it, so the other one's
        // result disappears.
        g_test.testModifierId = modifier.uniqueId;
        g_test.lastEditMs = Tavrin::ModelClock::SteadyMs();
        g_test.testPending = true;
        g_test.testReady = false;
    }

    // Runs before drawing, so the frame that performs the test already shows its result, and after
    // the write-back, so the newest text is tested.
    if (g_test.testModifierId == modifier.uniqueId) {
        RunPendingTest(modifier.luaScript);
        DrawTestResult();
    }
    return changed;
}

namespace LuaScriptEditor {

const TestState& StateForTesting()
{
    return g_test;
}

std::string FormatTestResult(const Tavrin::LuaModifierTestResult& result)
{
    using Tavrin::Localization::Format;
    using Tavrin::Localization::Get;
    // Each callback is judged on its own: a script may drop the note and still show values for the
    // controller and the pressure.
    const std::string dropped = Get("modifier.lua_test_dropped");
    const std::string noteOn =
        result.noteOnDropped ? dropped
                             : Format("modifier.lua_test_note_on_result", static_cast<int>(result.noteOnNote),
                                      result.noteOnVelocity, static_cast<int>(result.noteOnChannel));
    const std::string cc = result.ccDropped ? dropped
                                            : Format("modifier.lua_test_cc_result", static_cast<int>(result.ccNumber),
                                                     result.ccValue, static_cast<int>(result.ccChannel));
    const std::string aftertouch =
        result.aftertouchDropped
            ? dropped
            : Format("modifier.lua_test_aftertouch_result", static_cast<int>(result.aftertouchNote),
                     result.aftertouchPressure, static_cast<int>(result.aftertouchChannel));
    return "onNoteOn\n  " + noteOn + "\nonCC\n  " + cc + "\nonAftertouch\n  " + aftertouch;
}

void ResetForTesting()
{
    g_test = TestState{};
    g_editBuffer.fill('\0');
}

} // namespace LuaScriptEditor
