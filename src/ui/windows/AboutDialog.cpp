/*
 * Keeps one flag for whether the dialog is wanted and draws the popup from it on each frame. A
 * request only raises the flag; the frame call hands it to the popup helpers and to ImGui, whose
 * close button clears it, as the Escape branch does. The test functions read and clear the same
 * flag.
 */
#include "ui/windows/AboutDialog.h"

#include <string>

#include <imgui.h>

#include "app/Localization.h"
#include "app/Version.h"
#include "app/WebPages.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/TextWidgets.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

// Open from a request until its close button.
bool g_visible = false;

} // namespace

void OpenAboutWindow()
{
    g_visible = true;
}

void RenderAboutWindow()
{
    const std::string& title = WindowTitle(Icons::kCircleInfo, "window.about", "about");
    // Nothing may be set for the next window before this check passes: ImGui applies SetNextWindow
    // values to whichever window begins next.
    if (!PrepareModalPopup(title.c_str(), g_visible, false))
        return;
    const float lineHeight = ImGui::GetTextLineHeight();
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    KeepNextDialogOnScreen(title.c_str());
    // The width follows the text size: 430 pixels at a line height of 16, 645 at 24. The zero
    // height is left to the contents.
    ImGui::SetNextWindowSize(ImVec2(430.0f / 16.0f * lineHeight, 0.0f), ImGuiCond_Appearing);
    if (!ImGuiCompat::BeginPopupModal(title.c_str(), &g_visible, ImGuiWindowFlags_AlwaysAutoResize))
        return;

    const std::string version =
        std::string(Icons::kTag) + "  " + Tavrin::Localization::Format("about.version", Tavrin::kVersion);
    ImGui::TextUnformatted(version.c_str());
    DrawUiSeparator();
    ImGui::TextUnformatted(Tavrin::Localization::Get("about.copyright"));
    // The web page and the documentation, each only where there is one.
    const bool homepage = Tavrin::WebPages::HasProductPage();
    const bool documentation = Tavrin::WebPages::HasDocumentation();
    if (homepage || documentation)
        DrawUiSeparator();
    if (homepage) {
        if (DrawToolButton(Tavrin::Localization::Get("about.homepage"), Icons::kGlobe, ToolButtonSegment::Standalone,
                           false, ToolButtonSize::Dialog))
            Tavrin::WebPages::OpenProductPage();
        ItemProbe::Note("about_homepage");
    }
    if (documentation) {
        if (homepage)
            ImGui::SameLine();
        if (DrawToolButton(Tavrin::Localization::Get("welcome.documentation"), Icons::kBookOpen,
                           ToolButtonSegment::Standalone, false, ToolButtonSize::Dialog))
            Tavrin::WebPages::OpenDocumentation();
        ItemProbe::Note("about_documentation");
    }
    if (PopupEscapePressed()) {
        // Both steps are needed: the flag ends the request, and CloseCurrentPopup, which must come
        // before EndPopup, closes the popup on ImGui's own stack.
        g_visible = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

namespace AboutDialog {

bool IsVisibleForTesting()
{
    return g_visible;
}

void ResetForTesting()
{
    g_visible = false;
}

} // namespace AboutDialog
