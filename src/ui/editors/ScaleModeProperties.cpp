#include "ui/editors/ScaleModeProperties.h"

#include <string>

#include "engine/Scales.h"

const std::vector<FilteredPopupItem>& NoteScalePickerItems()
{
    static const std::vector<FilteredPopupItem> items = [] {
        std::vector<FilteredPopupItem> built;
        built.reserve(Tavrin::kNoteScaleCount);
        for (int index = 0; index < Tavrin::kNoteScaleCount; ++index) {
            FilteredPopupItem item;
            item.label = std::string(Tavrin::kNoteScaleBanks[static_cast<std::size_t>(index)]) + " / " +
                         Tavrin::kNoteScaleNames[static_cast<std::size_t>(index)];
            item.id = index;
            built.push_back(std::move(item));
        }
        return built;
    }();
    return items;
}
