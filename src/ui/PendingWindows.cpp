#include "ui/PendingWindows.h"

#include <string>

#include <imgui.h>

#include "app/CoreEntryPoints.h"
#include "app/Localization.h"
#include "app/UiServicesPending.h"
#include "ui/DockLayout.h"
#include "ui/WindowWidgets.h"

namespace {

// An empty tool window with its real title, close button, first-use size,
// dock place and help text.
void DrawEmptyToolWindow(const char* glyph, const char* key, const char* id, bool& visible, const char* helpKey,
                         ImVec2 initialSize = ImVec2(0.0f, 0.0f), ImGuiWindowFlags flags = 0)
{
    if (!visible)
        return;
    if (initialSize.x > 0.0f)
        ImGui::SetNextWindowSize(initialSize, ImGuiCond_FirstUseEver);
    if (Dock::Begin(WindowTitle(glyph, key, id).c_str(), &visible, flags))
        DrawWindowTitleBarHelp(helpKey);
    Dock::End();
}

} // namespace

// ---- Dialogs -----------------------------------------------------------------

void OpenAboutWindow() {}
void RenderAboutWindow() {}
void OpenWelcomeDialog() {}
void DrawWelcomeDialog() {}

// ---- Tool windows ----------------------------------------------------------------

void RenderLogWindow()
{
    DrawEmptyToolWindow("\xef\x84\xa0", "window.log", "log", g_editorState.logVisible, "window.log_help",
                        ImVec2(715.0f, 336.0f));
}

// ---- Per-route windows and editors ------------------------------------------

void RenderArpeggiatorProcessorEditor(Route&, Tavrin::Processor&, std::string_view, ModifierEditorState&) {}

// ---- Overlays -------------------------------------------------------------------

void RenderStatusBar() {}

// The message box's smallest form, so the quit question can be answered.
void RenderMessageBox()
{
    if (!g_messageBox.open)
        return;
    const char* id = "##pending_message_box";
    if (!ImGui::IsPopupOpen(id))
        ImGui::OpenPopup(id);
    if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    ImGui::TextUnformatted(g_messageBox.title.c_str());
    ImGui::TextUnformatted(g_messageBox.message.c_str());
    const int action = g_messageBox.actionCode;
    bool close = false;
    if (ImGui::Button(g_messageBox.actionLabel.c_str())) {
        close = true;
        if (action == kMessageBoxActionConfirmQuit)
            Tavrin::RequestExitConfirmed();
    }
    if (action != kMessageBoxActionNone) {
        ImGui::SameLine();
        if (ImGui::Button(Tavrin::Localization::Get("common.cancel"))) {
            close = true;
            if (action == kMessageBoxActionConfirmQuit)
                Tavrin::CancelExitRequest();
        }
    }
    if (close) {
        g_messageBox = AppMessageBox{};
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void RenderLogNotifications() {}
