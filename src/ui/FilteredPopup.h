// Filtered popups: a fixed-size popup with a filter field over a list of
// rows grouped under headings, the current row highlighted and centred, and
// a disabled row when nothing matches; the header button that opens one;
// and the filter-options button of list windows. Main thread only, inside a
// frame (the matching functions work anywhere).
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// One row of a filtered popup.
struct FilteredPopupItem {
    std::string label;  // visible text, already localised
    std::int64_t id = 0; // the caller's key (a port id, an enumerator, an index)
    std::string icon;   // an icon glyph in UTF-8; may be empty
    ImVec4 iconColor{1.0f, 1.0f, 1.0f, 1.0f};
    // true: the icon is drawn apart in iconColor; false: it leads the label
    // in the text colour.
    bool useIconColor = false;
    // The heading the row is listed under; empty = none. The caller keeps a
    // group's rows together.
    std::string group;
};

// One switch of a filter-options button.
struct FilterPopupOption {
    std::string_view labelKey; // localisation key
    bool* value = nullptr;     // owned by the caller
    bool defaultValue = false;
};

// The size of every filter buffer (127 characters and the terminator).
inline constexpr std::size_t kFilteredPopupFilterSize = 128;
using FilteredPopupFilter = char[kFilteredPopupFilterSize];

// The popup id a filtered popup uses unless its caller names another.
inline constexpr const char* kFilteredPopupId = "##filtered_popup";

// Whether `needle` occurs in `text`, bytes compared after tolower. A needle
// longer than the text never matches; an empty one always does.
bool ContainsCaseInsensitive(std::string_view text, std::string_view needle);
// True for an empty filter, or when the filter occurs in the label or in the
// group.
bool FilteredPopupItemMatches(const FilteredPopupItem& item, const char* filter);
// The row's text: the label, or icon + two spaces + label when the icon
// leads the label.
std::string FilteredPopupItemText(const FilteredPopupItem& item);

struct FilteredPopupSizes {
    ImVec2 list;  // the scrolling list
    ImVec2 popup; // the whole popup window
};
// The sizes of a filtered popup over the rows matching `filter`; `emptyText`
// is the text of the row shown when none matches.
FilteredPopupSizes MeasureFilteredPopup(const std::vector<FilteredPopupItem>& items, const char* filter,
                                        const char* emptyText);

// Whether a row is the current entry, and what a click on a row does.
using FilteredPopupSelected = std::function<bool(const FilteredPopupItem&)>;
using FilteredPopupAction = std::function<void(const FilteredPopupItem&)>;

// Empties the filter and opens the popup `popupId` (in the current id
// scope): what the opener button of a filtered popup does on a press.
void OpenFilteredPopup(const char* popupId, FilteredPopupFilter& filter);

// Draws the filtered popup `popupId` when it is open (call every frame after
// the opener): the filter field (cleared and focused when the popup
// appears), the matching rows under their group headings, the current row
// centred on the first two frames, and the disabled empty row. A click on a
// row calls `action` and closes the popup; returns true in that frame.
// `emptyListText` is shown when `items` is empty (null: the localised
// "common.no_matches", as when nothing matches).
bool DrawFilteredPopup(const char* popupId, const std::vector<FilteredPopupItem>& items, FilteredPopupFilter& filter,
                       const char* emptyListText, const FilteredPopupSelected& isSelected,
                       const FilteredPopupAction& action);

// A combo-like opener of a filtered popup, inside the id scope `id`: the
// icon on a header plate, the current entry's label cut to fit, and a
// chevron; `width` x the frame height. The label colour is the toolkit's
// text colour for the whole button; `tooltip` shows on hover (empty: none).
// A press empties `filter` and opens the popup "##filtered_popup" over
// `items`, which this call also draws. Returns true in the frame a row was
// picked (after `action` ran).
bool DrawFilteredPopupHeaderButton(const char* id, const char* icon, const ImVec4& iconColor, std::string_view label,
                                   const ImVec4& labelColor, std::string_view tooltip, float width,
                                   FilteredPopupFilter& filter, const std::vector<FilteredPopupItem>& items,
                                   const FilteredPopupSelected& isSelected, const FilteredPopupAction& action,
                                   const char* emptyListText = nullptr);

// The filter-options button of list windows: selected while any option
// differs from its default; opens a popup with one toggle per option (a
// click flips it, a Shift-click restores its default). `options` must not
// be empty.
void FilterPopupButton(const char* id, std::initializer_list<FilterPopupOption> options);
