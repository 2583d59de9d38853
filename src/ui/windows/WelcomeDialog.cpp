/*
 * Runs the welcome dialog and the language selector that it contains. OpenWelcomeDialog only
 * raises a flag; DrawWelcomeDialog, called each frame, opens the modal from it and draws the
 * contents until something clears the flag. The selector can be drawn elsewhere too: it lists the
 * available languages by index and passes a choice to ChooseInterfaceLanguage, which ignores
 * invalid or unchanged ones.
 */
#include "ui/windows/WelcomeDialog.h"

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include <imgui.h>

#include "app/Localization.h"
#include "app/WebPages.h"
#include "model/Settings.h"
#include "ui/FilteredPopup.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Languages.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ThemeControls.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"
#include "ui/WrappedText.h"

namespace {

// Open from a request until its close button or "get started".
bool g_visible = false;
// The language popup's filter text.
FilteredPopupFilter g_languageFilter = {};

// The outer group makes the whole step one layout item, so the next step starts below its last
// text line. The inner group gives the title and the wrapped message a common left edge beside the
// glyph.
void DrawStep(const WelcomeStep& step, float lineHeight)
{
    ImGui::BeginGroup();
    const float left = ImGui::GetCursorPosX();
    ImGui::TextColored(g_uiContrastColors.accentText, "%s", step.glyph);
    // A fixed offset instead of the glyph's own width, so the texts of all steps line up.
    ImGui::SameLine(left + 2.0f * lineHeight);
    ImGui::BeginGroup();
    ImGui::TextUnformatted(Tavrin::Localization::Get(step.titleKey));
    DrawWrappedText(Tavrin::Localization::Get(step.messageKey), g_uiColors.mutedText);
    ImGui::EndGroup();
    ImGui::EndGroup();
}

void DrawWelcomeContents(float lineHeight)
{
    using Tavrin::Localization::Get;
    DrawWrappedText(Get("welcome.intro"));
    ImGui::Spacing();
    DrawUiSeparator();

    ImGui::TextColored(g_uiContrastColors.accentText, "%s", Get("welcome.quick_start"));
    ImGui::Spacing();
    for (const WelcomeStep& step : kWelcomeSteps) {
        DrawStep(step, lineHeight);
        ImGui::Spacing();
    }

    DrawCallout("welcome.hover_tip", CalloutType::Tip);
    ImGui::Spacing();
    DrawWrappedText(Get("welcome.help"), g_uiColors.mutedText);
    ImGui::Spacing();

    // Edits the live setting directly through the pointer, so the choice holds however the dialog
    // is closed.
    DrawToolToggle("##welcome_hide_on_startup", &g_settings.hideWelcomeOnStartup, ToolButtonSegment::Standalone,
                   false);
    ItemProbe::Note("welcome_hide_on_startup");
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Get("welcome.hide_on_startup"));
    DrawUiSeparator();

    DrawLanguageSelector("##welcome_language", true);
    // No gap: the language button is drawn as the left segment of a joined pair, with the theme
    // selector following it.
    ImGui::SameLine(0.0f, 0.0f);
    DrawThemeModeSelector("##welcome_theme_mode", true);

    // The web page and the documentation, each only where there is one.
    float spacing = 2.0f * ImGui::GetStyle().ItemSpacing.x;
    if (Tavrin::WebPages::HasProductPage()) {
        ImGui::SameLine(0.0f, spacing);
        // Whichever button comes first gets the wide gap from the selectors. A negative value
        // makes SameLine use the normal item spacing, so a second button sits closer to the first.
        spacing = -1.0f;
        if (DrawToolButton(Get("about.homepage"), Icons::kHouse, ToolButtonSegment::Standalone, false,
                           ToolButtonSize::Large))
            Tavrin::WebPages::OpenProductPage();
        ItemProbe::Note("welcome_homepage");
    }
    if (Tavrin::WebPages::HasDocumentation()) {
        ImGui::SameLine(0.0f, spacing);
        if (DrawToolButton(Get("welcome.documentation"), Icons::kBookOpen, ToolButtonSegment::Standalone, false,
                           ToolButtonSize::Large))
            Tavrin::WebPages::OpenDocumentation();
        ItemProbe::Note("welcome_documentation");
    }

    ImGui::SameLine();
    const char* getStarted = Get("welcome.get_started");
    AlignToolButtonsRight({getStarted}, true);
    const bool start = DrawToolButton(getStarted, Icons::kRocket, ToolButtonSegment::Standalone, false,
                                      ToolButtonSize::Large, ToolButtonEmphasis::Strong);
    ItemProbe::Note("welcome_get_started");
    if (start) {
        // Both are needed: the flag is what PrepareModalPopup gets in the next frame, while
        // CloseCurrentPopup ends the popup being drawn now.
        g_visible = false;
        ImGui::CloseCurrentPopup();
    }
}

} // namespace

// Touches no ImGui state, so it can be called before the first frame; the dialog appears when
// DrawWelcomeDialog next runs.
void OpenWelcomeDialog()
{
    g_visible = true;
}

void DrawWelcomeDialog()
{
    const std::string& title = WindowTitle(Icons::kRocket, "welcome.title", "welcome");
    if (!PrepareModalPopup(title.c_str(), g_visible, false))
        return;
    // Sizes follow the font: the width below is 34.5 line heights, 552 pixels with lines of 16 and
    // 690 with lines of 20, cut to the viewport's width but never under one line height.
    const float lineHeight = ImGui::GetTextLineHeight();
    // Never wider than the main window.
    const float width = std::max(lineHeight, std::min(552.0f / 16.0f * lineHeight, ImGui::GetMainViewport()->Size.x));
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    KeepNextDialogOnScreen(title.c_str());
    ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
    // Equal minimum and maximum widths pin the width every frame, so the automatic resizing can
    // change only the height, for instance when another language makes the texts longer.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    // The dialog's own close button clears g_visible through this pointer. EndPopup may be called
    // only when this returned true.
    if (!ImGuiCompat::BeginPopupModal(title.c_str(), &g_visible, ImGuiWindowFlags_AlwaysAutoResize))
        return;
    DrawWelcomeContents(lineHeight);
    // Has to come before EndPopup, as CloseCurrentPopup acts on the popup being drawn.
    if (PopupEscapePressed()) {
        g_visible = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// An unknown language falls back to the first entry, so the result can index the list directly as
// long as the list is not empty.
int SelectedLanguageIndex(std::string_view language)
{
    const int index = FindAvailableLanguage(language);
    return index < 0 ? 0 : index;
}

void ChooseInterfaceLanguage(int index)
{
    if (index < 0 || index >= static_cast<int>(kAvailableLanguages.size()))
        return;
    const char* code = kAvailableLanguages[static_cast<std::size_t>(index)].tag;
    // Compares with the stored code, not the row shown as selected. With an unknown stored
    // language, row 0 is marked, yet choosing it still applies it.
    if (g_settings.language == code)
        return;
    SelectInterfaceLanguage(code);
}

void DrawLanguageSelector(const char* id, bool compact)
{
    std::vector<FilteredPopupItem> items;
    items.reserve(kAvailableLanguages.size());
    for (std::size_t i = 0; i < kAvailableLanguages.size(); ++i) {
        FilteredPopupItem item;
        item.label = Tavrin::Localization::Get(kAvailableLanguages[i].labelKey);
        // The id is the index into kAvailableLanguages; both the selected mark and the choice
        // below depend on that.
        item.id = static_cast<std::int64_t>(i);
        items.push_back(std::move(item));
    }
    const int selected = SelectedLanguageIndex(g_settings.language);
    const char* help = Tavrin::Localization::Get("settings.language");
    std::string label = items[static_cast<std::size_t>(selected)].label;
    // Keeps the button from having no text when the language's label is empty.
    if (label.empty())
        label = help;
    const auto isSelected = [selected](const FilteredPopupItem& item) { return item.id == selected; };
    const auto choose = [](const FilteredPopupItem& item) { ChooseInterfaceLanguage(static_cast<int>(item.id)); };

    // Keeps the popup and buttons of several selectors apart. The filter text is not covered by
    // this: all of them share g_languageFilter.
    ImGui::PushID(id);
    if (compact) {
        const bool pressed =
            DrawToolButton(label.c_str(), Icons::kGlobe, ToolButtonSegment::Left, false, ToolButtonSize::Large);
        ItemProbe::Note("language_selector");
        Tooltip::SetItem("%s", help);
        // Opened and drawn under the same id scope, since ImGui derives a popup's identity from
        // the id stack; moving either call out of it would keep the popup from showing.
        if (pressed)
            OpenFilteredPopup(kFilteredPopupId, g_languageFilter);
        DrawFilteredPopup(kFilteredPopupId, items, g_languageFilter, nullptr, isSelected, choose);
    } else {
        DrawKnobPopupSelector("##language", Icons::kGlobe, KnobPopupSelectorTooltip(label, help), label, items,
                              g_languageFilter, nullptr, isSelected, choose);
        ItemProbe::Note("language_selector");
    }
    ImGui::PopID();
}

namespace WelcomeDialog {

bool IsVisibleForTesting()
{
    return g_visible;
}

void ResetForTesting()
{
    g_visible = false;
    g_languageFilter[0] = '\0';
}

} // namespace WelcomeDialog
