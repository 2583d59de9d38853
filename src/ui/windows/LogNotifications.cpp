/*
 * Ages the toasts in g_logNotifications, then draws them from the newest down until the window's
 * height runs out. Each toast's hover flag is set while drawing and read by the next frame's
 * ageing, so time under the pointer is not charged. A click only marks a toast as dismissed;
 * marked toasts are erased after the drawing loop, which still needs its indices. A record of what
 * was drawn is kept in g_lastDrawn, with g_lastDrawnCount as its write position.
 */
#include "ui/windows/LogNotifications.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "app/Version.h"
#include "app/Redraw.h"
#include "ui/ImGuiCompat.h"
#include "ui/Theme.h"
#include "ui/UiFonts.h"
#include "ui/WrappedText.h"
#include "ui/windows/LogLevelStyle.h"

namespace {

// The toasts of the last frame. Entries are overwritten in place rather than
// cleared, so their message texts keep their storage from frame to frame.
std::vector<LogNotifications::DrawnToast> g_lastDrawn;
std::size_t g_lastDrawnCount = 0;

void NoteDrawn(const LogNotification& toast, float x, float y, float width, float height, float alpha)
{
    // The count is the write position, reset at the start of each frame; the vector grows only
    // when that position has reached its end, and RenderLogNotifications trims the surplus
    // afterwards.
    if (g_lastDrawnCount == g_lastDrawn.size())
        g_lastDrawn.emplace_back();
    LogNotifications::DrawnToast& drawn = g_lastDrawn[g_lastDrawnCount++];
    drawn.message.assign(toast.message);
    Tavrin::Ui::NoteUiText(toast.message);
    drawn.x = x;
    drawn.y = y;
    drawn.width = width;
    drawn.height = height;
    drawn.alpha = alpha;
}

ImU32 WithAlpha(ImVec4 colour, float alpha)
{
    // Scales the colour's own alpha instead of replacing it, so a translucent colour stays
    // translucent: 0.8 at a toast alpha of 0.5 gives 0.4.
    colour.w *= alpha;
    return ImGui::GetColorU32(colour);
}

void AgeToasts()
{
    const auto now = Tavrin::Logging::SteadyNow();
    for (LogNotification& toast : g_logNotifications) {
        if (!toast.hovered) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - toast.lastUpdate).count();
            // Clamped at zero so that a lastUpdate later than `now` cannot make a toast younger.
            toast.shownNs += std::max<std::int64_t>(0, elapsed);
        }
        // Moved on for hovered toasts too; otherwise the whole time under the pointer would be
        // added in one go once it leaves.
        toast.lastUpdate = now;
    }
    // Expired toasts go before the redraw requests below, so they do not ask for another frame.
    std::erase_if(g_logNotifications,
                  [](const LogNotification& toast) { return toast.shownNs >= kToastLifetimeNs; });
    // A toast changes by itself when its fade begins, while it fades and
    // when it goes; one under the pointer waits for the pointer to leave.
    for (const LogNotification& toast : g_logNotifications) {
        if (toast.hovered)
            continue;
        // A fully visible toast needs no frame until its fade starts: seen for 3.2 s, it asks for
        // a redraw in 1.8 s. A fading one changes with every frame.
        if (toast.shownNs < kToastVisibleNs)
            Tavrin::RequestRedrawIn(static_cast<double>(kToastVisibleNs - toast.shownNs) / 1.0e9);
        else
            Tavrin::RequestAnimationFrame();
    }
}

// One toast's window at (x, y) of (width, height); returns whether the
// pointer rests on it.
bool DrawToast(LogNotification& toast, int count, float x, float y, float width, float height, float wrapWidth,
               float lineHeight, float* drawnAlpha)
{
    const float padX = lineHeight;
    const float padY = 13.0f / 16.0f * lineHeight;

    ImGui::SetNextWindowPos(ImVec2(x, y));
    ImGui::SetNextWindowSize(ImVec2(width, height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // The id comes from the toast's place in the stack, 0 being the newest, so a new toast shifts
    // the older ones to the next window name. The buffer is not terminated by fmt, hence the added
    // zero.
    fmt::basic_memory_buffer<char, 64> name;
    fmt::format_to(std::back_inserter(name), "##log_notification_{}", count);
    name.push_back('\0');
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                        ImGuiWindowFlags_NoNav;
    bool hovered = false;
    if (ImGui::Begin(name.data(), nullptr, kFlags)) {
        ImGuiCompat::BringToFrontBehindModals(ImGui::GetCurrentWindow());
        // With the padding set to zero the button covers the whole window, so a click anywhere on
        // the toast dismisses it.
        if (ImGui::InvisibleButton("##dismiss", ImVec2(width, height)))
            toast.dismissed = true;
        hovered = ImGui::IsItemHovered();

        // Caps the age for this frame's opacity at once, so a fading toast turns opaque in the
        // same frame the pointer reaches it; the caller stores the cap in shownNs afterwards.
        const std::int64_t shown = hovered ? std::min(toast.shownNs, kToastVisibleNs) : toast.shownNs;
        const float alpha = ToastAlpha(shown);
        *drawnAlpha = alpha;

        const LogLevelStyle level = GetLogLevelStyle(toast.level);
        const ImVec4 levelColour = g_uiColors[level.colorRole];
        const ImVec2 min(x, y);
        const ImVec2 max(x + width, y + height);
        ImDrawList* drawList = ImGui::GetWindowDrawList();
        // Two pixels wider on each side and not intersected with the window's own clip rectangle,
        // so the border's outer edge is not cut off.
        drawList->PushClipRect(ImVec2(min.x - 2.0f, min.y - 2.0f), ImVec2(max.x + 2.0f, max.y + 2.0f), false);
        const float rounding = 12.0f / 16.0f * lineHeight;
        drawList->AddRectFilled(min, max, WithAlpha(g_uiColors.toastBackground, 0.97f * alpha), rounding);
        drawList->AddRect(min, max, WithAlpha(g_uiColors.toastBorder, 0.8f * alpha), rounding, 0,
                          lineHeight / 16.0f);
        drawList->AddRectFilled(ImVec2(x + lineHeight / 16.0f, y + 12.0f / 16.0f * lineHeight),
                                ImVec2(x + 4.0f / 16.0f * lineHeight, y + height - 12.0f / 16.0f * lineHeight),
                                WithAlpha(levelColour, alpha), 1.5f / 16.0f * lineHeight);

        ImFont* font = ImGui::GetFont();
        const ImU32 levelU32 = WithAlpha(levelColour, alpha);
        const ImU32 textU32 = WithAlpha(g_uiColors.text, alpha);
        const float gap = 8.0f / 16.0f * lineHeight;
        ImVec2 at(x + padX, y + padY);
        drawList->AddText(font, lineHeight, at, levelU32, level.glyph);
        at.x += font->CalcTextSizeA(lineHeight, FLT_MAX, 0.0f, level.glyph).x + gap;
        drawList->AddText(font, lineHeight, at, textU32, Tavrin::kDisplayName);
        at.x += font->CalcTextSizeA(lineHeight, FLT_MAX, 0.0f, Tavrin::kDisplayName).x + gap;
        // The name is a string_view, so its end is passed explicitly instead of relying on a
        // terminator.
        drawList->AddText(font, lineHeight, at, levelU32, level.name.data(), level.name.data() + level.name.size());

        // Cuts the message at the inner padding when the toast's height was capped below what the
        // text needs.
        const ImVec4 textClip(x + padX, y + padY, max.x - padX, max.y - padY);
        DrawWrappedTextAt(drawList, font, lineHeight, ImVec2(x + padX, y + padY + lineHeight + gap), textU32,
                          toast.message, wrapWidth, &textClip);
        drawList->PopClipRect();
    }
    // ImGui requires End even when Begin returned false, and both style variables were pushed
    // before it, so these lines stay outside the block.
    ImGui::End();
    ImGui::PopStyleVar(2);
    return hovered;
}

} // namespace

float ToastAlpha(std::int64_t shownNs)
{
    if (shownNs <= kToastVisibleNs)
        return 1.0f;
    // Smoothstep from 1 to 0. At 5.175 s t is 0.25 and the result 1 - 0.0625 * 2.5 = 0.84; at 5.35
    // s t is 0.5 and the result 0.5. Clamping t keeps the result at 0 from 5.7 s on.
    const float t = std::min(1.0f, static_cast<float>(shownNs - kToastVisibleNs) / static_cast<float>(kToastFadeNs));
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

void RenderLogNotifications()
{
    g_lastDrawnCount = 0;
    AgeToasts();
    if (g_logNotifications.empty()) {
        // This early return skips the trim after the loop, so last frame's record has to be
        // emptied here.
        g_lastDrawn.resize(0);
        return;
    }

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float lineHeight = ImGui::GetTextLineHeight();
    // Sizes are given in sixteenths of a line, so they scale with the font: with a 16 px line the
    // toast is 380 px wide, or 268 px in a work area of 300 px. In a tiny window the result can be
    // zero or negative, which the loop condition catches.
    const float width = std::min(viewport->WorkSize.x - 32.0f / 16.0f * lineHeight, 380.0f / 16.0f * lineHeight);
    const float wrapWidth = std::max(1.0f, width - 32.0f / 16.0f * lineHeight);
    const float padY = 13.0f / 16.0f * lineHeight;

    // Toasts that are not drawn cannot be hovered: one pushed out of view
    // while the pointer rested on it must age again, or it would never go.
    std::size_t oldestDrawn = g_logNotifications.size();
    float offset = 18.0f / 16.0f * lineHeight;
    // Counts down from the newest entry at the back to index 0; testing before the decrement keeps
    // the unsigned index from being used after it wraps.
    for (std::size_t i = g_logNotifications.size(); width > 0.0f && i-- > 0;) {
        const float maxHeight = std::min(viewport->WorkSize.y - offset, 220.0f / 16.0f * lineHeight);
        if (maxHeight <= 0.0f)
            break;
        LogNotification& toast = g_logNotifications[i];
        const float textHeight = WrappedTextSize(toast.message, wrapWidth).y;
        // Padding, heading line, gap and wrapped text. With a 16 px line and one line of message
        // that is 26 + 16 + 8 + 16 = 66 px, and the next toast starts 76 px further down.
        const float height =
            std::min(2.0f * padY + lineHeight + 8.0f / 16.0f * lineHeight + textHeight, maxHeight);
        const float x = viewport->WorkPos.x + viewport->WorkSize.x - 18.0f / 16.0f * lineHeight - width;
        const float y = viewport->WorkPos.y + offset;
        const int count = static_cast<int>(g_logNotifications.size() - 1 - i);

        float alpha = 0.0f;
        toast.hovered = DrawToast(toast, count, x, y, width, height, wrapWidth, lineHeight, &alpha);
        // Rewinds a fading toast to the start of its fade, so it gets the full 0.7 s again once
        // the pointer leaves.
        if (toast.hovered && toast.shownNs > kToastVisibleNs)
            toast.shownNs = kToastVisibleNs;
        NoteDrawn(toast, x, y, width, height, alpha);
        oldestDrawn = i;
        offset += height + 10.0f / 16.0f * lineHeight;
    }
    g_lastDrawn.resize(g_lastDrawnCount);
    // Entries below oldestDrawn were not reached: with five toasts and room for three it is 2, so
    // 0 and 1 are cleared. If nothing was drawn it still equals the size and every flag is
    // cleared.
    for (std::size_t i = 0; i < oldestDrawn; ++i)
        g_logNotifications[i].hovered = false;

    std::erase_if(g_logNotifications, [](const LogNotification& toast) { return toast.dismissed; });
}

namespace LogNotifications {

const std::vector<DrawnToast>& LastDrawnForTesting()
{
    // A reference to the live record, which the next RenderLogNotifications overwrites.
    return g_lastDrawn;
}

void ResetForTesting()
{
    g_lastDrawn.clear();
    g_lastDrawnCount = 0;
}

} // namespace LogNotifications
