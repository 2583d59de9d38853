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

// A click, a release, a turn of the wheel, a key pressed or let go, or text
// typed in this frame. What such input changes takes effect over the next
// frames (a window opened by a click appears on the next one, a tab it
// selects shows from the next one on, a field takes the keyboard then),
// while the events that asked for this frame may all be spent: the last
// event of a quick click, its release, is often taken in the same batch as
// its press.
bool AnyInputThisFrame(const ImGuiIO& io)
{
    for (int button = 0; button < IM_ARRAYSIZE(io.MouseDown); ++button) {
        if (io.MouseClicked[button] || io.MouseReleased[button])
            return true;
    }
    if (io.MouseWheel != 0.0f || io.MouseWheelH != 0.0f || !io.InputQueueCharacters.empty())
        return true;
    for (int key = 0; key < IM_ARRAYSIZE(io.KeysDown); ++key) {
        const bool pressed = io.KeysDown[key] && io.KeysDownDuration[key] == 0.0f;
        const bool released = !io.KeysDown[key] && io.KeysDownDurationPrev[key] >= 0.0f;
        if (pressed || released)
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

namespace {

// The parts of `pieces` outside `cover`: each piece is cut into at most four
// rectangles around it.
void Subtract(ImVector<ImRect>& pieces, const ImRect& cover)
{
    ImVector<ImRect> left;
    for (const ImRect& piece : pieces) {
        if (!piece.Overlaps(cover)) {
            left.push_back(piece);
            continue;
        }
        if (piece.Min.y < cover.Min.y)
            left.push_back(ImRect(piece.Min.x, piece.Min.y, piece.Max.x, cover.Min.y));
        if (piece.Max.y > cover.Max.y)
            left.push_back(ImRect(piece.Min.x, cover.Max.y, piece.Max.x, piece.Max.y));
        const float top = ImMax(piece.Min.y, cover.Min.y);
        const float bottom = ImMin(piece.Max.y, cover.Max.y);
        if (piece.Min.x < cover.Min.x)
            left.push_back(ImRect(piece.Min.x, top, cover.Min.x, bottom));
        if (piece.Max.x > cover.Max.x)
            left.push_back(ImRect(cover.Max.x, top, piece.Max.x, bottom));
    }
    pieces.swap(left);
}

bool HidesWhatIsBehind(const ImGuiWindow& window)
{
    return (window.Active || window.WasActive) && !window.Hidden
           && (window.Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip
                               | ImGuiWindowFlags_NoBackground)) == 0;
}

bool RootWindowInView(const ImGuiContext& g, const ImGuiWindow& root)
{
    ImRect visible = root.Rect();
    visible.ClipWithFull(ImRect(ImVec2(0.0f, 0.0f), g.IO.DisplaySize));
    if (visible.GetWidth() <= 0.0f || visible.GetHeight() <= 0.0f)
        return false;
    ImVector<ImRect> pieces;
    pieces.push_back(visible);
    bool inFront = false;
    for (const ImGuiWindow* window : g.Windows) {
        if (window == &root) {
            inFront = true;
            continue;
        }
        if (!inFront || !HidesWhatIsBehind(*window))
            continue;
        Subtract(pieces, window->Rect());
        if (pieces.empty())
            return false;
        // A window cut into too many pieces is seen, near enough.
        if (pieces.Size > 64)
            return true;
    }
    return true;
}

} // namespace

bool IsCurrentWindowInView()
{
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr || context->CurrentWindow == nullptr || context->CurrentWindow->IsFallbackWindow)
        return true;
    ImGuiWindow* root = context->CurrentWindow->RootWindow;
    if (root == nullptr)
        return true;
    // Asked many times a frame, mostly from one window: the answer is kept
    // with the window for the frame.
    static const ImGuiID frameKey = ImHashStr("tavrin_in_view_frame");
    static const ImGuiID answerKey = ImHashStr("tavrin_in_view");
    ImGuiStorage& storage = root->StateStorage;
    if (storage.GetInt(frameKey, -1) != context->FrameCount) {
        storage.SetInt(frameKey, context->FrameCount);
        storage.SetBool(answerKey, RootWindowInView(*context, *root));
    }
    return storage.GetBool(answerKey, true);
}

void RequestFramesForToolkit()
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr)
        return;
    const ImGuiContext& g = *context;
    if (AnyInputThisFrame(g.IO))
        RequestRedraw();
    if (AnyHeldInput(g.IO) || AnyWindowSettling(g))
        RequestRedrawIn(0.0);
    if (g.ActiveId != 0 && g.InputTextState.ID == g.ActiveId && g.IO.ConfigInputTextCursorBlink)
        RequestRedrawIn(SecondsUntilCaretBlink(g.InputTextState.CursorAnim));
    // The layout file is written once this timer runs out over frames.
    if (g.SettingsDirtyTimer > 0.0f)
        RequestRedrawIn(static_cast<double>(g.SettingsDirtyTimer) + kPastToggle);
}

} // namespace Tavrin::Ui
