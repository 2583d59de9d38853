#include "ui/ToolkitFrames.h"

#include <cfloat>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/Redraw.h"

namespace Tavrin::Ui {

namespace {

constexpr float kCaretPeriod = 1.20f;
constexpr float kCaretShown = 0.80f;
// Past the toggle, so the frame's timer has crossed it.
constexpr double kPastToggle = 0.002;

bool AnyHeldInput(const ImGuiIO& io)
{
    for (const bool down : io.MouseDown) {
        if (down)
            return true;
    }
    // The keys the toolkit repeats or navigates with; modifiers alone change
    // nothing on screen, and typed text comes as events of its own.
    for (const int key : io.KeyMap) {
        if (key >= 0 && key < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[key])
            return true;
    }
    return false;
}

bool AnyWindowSettling(const ImGuiContext& g)
{
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->Active)
            continue;
        // Not the hidden frames that may be skipped: the toolkit keeps
        // those set on child windows scrolled out of view, frame after frame.
        if (window->Appearing || window->AutoFitFramesX > 0 || window->AutoFitFramesY > 0 ||
            window->HiddenFramesCannotSkipItems > 0 || window->HiddenFramesForRenderOnly > 0 ||
            window->ScrollTarget.x != FLT_MAX || window->ScrollTarget.y != FLT_MAX)
            return true;
    }
    return false;
}

} // namespace

double SecondsUntilCaretBlink(float cursorAnim)
{
    if (cursorAnim <= 0.0f)
        return static_cast<double>(kCaretShown - cursorAnim) + kPastToggle;
    const float phase = std::fmod(cursorAnim, kCaretPeriod);
    const float until = phase <= kCaretShown ? kCaretShown - phase : kCaretPeriod - phase;
    return static_cast<double>(until) + kPastToggle;
}

void RequestFramesForToolkit()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr)
        return;
    const ImGuiContext& g = *context;
    if (AnyHeldInput(g.IO) || AnyWindowSettling(g))
        RequestRedrawIn(0.0);
    if (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId && g.IO.ConfigInputTextCursorBlink)
        RequestRedrawIn(SecondsUntilCaretBlink(g.InputTextState.CursorAnim));
    // The layout file is written once this timer runs out over frames.
    if (g.SettingsDirtyTimer > 0.0f)
        RequestRedrawIn(static_cast<double>(g.SettingsDirtyTimer) + kPastToggle);
}

} // namespace Tavrin::Ui
