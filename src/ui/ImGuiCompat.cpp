#include "ui/ImGuiCompat.h"

#include <algorithm>

#include <imgui_internal.h>

#include <SDL_scancode.h>

#include "app/Redraw.h"

namespace ImGuiCompat {

namespace {

// The item being timed for a tooltip. Items without an id (text, dummies)
// are told apart by their window and rectangle.
struct TooltipHover {
    const ImGuiContext* context = nullptr;
    ImGuiID key = 0;
    int lastFrame = -1;
    double since = 0.0;
    bool stationaryReached = false;
    // When the mouse last moved, as seen by this helper.
    ImVec2 lastMousePos{-FLT_MAX, -FLT_MAX};
    int mouseFrame = -1;
    double mouseStillSince = 0.0;
};

TooltipHover g_tooltipHover;

ImGuiID LastItemKey()
{
    ImGuiContext& g = *GImGui;
    if (g.LastItemData.ID != 0)
        return g.LastItemData.ID;
    const ImRect& r = g.LastItemData.Rect;
    const float parts[4] = {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
    return ImHashData(parts, sizeof(parts), g.CurrentWindow != nullptr ? g.CurrentWindow->ID : 0);
}

// Follows the mouse once per frame: the moment it last moved.
void TrackMouse(TooltipHover& h)
{
    ImGuiContext& g = *GImGui;
    if (h.mouseFrame == g.FrameCount)
        return;
    const ImVec2 pos = g.IO.MousePos;
    if (h.mouseFrame < 0 || pos.x != h.lastMousePos.x || pos.y != h.lastMousePos.y)
        h.mouseStillSince = g.Time;
    h.lastMousePos = pos;
    h.mouseFrame = g.FrameCount;
}

} // namespace

namespace {

// Display order is the order of g.Windows (back to front): moves `window`
// to just behind `front` when it is in front of it.
void MoveBehind(ImGuiWindow* window, ImGuiWindow* front)
{
    ImGuiContext& g = *GImGui;
    ImGuiWindow** at = g.Windows.find(window);
    ImGuiWindow** frontAt = g.Windows.find(front);
    if (at == g.Windows.end() || frontAt == g.Windows.end() || at < frontAt)
        return;
    const int to = g.Windows.index_from_ptr(frontAt);
    for (int i = g.Windows.index_from_ptr(at); i > to; --i)
        g.Windows[i] = g.Windows[i - 1];
    g.Windows[to] = window;
}

} // namespace

bool BeginPopupModal(const char* name, bool* open, ImGuiWindowFlags flags)
{
    const bool shown = ImGui::BeginPopupModal(name, open, flags);
    // The toolkit's test for an open modal that a new window must stay
    // behind reads WasActive ("shown in the previous frame"); it is set again
    // from Active when the next frame starts. A modal still open after its
    // Begin is shown from now on.
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr || !window->Active || (window->Flags & ImGuiWindowFlags_Modal) == 0)
        return shown;
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window == window)
            window->WasActive = true;
    return shown;
}

void BringToFrontBehindModals(ImGuiWindow* window)
{
    ImGui::BringWindowToDisplayFront(window);
    // Behind the lowest open modal, the window is behind its popups too.
    const ImGuiContext& g = *GImGui;
    ImGuiWindow* lowest = nullptr;
    for (const ImGuiPopupData& popup : g.OpenPopupStack)
        if (popup.Window != nullptr && (popup.Window->Flags & ImGuiWindowFlags_Modal) != 0 &&
            (lowest == nullptr || g.Windows.find(popup.Window) < g.Windows.find(lowest)))
            lowest = popup.Window;
    if (lowest != nullptr)
        MoveBehind(window, lowest);
}

bool IsItemHoveredForTooltip()
{
    ImGuiContext& g = *GImGui;
    TooltipHover& h = g_tooltipHover;
    if (h.context != &g || g.FrameCount < h.lastFrame || g.FrameCount < h.mouseFrame) {
        h = TooltipHover{};
        h.context = &g;
    }
    TrackMouse(h);
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        return false;

    const ImGuiID key = LastItemKey();
    // A new item, or the same one after a frame in which it was not hovered,
    // starts the delay again.
    if (key != h.key || (h.lastFrame != g.FrameCount && h.lastFrame != g.FrameCount - 1)) {
        h.key = key;
        h.since = g.Time;
        h.stationaryReached = false;
    }
    h.lastFrame = g.FrameCount;
    if (g.Time - h.mouseStillSince >= kTooltipHoverDelay)
        h.stationaryReached = true;
    if (h.stationaryReached && g.Time - h.since >= kTooltipHoverDelay)
        return true;
    // The tooltip shows once the delay has passed with the mouse still: a
    // frame then, though nothing else moves (a moving mouse draws its own).
    const double start = h.stationaryReached ? h.since : std::max(h.since, h.mouseStillSince);
    Tavrin::RequestRedrawIn(start + kTooltipHoverDelay - g.Time + 0.001);
    return false;
}

void ResetTooltipHoverForTesting()
{
    g_tooltipHover = TooltipHover{};
}

// ---- Children sized to their content -----------------------------------

namespace {

// The parent window's storage keeps each auto-height child's content
// height under an id derived from the child's.
ImGuiID AutoHeightKey(ImGuiID childId)
{
    return ImHashStr("##auto_height", 0, childId);
}

struct AutoHeightFrame {
    ImGuiID key;
    ImGuiWindow* parent;
};

ImVector<AutoHeightFrame> g_autoHeightStack;

} // namespace

bool BeginChildAutoHeight(const char* id, float width, bool border, ImGuiWindowFlags flags)
{
    ImGuiWindow* parent = ImGui::GetCurrentWindow();
    const ImGuiID childId = parent->GetID(id);
    const ImGuiID key = AutoHeightKey(childId);
    const float padding = ImGui::GetStyle().WindowPadding.y;
    const float content = parent->StateStorage.GetFloat(key, 0.0f);
    // Never 0: a height of 0 asks the toolkit for all the remaining height.
    const float height = ImMax(1.0f, content + 2.0f * padding);
    g_autoHeightStack.push_back({key, parent});
    // Sized to its content, it never needs a scroll bar of its own; content
    // whose height follows the width (a keyboard) would otherwise keep one
    // that it then never loses. The wheel goes on to the parent.
    return ImGui::BeginChild(id, ImVec2(width, height), border,
                             flags | ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoScrollWithMouse);
}

void EndChildAutoHeight()
{
    ImGuiWindow* child = ImGui::GetCurrentWindow();
    // What was laid out this frame, from the first cursor position to the
    // furthest point reached (clipped items count too). A child the toolkit
    // hid this frame (one scrolled or clipped out of its parent's view) laid
    // nothing out: it keeps its last height, or it would shrink, reappear,
    // grow and shrink again frame after frame.
    const bool laidOut = !child->SkipItems;
    const float content = ImMax(0.0f, child->DC.CursorMaxPos.y - child->DC.CursorStartPos.y);
    ImGui::EndChild();
    IM_ASSERT(!g_autoHeightStack.empty());
    if (g_autoHeightStack.empty())
        return;
    const AutoHeightFrame frame = g_autoHeightStack.back();
    g_autoHeightStack.pop_back();
    if (laidOut)
        frame.parent->StateStorage.SetFloat(frame.key, content);
}

// ---- Text links -------------------------------------------------------------

bool TextLink(const char* label)
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems)
        return false;
    const ImGuiID id = window->GetID(label);
    const char* labelEnd = ImGui::FindRenderedTextEnd(label);
    const ImVec2 size = ImGui::CalcTextSize(label, labelEnd);
    ImVec2 pos = window->DC.CursorPos;
    pos.y += window->DC.CurrLineTextBaseOffset;
    const ImRect bb(pos, ImVec2(pos.x + size.x, pos.y + size.y));
    ImGui::ItemSize(size, 0.0f);
    if (!ImGui::ItemAdd(bb, id))
        return false;

    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    ImGui::RenderNavHighlight(bb, id, ImGuiNavHighlightFlags_TypeThin);
    const ImU32 colour = GetExtraColorU32(ExtraColor::TextLink);
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // Just under the glyphs' baseline box, like an underline in text.
        const float y = bb.Max.y - 1.0f;
        window->DrawList->AddLine(ImVec2(bb.Min.x, y), ImVec2(bb.Max.x, y), colour, 1.0f);
    }
    window->DrawList->AddText(bb.Min, colour, label, labelEnd);
    return pressed;
}

// ---- Title bar ---------------------------------------------------------

float TitleBarHeight()
{
    return ImGui::GetCurrentWindowRead()->TitleBarHeight();
}

bool HasCloseButton()
{
    return ImGui::GetCurrentWindowRead()->HasCloseButton;
}

int TitleBarButtonsOnRight()
{
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    int n = window->HasCloseButton ? 1 : 0;
    if ((window->Flags & ImGuiWindowFlags_NoCollapse) == 0
        && ImGui::GetStyle().WindowMenuButtonPosition == ImGuiDir_Right)
        ++n;
    return n;
}

void PushTitleBarClipRect()
{
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImRect bar = window->TitleBarRect();
    // Not intersected with the current clip: that one is the content area.
    window->DrawList->PushClipRect(bar.Min, bar.Max, false);
}

void PopTitleBarClipRect()
{
    ImGui::GetCurrentWindow()->DrawList->PopClipRect();
}

bool IsDigitKeyPressed(int digit, bool repeat)
{
    if (digit < 0 || digit > 9)
        return false;
    // SDL numbers the main row 1, 2, ... 9, 0.
    const int scancode = digit == 0 ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + (digit - 1);
    return ImGui::IsKeyPressed(scancode, repeat);
}

} // namespace ImGuiCompat
