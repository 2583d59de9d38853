/*
 * Draws popups that hold a filter field above a grouped list of rows, and two buttons that open
 * popups. The header button and the popup share one filter buffer owned by the caller: a press
 * empties it, the field edits it, and the matching test reads it to decide which rows are measured
 * and drawn. Measuring and drawing walk the rows by the same matching, heading and text rules, so
 * a change to one needs the same change in the other. A popup must be opened and drawn in the same
 * id scope, the opener first.
 */
#include "ui/FilteredPopup.h"

#include "app/Localization.h"
#include "ui/IconGlyphs.h"
#include "ui/ImGuiCompat.h"
#include "ui/ItemProbe.h"
#include "ui/Knob.h"
#include "ui/KnobGrid.h"
#include "ui/TextWidgets.h"
#include "ui/Theme.h"
#include "ui/ToolButtons.h"
#include "ui/UiFonts.h"
#include "ui/WindowWidgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

// The end pointer is passed along, so the view needs no terminator, and a "##" inside the text is
// measured like other characters.
float TextWidth(std::string_view text)
{
    return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

} // namespace

bool ContainsCaseInsensitive(std::string_view text, std::string_view needle)
{
    // Tested before the subtraction below, which would wrap around for a needle longer than the
    // text.
    if (needle.size() > text.size())
        return false;
    if (needle.empty())
        return true;
    // Bytes go through unsigned char: tolower of a negative char (any byte
    // of a multi-byte UTF-8 character) is undefined.
    auto lower = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    const std::size_t last = text.size() - needle.size();
    // Tries each start that leaves room for the whole needle. "Piano" with "AN" gives last = 3,
    // and the match is found at i = 2.
    for (std::size_t i = 0; i <= last; ++i) {
        std::size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j]))
            ++j;
        if (j == needle.size())
            return true;
    }
    return false;
}

bool FilteredPopupItemMatches(const FilteredPopupItem& item, const char* filter)
{
    if (filter == nullptr || filter[0] == '\0')
        return true;
    // Label and group are searched separately, so a filter cannot match across the two. A hit in
    // the group keeps all rows of that group: "usb" keeps each row under "USB devices". The icon
    // is not searched.
    return ContainsCaseInsensitive(item.label, filter) || ContainsCaseInsensitive(item.group, filter);
}

std::string FilteredPopupItemText(const FilteredPopupItem& item)
{
    // A coloured icon is left out because the popup draws it apart. Measuring and drawing both
    // take their text from here, which keeps the width in step with what is shown.
    if (item.icon.empty() || item.useIconColor)
        return item.label;
    return item.icon + "  " + item.label;
}

FilteredPopupSizes MeasureFilteredPopup(const std::vector<FilteredPopupItem>& items, const char* filter,
                                        const char* emptyText)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const ImVec2 separatorPadding = ImGuiCompat::SeparatorTextPadding();
    const float rowHeight = lineHeight + style.ItemSpacing.y;
    const float headingHeight = std::max(ImGuiCompat::SeparatorTextBorderSize(),
                                         2.0f * separatorPadding.y + lineHeight)
                                + style.ItemSpacing.y;

    float width = 0.0f;
    float height = 0.0f;
    const std::string* previousGroup = nullptr;
    bool any = false;
    for (const FilteredPopupItem& item : items) {
        if (!FilteredPopupItemMatches(item, filter))
            continue;
        any = true;
        // A heading is counted when the group differs from the last heading, not from the last
        // row: a row without a group between two rows of group A does not repeat A, while the
        // order A, B, A gives three headings. The pointer refers into `items`, which must stay
        // unchanged during the walk.
        if (!item.group.empty() && (previousGroup == nullptr || item.group != *previousGroup)) {
            height += headingHeight;
            width = std::max(width, 2.0f * separatorPadding.x + TextWidth(item.group));
            previousGroup = &item.group;
        }
        float w = TextWidth(FilteredPopupItemText(item));
        // The same offsets as the drawing code uses: frame padding, icon, inner spacing, label.
        // With 4 + 14 + 4 + 80 the row needs 102 pixels.
        if (item.useIconColor && !item.icon.empty())
            w += TextWidth(item.icon) + style.FramePadding.x + style.ItemInnerSpacing.x;
        height += rowHeight;
        width = std::max(width, w);
    }
    // With no match the list is sized for the single disabled row that shows the empty text.
    if (!any) {
        width = ImGui::CalcTextSize(emptyText != nullptr ? emptyText : "").x;
        height = rowHeight;
    }
    // Each row added its spacing, but none follows the last one. With a line height of 16 and a
    // spacing of 4, three plain rows take 3 * 20 - 4 = 56.
    height -= style.ItemSpacing.y;
    // The limits are written for a line height of 16 and scale with the font. At that size and a
    // spacing of 4, 15 plain rows take 296 and fit into 300; 16 rows take 316, so the list scrolls
    // and needs room for the scrollbar.
    const float maxHeight = 300.0f / 16.0f * lineHeight;
    if (height > maxHeight)
        width += style.ScrollbarSize;
    // The width limits apply to the whole popup, so the window padding is taken off both to get
    // the limits of the list.
    const float minWidth = 240.0f / 16.0f * lineHeight - 2.0f * style.WindowPadding.x;
    const float maxWidth = 640.0f / 16.0f * lineHeight - 2.0f * style.WindowPadding.x;
    width = std::ceil(std::clamp(width, minWidth, maxWidth));
    height = std::ceil(std::min(height, maxHeight));

    FilteredPopupSizes sizes;
    sizes.list = ImVec2(width, height);
    // Besides the list and the padding, the popup's height holds the filter field and the spacing
    // below it.
    sizes.popup = ImVec2(width + 2.0f * style.WindowPadding.x,
                         height + 2.0f * style.WindowPadding.y + ImGui::GetFrameHeight() + style.ItemSpacing.y);
    return sizes;
}

void OpenFilteredPopup(const char* popupId, FilteredPopupFilter& filter)
{
    filter[0] = '\0';
    ImGui::OpenPopup(popupId);
}

bool DrawFilteredPopup(const char* popupId, const std::vector<FilteredPopupItem>& items, FilteredPopupFilter& filter,
                       const char* emptyListText, const FilteredPopupSelected& isSelected,
                       const FilteredPopupAction& action)
{
    // Leaves before the rows are measured and before any size is set for the next window.
    if (!ImGui::IsPopupOpen(popupId))
        return false;
    // The rows are often the user's names (presets, groups, ports, devices).
    for (const FilteredPopupItem& item : items) {
        Tavrin::Ui::NoteUiText(item.label);
        Tavrin::Ui::NoteUiText(item.group);
    }
    const char* emptyText = items.empty() && emptyListText != nullptr
                                ? emptyListText
                                : Tavrin::Localization::Get("common.no_matches");
    // Measured before the field below is drawn, so after a keystroke the rows change at once and
    // the popup's size follows a frame later.
    const FilteredPopupSizes sizes = MeasureFilteredPopup(items, filter, emptyText);
    ImGui::SetNextWindowSize(sizes.popup);
    // Equal lower and upper limits pin the popup to the measured size.
    ImGui::SetNextWindowSizeConstraints(sizes.popup, sizes.popup);
    if (!ImGui::BeginPopup(popupId))
        return false;

    // The popup's own storage: the scroll request lives for the popup.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Key and storage are both taken before BeginChild, as the child window has a storage and an
    // id scope of its own.
    const ImGuiID scrollKey = ImGui::GetID("##scroll_selected_on_open");
    const bool scrollStoredAtStart = storage->GetBool(scrollKey, false);
    bool scrollPending = scrollStoredAtStart;
    // The request is stored on the first frame and found again on the second, so both frames
    // scroll. The focus call acts on the next widget, so it has to stay ahead of the filter field.
    if (ImGui::IsWindowAppearing()) {
        filter[0] = '\0';
        ImGui::SetKeyboardFocusHere();
        storage->SetBool(scrollKey, true);
        scrollPending = true;
    }

    ImGui::SetNextItemWidth(sizes.list.x);
    InputTextWithQuietHint("##filter", Tavrin::Localization::Get("common.filter"), filter, kFilteredPopupFilterSize);

    bool picked = false;
    // EndChild is due whatever BeginChild returns, so the result is not tested.
    ImGui::BeginChild("##filtered_popup_items", sizes.list, false, ImGuiWindowFlags_NoBackground);
    const ImGuiStyle& style = ImGui::GetStyle();
    const std::string* lastHeading = nullptr;
    bool anyShown = false;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const FilteredPopupItem& item = items[k];
        if (!FilteredPopupItemMatches(item, filter))
            continue;
        if (!item.group.empty() && (lastHeading == nullptr || item.group != *lastHeading)) {
            DrawSectionHeading(item.group.c_str());
            lastHeading = &item.group;
        }
        // The id is the index in the full list, so a row keeps it while the filter hides others,
        // and equal labels do not clash.
        ImGui::PushID(static_cast<int>(k));
        // An empty callback means that no row is marked as current.
        const bool selected = isSelected && isSelected(item);
        bool clicked = false;
        const std::string text = FilteredPopupItemText(item);
        const bool iconApart = item.useIconColor && !item.icon.empty();
        // A name of the user's may hold "##", which the toolkit would read
        // as the end of the visible text: such rows draw their text
        // themselves, like rows with a coloured icon.
        if (iconApart || text.find("##") != std::string::npos) {
            clicked = ImGui::Selectable("##filtered_item", selected);
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            const float lineHeight = ImGui::GetTextLineHeight();
            // Centres the line in the row: a row 20 high with a line of 16 starts its text 2 below
            // the top.
            const float y = min.y + (max.y - min.y - lineHeight) * 0.5f;
            ImDrawList* drawList = ImGui::GetWindowDrawList();
            drawList->PushClipRect(min, max, true);
            const ImU32 textColour = ImGui::GetColorU32(ImGuiCol_Text);
            if (iconApart) {
                const float x = min.x + style.FramePadding.x;
                drawList->AddText(ImVec2(x, y), ImGui::GetColorU32(item.iconColor), item.icon.c_str());
                drawList->AddText(ImVec2(x + TextWidth(item.icon) + style.ItemInnerSpacing.x, y), textColour,
                                  item.label.c_str());
            } else {
                drawList->AddText(ImVec2(min.x, y), textColour, text.c_str());
            }
            drawList->PopClipRect();
        } else {
            clicked = ImGui::Selectable(text.c_str(), selected);
        }
        ItemProbe::NoteText("filtered_popup_row", k, item.label);
        if (selected) {
            ImGui::SetItemDefaultFocus();
            if (scrollPending)
                ImGui::SetScrollHereY(0.5f);
        }
        ImGui::PopID();
        anyShown = true;
        // The action runs after PopID and may leave `item` dangling, so nothing reads the rows
        // afterwards. Leaving the loop by break still reaches EndChild and EndPopup. Without an
        // action the click just closes the popup.
        if (clicked) {
            if (action)
                action(item);
            ImGui::CloseCurrentPopup();
            picked = true;
            // The action may have changed the caller's rows.
            break;
        }
    }
    // Cleared only when this frame began with the request stored, so the appearing frame leaves it
    // for the next one.
    if (scrollStoredAtStart)
        storage->SetBool(scrollKey, false);
    if (!anyShown)
        ImGui::Selectable(emptyText, false, ImGuiSelectableFlags_Disabled);
    ImGui::EndChild();
    if (!picked)
        CloseCurrentPopupOnEscape();
    ImGui::EndPopup();
    return picked;
}

bool DrawFilteredPopupHeaderButton(const char* id, const char* icon, const ImVec4& iconColor, std::string_view label,
                                   const ImVec4& labelColor, std::string_view tooltip, float width,
                                   FilteredPopupFilter& filter, const std::vector<FilteredPopupItem>& items,
                                   const FilteredPopupSelected& isSelected, const FilteredPopupAction& action,
                                   const char* emptyListText)
{
    if (icon == nullptr)
        icon = "";
    // Several header buttons can use the same popup id because this scope sets them apart. It must
    // stay pushed until the popup is drawn.
    ImGui::PushID(id);
    ImGui::PushStyleColor(ImGuiCol_Text, labelColor);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float lineHeight = ImGui::GetTextLineHeight();
    const float height = ImGui::GetFrameHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The toolkit does not accept an invisible button of zero width, hence the lower limit of 1.
    const ImVec2 size(std::max(width, 1.0f), height);
    const bool pressed = ImGui::InvisibleButton("##filtered_popup_header", size);
    const bool hovered = ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    const bool open = ImGui::IsPopupOpen(kFilteredPopupId);
    const bool highlighted = hovered || focused || open;
    const ImVec2 max(p.x + size.x, p.y + size.y);

    ImDrawList* drawList = ImGui::GetWindowDrawList();
    if (highlighted)
        drawList->AddRectFilled(p, max, ImGui::GetColorU32(g_uiColors.frameHovered), 4.0f / 16.0f * lineHeight);
    const ImVec2 iconCentre(p.x + height * 0.5f, p.y + height * 0.5f);
    DrawHeaderIconSurface(drawList, iconCentre, height, highlighted);
    if (icon[0] != '\0') {
        const float iconSize = height * 0.5f;
        ImFont* font = Tavrin::Ui::FontForIconText(icon, iconSize);
        AddKnobCenterText(drawList, iconCentre, font, iconSize, icon, font->CalcTextSizeA(iconSize, FLT_MAX, 0.0f, icon),
                          ImGui::GetColorU32(iconColor));
    }

    const float chevronWidth = ImGui::CalcTextSize(Icons::kChevronDown).x;
    // The plate is a square of the frame height, with one spacing on each side of the label. For a
    // width of 200, height 24, spacing 8, padding 6 and chevron 10, the label gets 200 - 56 = 144.
    const float labelWidth = std::max(0.0f, size.x - (height + 2.0f * style.ItemSpacing.x + style.FramePadding.x
                                                      + chevronWidth));
    const std::string shown = TextEllipsis(label, labelWidth);
    const float textY = p.y + (height - lineHeight) * 0.5f;
    // Keeps label and chevron inside the button when it is narrower than its fixed parts.
    drawList->PushClipRect(p, max, true);
    drawList->AddText(ImVec2(p.x + height + style.ItemSpacing.x, textY), ImGui::GetColorU32(ImGuiCol_Text),
                      shown.c_str());
    drawList->AddText(ImVec2(max.x - style.FramePadding.x - chevronWidth, textY),
                      UiQuietTextColorU32(hovered || open),
                      Icons::kChevronDown);
    drawList->PopClipRect();
    // Popped before the tooltip and the popup, which would otherwise take on the label's colour.
    ImGui::PopStyleColor();

    // Draw-list calls submit no items, so the last item is still the button. The precision
    // argument is needed because a view may lack a terminator.
    if (!tooltip.empty())
        Tooltip::SetItem("%.*s", static_cast<int>(tooltip.size()), tooltip.data());
    // Opening comes before drawing, so the popup already appears in the frame of the press.
    if (pressed)
        OpenFilteredPopup(kFilteredPopupId, filter);
    const bool picked = DrawFilteredPopup(kFilteredPopupId, items, filter, emptyListText, isSelected, action);
    ImGui::PopID();
    return picked;
}

void FilterPopupButton(const char* id, std::initializer_list<FilterPopupOption> options)
{
    ImGui::PushID(id);
    bool active = false;
    for (const FilterPopupOption& option : options) {
        // Read before the toggles are drawn, so a flipped option shows on the button from the next
        // frame. An option without a value neither counts here nor gets a row.
        if (option.value != nullptr && *option.value != option.defaultValue)
            active = true;
    }
    if (DrawToolButton(Tavrin::Localization::Get("common.filter"), Icons::kFilter, ToolButtonSegment::Standalone,
                       active, ToolButtonSize::Normal, ToolButtonEmphasis::Normal))
        ImGui::OpenPopup("##filter_options");
    Tooltip::SetItem("%s", Tavrin::Localization::Get("common.filter_tooltip"));
    if (ImGui::BeginPopup("##filter_options")) {
        int index = 0;
        for (const FilterPopupOption& option : options) {
            // The index also advances for options without a value, so each toggle's id follows its
            // place in the list.
            ImGui::PushID(index++);
            if (option.value != nullptr) {
                DrawToolToggle("##filter_option", option.value, ToolButtonSegment::Standalone, option.defaultValue);
                ImGui::SameLine();
                ImGui::AlignTextToFramePadding();
                ImGui::TextUnformatted(Tavrin::Localization::Get(option.labelKey));
            }
            ImGui::PopID();
        }
        ImGui::EndPopup();
    }
    ImGui::PopID();
}
