/*
 * Shows the content of g_messageBox as a modal popup for as long as its `open` flag is set, and
 * passes the answer to a quit question on to the application. An answer resets g_messageBox while
 * the popup is still being drawn, so what is needed after that is copied to locals first. Cancel
 * or Escape withdraws the exit request at once, while a confirmed quit is held in `confirmed`
 * until the popup has ended.
 */
#include "ui/windows/MessageBox.h"

#include <algorithm>
#include <cfloat>

#include <imgui.h>

#include "app/CoreEntryPoints.h"
#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Theme.h"
#include "ui/TextWidgets.h"
#include "ui/ToolButtons.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

AppMessageBox g_messageBox;

namespace {

// A box posted without a title still needs an id of its own.
constexpr const char* kUntitledId = "##message_box";

const char* KindGlyph(int kind)
{
    if (kind == kMessageBoxKindWarning)
        return Icons::kTriangleExclamation;
    if (kind == kMessageBoxKindSuccess)
        return Icons::kFaceSmile;
    // Any other kind, including the default 0, counts as information; KindColor falls back in the
    // same way.
    return Icons::kCircleInfo;
}

ImVec4 KindColor(int kind)
{
    if (kind == kMessageBoxKindWarning)
        return g_uiColors.warning;
    if (kind == kMessageBoxKindSuccess)
        return g_uiColors.success;
    return g_uiColors.info;
}

} // namespace

void RenderMessageBox()
{
    if (!g_messageBox.open)
        return;

    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float lineHeight = ImGui::GetTextLineHeight();
    // Never narrower than one line, even in a window too small for the box.
    const float width =
        std::max(lineHeight, std::min(viewport->Size.x - 4.0f * style.WindowPadding.x, 460.0f / 16.0f * lineHeight));
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
    // Equal minimum and maximum widths fix the width, 460 px with a 16 px line, while the height
    // is free to follow the wrapped message.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));

    // The box is cleared by its own buttons while its popup is still open.
    const std::string id = g_messageBox.title.empty() ? std::string(kUntitledId) : g_messageBox.title;
    // `open` stays set for many frames, so the popup is opened only when it is not open yet.
    if (!ImGui::IsPopupOpen(id.c_str()))
        ImGui::OpenPopup(id.c_str());
    // On false there is no popup to end, so EndPopup must not run; `open` is still set and the
    // next frame tries again.
    if (!ImGuiCompat::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize))
        return;

    const float glyphSize = 2.0f * lineHeight;
    const char* glyph = KindGlyph(g_messageBox.kind);
    ImFont* glyphFont = Tavrin::Ui::FontForIconText(glyph, glyphSize);
    ImGui::GetWindowDrawList()->AddText(glyphFont, glyphSize, ImGui::GetCursorScreenPos(),
                                        ImGui::GetColorU32(KindColor(g_messageBox.kind)), glyph);
    // Text added straight to the draw list takes up no layout space, so this reserves the glyph's
    // square and the message starts beside it.
    ImGui::Dummy(ImVec2(glyphSize, glyphSize));
    ImGui::SameLine(0.0f, lineHeight);
    DrawWrappedText(g_messageBox.message);
    DrawUiSeparator();

    // Copied before the buttons, because a press resets g_messageBox while the action and its
    // label are still needed below.
    const int action = g_messageBox.action;
    const std::string actionLabel = g_messageBox.actionLabel;
    const char* cancelLabel = Tavrin::Localization::Get("common.cancel");
    // No answer yet. Zero would not do, as it is kMessageBoxActionNotice.
    int confirmed = -1;
    bool cancelled = false;
    if (action == kMessageBoxActionNotice) {
        AlignToolButtonsRight({actionLabel.c_str()}, false);
    } else {
        AlignToolButtonsRight({cancelLabel, actionLabel.c_str()}, false);
        const bool cancel = DrawToolButton(cancelLabel, Icons::kXmark, ToolButtonSegment::Standalone, false,
                                           ToolButtonSize::Dialog, ToolButtonEmphasis::Normal);
        ItemProbe::Note("message_box_cancel");
        if (cancel) {
            g_messageBox = AppMessageBox{};
            ImGui::CloseCurrentPopup();
            if (action == kMessageBoxActionConfirmQuit)
                Tavrin::CancelExitRequest();
            // Keeps the action button from being drawn in the frame that cancelled, so the same
            // frame cannot also confirm. SameLine is called only when that button follows.
            cancelled = true;
        } else {
            ImGui::SameLine();
        }
    }
    if (!cancelled) {
        const char* actionGlyph = action == kMessageBoxActionConfirmQuit ? Icons::kPowerOff : Icons::kCheck;
        const bool pressed = DrawToolButton(actionLabel.c_str(), actionGlyph, ToolButtonSegment::Standalone, false,
                                            ToolButtonSize::Dialog, ToolButtonEmphasis::Strong);
        ItemProbe::Note("message_box_action");
        if (pressed) {
            confirmed = action;
            g_messageBox = AppMessageBox{};
            ImGui::CloseCurrentPopup();
        }
    }
    // Escape answers a question as Cancel does and dismisses a notice.
    if (!cancelled && confirmed < 0 && PopupEscapePressed()) {
        g_messageBox = AppMessageBox{};
        ImGui::CloseCurrentPopup();
        if (action == kMessageBoxActionConfirmQuit)
            Tavrin::CancelExitRequest();
    }
    ImGui::EndPopup();

    // A dismissed notice arrives here with 0 and an unanswered box with -1, so neither asks for an
    // exit.
    if (confirmed == kMessageBoxActionConfirmQuit)
        Tavrin::RequestExitConfirmed();
}

namespace MessageBox {

void ResetForTesting()
{
    g_messageBox = AppMessageBox{};
}

} // namespace MessageBox
