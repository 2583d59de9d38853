// Small controls shared by the settings window, the welcome dialog and the
// status bar: a choice selector over a fixed list (the theme-mode selector
// and the named-theme selector of the dark and the light slot are two of
// them), the knob-button popup selector the settings rows are made of, and
// the link that announces an available update. Main thread only, inside a
// frame (the text builders work anywhere).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/FilteredPopup.h"

// One entry of a choice selector: a static localisation key and the value
// the selector stores.
struct ChoiceItem {
    const char* labelKey;
    std::int32_t value;
};

// The theme modes (UiThemeMode values), in the order the selector lists them.
inline constexpr std::array<ChoiceItem, 3> kThemeModes = {{
    {"settings.theme.dark", 0},
    {"settings.theme.light", 1},
    {"settings.theme_mode.system", 2},
}};

// The eleven themes (UiTheme values). Both slots offer all of them: the dark
// slot may hold a light palette and the other way round.
inline constexpr std::array<ChoiceItem, 11> kThemes = {{
    {"settings.theme.dark", 0},
    {"settings.theme.light", 1},
    {"settings.theme.solarized_dark", 2},
    {"settings.theme.solarized_light", 3},
    {"settings.theme.nord_dark", 4},
    {"settings.theme.nord_light", 5},
    {"settings.theme.dracula", 6},
    {"settings.theme.catppuccin_latte", 7},
    {"settings.theme.catppuccin_frappe", 8},
    {"settings.theme.catppuccin_macchiato", 9},
    {"settings.theme.catppuccin_mocha", 10},
}};

// What a choice selector shows for a stored value, all texts localised.
struct ChoiceSelectorTexts {
    // The label of the first item holding the value; empty when none does
    // (a stored value outside the list).
    std::string currentText;
    // The compact form's button label: the current text, or the selector's
    // own label when there is none. The full form's button has no label.
    std::string buttonLabel;
    // The button's tooltip: the full form shows "current\n\nhelp" (only the
    // help without a current text), the compact form only the help. The
    // help is the selector's label when the help key gives an empty text.
    std::string tooltip;
    // The index of the row drawn selected; -1 for none.
    int selectedRow = -1;
};
ChoiceSelectorTexts MakeChoiceSelectorTexts(const char* labelKey, const char* helpKey, std::span<const ChoiceItem> items,
                                            int current, bool compact);

// A filtered popup over `items` opened by a button, inside the id scope
// `id`. Compact: a large tool button labelled with the current choice, the
// right half of a joined pair (the left half is the caller's). Full: a
// square knob button with `icon` followed on the same line by the current
// text, cut to the remaining width. Choosing a row, the current one
// included, calls `onSelect` with its value. Each id keeps its own filter
// text for the whole run.
void DrawChoiceSelector(const char* id, const char* labelKey, const char* helpKey, std::span<const ChoiceItem> items,
                        int current, const std::function<void(int)>& onSelect, const char* icon, bool compact);

// The theme mode of the live settings (compact: the half-circle glyph, full:
// the palette). A choice stores the mode and asks the frame to re-apply the
// theme.
void DrawThemeModeSelector(const char* id, bool compact);
// One theme slot of the live settings (`theme` is its field), full form. A
// choice stores the theme and asks the frame to re-apply it.
void DrawThemeSelector(const char* id, const char* labelKey, const char* helpKey, std::uint8_t& theme);

// The full form over ready-made rows, inside the id scope `id`: a square
// knob button with `icon` whose tooltip is `tooltip`, the filtered popup
// "##filtered_popup" (its filter emptied on every press), then `currentText`
// cut to the remaining width, in `textColour` (null: the text colour).
// `onPress` (may be null) runs on a press before the popup opens, so it can
// still refresh `items`. `emptyListText` is shown when `items` is empty
// (null: the usual no-match text). Returns true in the frame a row was chosen
// (after `action` ran).
bool DrawKnobPopupSelector(const char* id, const char* icon, std::string_view tooltip, std::string_view currentText,
                           const std::vector<FilteredPopupItem>& items, FilteredPopupFilter& filter,
                           const char* emptyListText, const FilteredPopupSelected& isSelected,
                           const FilteredPopupAction& action, const std::function<void()>& onPress = {},
                           const ImVec4* textColour = nullptr);
// The tooltip of such a button: "current\n\nhelp", or only the help when
// there is no current text.
std::string KnobPopupSelectorTooltip(std::string_view currentText, std::string_view help);

// The update link's text: the circle-arrow glyph, two blanks, then `text`.
std::string GetUpdateAvailableButtonLabel(std::string_view text);
// The update link at the cursor: its label on an invisible button at least
// one frame high, the hand cursor while hovered; a left click opens the
// product page. Without a web page (app/WebPages.h) it is plain text.
void DrawUpdateAvailableButton(const char* id, std::string_view text);

// Forgets the choice selectors' filter texts.
void ResetThemeControlsForTesting();
