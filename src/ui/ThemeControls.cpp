/*
 * Draws choice selectors, buttons that open a filterable popup of rows, and on them the theme
 * selectors; an update button stands apart. A selector's texts are worked out afresh on every call
 * from the items and the current value, so its button, tooltip and marked row follow the setting.
 * A picked row's value goes to a callback; the theme selectors' callbacks store it and raise
 * g_uiThemeChangePending, and the colours change only at the start of the next frame. The one
 * state kept here between calls is the filter texts, by selector id.
 */
#include "ui/ThemeControls.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <imgui.h>

#include "app/Localization.h"
#include "app/WebPages.h"
#include "model/Settings.h"
#include "ui/IconGlyphs.h"
#include "ui/KnobButtons.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/WindowWidgets.h"

namespace {

bool IsEmpty(const char* text)
{
    return text == nullptr || text[0] == '\0';
}

// The filter text of each choice selector, by id: two selectors never share
// what the user typed. Node-based, so a buffer keeps its address.
struct FilterBuffer {
    FilteredPopupFilter text{};
};
std::unordered_map<std::string, FilterBuffer> g_choiceFilters;

// Creates the entry on first use. A null id shares the entry of the empty id, and two selectors
// drawn with the same id share one filter text.
FilteredPopupFilter& ChoiceFilter(const char* id)
{
    return g_choiceFilters[id != nullptr ? id : ""].text;
}

} // namespace

// If no item has the value `current`, currentText stays empty, selectedRow keeps its default, and
// a compact button falls back to the label.
ChoiceSelectorTexts MakeChoiceSelectorTexts(const char* labelKey, const char* helpKey, std::span<const ChoiceItem> items,
                                            int current, bool compact)
{
    ChoiceSelectorTexts texts;
    for (const ChoiceItem& item : items) {
        if (item.value == current) {
            texts.currentText = Tavrin::Localization::Get(item.labelKey);
            break;
        }
    }
    const std::string label = IsEmpty(labelKey) ? std::string() : Tavrin::Localization::Get(labelKey);
    std::string help = IsEmpty(helpKey) ? std::string() : Tavrin::Localization::Get(helpKey);
    if (help.empty())
        help = label;
    if (compact) {
        // A compact selector has no text beside it, so the button itself names the choice and the
        // tooltip needs only the help.
        texts.buttonLabel = texts.currentText.empty() ? label : texts.currentText;
        texts.tooltip = help;
    } else {
        texts.tooltip = KnobPopupSelectorTooltip(texts.currentText, help);
    }
    // The row is found by its translated text, not its value: when two items read the same, the
    // first is selected, even if `current` belongs to the second.
    if (!texts.currentText.empty()) {
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (texts.currentText == Tavrin::Localization::Get(items[i].labelKey)) {
                texts.selectedRow = static_cast<int>(i);
                break;
            }
        }
    }
    return texts;
}

// "Dark" with the help "Pick a theme" gives "Dark", a blank line, then "Pick a theme"; without a
// current text the help stands alone.
std::string KnobPopupSelectorTooltip(std::string_view currentText, std::string_view help)
{
    if (currentText.empty())
        return std::string(help);
    std::string tooltip(currentText);
    tooltip += "\n\n";
    tooltip += help;
    return tooltip;
}

bool DrawKnobPopupSelector(const char* id, const char* icon, std::string_view tooltip, std::string_view currentText,
                           const std::vector<FilteredPopupItem>& items, FilteredPopupFilter& filter,
                           const char* emptyListText, const FilteredPopupSelected& isSelected,
                           const FilteredPopupAction& action, const std::function<void()>& onPress,
                           const ImVec4* textColour)
{
    // Every selector uses the same kFilteredPopupId and an empty button label, so this id is what
    // keeps them apart. Opening and drawing the popup must both stay inside it.
    ImGui::PushID(id);
    // NUL-terminated on the stack: selectors are drawn every frame.
    fmt::basic_memory_buffer<char, 512> tip;
    // A string_view need not end in NUL, so one is added before data() is passed on. Up to 511
    // characters fit without a heap allocation.
    tip.append(tooltip);
    tip.push_back('\0');
    if (DrawKnobButton("", icon, KnobMode::Inline, 0.0f, false, nullptr, tip.data(), "")) {
        // Runs before the popup opens and before `items` is read below, so a caller can refill the
        // list here.
        if (onPress)
            onPress();
        OpenFilteredPopup(kFilteredPopupId, filter);
    }
    // Called every frame, not just on the press, because an open popup has to be drawn again each
    // time.
    const bool picked = DrawFilteredPopup(kFilteredPopupId, items, filter, emptyListText, isSelected, action);
    ImGui::PopID();
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    TextEllipsisWithTooltip(currentText, textColour, -1.0f);
    return picked;
}

void DrawChoiceSelector(const char* id, const char* labelKey, const char* helpKey, std::span<const ChoiceItem> items,
                        int current, const std::function<void(int)>& onSelect, const char* icon, bool compact)
{
    const ChoiceSelectorTexts texts = MakeChoiceSelectorTexts(labelKey, helpKey, items, current, compact);
    std::vector<FilteredPopupItem> rows;
    rows.reserve(items.size());
    for (const ChoiceItem& item : items) {
        FilteredPopupItem row;
        row.label = Tavrin::Localization::Get(item.labelKey);
        // The row carries the item's value as its id; `choose` turns it back into the int given to
        // onSelect.
        row.id = item.value;
        rows.push_back(std::move(row));
    }
    FilteredPopupFilter& filter = ChoiceFilter(id);
    const auto isSelected = [&texts](const FilteredPopupItem& row) {
        // Without the empty check, an unknown current value would mark a row whose label is empty.
        return !texts.currentText.empty() && row.label == texts.currentText;
    };
    const auto choose = [&onSelect](const FilteredPopupItem& row) {
        if (onSelect)
            onSelect(static_cast<int>(row.id));
    };
    if (icon == nullptr)
        icon = "";

    if (!compact) {
        DrawKnobPopupSelector(id, icon, texts.tooltip, texts.currentText, rows, filter, nullptr, isSelected, choose);
        return;
    }
    ImGui::PushID(id);
    if (DrawToolButton(texts.buttonLabel.c_str(), icon, ToolButtonSegment::Right, false, ToolButtonSize::Large,
                       ToolButtonEmphasis::Normal))
        OpenFilteredPopup(kFilteredPopupId, filter);
    // Passed through "%s" so that a percent sign in a translated text is shown as it is.
    Tooltip::SetItem("%s", texts.tooltip.c_str());
    DrawFilteredPopup(kFilteredPopupId, rows, filter, nullptr, isSelected, choose);
    ImGui::PopID();
}

void DrawThemeModeSelector(const char* id, bool compact)
{
    DrawChoiceSelector(
        id, "settings.theme_mode", "settings.theme_mode_help", kThemeModes, g_settings.themeMode,
        [](int value) {
            g_settings.themeMode = static_cast<std::uint8_t>(value);
            // Only a flag is raised, since rebuilding the style here would leave one frame drawn
            // in two themes. Picking the current row again raises it too.
            g_uiThemeChangePending = true;
        },
        compact ? Icons::kCircleHalfStroke : Icons::kPalette, compact);
}

void DrawThemeSelector(const char* id, const char* labelKey, const char* helpKey, std::uint8_t& theme)
{
    // The callback writes straight to the caller's field, which only has to outlive this call.
    std::uint8_t* field = &theme;
    DrawChoiceSelector(
        id, labelKey, helpKey, kThemes, theme,
        [field](int value) {
            *field = static_cast<std::uint8_t>(value);
            g_uiThemeChangePending = true;
        },
        Icons::kPalette, false);
}

std::string GetUpdateAvailableButtonLabel(std::string_view text)
{
    std::string label = Icons::kCircleUp;
    label += "  ";
    label += text;
    return label;
}

void DrawUpdateAvailableButton(const char* id, std::string_view text)
{
    const std::string label = GetUpdateAvailableButtonLabel(text);
    const ImVec2 labelSize = ImGui::CalcTextSize(label.c_str());
    const float height = std::max(ImGui::GetFrameHeight(), labelSize.y);
    // Taken before the button, which moves the cursor on; the label is then drawn over the
    // button's area. With a frame height of 24 and a text height of 16 it sits 4 pixels down.
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    // The toolkit refuses an item of zero width.
    const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(labelSize.x, 1.0f), height));
    ImGui::GetWindowDrawList()->AddText(ImGui::GetFont(), ImGui::GetFontSize(),
                                        ImVec2(pos.x, pos.y + (height - labelSize.y) * 0.5f),
                                        ImGui::GetColorU32(ImGuiCol_Text), label.c_str());
    // A link only where there is a web page to open; plain text otherwise.
    if (!Tavrin::WebPages::HasProductPage())
        return;
    // Still refers to the invisible button, because text added to the draw list is not an item.
    if (ImGui::IsItemHovered())
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked)
        Tavrin::WebPages::OpenProductPage();
}

void ResetThemeControlsForTesting()
{
    // Destroys the buffers, so no reference from ChoiceFilter may be used after this.
    g_choiceFilters.clear();
}
