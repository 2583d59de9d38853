/*
 * Draws a borderless strip over the bottom of the viewport's work area, one frame high, rebuilt
 * from global state every frame. RenderStatusBar counts the log, copies the update state and
 * measures everything it is about to draw, because the group is right-aligned and its left edge
 * must be known first. The helpers then draw from left to right on one line: alert, update offer,
 * clock controls. A piece added to the drawing needs its width in the measuring too, or the group
 * runs past the right edge.
 */
#include "ui/windows/StatusBar.h"

#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Log.h"
#include "app/ProgramState.h"
#include "app/UpdateApi.h"
#include "model/EditorState.h"
#include "model/EngineLink.h"
#include "model/Settings.h"
#include "ui/DockLayout.h"
#include "ui/IconGlyphs.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/Theme.h"
#include "ui/ThemeControls.h"
#include "ui/WindowWidgets.h"

namespace {

// Shared by the knob and the text beside it, so both show the tempo in the same form.
constexpr const char* kBpmFormat = "%d bpm";

// Text drawn at the left edge of the last item, centred on its height.
void DrawTextInLastItem(const char* text, ImU32 colour)
{
    // Reads the rectangle of the item submitted last, so it must follow its button directly. The
    // text goes straight to the draw list and makes no item of its own, which is why callers can
    // still ask IsItemHovered about the button afterwards. An item 24 high with text 16 high puts
    // the text 4 below the top.
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float textHeight = ImGui::CalcTextSize(text).y;
    ImGui::GetWindowDrawList()->AddText(ImVec2(min.x, min.y + (max.y - min.y - textHeight) * 0.5f), colour, text);
}

void DrawLogAlert(const std::string& alert, int errors, int warnings, float frameHeight)
{
    const ImVec2 size(ImGui::CalcTextSize(alert.c_str()).x, frameHeight);
    const bool clicked = ImGui::InvisibleButton("##log_alert", size);
    ItemProbe::Note("log_alert");
    // One error is enough for the error colour; the warning colour means there are warnings only.
    DrawTextInLastItem(alert.c_str(), ImGui::GetColorU32(errors > 0 ? g_uiColors.error : g_uiColors.warning));
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        using Tavrin::Localization::Get;
        Tooltip::SetItem("%s", Tavrin::Localization::Format("log.alert_tooltip", errors,
                                                             Get(errors == 1 ? "log.error_singular" : "log.error_plural"),
                                                             warnings,
                                                             Get(warnings == 1 ? "log.warning_singular"
                                                                               : "log.warning_plural"))
                                   .c_str());
    }
    if (clicked) {
        g_editorState.logVisible = true;
        // Each filter follows its own count: with 0 errors and 3 warnings the log shows warnings
        // and hides errors. The bar draws this alert only when a count is above zero, so at least
        // one filter ends up on.
        g_editorState.showErrorLogs = errors > 0;
        g_editorState.showWarningLogs = warnings > 0;
        // Already open but behind another tab, it would stay out of sight.
        Dock::FocusWindow("log");
    }
}

void DrawClockControls(float startY, float frameHeight, float spacing)
{
    const char* lockGlyph = g_settings.internalClockBpmLocked ? Icons::kLock : Icons::kLockOpen;
    // The gap to the knob is part of the button's width, so it is clickable too, and the knob
    // follows with no spacing.
    const bool lockClicked = ImGui::InvisibleButton(
        "##global_internal_clock_bpm_lock", ImVec2(ImGui::CalcTextSize(lockGlyph).x + spacing, frameHeight));
    ItemProbe::Note("clock_lock");
    const bool lockHovered = ImGui::IsItemHovered();
    DrawTextInLastItem(lockGlyph, UiQuietTextColorU32(lockHovered));
    if (lockHovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        Tooltip::SetItem("%s", Tavrin::Localization::Get("menu.lock_clock_bpm_tooltip"));
    }
    // Toggled after the glyph was drawn, so the other glyph appears in the next frame. The knob
    // below does not look at this flag.
    if (lockClicked)
        g_settings.internalClockBpmLocked = !g_settings.internalClockBpmLocked;

    // The knob edits a copy: the worker reads the tempo at any time.
    ImGui::SameLine(0.0f, 0.0f);
    // SameLine resets the vertical position to that of the line, so the centring offset has to be
    // set after it. The same holds for the text further down.
    ImGui::SetCursorPosY(startY + (frameHeight - KnobDiameter(KnobMode::Compact)) * 0.5f);
    int tempo = g_internalClockBpm.load();
    if (DrawKnob("##global_internal_clock_bpm", &tempo, kMinInternalClockBpm, kMaxInternalClockBpm, kBpmFormat,
                 KnobMode::Compact, 0.0f, kDefaultInternalClockBpm)) {
        // The exchange stores the new tempo and returns the value it replaced in one step, so the
        // comparison below is against what the worker could really have been using, and an edit
        // that ends on the same value wakes nobody.
        const std::uint16_t old = g_internalClockBpm.exchange(static_cast<std::uint16_t>(tempo));
        // Internal-clock arpeggiators take a new tempo at once.
        if (old != tempo)
            Tavrin::EngineLink::WakeWorker();
    }
    ItemProbe::Note("clock_knob");

    ImGui::SameLine();
    ImGui::SetCursorPosY(startY + (frameHeight - ImGui::GetTextLineHeight()) * 0.5f);
    // Loaded again, so an edit made with the knob above shows in this same frame.
    ImGui::Text(kBpmFormat, static_cast<int>(g_internalClockBpm.load()));
    ItemProbe::Note("clock_text");
    Tooltip::SetItem("%s", Tavrin::Localization::Get("menu.clock_bpm_tooltip"));
}

} // namespace

void RenderStatusBar()
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float frameHeight = ImGui::GetFrameHeight();
    // The top edge is the bottom of the work area less one frame height: a work area starting at
    // 20 and 700 high, with a frame of 24, gives 696.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - frameHeight));
    ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, frameHeight));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(style.WindowPadding.x, 0.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_MenuBarBg]);
    // Never focused on appearing either: the toolkit we build against fails
    // an assertion when a window appears (and wants focus) in the very frame
    // a modal dialog opens, as on a first frame with a pending about dialog.
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus |
                                        ImGuiWindowFlags_NoFocusOnAppearing;
    const bool open = ImGui::Begin("##TavrinStatusBar", nullptr, kFlags);
    // Begin has already taken these values, so they are undone at once. That covers the early
    // return below as well, and tooltips drawn from here keep the normal padding.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    if (!open) {
        // ImGui wants End after every Begin, even one that returned false.
        ImGui::End();
        return;
    }

    const float startY = ImGui::GetCursorPosY();
    const float spacing = style.ItemSpacing.x;
    int warnings = 0;
    int errors = 0;
    for (const LogEntry& entry : g_logEntries) {
        if (entry.level == LogEntry::Level::Warning)
            ++warnings;
        else if (entry.level == LogEntry::Level::Error)
            ++errors;
    }
    // Stays empty without warnings or errors; the measuring and the drawing below both use that as
    // the sign to leave the alert out.
    std::string alert;
    if (warnings > 0 || errors > 0)
        alert = std::string(Icons::kTriangleExclamation) + " " + std::to_string(warnings + errors);

    const Tavrin::Update::Snapshot update = Tavrin::Update::GetSnapshot();
    std::string updateText;
    if (update.state == Tavrin::Update::Snapshot::Available)
        updateText = Tavrin::Localization::Format("update.available", update.version);
    const bool showUpdate = Tavrin::Update::IsSupported() && !updateText.empty();

    const char* lockGlyph = g_settings.internalClockBpmLocked ? Icons::kLock : Icons::kLockOpen;
    // Walks left from the right padding. With a window 1000 wide, padding and spacing 8, an alert
    // of 30, no update, a lock of 14, a knob of 20 and text of 50: 992, then 954, 932 and 854.
    // Drawing from 854 ends exactly at 992.
    float x = ImGui::GetWindowWidth() - style.WindowPadding.x;
    if (!alert.empty())
        x -= ImGui::CalcTextSize(alert.c_str()).x + spacing;
    if (showUpdate)
        x -= ImGui::CalcTextSize(GetUpdateAvailableButtonLabel(updateText).c_str()).x + spacing;
    x -= ImGui::CalcTextSize(lockGlyph).x + spacing;
    // Measured with a fixed sample instead of the current tempo, so the group does not shift
    // sideways when the number of digits changes.
    x -= KnobDiameter(KnobMode::Compact) + spacing + ImGui::CalcTextSize("300 bpm").x;
    ImGui::SetCursorPos(ImVec2(x, startY));

    if (!alert.empty()) {
        DrawLogAlert(alert, errors, warnings, frameHeight);
        ImGui::SameLine();
    }
    if (showUpdate) {
        DrawUpdateAvailableButton("##update_available", updateText);
        ItemProbe::Note("update_available");
        ImGui::SameLine();
    }
    DrawClockControls(startY, frameHeight, spacing);
    ImGui::End();
}
